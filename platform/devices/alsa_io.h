// The few sound-card calls the ALSA capture code makes, behind one interface: libasound's in
// use, a fake card in tests. Cards and their capture PCM devices, a capture PCM opened,
// set up and read, and the capture side of the card's mixer. Every ALSA call of the platform
// goes through AlsaSystem().
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace devices {

struct AlsaCard {
  int index = 0;
  std::string id;    // stays with the card across runs ("PCH", "Device")
  std::string name;  // what a user reads ("HDA Intel PCH")
};

struct AlsaPcm {
  int device = 0;
  std::string name;  // "ALC3246 Analog"
};

// Interleaved PCM: 8-bit unsigned or 16-bit signed little-endian samples.
struct AlsaPcmParams {
  unsigned rate = 44100;
  unsigned bits = 16;
  unsigned channels = 2;
  unsigned long periodFrames = 0;  // asked for; what the card took comes back
  unsigned long bufferFrames = 0;
};

// A simple mixer element with a capture side.
struct AlsaMixerElement {
  std::string name;
  bool captureSwitch = false;
  bool captureVolume = false;
  long minVolume = 0;
  long maxVolume = 0;
  std::vector<std::string> captureItems;  // an enumerated capture source: the inputs it selects
};

class AlsaIo {
 public:
  using Pcm = void*;
  virtual ~AlsaIo() = default;

  // The cards in index order; their capture devices.
  virtual std::vector<AlsaCard> Cards() = 0;
  virtual std::vector<AlsaPcm> CapturePcms(int card) = 0;

  // As the snd_pcm_* calls: 0 (or a count) on success, a negative errno on failure.
  // Open is for capture and does not block.
  virtual int PcmOpen(const std::string& name, Pcm* pcm) = 0;
  // 0 when the device takes rate, bits and channels.
  virtual int PcmSupports(Pcm pcm, const AlsaPcmParams& params) = 0;
  virtual int PcmSetParams(Pcm pcm, AlsaPcmParams* params) = 0;
  virtual int PcmPrepare(Pcm pcm) = 0;
  virtual int PcmStart(Pcm pcm) = 0;
  // 1 when frames can be read, 0 at the timeout.
  virtual int PcmWait(Pcm pcm, int timeoutMs) = 0;
  virtual long PcmReadi(Pcm pcm, void* buffer, unsigned long frames) = 0;
  // After a suspend: -EAGAIN while the card is still waking.
  virtual int PcmResume(Pcm pcm) = 0;
  virtual int PcmClose(Pcm pcm) = 0;

  // The card's mixer elements that have a capture side, and their values.
  virtual std::vector<AlsaMixerElement> MixerElements(int card) = 0;
  virtual int GetCaptureSwitch(int card, const std::string& element, bool* on) = 0;
  virtual int SetCaptureSwitch(int card, const std::string& element, bool on) = 0;
  virtual int GetCaptureVolume(int card, const std::string& element, long* value) = 0;
  virtual int SetCaptureVolume(int card, const std::string& element, long value) = 0;
  virtual int GetCaptureItem(int card, const std::string& element, unsigned* item) = 0;
  virtual int SetCaptureItem(int card, const std::string& element, unsigned item) = 0;
};

// libasound's calls.
std::shared_ptr<AlsaIo> LibAlsaIo();
// What the ALSA code uses now: libasound unless replaced.
std::shared_ptr<AlsaIo> AlsaSystem();
// Replaces it (tests); null puts libasound back.
void SetAlsaSystem(std::shared_ptr<AlsaIo> io);

}  // namespace devices
