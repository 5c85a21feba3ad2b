// Delivery decisions of simulated streams and the device-lost events.
#include "platform/devices/delivery_gate.h"

#include "platform/dshow/control_interfaces.h"

namespace devices {

void DeliveryGate::Reset() {
  lost_ = false;
  dead_ = false;
  dropped_.store(0);
  delivered_.store(0);
}

DeliveryGate::Verdict DeliveryGate::Next(dshow::CBaseFilter* filter, int64_t frame) {
  // The event's first parameter names the filter; it carries no reference.
  const auto self = reinterpret_cast<dshow::LONG_PTR>(static_cast<com::IUnknown*>(filter->AsBaseFilter()));
  bool present = state_->Present();
  if (!present && !lost_) {
    lost_ = dead_ = true;
    filter->NotifyEvent(dshow::EC_DEVICE_LOST, self, 0);
  } else if (present && lost_) {
    lost_ = false;
    filter->NotifyEvent(dshow::EC_DEVICE_LOST, self, 1);
  }
  if (dead_) return Verdict::Idle;  // a device that was pulled out does not stream again
  if (stallAfter_ > 0 && delivered_.load() >= stallAfter_) return Verdict::Idle;
  if (dropEvery_ > 0 && (frame + 1) % dropEvery_ == 0) {
    dropped_.fetch_add(1);
    return Verdict::Drop;
  }
  delivered_.fetch_add(1);
  return Verdict::Deliver;
}

}  // namespace devices
