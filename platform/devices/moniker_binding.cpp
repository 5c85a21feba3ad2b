// Binding device monikers: the property bag and the device's filter.
#include "platform/devices/moniker_binding.h"

#include "platform/com/wide_text.h"
#include "platform/devices/device_filters.h"
#include "platform/devices/device_state.h"

namespace devices {

using namespace dshow;

// Turns a device description into the objects its moniker hands out: a property bag with name and
// class ID, or a capture or compressor filter. BindDeviceFilter looks the device up again at bind
// time, so a device that has left the list is reported as not connected. AppendRealDeviceMoniker
// instead ties a bag to the device as it was listed and leaves the lookup to the caller's binder.
HRESULT BindDeviceStorage(const Device& device, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (device.faults.unreadableBag) return E_ACCESSDENIED;
  std::vector<std::pair<std::wstring, std::wstring>> values;
  if (!device.faults.noFriendlyName) values.emplace_back(L"FriendlyName", com::Widen(device.friendlyName));
  if (device.clsid) values.emplace_back(L"CLSID", com::Widen(*device.clsid));
  com::ComPtr<com::IPropertyBag> bag;
  HRESULT hr = com::CreatePropertyBag(std::move(values), bag.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return bag->QueryInterface(riid, ppv);
}

HRESULT BindDeviceFilter(Category category, const std::string& displayName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::optional<ListedDevice> listed = FindDevice(category, displayName);
  if (!listed) return kDeviceNotConnected;
  if (FAILED(listed->device->faults.bindFailure)) return listed->device->faults.bindFailure;
  com::ComPtr<dshow::IBaseFilter> filter;
  // Stays E_FAIL if the kind matches no case, so the null filter is never used.
  HRESULT hr = E_FAIL;
  switch (listed->device->kind) {
    case Kind::Webcam:
    case Kind::AnalogCard:
    case Kind::VfwCamera:
      hr = CreateVideoCaptureFilter(*listed, filter.ReleaseAndGetAddressOf());
      break;
    case Kind::DvCamcorder:
      hr = CreateDvCaptureFilter(*listed, filter.ReleaseAndGetAddressOf());
      break;
    case Kind::AudioCapture:
      hr = CreateAudioCaptureFilter(*listed, filter.ReleaseAndGetAddressOf());
      break;
    case Kind::VideoCompressor:
    case Kind::AudioCompressor:
      hr = CreateCompressorFilter(*listed, filter.ReleaseAndGetAddressOf());
      break;
  }
  if (FAILED(hr)) return hr;
  // Counts filters actually made, even if the interface asked for next is not supported.
  listed->state->CountBind();
  // The caller gets its own reference here; the local one is released on return, which frees the
  // filter if the query fails.
  return filter->QueryInterface(riid, ppv);
}

HRESULT AppendRealDeviceMoniker(Device device, RealDeviceBinder bind, std::vector<com::ComPtr<com::IMoniker>>& monikers) {
  auto listed = std::make_shared<const Device>(std::move(device));
  std::string name = listed->displayName;
  // Captures just the name, so binding does not rely on the old description, while the storage
  // lambda shares ownership of that description and keeps it alive.
  auto toObject = [name, bind = std::move(bind)](REFIID riid, void** ppv) { return bind(name, riid, ppv); };
  auto toStorage = [listed](REFIID riid, void** ppv) { return BindDeviceStorage(*listed, riid, ppv); };
  com::ComPtr<com::IMoniker> m;
  HRESULT hr = com::CreateMoniker(com::Widen(name), toObject, toStorage, m.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  monikers.push_back(std::move(m));
  return S_OK;
}

}  // namespace devices
