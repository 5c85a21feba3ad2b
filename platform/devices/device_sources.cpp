// The registry of device sources the system device enumerator lists from.
#include "platform/devices/device_sources.h"

#include <algorithm>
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

void RegisterDeviceSource(DeviceSource source) {
  SourceTable& t = Table();
  std::lock_guard lock(t.lock);
  for (auto& s : t.sources)
    if (s.name == source.name) {
      s = std::move(source);
      return;
    }
  auto at = t.sources.end();
  if (source.first)
    at = std::find_if(t.sources.begin(), t.sources.end(), [](const DeviceSource& s) { return !s.first; });
  t.sources.insert(at, std::move(source));
}

bool UnregisterDeviceSource(const std::string& name) {
  SourceTable& t = Table();
  std::lock_guard lock(t.lock);
  return std::erase_if(t.sources, [&](const DeviceSource& s) { return s.name == name; }) > 0;
}

BuiltInDeviceSource::BuiltInDeviceSource(DeviceSource source) { RegisterDeviceSource(std::move(source)); }

}  // namespace devices
