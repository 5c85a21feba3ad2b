// The simulated devices of the device catalogue as a device source: one moniker per listed
// device, binding to the catalogue's filter and storage of that device.
#include "platform/com/wide_text.h"
#include "platform/devices/device_sources.h"
#include "platform/devices/moniker_binding.h"

namespace devices {
namespace {

HRESULT MakeDeviceMoniker(Category category, const std::shared_ptr<const Device>& device, com::IMoniker** moniker) {
  std::string displayName = device->displayName;
  auto toObject = [category, displayName](REFIID riid, void** ppv) {
    return BindDeviceFilter(category, displayName, riid, ppv);
  };
  // The storage shows the device as it was listed.
  auto toStorage = [device](REFIID riid, void** ppv) { return BindDeviceStorage(*device, riid, ppv); };
  return com::CreateMoniker(com::Widen(displayName), toObject, toStorage, moniker);
}

HRESULT ListCatalogueDevices(Category category, std::vector<com::ComPtr<com::IMoniker>>& monikers) {
  for (const auto& listed : ListDevices(category)) {
    com::ComPtr<com::IMoniker> m;
    HRESULT hr = MakeDeviceMoniker(category, listed.device, m.ReleaseAndGetAddressOf());
    if (com::FAILED(hr)) return hr;
    monikers.push_back(std::move(m));
  }
  return com::S_OK;
}

const BuiltInDeviceSource kSimulatedDevices({
    .name = "simulated devices",
    .creationFailure = EnumeratorCreationFailure,
    .listingFailure = ClassEnumeratorFailure,
    .listDevices = ListCatalogueDevices,
});

}  // namespace
}  // namespace devices
