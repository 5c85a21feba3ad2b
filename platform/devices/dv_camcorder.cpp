// The DV camcorder: one interleaved DV pin streaming real DV frames at the clock's
// pace, the tape transport (IAMExtTransport) and the time-code reader (IAMTimecodeReader),
// whose time code follows the tape as the frames go out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/devices/delivery_gate.h"
#include "platform/devices/device_filters.h"
#include "platform/devices/dv_frames.h"
#include "platform/devices/pin_properties.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Simulates a DV camcorder as a capture filter with one output pin whose streaming thread makes
// frames on demand. FillBuffer waits for the frame's stream time, asks the gate whether to deliver
// it, stamps the current tape position into it and then moves the tape on if the transport is
// playing or recording. Transport mode and tape position live in the shared DeviceState, so
// put_Mode on the filter changes what the pin does with its next frame, and GetTimecode reads the
// same position. CreateDvCaptureFilter must have checked that the device has DV data, because the
// pin and the filter dereference it unchecked.
constexpr LONG kBuffers = 4;
constexpr ULONG kShortFormatBlock = 16;

// Recording moves the tape just as playing does; pause, stop, fast forward and rewind do not count
// as running here.
bool Plays(LONG mode) { return mode == ED_MODE_PLAY || mode == ED_MODE_RECORD; }

int FramesPerSecond(bool pal) { return pal ? 25 : 30; }

// Packs two decimal digits into one byte, so 59 becomes 0x59. The value must lie in 0 to 99 for
// the tens to fit in the upper four bits.
BYTE Bcd(int v) { return static_cast<BYTE>(((v / 10) << 4) | (v % 10)); }

// The tape's time code after `moved` frames from the start time code.
void TapeTimecode(const DvTransport& dv, int64_t moved, BYTE out[4]) {
  const int fps = FramesPerSecond(dv.pal);
  // Turns the start time code into a plain frame count so that carries need no special handling.
  // PAL from 01:00:00:00 after 30 frames gives 90000 + 30 = 90030, which splits below into 3601
  // seconds and 5 frames: 01:00:01:05.
  int64_t frames = ((static_cast<int64_t>(dv.start.hours) * 60 + dv.start.minutes) * 60 + dv.start.seconds) * fps +
                   dv.start.frames + moved;
  // Wraps at 24 hours, so for PAL the frame after 23:59:59:24 is 00:00:00:00 and the hours stay
  // within two BCD digits.
  frames %= static_cast<int64_t>(24) * 3600 * fps;
  out[3] = Bcd(static_cast<int>(frames % fps));
  int64_t seconds = frames / fps;
  out[2] = Bcd(static_cast<int>(seconds % 60));
  out[1] = Bcd(static_cast<int>(seconds / 60 % 60));
  out[0] = Bcd(static_cast<int>(seconds / 3600));
}

// The pin keeps its own frame counter, frame writer and gate. The television system is fixed at
// construction, so frame size, interval and media type stay the same for the pin's lifetime.
class DvStreamPin : public com::Extends<CSourceStream, IAMStreamConfig, PinCategorySet> {
 public:
  DvStreamPin(CSource* filter, const ListedDevice& device)
      : Extends("DvCapturePin", filter, L"DV A/V Out"),
        device_(device.device),
        state_(device.state),
        pal_(device.device->dv->pal),
        gate_(device.state, device.device->faults) {
    SetPinCategory(PIN_CATEGORY_CAPTURE);
  }

  const DeliveryGate& Gate() const { return gate_; }

  HRESULT CheckMediaType(const CMediaType& mt) override {
    if (device_->faults.refuseQueryAccept) return VFW_E_TYPE_NOT_ACCEPTED;
    // The length test keeps out truncated format blocks, such as the 16-byte one GetFormat
    // describes under the shortFormatBlock fault; a full DVINFO is 32 bytes.
    bool ok = mt.majortype == MEDIATYPE_Interleaved && mt.subtype == MEDIASUBTYPE_dvsd &&
              mt.formattype == FORMAT_DvInfo && mt.cbFormat >= sizeof(DVINFO) && mt.pbFormat;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return MakeDvType(pal_, mt);
  }

  // The camcorder has one format: a request for it is taken, any other refused.
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    if (FAILED(device_->faults.setFormatFailure)) return device_->faults.setFormatFailure;
    CMediaType mt;
    if (FAILED(mt.Set(*pmt))) return E_OUTOFMEMORY;
    // Nothing is stored, since the format cannot change. Going through CheckMediaType means the
    // refuseQueryAccept fault also makes this call fail, with VFW_E_INVALIDMEDIATYPE.
    return CheckMediaType(mt) == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override {
    if (!pmt) return E_POINTER;
    *pmt = nullptr;
    if (FAILED(device_->faults.getFormatFailure)) return device_->faults.getFormatFailure;
    CMediaType mt;
    HRESULT hr = MakeDvType(pal_, &mt);
    if (FAILED(hr)) return hr;
    // Lowers just the stated length; the block behind pbFormat keeps its full allocation.
    if (device_->faults.shortFormatBlock) mt.cbFormat = std::min(mt.cbFormat, kShortFormatBlock);
    *pmt = CreateMediaType(&mt);
    return *pmt ? S_OK : E_OUTOFMEMORY;
  }
  // A negative reportedCaps means the device has no override and gives the true count of 1. Larger
  // values are capped, so 5 gives 1 and 0 gives 0.
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    if (FAILED(device_->faults.capsCountFailure)) return device_->faults.capsCountFailure;
    *count = device_->reportedCaps < 0 ? 1 : std::min(device_->reportedCaps, 1);
    *size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override {
    if (!pmt || !caps) return E_POINTER;
    *pmt = nullptr;
    int count = 0, size = 0;
    if (index < 0) return E_INVALIDARG;
    // Asks the count method rather than assuming one entry, so a device that reports zero
    // capabilities, or fails the count, answers S_FALSE for index 0 as well.
    if (FAILED(GetNumberOfCapabilities(&count, &size)) || index >= count) return S_FALSE;
    const Faults& f = device_->faults;
    if (std::count(f.capsFailIndexes.begin(), f.capsFailIndexes.end(), index)) return E_FAIL;
    if (std::count(f.capsNullIndexes.begin(), f.capsNullIndexes.end(), index)) return S_FALSE;
    VIDEO_STREAM_CONFIG_CAPS record;
    const LONG w = 720, h = pal_ ? 576 : 480;
    record.guid = FORMAT_DvInfo;
    record.InputSize = record.MinCroppingSize = record.MaxCroppingSize = {w, h};
    record.MinOutputSize = record.MaxOutputSize = {w, h};
    record.MinFrameInterval = record.MaxFrameInterval = DvFrameInterval(pal_);
    // Frame bytes times 8 times frames per second: PAL gives 144000 * 8 * 10000000 / 400000 =
    // 28800000. The product before the division exceeds 32 bits, hence the 64-bit cast on the
    // first factor.
    record.MinBitsPerSecond = record.MaxBitsPerSecond =
        static_cast<LONG>(static_cast<int64_t>(DvFrameBytes(pal_)) * 8 * kUnitsPerSecond / DvFrameInterval(pal_));
    // Caps are filled before the media type is allocated, so on E_OUTOFMEMORY the caller has the
    // record but a null type.
    std::memcpy(caps, &record, sizeof record);
    CMediaType mt;
    HRESULT hr = MakeDvType(pal_, &mt);
    if (FAILED(hr)) return hr;
    *pmt = CreateMediaType(&mt);
    return *pmt ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const LONG size = static_cast<LONG>(DvFrameBytes(pal_));
    // Raises the downstream filter's wishes to this pin's minimum and never lowers them. Fewer
    // buffers than requested are accepted below, down to one, but a buffer that cannot hold a
    // whole frame is not.
    request->cBuffers = std::max(request->cBuffers, kBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
  }

  // Writer, counter and gate are set up before the base call because that call starts the
  // streaming thread, which uses them from then on. A restart numbers frames from 0 again.
  HRESULT Active() override {
    HRESULT hr = writer_.Configure(pal_);
    if (FAILED(hr)) return hr;
    next_ = 0;
    gate_.Reset();
    return CSourceStream::Active();
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    const REFERENCE_TIME interval = DvFrameInterval(pal_);
    // Frame n is due at n times the interval, which paces the stream. A false return means the
    // wait ended without reaching that time, and no frame is made.
    if (!WaitForStreamTime(next_ * interval)) return VFW_E_WRONG_STATE;
    // The gate may change the frame number here, so the start and stop times must be computed
    // after this line. PAL frame 3 runs from 1200000 to 1600000.
    next_ = gate_.SkipLate(Filter(), next_, interval);
    REFERENCE_TIME start = next_ * interval;
    REFERENCE_TIME stop = start + interval;
    if (gate_.Next(Filter(), next_) != DeliveryGate::Verdict::Deliver) {
      // A frame that is not delivered still uses up its number, so later frames keep their place
      // on the clock instead of sliding earlier.
      ++next_;
      return VFW_E_WRONG_STATE;
    }
    BYTE* data = nullptr;
    const LONG size = static_cast<LONG>(DvFrameBytes(pal_));
    // The size is checked before writing because the writer fills a whole frame and is not told
    // the buffer's capacity.
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    BYTE timecode[4];
    TapeTimecode(*device_->dv, state_->TapeFrames(), timecode);
    HRESULT hr = writer_.Write(data, static_cast<uint32_t>(next_), timecode);
    if (FAILED(hr)) return hr;
    // The tape moves after its position has been written, so the first frame carries the start
    // time code itself when the tape has not moved. When the transport is not running, frames can
    // still go out, repeating the same time code.
    if (Plays(state_->WithHardware([](Hardware& hw) { return hw.transportMode; }))) state_->AdvanceTape();
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++next_;
    return S_OK;
  }

 private:
  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
  const bool pal_;
  DvFrameWriter writer_;  // set up in Active, then the streaming thread's
  int64_t next_ = 0;
  DeliveryGate gate_;
};

// Doubles as the list of accepted modes: put_Mode treats a null result as an unsupported mode.
const char* ModeName(LONG mode) {
  switch (mode) {
    case ED_MODE_PLAY:
      return "play";
    case ED_MODE_STOP:
      return "stop";
    case ED_MODE_FREEZE:
      return "pause";
    case ED_MODE_FF:
      return "fastForward";
    case ED_MODE_REW:
      return "rewind";
    case ED_MODE_RECORD:
      return "record";
  }
  return nullptr;
}

// The tape controls and the time-code reader sit on the filter, while the frames come from its
// pin. The mutex guards the rate, the time-code reader modes and the VITC line; transport mode and
// tape position go through DeviceState instead, as the pin shares them.
class DvCaptureFilter
    : public com::Extends<CSource, IAMExtTransport, IAMTimecodeReader, IAMDroppedFrames, NoPropertySets> {
 public:
  explicit DvCaptureFilter(const ListedDevice& device)
      : Extends("DvCaptureFilter", CLSID_Proxy), device_(device.device), state_(device.state) {
    // With the noCapturePin fault pin_ stays null, and the dropped-frame methods have to cope with
    // that.
    if (!device.device->faults.noCapturePin) pin_ = AddStream<DvStreamPin>(this, device);
  }

  // IAMExtTransport
  HRESULT put_MediaState(LONG state) override {
    state_->Record("Transport put_MediaState " + std::to_string(state));
    return state == ED_MEDIA_DVC ? S_OK : E_INVALIDARG;  // a DV cassette is in the camcorder
  }
  HRESULT get_MediaState(LONG* state) override {
    if (!state) return E_POINTER;
    *state = ED_MEDIA_DVC;
    return S_OK;
  }
  HRESULT put_Mode(LONG mode) override {
    const char* name = ModeName(mode);
    // The call is recorded before it is judged, so refused modes appear in the log too, as their
    // number.
    state_->Record(std::string("Transport put_Mode ") + (name ? name : std::to_string(mode).c_str()));
    if (!name) return E_INVALIDARG;
    state_->WithHardware([&](Hardware& hw) { hw.transportMode = mode; });
    return S_OK;
  }
  HRESULT get_Mode(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = state_->WithHardware([](Hardware& hw) { return hw.transportMode; });
    return S_OK;
  }
  HRESULT put_Rate(double rate) override {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(rate > 0 && rate <= 32)) return E_INVALIDARG;
    std::lock_guard lock(m_);
    rate_ = rate;
    return S_OK;
  }
  HRESULT get_Rate(double* rate) override {
    if (!rate) return E_POINTER;
    std::lock_guard lock(m_);
    *rate = rate_;
    return S_OK;
  }

  // IAMTimecodeReader
  HRESULT GetTCRMode(LONG param, LONG* value) override {
    if (!value) return E_POINTER;
    std::lock_guard lock(m_);
    // Uses find so that reading a mode nobody has set answers 0 without adding an entry to the
    // map.
    auto it = tcrModes_.find(param);
    *value = it == tcrModes_.end() ? 0 : it->second;
    return S_OK;
  }
  HRESULT SetTCRMode(LONG param, LONG value) override {
    std::lock_guard lock(m_);
    tcrModes_[param] = value;
    return S_OK;
  }
  HRESULT put_VITCLine(LONG line) override {
    std::lock_guard lock(m_);
    vitcLine_ = line;
    return S_OK;
  }
  HRESULT get_VITCLine(LONG* line) override {
    if (!line) return E_POINTER;
    std::lock_guard lock(m_);
    *line = vitcLine_;
    return S_OK;
  }
  // Reads only what never changes and the tape position (atomic): safe on any thread.
  HRESULT GetTimecode(TIMECODE_SAMPLE* sample) override {
    if (!sample) return E_POINTER;
    const Faults& f = device_->faults;
    if (f.timecodeFails) return E_FAIL;
    const DvTransport& dv = *device_->dv;
    const int64_t moved = state_->TapeFrames();
    // The caller chooses through dwFlags what to read, so the field must be set before the call;
    // other values end in E_INVALIDARG.
    if (sample->dwFlags == ED_DEVCMD_TIMECODE_READ) {
      BYTE tc[4];
      TapeTimecode(dv, moved, tc);
      sample->timecode.wFrameRate = static_cast<WORD>(FramesPerSecond(dv.pal));
      // One BCD byte per field, hours on top: 01:00:01:05 becomes 0x01000105. The timecodeInvalid
      // fault still answers S_OK but with all bits set, which is not valid BCD.
      sample->timecode.dwFrames = f.timecodeInvalid
                                      ? 0xFFFFFFFFu
                                      : (static_cast<DWORD>(tc[0]) << 24) | (static_cast<DWORD>(tc[1]) << 16) |
                                            (static_cast<DWORD>(tc[2]) << 8) | tc[3];
      return S_OK;
    }
    if (sample->dwFlags == ED_DEVCMD_ATN_READ) {
      const int fps = FramesPerSecond(dv.pal);
      // The absolute track number counts from the same start time code, in tracks instead of
      // frames: PAL frame 90030 gives 90030 * 12 = 1080360.
      int64_t frames = ((static_cast<int64_t>(dv.start.hours) * 60 + dv.start.minutes) * 60 + dv.start.seconds) * fps +
                       dv.start.frames + moved;
      sample->timecode.dwFrames = static_cast<DWORD>(frames * (dv.pal ? 12 : 10));  // tracks per frame
      return S_OK;
    }
    return E_INVALIDARG;
  }

  // IAMDroppedFrames
  HRESULT GetNumDropped(LONG* dropped) override { return AnswerNumDropped(pin_ ? &pin_->Gate() : nullptr, dropped); }
  // Without a capture pin a null gate is passed, and the shared helper decides the answer.
  HRESULT GetNumNotDropped(LONG* delivered) override { return AnswerNumNotDropped(pin_ ? &pin_->Gate() : nullptr, delivered); }
  // The frame numbers of the first dropped frames.
  HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) override {
    return AnswerDroppedInfo(pin_ ? &pin_->Gate() : nullptr, size, frames, copied);
  }
  HRESULT GetAverageFrameSize(LONG* average) override {
    if (!average) return E_POINTER;
    *average = static_cast<LONG>(DvFrameBytes(device_->dv->pal));
    return S_OK;
  }

 protected:
  // A live source has no data to cue while paused. VFW_S_CANT_CUE is a success code that tells the
  // graph not to wait for a first sample.
  HRESULT StateResult() override { return State() == State_Paused ? VFW_S_CANT_CUE : S_OK; }

 private:
  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
  DvStreamPin* pin_ = nullptr;  // owned by the source's streams
  std::mutex m_;
  double rate_ = 1.0;
  std::map<LONG, LONG> tcrModes_;
  LONG vitcLine_ = 0;
};

}  // namespace

HRESULT CreateDvCaptureFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // This check protects the unchecked uses of dv in the pin's constructor and in GetTimecode.
  if (!device.device->dv) return E_UNEXPECTED;
  return com::CreateInstanceOf<DvCaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices
