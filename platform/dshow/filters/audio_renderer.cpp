// Audio Renderer: pacing by the reference clock, then the sound device or the null sink.
#include "platform/dshow/filters/audio_renderer.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/win/clock.h"

namespace dshow::filters {
namespace {

// Plays PCM samples at their stream time, or only counts their bytes when no sound device opens. A
// type is checked and stored while connecting, Pause from the stopped state opens the device for
// that type, and DoRenderSample then waits for the sample's time and writes it. The mutex guards
// the stored format and the device; the wait happens before it is taken, so other calls can get
// the lock meanwhile.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The default ALSA playback device for one PCM format; closed with the object.
class SoundOutput {
 public:
  bool Open(const WAVEFORMATEX& wf) {
    snd_lib_error_set_handler(QuietAlsa);  // a machine without a card is normal here
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // CheckMediaType lets only 8 and 16 bits through, so anything other than 8 is 16-bit here.
    snd_pcm_format_t format = wf.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // The 1 lets ALSA resample when the card lacks this rate; 200000 is the wanted latency in
    // microseconds, 0.2 s.
    if (snd_pcm_set_params(pcm_, format, SND_PCM_ACCESS_RW_INTERLEAVED, wf.nChannels, wf.nSamplesPerSec, 1, 200000) < 0) {
      Close();
      return false;
    }
    frameBytes_ = wf.nBlockAlign ? wf.nBlockAlign : 1;
    return true;
  }
  // Whole frames only. A short write advances by what was taken, and the rest goes in the next
  // round.
  void Write(const BYTE* data, LONG bytes) {
    snd_pcm_sframes_t frames = bytes / frameBytes_;
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
      // Recovery prepares the device again after an underrun or a suspend, and the same frames are
      // then retried. If it fails, the rest of this sample is dropped.
      if (n < 0 && snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
      if (n <= 0) continue;
      frames -= n;
      data += n * frameBytes_;
    }
  }
  void Close() {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  bool IsOpen() const { return pcm_ != nullptr; }
  ~SoundOutput() { Close(); }

 private:
  snd_pcm_t* pcm_ = nullptr;
  int frameBytes_ = 1;
};

class AudioRenderer : public com::Extends<CBaseRenderer, IBasicAudio, IAudioRendererStats> {
 public:
  AudioRenderer() : Extends("AudioRenderer", CLSID_AudioRender, L"Audio Input pin (rendered)") {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    if (!(mt.majortype == MEDIATYPE_Audio) || !(mt.subtype == MEDIASUBTYPE_PCM)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Minus 2 admits the shorter PCM format block that ends before cbSize.
    if (!(mt.formattype == FORMAT_WaveFormatEx) || mt.cbFormat < sizeof(WAVEFORMATEX) - 2 || !mt.pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wf));
    if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.nChannels < 1 || wf.nChannels > 2 ||
        (wf.wBitsPerSample != 8 && wf.wBitsPerSample != 16) || wf.nSamplesPerSec == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return InputSubtypeRefused(CLSID_AudioRender, mt.subtype) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }

  HRESULT SetMediaType(const CMediaType& mt) override {
    std::lock_guard lock(m_);
    std::memcpy(&format_, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof format_));
    // A device opened for the old format can't take the new one; the next Pause from the stopped
    // state opens it again.
    output_.Close();
    return S_OK;
  }

  // Opens the device before the base class starts the transition. The result of Open is ignored on
  // purpose of the design: with no device open, DoRenderSample just counts bytes.
  HRESULT Pause() override {
    if (State() == State_Stopped) {
      std::lock_guard lock(m_);
      if (!output_.IsOpen()) output_.Open(format_);
    }
    return CBaseRenderer::Pause();
  }

  HRESULT Stop() override {
    HRESULT hr = CBaseRenderer::Stop();
    // Must follow the base Stop: a waiter woken while the state is not yet stopped would go back
    // to waiting.
    win::clock::NotifyWaiters();  // a sample waiting for its time gives up at once
    return hr;
  }

  void OnBreakConnect() override {
    std::lock_guard lock(m_);
    output_.Close();
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    // Without a full pair of times the sample is rendered at once. S_FALSE means that a stop or
    // flush ended the wait, and the sample is not played.
    if (sample->GetTime(&start, &stop) == S_OK && !WaitForStreamTime(start)) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG bytes = sample->GetActualDataLength();
    if (!data || bytes <= 0) return S_OK;
    std::lock_guard lock(m_);
    if (output_.IsOpen()) output_.Write(data, bytes);
    // Counted with or without a device, so the total covers the null sink too.
    bytes_.fetch_add(bytes);
    return S_OK;
  }

  HRESULT put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }
  HRESULT put_Balance(LONG balance) override {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    balance_ = balance;
    return S_OK;
  }
  HRESULT get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    *balance = balance_;
    return S_OK;
  }

  LONGLONG BytesRendered() override { return bytes_.load(); }
  BOOL UsesNullSink() override {
    std::lock_guard lock(m_);
    return output_.IsOpen() ? FALSE : TRUE;
  }

 private:
  // Waits on the platform clock until the sample's stream time; false when stopped meanwhile.
  bool WaitForStreamTime(REFERENCE_TIME t) {
    // Serves twice: negated it ends the wait early, and afterwards it tells whether the sample is
    // still wanted.
    auto running = [this] { return State() != State_Stopped && !InputPin()->IsFlushing(); };
    REFERENCE_TIME target = StreamStartTime() + t;
    int64_t deadlineNs = target * 100;
    if (com::ComPtr<IReferenceClock> clock = Clock()) {
      REFERENCE_TIME now = 0;
      // The graph's clock and the platform clock may have different origins, so only the distance
      // is carried over. With target 5400000 and now 5000000 the gap is 400000 units, 40 ms, or
      // 40000000 ns from now.
      if (SUCCEEDED(clock->GetTime(&now))) deadlineNs = win::clock::NowNs() + (target - now) * 100;
    } else {
      // A graph without a clock has nothing to pace by, so samples play as they come.
      return running();
    }
    win::clock::WaitUntil(deadlineNs, [&] { return !running(); });
    return running();
  }

  std::mutex m_;
  WAVEFORMATEX format_;
  SoundOutput output_;
  std::atomic<LONG> volume_{0}, balance_{0};
  std::atomic<LONGLONG> bytes_{0};
};

const com::BuiltInClass kAudioRendererClass(CLSID_AudioRender, "Audio Renderer", [](REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (CreationFails(CLSID_AudioRender)) return E_FAIL;
  return com::CreateInstanceOf<AudioRenderer>(riid, ppv);
});
// MERIT_UNLIKELY is above MERIT_DO_NOT_USE, so the renderer can be inserted, but after filters of
// normal merit.
const BuiltInFilter kAudioRendererEntry(RegisteredFilter{
    CLSID_AudioRender, L"Audio Renderer", MERIT_UNLIKELY, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});

}  // namespace
}  // namespace dshow::filters
