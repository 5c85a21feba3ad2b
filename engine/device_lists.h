// The process-wide capture device and compressor lists, and the device-change manager with
// which every component registers.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace lumicor {

class TLumicor;

struct TCapDeviceInfo {
  std::string KeyName;  // display name with every backslash replaced by a blank
  std::string Name;     // shown name, with " (WDM)" or " (vfw)"
  bool IsWDM = false;
  std::string HardwareId;
  std::string InstanceId;
};

class TDevices {
 public:
  explicit TDevices(std::string name = {}) : Name(std::move(name)) {}
  std::string Name;
  int Count() const { return static_cast<int>(Items.size()); }
  std::vector<TCapDeviceInfo> Items;
};

class TDevicesManager {
 public:
  void Register(TLumicor* component);
  void Unregister(TLumicor* component);
  const std::vector<TLumicor*>& Components() const { return components_; }

 private:
  std::vector<TLumicor*> components_;
};

struct DeviceGlobals {
  std::unique_ptr<TDevices> VideoDevices;
  std::unique_ptr<TDevices> AudioDevices;
  std::unique_ptr<TDevices> VideoCompressors;
  std::unique_ptr<TDevices> AudioCompressors;
  std::unique_ptr<TDevicesManager> DevicesManager;
  bool DirectX8Available = false;
};

DeviceGlobals& Devices();
// Builds the four lists and the manager (first component of the process).
void CreateDeviceLists();
// Tests once whether the platform offers what a graph needs; keeps the answer.
void TestDirectX8();
void FreeDeviceLists();

}  // namespace lumicor
