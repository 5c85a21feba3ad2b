// The capture filter of a V4L2 camera: one capture pin with IAMStreamConfig over the formats
// the device enumerates, streaming its mmap buffers, and IAMDroppedFrames from the buffers'
// sequence numbers, IAMVideoProcAmp over its controls, IAMAnalogVideoDecoder over its
// analog standards and, for a card with several inputs, an analog input fed by its crossbar.
// A device pulled out while streaming raises EC_DEVICE_LOST once.
#pragma once
#include "platform/devices/v4l2_camera.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

HRESULT CreateV4l2CaptureFilter(const V4l2Node& node, std::shared_ptr<V4l2Io> io, dshow::IBaseFilter** filter);

}  // namespace devices
