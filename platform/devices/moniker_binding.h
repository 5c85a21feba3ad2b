// What a device's moniker binds to: its storage (a property bag with "FriendlyName" and
// "CLSID") and its filter, made for the kind of device the catalogue lists.
#pragma once
#include "platform/com/property_bag.h"
#include "platform/devices/catalogue.h"

namespace devices {

// Fails as the device's faults say (unreadable bag); values the faults leave out are absent.
HRESULT BindDeviceStorage(const Device& device, REFIID riid, void** ppv);
// The filter of the device listed now under that display name. Fails with
// kDeviceNotConnected when it is not listed, or with the device's bind failure.
HRESULT BindDeviceFilter(Category category, const std::string& displayName, REFIID riid, void** ppv);

constexpr HRESULT kDeviceNotConnected = com::MakeHr(0x8007048F);  // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
// A device another program holds.
constexpr HRESULT kDeviceBusy = com::MakeHr(0x800700AA);  // HRESULT_FROM_WIN32(ERROR_BUSY)

}  // namespace devices
