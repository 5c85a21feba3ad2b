// The audio capture device: named input pins (one per input line, each with its mixer
// control) and a capture pin that delivers PCM sound at the clock's pace: each enabled input
// line adds its tone at its mix level. IAMStreamConfig takes the 16 PCM formats of 8000,
// 11025, 22050 and 44100 Hz at 8 or 16 bits, mono or stereo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/devices/delivery_gate.h"
#include "platform/devices/device_filters.h"
#include "platform/devices/pin_properties.h"
#include "platform/devices/property_pages.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// The fewest buffers the pin asks for: at a tenth of a second each, four hold about 0.4 seconds of
// sound.
constexpr LONG kBuffers = 4;
constexpr int kBuffersPerSecond = 10;
constexpr double kPi = 3.14159265358979323846;
// Peak of one line at mix level 1. Two such lines can just reach full scale (0.5 + 0.5); a third
// can exceed it, and MixTones then clips.
constexpr double kToneAmplitude = 0.5;
constexpr DWORD kRates[] = {8000, 11025, 22050, 44100};

// The formats in their order: by rate, then 8 and 16 bits, then mono and stereo.
std::vector<PcmFormat> AllFormats() {
  std::vector<PcmFormat> out;
  // The rate varies slowest and the channel count fastest. GetStreamCaps uses this position as its
  // index, so entry 5 is 11025 Hz, 8 bits, stereo; swapping the loops would renumber the
  // capabilities callers see.
  for (DWORD rate : kRates)
    for (WORD bits : {8, 16})
      for (WORD channels : {1, 2}) out.push_back({rate, bits, channels});
  return out;
}

WAVEFORMATEX WaveOf(const PcmFormat& f) {
  WAVEFORMATEX w;
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samplesPerSec;
  w.wBitsPerSample = f.bitsPerSample;
  // A 16-bit stereo frame is 2 * 16 / 8 = 4 bytes, so 44100 Hz gives 176400 bytes per second.
  // FormatOf checks types against both values, and FillBuffer converts byte counts to time with
  // the second.
  w.nBlockAlign = static_cast<WORD>(f.channels * f.bitsPerSample / 8);
  w.nAvgBytesPerSec = w.nBlockAlign * f.samplesPerSec;
  w.cbSize = 0;
  return w;
}

HRESULT MakeAudioType(const PcmFormat& f, CMediaType* mt) {
  WAVEFORMATEX w = WaveOf(f);
  mt->Clear();
  mt->SetType(MEDIATYPE_Audio);
  mt->SetSubtype(MEDIASUBTYPE_PCM);
  mt->SetFormatType(FORMAT_WaveFormatEx);
  mt->SetSampleSize(w.nBlockAlign);
  return mt->SetFormat(&w, sizeof w);
}

// The PCM format a type names, when it is one the device makes.
bool FormatOf(const AM_MEDIA_TYPE& mt, PcmFormat* out) {
  constexpr ULONG kWaveFormatBytes = 16;  // a WAVEFORMAT without cbSize is enough
  if (!(mt.majortype == MEDIATYPE_Audio) || !(mt.subtype == MEDIASUBTYPE_PCM) ||
      !(mt.formattype == FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < kWaveFormatBytes)
    return false;
  WAVEFORMATEX w;
  // Takes no more than the caller's block holds, so 16 bytes do not fill cbSize; nothing below
  // reads that field.
  std::memcpy(&w, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof w));
  PcmFormat f{w.nSamplesPerSec, w.wBitsPerSample, w.nChannels};
  const auto all = AllFormats();
  if (w.wFormatTag != WAVE_FORMAT_PCM || std::find(all.begin(), all.end(), f) == all.end()) return false;
  WAVEFORMATEX expected = WaveOf(f);
  // The derived fields must agree with rate, bits and channels: 16-bit stereo with an nBlockAlign
  // of 2 is refused although the format itself is listed. The output is written only on success.
  if (w.nBlockAlign != expected.nBlockAlign || w.nAvgBytesPerSec != expected.nAvgBytesPerSec) return false;
  *out = f;
  return true;
}

// The pin keeps no settings of its own: the mixer calls read and write hw.inputs[index_] in the
// shared device state, where AudioStreamPin picks them up at its next buffer. That works only
// while index_ means the same line in the device's audioInputs and in hw.inputs.
class AudioInputPin : public com::Extends<CBasePin, IAMAudioInputMixer> {
 public:
  AudioInputPin(CBaseFilter* filter, const ListedDevice& device, size_t index)
      : Extends("AudioInputPin", filter, com::Widen(device.device->audioInputs[index].name).c_str(), PINDIR_INPUT),
        state_(device.state),
        index_(index),
        mixer_(device.device->audioInputs[index].mixer),
        name_(device.device->audioInputs[index].name) {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_AnalogAudio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT put_Enable(BOOL enable) override {
    state_->Record(name_ + " put_Enable " + std::to_string(enable ? 1 : 0));
    // Only this line's flag changes, so several lines can be enabled and heard together.
    state_->WithHardware([&](Hardware& hw) { hw.inputs[index_].enabled = enable != 0; });
    return S_OK;
  }
  HRESULT get_Enable(BOOL* enable) override {
    if (!enable) return E_POINTER;
    *enable = state_->WithHardware([&](Hardware& hw) { return hw.inputs[index_].enabled; }) ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put_MixLevel(double level) override {
    char text[32];
    std::snprintf(text, sizeof text, "%g", level);
    // Both ends are allowed. NaN fails the comparisons and is refused like -0.1 or 1.5; a refused
    // call is still recorded but leaves the stored level alone.
    bool valid = level >= 0.0 && level <= 1.0;
    state_->Record(name_ + " put_MixLevel " + text + (valid ? "" : " refused"));
    if (!valid) return E_INVALIDARG;
    state_->WithHardware([&](Hardware& hw) { hw.inputs[index_].mixLevel = level; });
    return S_OK;
  }
  HRESULT get_MixLevel(double* level) override {
    if (!level) return E_POINTER;
    *level = state_->WithHardware([&](Hardware& hw) { return hw.inputs[index_].mixLevel; });
    return S_OK;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The class implements the mixer interface for every line, so a line without a mixer has to
    // deny it here; the base would hand it out.
    if (riid == IID_IAMAudioInputMixer && !mixer_) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  std::shared_ptr<DeviceState> state_;
  size_t index_;
  bool mixer_;
  std::string name_;
};

// Negotiation and streaming meet in the connected media type. SetFormat stores a choice that
// GetMediaType then offers alone and Connect proposes; Active decodes the agreed type into format_
// and resets the counters, after which the streaming thread calls FillBuffer for each buffer.
// Negotiation touches chosen_ under the filter lock, while format_, voices_ and the counters have
// no lock and must not be changed from other threads during streaming.
class AudioStreamPin : public com::Extends<CSourceStream, IAMStreamConfig, PinCategorySet> {
 public:
  AudioStreamPin(CSource* filter, const ListedDevice& device)
      : Extends("AudioCapturePin", filter, L"Capture"),
        device_(device.device),
        state_(device.state),
        formats_(AllFormats()),
        gate_(device.state, device.device->faults) {
    SetPinCategory(PIN_CATEGORY_CAPTURE);
  }

  HRESULT CheckMediaType(const CMediaType& mt) override {
    PcmFormat f;
    if (device_->faults.refuseQueryAccept) return VFW_E_TYPE_NOT_ACCEPTED;
    return FormatOf(mt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The chosen format alone, or the device's own first and then the others.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (chosen_) return position == 0 ? MakeAudioType(*chosen_, mt) : VFW_S_NO_MORE_ITEMS;
    if (position == 0) return MakeAudioType(device_->audioFormat, mt);
    // Counts only the formats other than the device's own, which position 0 already gave. If the
    // own format is the last of the 16, position 1 is entry 0, position 15 is entry 14 and
    // position 16 ends the list.
    int n = 0;
    for (const auto& f : formats_) {
      if (f == device_->audioFormat) continue;
      if (++n == position) return MakeAudioType(f, mt);
    }
    return VFW_S_NO_MORE_ITEMS;
  }

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override {
    CMediaType chosen;
    {
      std::lock_guard lock(Filter()->FilterLock());
      // A type passed by the caller wins; the choice made in SetFormat fills in only when there is
      // none.
      if (!pmt && chosen_) MakeAudioType(*chosen_, &chosen);
    }
    return CSourceStream::Connect(receivePin, chosen.IsValid() ? &chosen : pmt);
  }

  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    if (FAILED(device_->faults.setFormatFailure)) return device_->faults.setFormatFailure;
    std::unique_lock lock(Filter()->FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    PcmFormat f;
    if (device_->faults.refuseQueryAccept || !FormatOf(*pmt, &f)) return VFW_E_INVALIDMEDIATYPE;
    PcmFormat connected;
    // Without a connection, or when it already uses this format, remembering the choice is enough
    // and no graph is needed.
    if (!IsConnected() || (FormatOf(CurrentMediaType(), &connected) && connected == f)) {
      chosen_ = f;
      return S_OK;
    }
    com::ComPtr<IPin> peer(GetConnected());
    IFilterGraph* graph = Filter()->Graph();
    if (!graph) return VFW_E_NOT_IN_GRAPH;
    CMediaType wanted;
    if (FAILED(MakeAudioType(f, &wanted))) return E_OUTOFMEMORY;
    auto old = chosen_;
    // Has to be set before Reconnect, since Connect and GetMediaType propose whatever chosen_
    // holds; the old value is kept for the failure path.
    chosen_ = f;
    // The peer and the graph call back into this pin, and Connect takes the filter lock itself, so
    // the lock is given up before calling them.
    lock.unlock();
    HRESULT hr = peer->QueryAccept(&wanted) == S_OK ? graph->Reconnect(this) : VFW_E_INVALIDMEDIATYPE;
    // A peer that refuses the type or a failed reconnect restores the earlier choice, so GetFormat
    // does not report a format that was turned down.
    if (FAILED(hr)) {
      std::lock_guard relock(Filter()->FilterLock());
      chosen_ = old;
    }
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override {
    if (!pmt) return E_POINTER;
    *pmt = nullptr;
    if (FAILED(device_->faults.getFormatFailure)) return device_->faults.getFormatFailure;
    CMediaType mt;
    {
      std::lock_guard lock(Filter()->FilterLock());
      PcmFormat f = chosen_ ? *chosen_ : device_->audioFormat;
      PcmFormat connected;
      // Order of preference: the choice from SetFormat, then the format of the connection, then
      // the device's own.
      if (!chosen_ && IsConnected() && FormatOf(CurrentMediaType(), &connected)) f = connected;
      if (FAILED(MakeAudioType(f, &mt))) return E_OUTOFMEMORY;
    }
    // Only the stated length shrinks. At 8 bytes the type falls below the 16 that FormatOf
    // demands, so handing it back to SetFormat fails.
    if (device_->faults.shortFormatBlock) mt.cbFormat = std::min<ULONG>(mt.cbFormat, 8);
    *pmt = CreateMediaType(&mt);
    return *pmt ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    if (FAILED(device_->faults.capsCountFailure)) return device_->faults.capsCountFailure;
    // A negative reportedCaps means no limit. Otherwise the smaller number counts, which keeps
    // each index below the count inside formats_.
    int all = static_cast<int>(formats_.size());
    *count = device_->reportedCaps < 0 ? all : std::min(device_->reportedCaps, all);
    *size = static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS));
    return S_OK;
  }

  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override {
    if (!pmt || !caps) return E_POINTER;
    *pmt = nullptr;
    int count = 0, size = 0;
    if (index < 0) return E_INVALIDARG;
    if (FAILED(GetNumberOfCapabilities(&count, &size)) || index >= count) return S_FALSE;
    const Faults& fl = device_->faults;
    if (std::count(fl.capsFailIndexes.begin(), fl.capsFailIndexes.end(), index)) return E_FAIL;
    // Here the caller gets S_FALSE and a null type, the same answer as for an index past the end.
    if (std::count(fl.capsNullIndexes.begin(), fl.capsNullIndexes.end(), index)) return S_FALSE;
    const PcmFormat& f = formats_[static_cast<size_t>(index)];
    AUDIO_STREAM_CONFIG_CAPS record;
    record.guid = MEDIATYPE_Audio;
    // Minimum equals maximum because each entry describes exactly one format, not a range.
    record.MinimumChannels = record.MaximumChannels = f.channels;
    record.ChannelsGranularity = 1;
    record.MinimumBitsPerSample = record.MaximumBitsPerSample = f.bitsPerSample;
    record.BitsPerSampleGranularity = 8;
    record.MinimumSampleFrequency = record.MaximumSampleFrequency = f.samplesPerSec;
    record.SampleFrequencyGranularity = 1;
    // The caller supplies plain bytes with no promised alignment, so the record is built locally
    // and copied.
    std::memcpy(caps, &record, sizeof record);
    CMediaType mt;
    if (FAILED(MakeAudioType(f, &mt))) return E_OUTOFMEMORY;
    *pmt = CreateMediaType(&mt);
    return *pmt ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    PcmFormat f;
    if (!FormatOf(CurrentMediaType(), &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG size = BufferBytes(f);
    // The request arrives with the other side's wishes; they are raised to this pin's needs but
    // never lowered.
    request->cBuffers = std::max(request->cBuffers, kBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked. Fewer buffers are tolerable, but each must hold
    // a full tenth of a second, because FillBuffer writes that much into one sample.
    return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
  }

  HRESULT Active() override {
    if (!FormatOf(CurrentMediaType(), &format_)) return VFW_E_NOT_CONNECTED;
    // One voice per line, all starting at phase 0. Allocating here spares the streaming thread
    // from doing it.
    voices_.assign(state_->WithHardware([](Hardware& hw) { return hw.inputs.size(); }), Voice{});
    bytesSent_ = 0;
    buffer_ = 0;
    gate_.Reset();
    // Must come last: the base starts the streaming thread, which uses everything set above.
    return CSourceStream::Active();
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    const WAVEFORMATEX w = WaveOf(format_);
    const LONG size = BufferBytes(format_);
    // Times come from the total byte count, so rounding does not add up from buffer to buffer.
    // Multiplying first keeps the precision: 17640 bytes at 176400 per second are 1000000 units, a
    // tenth of a second.
    auto timeOf = [&w](uint64_t bytes) { return static_cast<REFERENCE_TIME>(bytes * kUnitsPerSecond / w.nAvgBytesPerSec); };
    if (!WaitForStreamTime(timeOf(bytesSent_))) return VFW_E_WRONG_STATE;
    // Sound whose time has passed is lost, as a device's overrun buffer loses it.
    const int64_t index = static_cast<int64_t>(bytesSent_ / static_cast<uint64_t>(size));
    // bytesSent_ grows by whole buffers only, so index is exact and equals buffer_; both must move
    // together. With 17640-byte buffers and 52920 bytes sent, index is 3. If 5 is due, 35280 bytes
    // are skipped and the next buffer runs from 0.5 to 0.6 seconds.
    const int64_t due = gate_.SkipLate(Filter(), index, timeOf(static_cast<uint64_t>(size)));
    bytesSent_ += static_cast<uint64_t>(due - index) * static_cast<uint64_t>(size);
    buffer_ += due - index;
    REFERENCE_TIME start = timeOf(bytesSent_);
    REFERENCE_TIME stop = timeOf(bytesSent_ + static_cast<uint64_t>(size));
    // Both counters advance before the verdict is looked at, so a withheld buffer still uses up
    // its stretch of time.
    bool deliver = gate_.Next(Filter(), buffer_++) == DeliveryGate::Verdict::Deliver;
    bytesSent_ += static_cast<uint64_t>(size);
    if (!deliver) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    // Read anew for each buffer, so a changed switch or level is heard from the next one on,
    // without restarting the stream.
    ReadVoices();
    MixTones(data, size / w.nBlockAlign);
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  struct Voice {
    bool enabled = false;
    double level = 0;
    double step = 0;  // radians per sample
    double phase = 0;
  };

  static LONG BufferBytes(const PcmFormat& f) {
    WAVEFORMATEX w = WaveOf(f);
    // Whole frames only: 11025 Hz gives 1102 frames, slightly under a tenth of a second, and the
    // time stamps follow the real byte count.
    DWORD frames = std::max<DWORD>(1, f.samplesPerSec / kBuffersPerSecond);
    return static_cast<LONG>(frames * w.nBlockAlign);
  }

  // The input lines as they are set now, into the voices made at Active (no allocation).
  void ReadVoices() {
    state_->WithHardware([&](Hardware& hw) {
      // Bounded by both sizes, because voices_ keeps the length it got in Active.
      for (size_t i = 0; i < voices_.size() && i < hw.inputs.size(); ++i) {
        voices_[i].enabled = hw.inputs[i].enabled;
        voices_[i].level = hw.inputs[i].mixLevel;
        voices_[i].step = 2 * kPi * hw.inputs[i].toneHz / format_.samplesPerSec;
      }
    });
  }

  void MixTones(BYTE* out, LONG frames) {
    for (LONG n = 0; n < frames; ++n) {
      double v = 0;
      for (auto& voice : voices_) {
        if (voice.enabled) v += kToneAmplitude * voice.level * std::sin(voice.phase);
        // The phase runs on while a line is disabled and carries over between buffers, so tones
        // join without a jump at buffer borders. Wrapping at a full turn keeps the value small and
        // sin accurate in long runs.
        voice.phase = std::fmod(voice.phase + voice.step, 2 * kPi);
      }
      v = std::clamp(v, -1.0, 1.0);
      for (WORD c = 0; c < format_.channels; ++c) {
        // 8-bit PCM is unsigned around 128: -1, 0 and 1 become 1, 128 and 255.
        if (format_.bitsPerSample == 8) {
          *out++ = static_cast<BYTE>(std::lround(128 + v * 127));
        } else {
          // 16-bit PCM is signed with the low byte first: -1 becomes -32767, hex 8001, written as
          // 01 then 80.
          auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
          *out++ = static_cast<BYTE>(s);
          *out++ = static_cast<BYTE>(s >> 8);
        }
      }
    }
  }

  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
  const std::vector<PcmFormat> formats_;
  std::optional<PcmFormat> chosen_;  // what SetFormat chose
  PcmFormat format_;                 // from here on: set up in Active, then the streaming thread's
  std::vector<Voice> voices_;
  uint64_t bytesSent_ = 0;
  int64_t buffer_ = 0;
  DeliveryGate gate_;
};

// Pin numbers run through the input pins first and continue with those of CSource. With two input
// lines, pins 0 and 1 are inputs and pin 2 is the capture pin, number 0 to CSource, unless the
// device's faults leave it out.
class AudioCaptureFilter : public com::Extends<CSource, NoPropertySets, com::ISpecifyPropertyPages> {
 public:
  explicit AudioCaptureFilter(const ListedDevice& device) : Extends("AudioCaptureFilter", CLSID_Proxy) {
    for (size_t i = 0; i < device.device->audioInputs.size(); ++i)
      inputs_.push_back(std::make_unique<AudioInputPin>(this, device, i));
    IncrementPinVersion();
    if (!device.device->faults.noCapturePin) AddStream<AudioStreamPin>(this, device);
  }

  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_AudioInputsPage}); }
  int GetPinCount() override { return Inputs() + CSource::GetPinCount(); }
  CBasePin* GetPin(int n) override {
    if (n < 0) return nullptr;
    if (n < Inputs()) return inputs_[static_cast<size_t>(n)].get();
    return CSource::GetPin(n - Inputs());
  }

 protected:
  // A live source sends no data while paused, and this success code tells the graph not to wait
  // for a first sample.
  HRESULT StateResult() override { return State() == State_Paused ? VFW_S_CANT_CUE : S_OK; }

 private:
  int Inputs() const { return static_cast<int>(inputs_.size()); }
  std::vector<std::unique_ptr<AudioInputPin>> inputs_;
};

}  // namespace

HRESULT CreateAudioCaptureFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  return com::CreateInstanceOf<AudioCaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices
