// The V4L2 cameras as a device source, listed before the simulated devices: each moniker
// finds its camera again by display name when bound, so a camera unplugged since the
// listing fails to bind as a device that is not connected.
#include "platform/devices/device_sources.h"
#include "platform/devices/moniker_binding.h"
#include "platform/devices/v4l2_camera.h"
#include "platform/devices/v4l2_filter.h"
#include "platform/devices/v4l2_hotplug.h"

#include <mutex>

namespace devices {
namespace {

using com::FAILED;
using com::S_OK;

HRESULT BindCamera(const std::string& displayName, REFIID riid, void** ppv) {
  std::shared_ptr<V4l2Io> io = V4l2System();
  return BindProbedDevice(ProbeV4l2Nodes(*io), displayName, riid, ppv, [&](const V4l2Node& node, dshow::IBaseFilter** f) {
    return CreateV4l2CaptureFilter(node, io, f);
  });
}

HRESULT ListCameras(Category category, std::vector<com::ComPtr<com::IMoniker>>& monikers) {
  if (category != Category::VideoInput) return S_OK;
  std::shared_ptr<V4l2Io> io = V4l2System();
  // Cameras plugged in later announce themselves once anyone has listed the kernel's.
  static std::once_flag watching;
  if (io == KernelV4l2Io()) std::call_once(watching, [] { WatchVideoNodes("/dev"); });
  for (auto& node : ProbeV4l2Nodes(*io))
    if (HRESULT hr = AppendRealDeviceMoniker(std::move(node.device), BindCamera, monikers); FAILED(hr)) return hr;
  return S_OK;
}

const BuiltInDeviceSource kCameras({
    .name = "v4l2 cameras",
    .creationFailure = nullptr,
    .listingFailure = nullptr,
    .listDevices = ListCameras,
    .first = true,
});

}  // namespace
}  // namespace devices
