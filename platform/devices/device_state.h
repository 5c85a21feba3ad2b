// What a plugged-in device keeps while filters come and go: its hardware settings (picture
// controls, crossbar routing, tuner, decoder, transport, input lines), whether it is plugged
// in, the position of its tape, and the log of calls its interfaces received.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/catalogue.h"

namespace devices {

struct Hardware {
  std::map<LONG, ProcAmpSetting> procAmp;
  std::vector<Crossbar> crossbars;
  std::optional<Tuner> tuner;
  std::optional<TvAudio> tvAudio;
  std::optional<AnalogDecoder> decoder;
  LONG transportMode = dshow::ED_MODE_STOP;
  std::vector<AudioInputLine> inputs;
};

class DeviceState {
 public:
  explicit DeviceState(const Device& device);

  // Calls f(Hardware&) under the device's lock and returns its result.
  template <class F>
  auto WithHardware(F&& f) {
    std::lock_guard lock(m_);
    return f(hardware_);
  }

  bool Present() const { return present_.load(std::memory_order_acquire); }
  void SetPresent(bool present) { present_.store(present, std::memory_order_release); }

  void Record(std::string call);
  std::vector<std::string> Calls() const;
  void CountBind() { binds_.fetch_add(1, std::memory_order_relaxed); }
  int Binds() const { return binds_.load(std::memory_order_relaxed); }

  // Frames the tape moved since the device was plugged in (read by the time-code reader on
  // any thread, advanced by the DV stream).
  int64_t TapeFrames() const { return tapeFrames_.load(std::memory_order_acquire); }
  void AdvanceTape() { tapeFrames_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  mutable std::mutex m_;
  Hardware hardware_;
  std::vector<std::string> calls_;
  std::atomic<bool> present_{true};
  std::atomic<int> binds_{0};
  std::atomic<int64_t> tapeFrames_{0};
};

}  // namespace devices
