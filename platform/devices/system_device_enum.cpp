// The system device enumerator (CLSID_SystemDeviceEnum): lists the devices of a category as
// monikers, from every registered device source.
#include <optional>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/devices/device_sources.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using dshow::REFCLSID;

// Builds a device enumerator by asking the registered sources in turn. Sources can refuse at two
// points: when the enumerator object is created, and when a category is listed. After both checks,
// each source appends its monikers to one shared vector, which becomes the enumerator handed to
// the caller. CategoryOf maps a category id to the internal category, and an id it does not know
// yields an empty result rather than an error.
std::optional<Category> CategoryOf(REFCLSID category) {
  if (category == dshow::CLSID_VideoInputDeviceCategory) return Category::VideoInput;
  if (category == dshow::CLSID_AudioInputDeviceCategory) return Category::AudioInput;
  if (category == dshow::CLSID_VideoCompressorCategory) return Category::VideoCompressor;
  if (category == dshow::CLSID_AudioCompressorCategory) return Category::AudioCompressor;
  return std::nullopt;
}

class SystemDeviceEnum : public com::Object<dshow::ICreateDevEnum> {
 public:
  SystemDeviceEnum() : Object("SystemDeviceEnum") {}

  // The output is cleared before any other step, so a failure or S_FALSE leaves the caller with a
  // null pointer. S_FALSE counts as success, so callers must compare with S_OK before using the
  // enumerator.
  HRESULT CreateClassEnumerator(REFCLSID category, com::IEnumMoniker** e, DWORD) override {
    if (!e) return com::E_POINTER;
    *e = nullptr;
    const std::vector<DeviceSource> sources = RegisteredDeviceSources();
    // Listing failures are checked before the category is looked up, so a failing source decides
    // the result even for an unknown category.
    for (const DeviceSource& source : sources)
      if (source.listingFailure)
        if (HRESULT failure = source.listingFailure(); com::FAILED(failure)) return failure;
    std::optional<Category> which = CategoryOf(category);
    if (!which) return com::S_FALSE;
    std::vector<com::ComPtr<com::IMoniker>> monikers;
    // Devices keep the order of their sources. An error from one source drops what the earlier
    // ones listed, so no partial list is returned.
    for (const DeviceSource& source : sources)
      if (source.listDevices)
        if (HRESULT hr = source.listDevices(*which, monikers); com::FAILED(hr)) return hr;
    if (monikers.empty()) return com::S_FALSE;
    return com::CreateEnumMoniker(std::move(monikers), e);
  }
};

// Returns the first failure a source reports; sources without the callback do not take part.
HRESULT CreationFailure() {
  for (const DeviceSource& source : RegisteredDeviceSources())
    if (source.creationFailure)
      if (HRESULT failure = source.creationFailure(); com::FAILED(failure)) return failure;
  return com::S_OK;
}

const com::BuiltInClass kSystemDeviceEnumClass(dshow::CLSID_SystemDeviceEnum, "System Device Enumerator",
                                               [](REFIID riid, void** ppv) -> HRESULT {
                                                 // Cleared here because a creation failure returns
                                                 // before CreateInstanceOf is reached.
                                                 if (ppv) *ppv = nullptr;
                                                 if (HRESULT failure = CreationFailure(); com::FAILED(failure))
                                                   return failure;
                                                 return com::CreateInstanceOf<SystemDeviceEnum>(riid, ppv);
                                               });

}  // namespace
}  // namespace devices
