// ALSA capture filter: input lines over the card's mixer, PCM read from the card into the
// graph's samples on the capture pin's streaming thread.
#include "platform/devices/alsa_filter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/com/wide_text.h"
#include "platform/devices/audio_config_pin.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Builds a capture filter with one input pin per mixer line and one output pin that streams PCM.
// The input pins only turn enable and level calls into mixer operations; they carry no samples.
// The output pin opens the card in Active, fills samples on the streaming thread in FillBuffer and
// closes the card in Inactive, after that thread has ended. This order is what lets the thread use
// the session and its counters without a lock.
constexpr int kWaitMs = 50;  // a read wait ends this often to see a stop
constexpr auto kLostPause = std::chrono::milliseconds(20);
constexpr PcmFormat kOwnFormat{44100, 16, 2};

class AlsaInputPin : public com::Extends<CBasePin, IAMAudioInputMixer> {
 public:
  AlsaInputPin(CBaseFilter* filter, std::shared_ptr<AlsaIo> io, int card, AlsaInputLine line)
      : Extends("AlsaInputPin", filter, com::Widen(line.name).c_str(), PINDIR_INPUT),
        io_(std::move(io)),
        card_(card),
        line_(std::move(line)) {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_AnalogAudio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // A line of a capture source is enabled by selecting it; it is switched off by selecting another.
  HRESULT put_Enable(BOOL enable) override {
    if (!line_.sourceElement.empty()) {
      if (!enable) return E_NOTIMPL;
      return Result(io_->SetCaptureItem(card_, line_.sourceElement, line_.item));
    }
    if (line_.switchElement.empty()) return enable ? S_OK : E_NOTIMPL;
    return Result(io_->SetCaptureSwitch(card_, line_.switchElement, enable != 0));
  }
  HRESULT get_Enable(BOOL* enable) override {
    if (!enable) return E_POINTER;
    *enable = TRUE;
    // An item of a source is enabled exactly when the source currently selects it, so selecting
    // another line changes this answer without any call on this pin.
    if (!line_.sourceElement.empty()) {
      unsigned item = 0;
      if (int r = io_->GetCaptureItem(card_, line_.sourceElement, &item); r < 0) return Result(r);
      *enable = item == line_.item ? TRUE : FALSE;
    } else if (!line_.switchElement.empty()) {
      bool on = false;
      if (int r = io_->GetCaptureSwitch(card_, line_.switchElement, &on); r < 0) return Result(r);
      *enable = on ? TRUE : FALSE;
    }
    return S_OK;
  }
  HRESULT put_MixLevel(double level) override {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(level >= 0.0 && level <= 1.0)) return E_INVALIDARG;
    if (line_.volumeElement.empty()) return E_NOTIMPL;
    const double span = static_cast<double>(line_.maxVolume - line_.minVolume);
    // Level 0.5 on a range of 0 to 63 gives 31.5, which rounds to 32; reading it back yields
    // 32/63, about 0.508, not exactly 0.5.
    return Result(io_->SetCaptureVolume(card_, line_.volumeElement, line_.minVolume + std::lround(level * span)));
  }
  HRESULT get_MixLevel(double* level) override {
    if (!level) return E_POINTER;
    if (line_.volumeElement.empty()) return E_NOTIMPL;
    long value = 0;
    // The division below cannot be by zero, because a line only names a volume element whose range
    // is not empty. The clamp covers a mixer value outside that range.
    if (int r = io_->GetCaptureVolume(card_, line_.volumeElement, &value); r < 0) return Result(r);
    *level = std::clamp(static_cast<double>(value - line_.minVolume) / static_cast<double>(line_.maxVolume - line_.minVolume),
                        0.0, 1.0);
    return S_OK;
  }

 private:
  static HRESULT Result(int r) { return r < 0 ? E_FAIL : S_OK; }

  std::shared_ptr<AlsaIo> io_;
  int card_;
  AlsaInputLine line_;
};

// Prefers kOwnFormat when the device takes it or when no format was found; otherwise the first
// supported one is used.
PcmFormat OwnFormat(const std::vector<PcmFormat>& formats) {
  if (formats.empty() || std::find(formats.begin(), formats.end(), kOwnFormat) != formats.end()) return kOwnFormat;
  return formats.front();
}

class AlsaPin : public AudioConfigPin {
 public:
  // Moving formats into the base call could empty it before OwnFormat reads it, since the order in
  // which arguments are evaluated is unspecified.
  AlsaPin(CSource* filter, const AlsaNode& node, std::vector<PcmFormat> formats, std::shared_ptr<AlsaIo> io)
      : AudioConfigPin("AlsaCapturePin", filter, formats, OwnFormat(formats), node.device),
        pcm_(node.pcm),
        capture_(std::move(io)) {}

  long Overruns() const { return capture_.Overruns(); }

  // The card records from pause on, so the first buffer is there when the graph runs.
  HRESULT Active() override {
    if (!ConnectedFormat(&format_)) return VFW_E_NOT_CONNECTED;
    // The card starts before the base class starts streaming, so FillBuffer finds an open session,
    // and a busy or missing device fails the call with no thread to undo. If the base then fails,
    // the card is closed again.
    HRESULT hr = capture_.Start(pcm_, format_);
    if (FAILED(hr)) return hr;
    lost_ = false;
    bytesSent_ = 0;
    hr = CSourceStream::Active();
    if (FAILED(hr)) capture_.Stop();
    return hr;
  }
  HRESULT Inactive() override {
    HRESULT hr = CSourceStream::Inactive();  // joins the streaming thread
    // Must follow the join: the streaming thread may be inside Next, using the handle that Stop
    // closes.
    capture_.Stop();
    return hr;
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    // Once lost, the pin stays lost until the next Active. Testing this first means EC_DEVICE_LOST
    // is sent once per start, and the pause keeps repeated calls from spinning.
    if (lost_) {
      std::this_thread::sleep_for(kLostPause);
      return VFW_E_WRONG_STATE;
    }
    const WAVEFORMATEX w = WaveOf(format_);
    const LONG size = PcmBufferBytes(format_);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    const unsigned long frames = static_cast<unsigned long>(size / w.nBlockAlign);
    unsigned long filled = 0;
    // Next may return fewer frames than asked, or none on a timeout, so reads are gathered until
    // the sample is full. ShouldDeliver is checked before each read, which bounds the delay of a
    // stop to about one wait; a partly filled sample is then dropped.
    while (filled < frames) {
      if (!ShouldDeliver()) return VFW_E_WRONG_STATE;
      unsigned long got = 0;
      if (capture_.Next(data + filled * w.nBlockAlign, frames - filled, &got, kWaitMs) == AlsaCapture::Read::Lost) {
        lost_ = true;
        // The event's first parameter names the filter; it carries no reference.
        Filter()->NotifyEvent(EC_DEVICE_LOST,
                              reinterpret_cast<LONG_PTR>(static_cast<com::IUnknown*>(Filter()->AsBaseFilter())), 0);
        return VFW_E_WRONG_STATE;
      }
      filled += got;
    }
    // Times come from the running byte total rather than from added durations, so rounding does
    // not build up and each stop equals the next start. At 176400 bytes a second, 17640 bytes make
    // a tenth of kUnitsPerSecond.
    auto timeOf = [&w](uint64_t bytes) { return static_cast<REFERENCE_TIME>(bytes * kUnitsPerSecond / w.nAvgBytesPerSec); };
    REFERENCE_TIME start = timeOf(bytesSent_);
    REFERENCE_TIME stop = timeOf(bytesSent_ + static_cast<uint64_t>(size));
    bytesSent_ += static_cast<uint64_t>(size);
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  std::string pcm_;
  AlsaCapture capture_;
  PcmFormat format_;  // from here on: set up in Active, then the streaming thread's
  bool lost_ = false;
  uint64_t bytesSent_ = 0;
};

class AlsaCaptureFilter : public AudioDeviceFilter {
 public:
  AlsaCaptureFilter(const AlsaNode& node, std::vector<PcmFormat> formats, std::shared_ptr<AlsaIo> io)
      : AudioDeviceFilter("AlsaCaptureFilter", CLSID_Proxy) {
    // The mixer is read once, here; the set of input pins is fixed for the filter's life. Each pin
    // gets its own shared reference to io.
    for (auto& line : AlsaInputLines(io->MixerElements(node.card)))
      AddInput(std::make_unique<AlsaInputPin>(this, io, node.card, std::move(line)));
    // Comes last because it moves io away, which the loop above still needs.
    AddStream<AlsaPin>(this, node, std::move(formats), std::move(io));
  }
};

}  // namespace

HRESULT CreateAlsaCaptureFilter(const AlsaNode& node, std::shared_ptr<AlsaIo> io, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  std::vector<PcmFormat> formats;
  // Probing closes the device again before the filter exists, so a created filter does not hold
  // the card until its pin becomes active. If the device is gone, the call fails here and *filter
  // stays null.
  if (HRESULT hr = ProbeAlsaFormats(*io, node, &formats); FAILED(hr)) return hr;
  return com::CreateInstanceOf<AlsaCaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), node,
                                                  std::move(formats), std::move(io));
}

}  // namespace devices
