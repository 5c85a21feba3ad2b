// libasound behind the ALSA seam, and the switch that puts a fake in its place.
#include "platform/devices/alsa_io.h"
#include "platform/devices/v4l2_io.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

namespace devices {
namespace {

// Carries out the AlsaIo calls with libasound and passes its negative errno results on to the
// caller. A control or mixer handle is opened afresh inside the method that needs it and closed
// when that method returns; a PCM handle outlives the call and belongs to the caller from PcmOpen
// until PcmClose. Capture goes from PcmOpen through PcmSetParams, which both settles the format
// and reports the sizes taken, to the waits and reads. Callers get the implementation from
// AlsaSystem(), which consults one slot guarded by a mutex.
template <class T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
using CtlInfo = std::unique_ptr<snd_ctl_card_info_t, Freed<snd_ctl_card_info_t, snd_ctl_card_info_free>>;
using PcmInfo = std::unique_ptr<snd_pcm_info_t, Freed<snd_pcm_info_t, snd_pcm_info_free>>;
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, Freed<snd_pcm_hw_params_t, snd_pcm_hw_params_free>>;
using SelemId = std::unique_ptr<snd_mixer_selem_id_t, Freed<snd_mixer_selem_id_t, snd_mixer_selem_id_free>>;

std::string CardName(int card) { return "hw:" + std::to_string(card); }

class Control {
 public:
  explicit Control(int card) {
    if (snd_ctl_open(&ctl_, CardName(card).c_str(), 0) < 0) ctl_ = nullptr;
  }
  ~Control() {
    if (ctl_) snd_ctl_close(ctl_);
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  snd_ctl_t* get() const { return ctl_; }

 private:
  snd_ctl_t* ctl_ = nullptr;
};

class Mixer {
 public:
  explicit Mixer(int card) {
    if (snd_mixer_open(&mixer_, 0) < 0) {
      mixer_ = nullptr;
      return;
    }
    // Elements exist only after attach, register and load have run in this order. A failure in any
    // of them closes the mixer at once and leaves null, which get() and Find() report.
    if (snd_mixer_attach(mixer_, CardName(card).c_str()) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer_) < 0) {
      snd_mixer_close(mixer_);
      mixer_ = nullptr;
    }
  }
  ~Mixer() {
    if (mixer_) snd_mixer_close(mixer_);
  }
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  snd_mixer_t* get() const { return mixer_; }

  // The element returned belongs to the mixer and dies with it, so the Mixer must stay in scope
  // while it is used. Null means either no mixer or no such element, and callers turn both into
  // -ENOENT.
  snd_mixer_elem_t* Find(const std::string& name) const {
    if (!mixer_) return nullptr;
    snd_mixer_selem_id_t* raw = nullptr;
    if (snd_mixer_selem_id_malloc(&raw) < 0) return nullptr;
    SelemId id(raw);
    snd_mixer_selem_id_set_name(raw, name.c_str());
    // MixerElements lists only elements of index 0, so the name alone is enough to find one again.
    snd_mixer_selem_id_set_index(raw, 0);
    return snd_mixer_find_selem(mixer_, raw);
  }

 private:
  snd_mixer_t* mixer_ = nullptr;
};

snd_pcm_t* Handle(AlsaIo::Pcm pcm) { return static_cast<snd_pcm_t*>(pcm); }

snd_pcm_format_t FormatOf(unsigned bits) { return bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE; }

// Narrows a fresh configuration space to interleaved samples of the format.
int Restrict(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const AlsaPcmParams& p) {
  int r = snd_pcm_hw_params_any(pcm, hw);
  if (r >= 0) r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (r >= 0) r = snd_pcm_hw_params_set_format(pcm, hw, FormatOf(p.bits));
  if (r >= 0) r = snd_pcm_hw_params_set_channels(pcm, hw, p.channels);
  // The last 0 asks for this exact rate, so a device that cannot run at it fails here instead of
  // being given a nearby one.
  if (r >= 0) r = snd_pcm_hw_params_set_rate(pcm, hw, p.rate, 0);
  return r < 0 ? r : 0;
}

class LibAsound : public AlsaIo {
 public:
  std::vector<AlsaCard> Cards() override {
    std::vector<AlsaCard> out;
    if (!RealDevicesWanted()) return out;
    snd_ctl_card_info_t* raw = nullptr;
    if (snd_ctl_card_info_malloc(&raw) < 0) return out;
    CtlInfo info(raw);
    // snd_card_next takes -1 to mean the start and sets -1 after the last card: with cards 0 and 2
    // the loop sees 0, 2, then stops.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
      Control ctl(card);
      if (!ctl.get() || snd_ctl_card_info(ctl.get(), raw) < 0) continue;
      out.push_back({card, snd_ctl_card_info_get_id(raw), snd_ctl_card_info_get_name(raw)});
    }
    return out;
  }

  std::vector<AlsaPcm> CapturePcms(int card) override {
    std::vector<AlsaPcm> out;
    Control ctl(card);
    snd_pcm_info_t* raw = nullptr;
    if (!ctl.get() || snd_pcm_info_malloc(&raw) < 0) return out;
    PcmInfo info(raw);
    for (int device = -1; snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0;) {
      // The info structure is the question as well as the answer: device, subdevice and stream go
      // in first, and the query fails for a device without a capture stream, which keeps
      // playback-only ones out.
      snd_pcm_info_set_device(raw, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(raw, 0);
      snd_pcm_info_set_stream(raw, SND_PCM_STREAM_CAPTURE);
      if (snd_ctl_pcm_info(ctl.get(), raw) == 0) out.push_back({device, snd_pcm_info_get_name(raw)});
    }
    return out;
  }

  int PcmOpen(const std::string& name, Pcm* pcm) override {
    snd_pcm_t* handle = nullptr;
    // In non-blocking mode a busy device fails at once, and a read with no frames ready gives
    // -EAGAIN instead of waiting, so PcmWait is what a reader sleeps in.
    int r = snd_pcm_open(&handle, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    *pcm = r < 0 ? nullptr : handle;
    return r < 0 ? r : 0;
  }

  int PcmSupports(Pcm pcm, const AlsaPcmParams& p) override {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) return -ENOMEM;
    HwParams hw(raw);
    // The configuration is tried in a scratch structure and never installed, so a caller can test
    // several formats on one open PCM.
    return Restrict(Handle(pcm), raw, p);
  }

  int PcmSetParams(Pcm pcm, AlsaPcmParams* p) override {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) return -ENOMEM;
    HwParams hw(raw);
    snd_pcm_t* h = Handle(pcm);
    int r = Restrict(h, raw, *p);
    snd_pcm_uframes_t period = p->periodFrames, buffer = p->bufferFrames;
    int dir = 0;
    // The near calls replace the size asked for with the closest one the device allows; zero skips
    // the call and leaves the choice to libasound.
    if (r >= 0 && period) r = snd_pcm_hw_params_set_period_size_near(h, raw, &period, &dir);
    if (r >= 0 && buffer) r = snd_pcm_hw_params_set_buffer_size_near(h, raw, &buffer);
    if (r >= 0) r = snd_pcm_hw_params(h, raw);
    if (r >= 0) r = snd_pcm_hw_params_get_period_size(raw, &period, &dir);
    if (r >= 0) r = snd_pcm_hw_params_get_buffer_size(raw, &buffer);
    if (r < 0) return r;
    // Written only after every step succeeded, so a failed call leaves the caller's request as it
    // was.
    p->periodFrames = period;
    p->bufferFrames = buffer;
    return 0;
  }

  int PcmPrepare(Pcm pcm) override { return snd_pcm_prepare(Handle(pcm)); }
  int PcmStart(Pcm pcm) override { return snd_pcm_start(Handle(pcm)); }
  int PcmWait(Pcm pcm, int timeoutMs) override { return snd_pcm_wait(Handle(pcm), timeoutMs); }
  // Counts frames, not bytes: 100 frames of 16-bit stereo fill 400 bytes of the buffer.
  long PcmReadi(Pcm pcm, void* buffer, unsigned long frames) override {
    return static_cast<long>(snd_pcm_readi(Handle(pcm), buffer, frames));
  }
  int PcmResume(Pcm pcm) override { return snd_pcm_resume(Handle(pcm)); }
  int PcmClose(Pcm pcm) override { return snd_pcm_close(Handle(pcm)); }

  std::vector<AlsaMixerElement> MixerElements(int card) override {
    std::vector<AlsaMixerElement> out;
    Mixer mixer(card);
    if (!mixer.get()) return out;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer.get()); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e) || snd_mixer_selem_get_index(e) != 0) continue;
      AlsaMixerElement m;
      m.name = snd_mixer_selem_get_name(e);
      m.captureSwitch = snd_mixer_selem_has_capture_switch(e);
      m.captureVolume = snd_mixer_selem_has_capture_volume(e);
      if (m.captureVolume) snd_mixer_selem_get_capture_volume_range(e, &m.minVolume, &m.maxVolume);
      if (snd_mixer_selem_is_enum_capture(e)) {
        int items = snd_mixer_selem_get_enum_items(e);
        for (int i = 0; i < items; ++i) {
          // The call gets 63 of the 64 zeroed bytes, so a name cut short still ends in a zero.
          char name[64] = {};
          if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof name - 1, name) == 0)
            m.captureItems.push_back(name);
        }
      }
      if (m.captureSwitch || m.captureVolume || !m.captureItems.empty()) out.push_back(std::move(m));
    }
    return out;
  }

  int GetCaptureSwitch(int card, const std::string& element, bool* on) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    int value = 0;
    // The front left channel stands for the whole element when reading, while the setter writes
    // every channel.
    int r = e ? snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &value) : -ENOENT;
    *on = value != 0;
    return r;
  }
  int SetCaptureSwitch(int card, const std::string& element, bool on) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    return e ? snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0) : -ENOENT;
  }
  int GetCaptureVolume(int card, const std::string& element, long* value) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    return e ? snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, value) : -ENOENT;
  }
  int SetCaptureVolume(int card, const std::string& element, long value) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    return e ? snd_mixer_selem_set_capture_volume_all(e, value) : -ENOENT;
  }
  int GetCaptureItem(int card, const std::string& element, unsigned* item) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    return e ? snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, item) : -ENOENT;
  }
  int SetCaptureItem(int card, const std::string& element, unsigned item) override {
    Mixer mixer(card);
    snd_mixer_elem_t* e = mixer.Find(element);
    if (!e) return -ENOENT;
    int r = snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, item);
    // A stereo source selects on both sides; a mono one has no second channel to refuse it.
    if (r == 0) snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_RIGHT, item);
    return r;
  }
};

struct Current {
  std::mutex lock;
  std::shared_ptr<AlsaIo> io;
};

Current& Slot() {
  // Built on first use, so static initialisers in other files can ask for the ALSA system whatever
  // order they run in.
  static Current current;
  return current;
}

}  // namespace

std::shared_ptr<AlsaIo> LibAlsaIo() {
  static const std::shared_ptr<AlsaIo> lib = std::make_shared<LibAsound>();
  return lib;
}

std::shared_ptr<AlsaIo> AlsaSystem() {
  Current& c = Slot();
  std::lock_guard lock(c.lock);
  // The caller gets its own reference, so an implementation replaced later lives on until its last
  // user lets go.
  return c.io ? c.io : LibAlsaIo();
}

void SetAlsaSystem(std::shared_ptr<AlsaIo> io) {
  Current& c = Slot();
  std::lock_guard lock(c.lock);
  c.io = std::move(io);
}

}  // namespace devices
