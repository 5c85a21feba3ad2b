// Whether a simulated device delivers its next frame: it may be unplugged (the stream then
// raises EC_DEVICE_LOST once, and once more with 1 when the device is back, and stays
// silent), stalled by its faults after some frames, or made to drop every n-th frame.
#pragma once
#include <atomic>
#include <memory>

#include "platform/devices/device_state.h"
#include "platform/dshow/base/base_filter.h"

namespace devices {

class DeliveryGate {
 public:
  enum class Verdict { Deliver, Drop, Idle };

  DeliveryGate(std::shared_ptr<DeviceState> state, const Faults& faults)
      : state_(std::move(state)), dropEvery_(faults.dropEvery), stallAfter_(faults.stallAfterFrames) {}

  // At the start of a run (before the streaming thread starts).
  void Reset();
  // For frame n of the run (streaming thread).
  Verdict Next(dshow::CBaseFilter* filter, int64_t frame);

  long Dropped() const { return dropped_.load(); }
  long Delivered() const { return delivered_.load(); }

 private:
  std::shared_ptr<DeviceState> state_;
  int dropEvery_;
  int stallAfter_;
  bool lost_ = false;  // streaming thread only
  bool dead_ = false;
  std::atomic<long> dropped_{0};
  std::atomic<long> delivered_{0};
};

}  // namespace devices
