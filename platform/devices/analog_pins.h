// Pins that carry analog signals between a capture card's filters (tuner, TV audio,
// crossbars, the capture filter's analog input): they connect and state a media type of
// analog video or analog audio, but no samples travel over them.
#pragma once
#include "platform/devices/pin_properties.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/device_interfaces.h"

namespace devices {

class AnalogPin : public dshow::CBasePin {
 public:
  AnalogPin(dshow::CBaseFilter* filter, const wchar_t* name, dshow::PIN_DIRECTION dir, const GUID& major)
      : CBasePin("AnalogPin", filter, name, dir), major_(major) {}

  HRESULT CheckMediaType(const dshow::CMediaType& mt) override;
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;

 private:
  GUID major_;
};

// The capture filter's analog video input (category ANALOGVIDEOIN).
class AnalogVideoInputPin : public com::Extends<AnalogPin, PinCategorySet> {
 public:
  AnalogVideoInputPin(dshow::CBaseFilter* filter, const wchar_t* name);
};

// The analog major type of a crossbar connector type.
const GUID& AnalogMajorOf(dshow::LONG physicalType);

}  // namespace devices
