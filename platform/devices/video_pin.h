// The output pins of simulated cameras (capture, preview, video port): a source stream that
// draws the test pattern at the clock's pace in the format the pin is connected with, with
// IAMStreamConfig over the device's capabilities and the pin category in IKsPropertySet.
#pragma once
#include <atomic>

#include "platform/devices/delivery_gate.h"
#include "platform/devices/video_config_pin.h"
#include "platform/devices/video_frames.h"

namespace devices {

class VideoStreamPin : public VideoConfigPin {
 public:
  VideoStreamPin(dshow::CSource* filter, const wchar_t* name, const GUID& category, const ListedDevice& device);

  HRESULT Active() override;

  const DeliveryGate& Gate() const { return gate_; }
  LONG AverageFrameSize() const { return averageSize_.load(); }

 protected:
  HRESULT FillBuffer(dshow::IMediaSample* sample) override;

 private:
  FrameDrawer drawer_;  // from here on: set up in Active, then the streaming thread's
  REFERENCE_TIME interval_ = 0;
  int64_t next_ = 0;
  DeliveryGate gate_;
  std::atomic<LONG> averageSize_{0};
};

}  // namespace devices
