// The filters of the simulated devices, one maker per kind of device. Each filter shares the
// device's state (hardware settings, call log, whether it is plugged in).
#pragma once
#include "platform/devices/catalogue.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

// Webcam, analog capture card and VFW camera.
HRESULT CreateVideoCaptureFilter(const ListedDevice& device, dshow::IBaseFilter** filter);
HRESULT CreateDvCaptureFilter(const ListedDevice& device, dshow::IBaseFilter** filter);
HRESULT CreateAudioCaptureFilter(const ListedDevice& device, dshow::IBaseFilter** filter);
HRESULT CreateCompressorFilter(const ListedDevice& device, dshow::IBaseFilter** filter);

}  // namespace devices
