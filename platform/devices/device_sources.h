// Where the system device enumerator finds its devices: every source registers itself (the
// simulated catalogue today; real video and audio devices beside it later) and the
// enumerator lists each category's devices source by source, in registration order.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/devices/catalogue.h"

namespace devices {

struct DeviceSource {
  std::string name;
  // A failure here makes creating the enumerator fail; null: the source never fails it.
  std::function<HRESULT()> creationFailure;
  // A failure here makes every class enumeration fail, whatever its category; null: never.
  std::function<HRESULT()> listingFailure;
  // Appends the monikers of the category's devices. A failure ends the listing with it.
  std::function<HRESULT(Category category, std::vector<com::ComPtr<com::IMoniker>>& monikers)> listDevices;
  // Listed before the sources without it (real devices before simulated ones).
  bool first = false;
};

// Registered sources, in registration order.
std::vector<DeviceSource> RegisteredDeviceSources();
// Adds a source after the others (after the other first ones when it is first) (tests; later sources that start at run time); a source of
// the same name is replaced in its place.
void RegisterDeviceSource(DeviceSource source);
// True when a source of that name was registered.
bool UnregisterDeviceSource(const std::string& name);

// A source the platform provides; a static instance registers it when the library loads.
struct BuiltInDeviceSource {
  explicit BuiltInDeviceSource(DeviceSource source);
};

}  // namespace devices
