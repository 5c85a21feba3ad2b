// An ALSA capture device through the sound-card seam: what probing finds (each capture PCM
// device of each card, named by the card and the device), the PCM formats it takes, its
// input lines as the card's mixer has them, and a capture session that reads interleaved
// samples with bounded waits and gets over overruns and suspends by itself.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/alsa_io.h"
#include "platform/devices/catalogue.h"

namespace devices {

struct AlsaNode {
  int card = 0;
  std::string pcm;  // what the session opens: the card's plug device, which converts rates
  Device device;    // friendly name from card and device, display name from the card's id
};

// Every capture PCM device of every card, cards in index order.
std::vector<AlsaNode> ProbeAlsaDevices(AlsaIo& io);
// Which of the 16 PCM formats the device takes; all of them when it cannot be asked (busy).
// Fails with kDeviceNotConnected when the device is gone.
HRESULT ProbeAlsaFormats(AlsaIo& io, const AlsaNode& node, std::vector<PcmFormat>* formats);

// One input line of a card: a mixer element with a capture switch or volume, or one input an
// enumerated capture source selects (its level then is the element of its name, else the
// card's "Capture" volume).
struct AlsaInputLine {
  std::string name;
  std::string switchElement;  // empty: the line cannot be switched
  std::string sourceElement;  // the enumerated source; empty: none
  unsigned item = 0;          // the line's item in it
  std::string volumeElement;  // empty: no level
  long minVolume = 0;
  long maxVolume = 0;
};
std::vector<AlsaInputLine> AlsaInputLines(const std::vector<AlsaMixerElement>& elements);

class AlsaCapture {
 public:
  enum class Read { Frames, Timeout, Lost };

  explicit AlsaCapture(std::shared_ptr<AlsaIo> io) : io_(std::move(io)) {}
  ~AlsaCapture() { Stop(); }
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // Opens the device at the format and starts it. A device another program holds fails
  // with kDeviceBusy, one that is gone with kDeviceNotConnected.
  HRESULT Start(const std::string& pcm, const PcmFormat& format);
  // Reads up to `frames` frames into dst, waiting at most timeoutMs for them. An overrun or
  // a signal ends the call with a timeout (the device is restarted); a device gone is lost.
  Read Next(uint8_t* dst, unsigned long frames, unsigned long* got, int timeoutMs);
  void Stop();
  // Overruns the session got over since it started.
  long Overruns() const { return overruns_.load(); }

 private:
  Read Recover(long error);

  std::shared_ptr<AlsaIo> io_;
  AlsaIo::Pcm pcm_ = nullptr;
  std::atomic<long> overruns_{0};
};

}  // namespace devices
