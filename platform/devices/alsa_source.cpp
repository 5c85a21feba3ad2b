// The ALSA capture devices as a device source, listed before the simulated devices: each
// moniker finds its device again by display name when bound, so a card unplugged since the
// listing fails to bind as a device that is not connected.
#include "platform/com/wide_text.h"
#include "platform/devices/alsa_card.h"
#include "platform/devices/alsa_filter.h"
#include "platform/devices/device_sources.h"
#include "platform/devices/moniker_binding.h"

namespace devices {
namespace {

using com::FAILED;
using com::S_OK;

HRESULT BindSoundDevice(const std::string& displayName, REFIID riid, void** ppv) {
  if (!ppv) return com::E_POINTER;
  *ppv = nullptr;
  std::shared_ptr<AlsaIo> io = AlsaSystem();
  for (const auto& node : ProbeAlsaDevices(*io)) {
    if (node.device.displayName != displayName) continue;
    com::ComPtr<dshow::IBaseFilter> filter;
    HRESULT hr = CreateAlsaCaptureFilter(node, io, filter.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : filter->QueryInterface(riid, ppv);
  }
  return kDeviceNotConnected;
}

HRESULT ListSoundDevices(Category category, std::vector<com::ComPtr<com::IMoniker>>& monikers) {
  if (category != Category::AudioInput) return S_OK;
  for (auto& node : ProbeAlsaDevices(*AlsaSystem())) {
    auto device = std::make_shared<const Device>(std::move(node.device));
    std::string name = device->displayName;
    auto toObject = [name](REFIID riid, void** ppv) { return BindSoundDevice(name, riid, ppv); };
    auto toStorage = [device](REFIID riid, void** ppv) { return BindDeviceStorage(*device, riid, ppv); };
    com::ComPtr<com::IMoniker> m;
    HRESULT hr = com::CreateMoniker(com::Widen(name), toObject, toStorage, m.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    monikers.push_back(std::move(m));
  }
  return S_OK;
}

const BuiltInDeviceSource kSoundDevices({
    .name = "alsa capture devices",
    .creationFailure = nullptr,
    .listingFailure = nullptr,
    .listDevices = ListSoundDevices,
    .first = true,
});

}  // namespace
}  // namespace devices
