// Device state: hardware settings taken from the description when the device is plugged in.
#include "platform/devices/device_state.h"

namespace devices {
namespace {
constexpr size_t kMaxCalls = 10000;  // a long run must not grow the log without bound
}

DeviceState::DeviceState(const Device& device) {
  hardware_.procAmp = device.procAmp;
  hardware_.crossbars = device.crossbars;
  hardware_.tuner = device.tuner;
  hardware_.tvAudio = device.tvAudio;
  hardware_.decoder = device.decoder;
  if (device.dv) hardware_.transportMode = device.dv->mode;
  hardware_.inputs = device.audioInputs;
}

void DeviceState::Record(std::string call) {
  std::lock_guard lock(m_);
  if (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin());
  calls_.push_back(std::move(call));
}

std::vector<std::string> DeviceState::Calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

}  // namespace devices
