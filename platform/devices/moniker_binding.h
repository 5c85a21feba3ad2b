// What a device's moniker binds to: its storage (a property bag with "FriendlyName" and
// "CLSID") and its filter, made for the kind of device the catalogue lists.
#pragma once
#include <functional>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/devices/catalogue.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

// Fails as the device's faults say (unreadable bag); values the faults leave out are absent.
HRESULT BindDeviceStorage(const Device& device, REFIID riid, void** ppv);
// The filter of the device listed now under that display name. Fails with
// kDeviceNotConnected when it is not listed, or with the device's bind failure.
HRESULT BindDeviceFilter(Category category, const std::string& displayName, REFIID riid, void** ppv);

// A real device's moniker, appended to the list: its bag from the device as listed, its
// filter from `bind` with the display name (which finds the device again, or fails with
// kDeviceNotConnected when it is gone).
using RealDeviceBinder = std::function<HRESULT(const std::string& displayName, REFIID riid, void** ppv)>;
HRESULT AppendRealDeviceMoniker(Device device, RealDeviceBinder bind, std::vector<com::ComPtr<com::IMoniker>>& monikers);

// The filter `create` makes for the first probed node whose device has that display name.
template <class Node, class Create>
HRESULT BindProbedDevice(const std::vector<Node>& nodes, const std::string& displayName, REFIID riid, void** ppv,
                         Create create);

constexpr HRESULT kDeviceNotConnected = com::MakeHr(0x8007048F);  // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
// A device another program holds.
constexpr HRESULT kDeviceBusy = com::MakeHr(0x800700AA);  // HRESULT_FROM_WIN32(ERROR_BUSY)

template <class Node, class Create>
HRESULT BindProbedDevice(const std::vector<Node>& nodes, const std::string& displayName, REFIID riid, void** ppv,
                         Create create) {
  if (!ppv) return com::E_POINTER;
  *ppv = nullptr;
  for (const auto& node : nodes) {
    if (node.device.displayName != displayName) continue;
    com::ComPtr<dshow::IBaseFilter> filter;
    HRESULT hr = create(node, filter.ReleaseAndGetAddressOf());
    return com::FAILED(hr) ? hr : filter->QueryInterface(riid, ppv);
  }
  return kDeviceNotConnected;
}

}  // namespace devices
