// A fake sound card behind the ALSA seam: cards with capture devices and the formats they
// take, a mixer whose capture elements decide which tones the samples carry and how loud,
// samples paced on the wall clock (faster when asked), and the faults a real card shows:
// overruns, empty reads, signals, suspends, a busy device, a card pulled out.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/devices/alsa_io.h"
#include "platform/devices/catalogue.h"

namespace devices::testing {

struct FakeElement {
  AlsaMixerElement element;
  bool on = false;      // capture switch
  long volume = 0;      // capture volume
  unsigned item = 0;    // selected input of an enumerated source
  double toneHz = 0;    // what this input hears; 0: silence
};

struct FakeCapturePcm {
  int device = 0;
  std::string name = "USB Audio";
  std::vector<PcmFormat> formats;  // empty: all 16
  bool busy = false;               // another program holds it
};

struct FakeCard {
  int index = 0;
  std::string id = "Device";
  std::string name = "USB Audio Device";
  std::vector<FakeCapturePcm> pcms{FakeCapturePcm{}};
  std::vector<FakeElement> mixer;
  double toneHz = 1000;  // what a card without capture elements hears
};

// A capture element with a switch and a volume from 0 to 100.
FakeElement MixerInput(std::string name, double toneHz, bool on, long volume);

class FakeAlsa : public AlsaIo {
 public:
  // speed: how many seconds of sound a card makes in one second of wall clock.
  explicit FakeAlsa(std::vector<FakeCard> cards = {}, double speed = 1.0);

  void Unplug(int card);
  // The next reads fail with these errors, one each (-EPIPE leaves the device overrun until
  // it is prepared again; -ESTRPIPE suspended until it resumes).
  void InjectReadErrors(std::vector<long> errors);
  // The next n resumes answer -EAGAIN.
  void InjectResumeWaits(int n);

  int OpenPcms();
  int Prepares();
  // Frames the reads have taken since the fake was made.
  uint64_t FramesRead();
  std::optional<AlsaPcmParams> LastParams();
  FakeElement Element(int card, const std::string& name);

  std::vector<AlsaCard> Cards() override;
  std::vector<AlsaPcm> CapturePcms(int card) override;
  int PcmOpen(const std::string& name, Pcm* pcm) override;
  int PcmSupports(Pcm pcm, const AlsaPcmParams& params) override;
  int PcmSetParams(Pcm pcm, AlsaPcmParams* params) override;
  int PcmPrepare(Pcm pcm) override;
  int PcmStart(Pcm pcm) override;
  int PcmWait(Pcm pcm, int timeoutMs) override;
  long PcmReadi(Pcm pcm, void* buffer, unsigned long frames) override;
  int PcmResume(Pcm pcm) override;
  int PcmClose(Pcm pcm) override;
  std::vector<AlsaMixerElement> MixerElements(int card) override;
  int GetCaptureSwitch(int card, const std::string& element, bool* on) override;
  int SetCaptureSwitch(int card, const std::string& element, bool on) override;
  int GetCaptureVolume(int card, const std::string& element, long* value) override;
  int SetCaptureVolume(int card, const std::string& element, long value) override;
  int GetCaptureItem(int card, const std::string& element, unsigned* item) override;
  int SetCaptureItem(int card, const std::string& element, unsigned item) override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Open, Prepared, Running, Xrun, Suspended };
  struct Stream {
    int card = 0;
    int device = 0;
    AlsaPcmParams params;
    bool configured = false;
    State state = State::Open;
    Clock::time_point started;
    uint64_t position = 0;  // frame index of the next frame to read
  };
  struct Card {
    FakeCard card;
    bool plugged = true;
  };

  Card* CardOf(int index);
  FakeElement* ElementOf(int card, const std::string& name);
  Stream* StreamOf(Pcm pcm);
  uint64_t Produced(const Stream& s) const;
  double Level(const Card& c, const FakeElement& e) const;
  void Fill(const Stream& s, uint8_t* out, unsigned long frames);

  const double speed_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Card> cards_;
  std::map<uintptr_t, Stream> streams_;
  uintptr_t nextPcm_ = 1;
  std::deque<long> readErrors_;
  int resumeWaits_ = 0;
  int prepares_ = 0;
  uint64_t framesRead_ = 0;
  std::optional<AlsaPcmParams> lastParams_;
};

}  // namespace devices::testing
