// The ALSA capture devices as a device source, listed before the simulated devices: each
// moniker finds its device again by display name when bound, so a card unplugged since the
// listing fails to bind as a device that is not connected.
#include "platform/devices/alsa_card.h"
#include "platform/devices/alsa_filter.h"
#include "platform/devices/device_sources.h"
#include "platform/devices/moniker_binding.h"

namespace devices {
namespace {

using com::FAILED;
using com::S_OK;

HRESULT BindSoundDevice(const std::string& displayName, REFIID riid, void** ppv) {
  std::shared_ptr<AlsaIo> io = AlsaSystem();
  return BindProbedDevice(ProbeAlsaDevices(*io), displayName, riid, ppv, [&](const AlsaNode& node, dshow::IBaseFilter** f) {
    return CreateAlsaCaptureFilter(node, io, f);
  });
}

HRESULT ListSoundDevices(Category category, std::vector<com::ComPtr<com::IMoniker>>& monikers) {
  if (category != Category::AudioInput) return S_OK;
  for (auto& node : ProbeAlsaDevices(*AlsaSystem()))
    if (HRESULT hr = AppendRealDeviceMoniker(std::move(node.device), BindSoundDevice, monikers); FAILED(hr)) return hr;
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
