// V4L2 capture filter and pin: format negotiation over the enumerated capabilities, frames
// copied from the driver's buffers into the graph's samples on the pin's streaming thread.
#include "platform/devices/v4l2_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/devices/analog_pins.h"
#include "platform/devices/delivery_gate.h"
#include "platform/devices/v4l2_controls.h"
#include "platform/devices/v4l2_crossbar.h"
#include "platform/devices/v4l2_standards.h"
#include "platform/devices/video_config_pin.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Turns a V4L2 device into a DirectShow source whose capture pin copies driver buffers into media
// samples. Active reads the agreed format, starts the device and then the streaming thread;
// FillBuffer waits for a frame, counts gaps in the sequence numbers, copies and times the picture
// and returns the buffer to the driver. Inactive joins the thread before it stops the device. The
// filter around the pin hands picture control and analog standard calls to helper objects, and
// exposes those interfaces only if the device offered them at construction.
constexpr int kWaitMs = 50;  // a frame wait ends this often to see a stop
// Slows FillBuffer after the device is lost, so repeated calls do not spin the processor.
constexpr auto kLostPause = std::chrono::milliseconds(20);

// Active fills the plain members before the streaming thread exists and that thread then uses them
// without a lock. The counters that the filter's interface methods read from other threads are
// atomics or sit in the dropped frame list.
class V4l2Pin : public VideoConfigPin {
 public:
  V4l2Pin(CSource* filter, const V4l2Node& node, std::shared_ptr<V4l2Io> io)
      : VideoConfigPin("V4l2CapturePin", filter, L"Capture", PIN_CATEGORY_CAPTURE,
                       std::make_shared<const Device>(node.device)),
        path_(node.path),
        capture_(std::move(io)) {}

  long Dropped() const { return dropped_.Count(); }
  LONG DroppedFrames(LONG* frames, LONG size) const { return dropped_.Copy(frames, size); }
  long Delivered() const { return delivered_.load(); }
  LONG AverageFrameSize() const { return averageSize_.load(); }

  // The device streams from pause on, so the first frame is there when the graph runs.
  HRESULT Active() override {
    const CMediaType& mt = CurrentMediaType();
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    if (!bmi) return VFW_E_NOT_CONNECTED;
    width_ = bmi->biWidth;
    height_ = bmi->biHeight;
    rgb_ = mt.subtype == MEDIASUBTYPE_RGB24;
    compressed_ = mt.subtype == MEDIASUBTYPE_MJPG;
    // Serves as the smallest sample size accepted and, for MJPG, as the largest compressed frame
    // that is passed on.
    imageSize_ = ImageSizeOf(width_, height_, mt.subtype);
    interval_ = StreamInterval(mt);
    // The device starts before the thread, so a busy device or a refused size is returned from
    // here with no thread to undo.
    HRESULT hr = capture_.Start(path_, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                                V4l2PixelFormatOf(mt.subtype), interval_);
    if (FAILED(hr)) return hr;
    lost_ = false;
    haveSequence_ = false;
    frames_ = 0;
    // The counts belong to one run and are reset before the thread starts, so they cannot wipe out
    // frames it has already recorded.
    dropped_.Reset();
    delivered_.store(0);
    // Set once per run from the negotiated format; for MJPG this is the image size limit, not a
    // measured mean.
    averageSize_.store(static_cast<LONG>(imageSize_));
    hr = CSourceStream::Active();
    // Without a thread nobody would take the frames, so the device is released again.
    if (FAILED(hr)) capture_.Stop();
    return hr;
  }
  HRESULT Inactive() override {
    // The join has to come first: until then the thread may be waiting in Next or copying from a
    // mapped buffer that Stop gives up.
    HRESULT hr = CSourceStream::Inactive();  // joins the streaming thread
    capture_.Stop();
    return hr;
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    // Once set, the flag keeps later calls away from the device and from raising the event again;
    // Active clears it for the next run.
    if (lost_) {
      std::this_thread::sleep_for(kLostPause);
      return VFW_E_WRONG_STATE;
    }
    V4l2Capture::Frame frame;
    for (;;) {
      // Checked before each wait, so a stop is noticed after about one kWaitMs even when the
      // device delivers nothing.
      if (!ShouldDeliver()) return VFW_E_WRONG_STATE;
      V4l2Capture::Wait w = capture_.Next(kWaitMs, &frame);
      if (w == V4l2Capture::Wait::Frame) break;
      if (w == V4l2Capture::Wait::Lost) {
        lost_ = true;
        // The event's first parameter names the filter; it carries no reference.
        Filter()->NotifyEvent(EC_DEVICE_LOST,
                              reinterpret_cast<LONG_PTR>(static_cast<com::IUnknown*>(Filter()->AsBaseFilter())), 0);
        return VFW_E_WRONG_STATE;
      }
    }
    // Has to run before CopyFrame, which numbers the frame relative to the firstSequence_ set
    // here.
    CountSequence(frame.sequence);
    HRESULT hr = CopyFrame(frame, sample);
    // Runs whether or not the copy succeeded, since a buffer kept back would be lost to the
    // driver's queue. It comes after the copy because the driver may refill the buffer from then
    // on.
    capture_.Requeue(frame);
    return hr;
  }

 private:
  // Frames are numbered from the first one of the run; the numbers the driver skipped are the
  // frames it dropped.
  void CountSequence(uint32_t sequence) {
    if (!haveSequence_) firstSequence_ = sequence;
    // With a first sequence of 10, a last one of 12 and 15 arriving now, 13 and 14 are missing and
    // get recorded as frames 3 and 4.
    if (haveSequence_ && sequence > lastSequence_ + 1)
      for (uint32_t s = lastSequence_ + 1; s < sequence; ++s) dropped_.Record(s - firstSequence_);
    haveSequence_ = true;
    lastSequence_ = sequence;
  }

  HRESULT CopyFrame(const V4l2Capture::Frame& frame, IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(imageSize_)) return E_UNEXPECTED;
    const int64_t number = static_cast<int64_t>(frame.sequence - firstSequence_);
    LONG length = static_cast<LONG>(imageSize_);
    if (compressed_) {
      // A JPEG frame goes on as the driver wrote it; one too large for a sample is lost.
      if (frame.bytes == 0 || frame.bytes > imageSize_) {
        dropped_.Record(number);
        return VFW_E_WRONG_STATE;
      }
      std::memcpy(data, frame.data, frame.bytes);
      length = static_cast<LONG>(frame.bytes);
    } else {
      const size_t row = static_cast<size_t>(width_) * (rgb_ ? 3 : 2);
      // A reported stride below the row length, including 0, is replaced by the row length, so
      // rows never overlap in the copy.
      const size_t stride = std::max<size_t>(capture_.Stride(), row);
      // The last row need not carry its padding. For 640x480 YUY2 with a stride of 1344, 1344 *
      // 479 + 1280 = 645056 bytes are enough.
      if (frame.bytes < stride * static_cast<size_t>(height_ - 1) + row) {  // a damaged frame: counted, not shown
        dropped_.Record(number);
        return VFW_E_WRONG_STATE;
      }
      // A bitmap's rows are DWORD-aligned, and RGB ones run bottom-up where the driver's run top-down.
      const size_t pitch = ImageSizeOf(width_, 1, rgb_ ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2);
      CopyV4l2Rows(frame.data, stride, data, pitch, row, static_cast<size_t>(height_), rgb_);
    }
    // Without a usable clock, time follows the count of delivered frames: at an interval of 333333
    // the third frame starts at 666666.
    REFERENCE_TIME start = frames_ * interval_;
    if (com::ComPtr<IReferenceClock> clock = Filter()->Clock()) {
      REFERENCE_TIME now = 0;
      // The clock's time is made relative to the start of the stream; a frame from before that
      // start is held at 0 rather than going negative.
      if (SUCCEEDED(clock->GetTime(&now))) start = std::max<REFERENCE_TIME>(0, now - Filter()->StreamStartTime());
    }
    REFERENCE_TIME stop = start + interval_;
    sample->SetActualDataLength(length);
    sample->SetTime(&start, &stop);
    // Raw pictures and JPEG frames decode without their neighbours, so any of them can be a
    // starting point.
    sample->SetSyncPoint(TRUE);
    // Reached only by frames that were copied, so damaged or oversized ones advance neither the
    // fallback time nor the delivered count.
    ++frames_;
    delivered_.fetch_add(1);
    return S_OK;
  }

  std::string path_;
  V4l2Capture capture_;  // from here on: set up in Active, then the streaming thread's
  LONG width_ = 0, height_ = 0;
  bool rgb_ = false;
  bool compressed_ = false;
  DWORD imageSize_ = 0;
  REFERENCE_TIME interval_ = 0;
  int64_t frames_ = 0;
  bool lost_ = false;
  bool haveSequence_ = false;
  uint32_t firstSequence_ = 0;
  uint32_t lastSequence_ = 0;
  DroppedFrameList dropped_;
  std::atomic<long> delivered_{0};
  std::atomic<LONG> averageSize_{0};
};

class V4l2CaptureFilter : public com::Extends<CSource, IAMDroppedFrames, IAMVideoProcAmp, IAMAnalogVideoDecoder,
                                              IDeviceCompanionFilters> {
 public:
  // The initialisers depend on the declaration order: procAmp_ and standards_ must exist before
  // Any() is asked of them. The answers are fixed for the filter's lifetime.
  V4l2CaptureFilter(const V4l2Node& node, std::shared_ptr<V4l2Io> io)
      : Extends("V4l2CaptureFilter", CLSID_Proxy),
        io_(io),
        path_(node.path),
        card_(node.device.friendlyName),
        procAmp_(io, node.path),
        hasProcAmp_(procAmp_.Any()),
        standards_(io, node.path),
        hasStandards_(standards_.Any()) {
    // A card with inputs to choose from takes its picture through a crossbar.
    if (!V4l2CrossbarInputs(*io, node.path).empty()) {
      analogIn_ = std::make_unique<AnalogVideoInputPin>(this, L"Analog Video In");
      IncrementPinVersion();
    }
    // The move comes last because the helpers and the crossbar probe above still need io.
    pin_ = AddStream<V4l2Pin>(this, node, std::move(io));
  }

  int GetPinCount() override { return Inputs() + CSource::GetPinCount(); }
  CBasePin* GetPin(int n) override {
    // The analog input, if present, is pin 0 and shifts the stream pins up by one, so the capture
    // pin is 1 with it and 0 without. A negative number gives null.
    if (n < Inputs()) return n >= 0 ? analogIn_.get() : nullptr;
    return CSource::GetPin(n - Inputs());
  }

  // IDeviceCompanionFilters
  HRESULT AddCompanionFilters(IFilterGraph* graph) override {
    if (!analogIn_) return S_FALSE;
    return AddV4l2Crossbar(graph, analogIn_.get(), io_, path_, card_);
  }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return procAmp_.GetRange(p, min, max, step, def, caps);
  }
  HRESULT Set(LONG p, LONG value, LONG flags) override { return procAmp_.Set(p, value, flags); }
  HRESULT Get(LONG p, LONG* value, LONG* flags) override { return procAmp_.Get(p, value, flags); }

  // IAMAnalogVideoDecoder; V4L2 has no VCR locking or output switch of its own.
  HRESULT get_AvailableTVFormats(LONG* s) override { return standards_.GetAvailableTVFormats(s); }
  HRESULT put_TVFormat(LONG s) override { return standards_.PutTVFormat(s); }
  HRESULT get_TVFormat(LONG* s) override { return standards_.GetTVFormat(s); }
  HRESULT get_HorizontalLocked(LONG* l) override { return standards_.GetHorizontalLocked(l); }
  HRESULT put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
  HRESULT get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
  HRESULT get_NumberOfLines(LONG* n) override { return standards_.GetNumberOfLines(n); }
  HRESULT put_OutputEnable(LONG) override { return E_NOTIMPL; }
  HRESULT get_OutputEnable(LONG*) override { return E_NOTIMPL; }

  HRESULT GetNumDropped(LONG* dropped) override { return AnswerNumDropped(pin_, dropped); }
  HRESULT GetNumNotDropped(LONG* delivered) override { return AnswerNumNotDropped(pin_, delivered); }
  // The frame numbers of the first dropped frames.
  HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) override {
    return AnswerDroppedInfo(pin_, size, frames, copied);
  }
  HRESULT GetAverageFrameSize(LONG* average) override {
    if (!average) return E_POINTER;
    *average = pin_->AverageFrameSize();
    return S_OK;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The class implements these interfaces for any device, so the base would hand them out;
    // refusing them here lets callers see that this device lacks the feature.
    if ((riid == IID_IAMVideoProcAmp && !hasProcAmp_) || (riid == IID_IAMAnalogVideoDecoder && !hasStandards_) ||
        (riid == IID_IDeviceCompanionFilters && !analogIn_)) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }
  // Tells the graph not to wait for a first sample while paused, as is usual for a live source.
  HRESULT StateResult() override { return State() == State_Paused ? VFW_S_CANT_CUE : S_OK; }

 private:
  int Inputs() const { return analogIn_ ? 1 : 0; }

  std::shared_ptr<V4l2Io> io_;
  std::string path_;
  std::string card_;
  V4l2ProcAmp procAmp_;
  bool hasProcAmp_;
  V4l2Standards standards_;
  bool hasStandards_;
  std::unique_ptr<AnalogVideoInputPin> analogIn_;
  V4l2Pin* pin_ = nullptr;  // owned by the source's streams
};

}  // namespace

HRESULT CreateV4l2CaptureFilter(const V4l2Node& node, std::shared_ptr<V4l2Io> io, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  return com::CreateInstanceOf<V4l2CaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), node,
                                                  std::move(io));
}

}  // namespace devices
