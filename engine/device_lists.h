// The four process-wide lists of capture devices and compressors, and the device-change
// manager that rebuilds the capture-device lists after a settled device change.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/string_list.h"
#include "platform/vcl/timer.h"

namespace lumicor {

class TLumicor;

struct TCapDeviceInfo {
  std::string KeyName;  // display name with every backslash replaced by a blank
  std::string Name;     // shown name, with " (WDM)" or " (vfw)"
  bool IsWDM = false;
  com::ComPtr<com::IMoniker> Moniker;
  std::string HardwareId;
  std::string InstanceId;
};

// Items are only appended, so an index stays valid for the life of the process.
class TDevices {
 public:
  TDevices(std::string name, const com::GUID& category, std::string exclusions);
  // A list that is not enumerated (tests fill Items themselves).
  explicit TDevices(std::string name = {});
  ~TDevices();
  TDevices(const TDevices&) = delete;
  TDevices& operator=(const TDevices&) = delete;

  void Rebuild();
  std::string GetNames() const { return Names.Text(); }
  int GetCount() const { return static_cast<int>(Items.size()); }
  int Count() const { return GetCount(); }
  void ReleaseMonikers();
  bool IsKnownMoniker(com::IMoniker* moniker) const;

  std::string Name;
  com::GUID Category{};
  std::vector<TCapDeviceInfo> Items;
  vcl::TStringList Names;
  std::string VfwClsidText;
  std::string ProxyClsidText;
  int EnumCount = 0;
  int PrevEnumCount = -1;
  int Change = 0;  // 0 no change, 1 arrival, 2 removal
  std::string Exclusions;

 private:
  // Known monikers by hash, so that a build asks IsEqual of only the few with the same hash.
  // Items appended from outside are taken in at the next look-up.
  struct MonikerIndex {
    size_t indexed = 0;
    std::unordered_multimap<com::DWORD, size_t> byHash;
    std::vector<size_t> unhashed;  // items whose moniker gives no hash
  };
  void IndexNewItems() const;
  mutable MonikerIndex index_;
  void Enumerate();
  void AddCandidate(com::IMoniker* moniker, const std::string& displayName, com::IPropertyBag* bag,
                    const std::string& friendlyName, const std::string& hardwareId, const std::string& instanceId);
};

void SplitDevicePath(const std::string& DisplayName, std::string& HardwareId, std::string& InstanceId);
bool NextExclusionToken(size_t& Position, const std::string& List, std::string& Token);
bool IsNotExcluded(const std::string& FriendlyName, const std::string& Exclusions);
std::string DeviceKeyName(const std::string& DisplayName);

class TDevicesManager {
 public:
  TDevicesManager();
  ~TDevicesManager();
  TDevicesManager(const TDevicesManager&) = delete;
  TDevicesManager& operator=(const TDevicesManager&) = delete;

  void Register(TLumicor* component);
  void Unregister(TLumicor* component);
  const std::vector<TLumicor*>& Components() const { return components_; }
  bool DeviceChangeHook(vcl::TMessage& Message);
  void OnRebuildTimer(vcl::TObject* Sender);
  vcl::TTimer& Timer() { return *timer_; }
  bool Rebuilding() const { return rebuilding_; }

 private:
  void ForEachComponent(const std::function<void(TLumicor&)>& Tell);
  void NotifyArrival();
  void NotifyRemoval();
  std::vector<TLumicor*> components_;
  std::unique_ptr<vcl::TTimer> timer_;
  bool rebuilding_ = false;
  int hook_ = 0;
};

struct DeviceGlobals {
  std::unique_ptr<TDevices> AudioDevices;
  std::unique_ptr<TDevices> VideoDevices;
  std::unique_ptr<TDevices> VideoCompressors;
  std::unique_ptr<TDevices> AudioCompressors;
  std::unique_ptr<TDevicesManager> DevicesManager;
  bool DirectX8Available = false;  // the process-wide graph-support flag
};

DeviceGlobals& Devices();
// Builds the manager and the four lists (first component of the process).
void CreateDeviceLists();
// Tests once whether the platform's graph support is there; keeps the answer.
void TestDirectX8();
void FreeDeviceLists();
bool IsDeviceInUse(const TDevices& List, int Index);
bool IsSampleGrabberAvailable();
bool IsVMRAvailable();

}  // namespace lumicor
