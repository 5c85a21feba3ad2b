// Device lists and the device-change manager. The lists are filled by device enumeration.
#include "engine/device_lists.h"

#include <algorithm>

namespace lumicor {

DeviceGlobals& Devices() {
  static DeviceGlobals globals;
  return globals;
}

void TDevicesManager::Register(TLumicor* component) {
  if (std::find(components_.begin(), components_.end(), component) == components_.end())
    components_.push_back(component);
}

void TDevicesManager::Unregister(TLumicor* component) { std::erase(components_, component); }

void CreateDeviceLists() {
  DeviceGlobals& g = Devices();
  g.AudioDevices = std::make_unique<TDevices>("Audio Device");
  g.VideoDevices = std::make_unique<TDevices>("Video Device");
  g.VideoCompressors = std::make_unique<TDevices>("Video Compressor");
  g.AudioCompressors = std::make_unique<TDevices>("Audio Compressor");
  g.DevicesManager = std::make_unique<TDevicesManager>();
}

void TestDirectX8() {}

void FreeDeviceLists() {
  DeviceGlobals& g = Devices();
  g.VideoDevices.reset();
  g.AudioDevices.reset();
  g.VideoCompressors.reset();
  g.AudioCompressors.reset();
  g.DevicesManager.reset();
}

}  // namespace lumicor
