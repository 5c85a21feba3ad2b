// Delivery decisions of simulated streams, the device-lost events and dropped-frame lists.
#include "platform/devices/delivery_gate.h"

#include <algorithm>

#include "platform/dshow/control_interfaces.h"
#include "platform/win/clock.h"

namespace devices {

// Decides, frame by frame, whether a stream delivers, drops or stays silent. SkipLate moves a
// frame number past those whose time has gone, while Next rules on a single frame; both record
// losses in the same list. Reset clears flags, counts and list for a new run.
void DroppedFrameList::Reset() {
  count_.store(0);
  std::lock_guard lock(lock_);
  listed_ = 0;
}

void DroppedFrameList::Record(int64_t frame) {
  count_.fetch_add(1);
  std::lock_guard lock(lock_);
  // Once the array is full, further drops only raise the count.
  if (listed_ < static_cast<LONG>(frames_.size())) frames_[static_cast<size_t>(listed_++)] = static_cast<LONG>(frame);
}

LONG DroppedFrameList::Copy(LONG* frames, LONG size) const {
  std::lock_guard lock(lock_);
  LONG n = std::min(size, listed_);
  for (LONG i = 0; i < n; ++i) frames[i] = frames_[static_cast<size_t>(i)];
  return n;
}

void DeliveryGate::Reset() {
  lost_ = false;
  dead_ = false;
  dropped_.Reset();
  delivered_.store(0);
}

int64_t DeliveryGate::SkipLate(dshow::CBaseFilter* filter, int64_t frame, dshow::REFERENCE_TIME interval) {
  if (interval <= 0) return frame;
  dshow::REFERENCE_TIME now = win::clock::NowNs() / 100;
  if (auto clock = filter->Clock()) clock->GetTime(&now);
  const dshow::REFERENCE_TIME late = now - filter->StreamStartTime() - frame * interval;
  if (late <= interval) return frame;
  // With interval 100, frame 5 and 750 elapsed, late is 250, so frames 5 and 6 are recorded and 7,
  // due at 700, is returned.
  const int64_t skipped = late / interval;
  for (int64_t i = 0; i < skipped; ++i) dropped_.Record(frame + i);
  return frame + skipped;
}

DeliveryGate::Verdict DeliveryGate::Next(dshow::CBaseFilter* filter, int64_t frame) {
  // The event's first parameter names the filter; it carries no reference.
  const auto self = reinterpret_cast<dshow::LONG_PTR>(static_cast<com::IUnknown*>(filter->AsBaseFilter()));
  bool present = state_->Present();
  if (!present && !lost_) {
    // lost_ limits the event to one per change; dead_ lasts until Reset.
    lost_ = dead_ = true;
    filter->NotifyEvent(dshow::EC_DEVICE_LOST, self, 0);
  } else if (present && lost_) {
    lost_ = false;
    filter->NotifyEvent(dshow::EC_DEVICE_LOST, self, 1);
  }
  if (dead_) return Verdict::Idle;  // a device that was pulled out does not stream again
  // Dropped frames don't count towards the stall.
  if (stallAfter_ > 0 && delivered_.load() >= stallAfter_) return Verdict::Idle;
  // Adding 1 makes a dropEvery_ of 3 drop frames 2, 5 and 8, not frame 0.
  if (dropEvery_ > 0 && (frame + 1) % dropEvery_ == 0) {
    dropped_.Record(frame);
    return Verdict::Drop;
  }
  delivered_.fetch_add(1);
  return Verdict::Deliver;
}

}  // namespace devices
