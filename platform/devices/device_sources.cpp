// The registry of device sources the system device enumerator lists from.
#include "platform/devices/device_sources.h"

#include <mutex>

namespace devices {
namespace {

struct SourceTable {
  std::mutex lock;
  std::vector<DeviceSource> sources;
};

// Built on first use, so sources registering from other files' static instances find it.
SourceTable& Table() {
  static SourceTable table;
  return table;
}

}  // namespace

std::vector<DeviceSource> RegisteredDeviceSources() {
  SourceTable& t = Table();
  std::lock_guard lock(t.lock);
  return t.sources;
}

BuiltInDeviceSource::BuiltInDeviceSource(DeviceSource source) {
  SourceTable& t = Table();
  std::lock_guard lock(t.lock);
  t.sources.push_back(std::move(source));
}

}  // namespace devices
