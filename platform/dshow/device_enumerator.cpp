// System device enumerator: monikers over the device catalogue's categories.
#include "platform/dshow/device_enumerator.h"

#include <optional>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/devices/device_binding.h"
#include "platform/com/wide_text.h"

namespace dshow {
namespace {

// Turns a device category's class id into an enumerator of monikers, one for each device listed.
// The id is first mapped to a catalogue category, and an unknown one gives no value, which the
// enumerator reports as S_FALSE. Each moniker carries two callbacks, one that binds the filter and
// one that binds the property storage. Nothing is kept between calls, so each enumeration lists
// the devices afresh.
std::optional<devices::Category> CategoryOf(REFCLSID category) {
  if (category == CLSID_VideoInputDeviceCategory) return devices::Category::VideoInput;
  if (category == CLSID_AudioInputDeviceCategory) return devices::Category::AudioInput;
  if (category == CLSID_VideoCompressorCategory) return devices::Category::VideoCompressor;
  if (category == CLSID_AudioCompressorCategory) return devices::Category::AudioCompressor;
  return std::nullopt;
}

// The filter is bound by category and display name, not through the listed device object, while
// the storage callback shares ownership of that object and keeps it alive as long as the callback
// exists.
HRESULT MakeDeviceMoniker(devices::Category category, const std::shared_ptr<const devices::Device>& device,
                          com::IMoniker** moniker) {
  std::string displayName = device->displayName;
  // Captures are by value because the callbacks run after this function has returned.
  auto toObject = [category, displayName](REFIID riid, void** ppv) {
    return devices::BindDeviceFilter(category, displayName, riid, ppv);
  };
  // The storage shows the device as it was listed.
  auto toStorage = [device](REFIID riid, void** ppv) { return devices::BindDeviceStorage(*device, riid, ppv); };
  return com::CreateMoniker(com::Widen(displayName), toObject, toStorage, moniker);
}

class SystemDeviceEnum : public com::Object<ICreateDevEnum> {
 public:
  SystemDeviceEnum() : Object("SystemDeviceEnum") {}

  HRESULT CreateClassEnumerator(REFCLSID category, com::IEnumMoniker** e, DWORD) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    if (HRESULT failure = devices::ClassEnumeratorFailure(); FAILED(failure)) return failure;
    std::optional<devices::Category> which = CategoryOf(category);
    // S_FALSE passes SUCCEEDED, so callers must compare with S_OK or test the pointer, which stays
    // null.
    if (!which) return S_FALSE;
    std::vector<com::ComPtr<com::IMoniker>> monikers;
    for (const auto& listed : devices::ListDevices(*which)) {
      com::ComPtr<com::IMoniker> m;
      HRESULT hr = MakeDeviceMoniker(*which, listed.device, m.ReleaseAndGetAddressOf());
      // One failed moniker abandons the whole enumeration; those already made are released with
      // the vector.
      if (FAILED(hr)) return hr;
      monikers.push_back(std::move(m));
    }
    if (monikers.empty()) return S_FALSE;
    return com::CreateEnumMoniker(std::move(monikers), e);
  }
};

const com::BuiltInClass kSystemDeviceEnumClass(CLSID_SystemDeviceEnum, "System Device Enumerator",
                                               [](REFIID riid, void** ppv) -> HRESULT {
                                                 // Cleared first so that the early failure return
                                                 // also leaves the caller a null pointer.
                                                 if (ppv) *ppv = nullptr;
                                                 HRESULT failure = devices::EnumeratorCreationFailure();
                                                 if (FAILED(failure)) return failure;
                                                 return com::CreateInstanceOf<SystemDeviceEnum>(riid, ppv);
                                               });

}  // namespace
}  // namespace dshow
