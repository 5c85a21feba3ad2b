// Pins that carry analog signals between a capture card's filters (tuner, TV audio,
// crossbars, the capture filter's analog input): they connect and state a media type of
// analog video or analog audio, but no samples travel over them; and the driver filters that
// have only such pins.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/pin_properties.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/device_enumerator.h"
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

// A driver filter whose pins only carry analog signals.
template <class... Interfaces>
class AnalogPinsFilter : public com::Extends<dshow::CBaseFilter, Interfaces...> {
 public:
  explicit AnalogPinsFilter(const char* className)
      : com::Extends<dshow::CBaseFilter, Interfaces...>(className, dshow::CLSID_Proxy) {}

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  dshow::CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)].get() : nullptr;
  }
  dshow::IPin* PinAt(size_t n) { return pins_[n].get(); }

 protected:
  void AddPin(const std::wstring& name, dshow::PIN_DIRECTION dir, const GUID& major) {
    pins_.push_back(std::make_unique<AnalogPin>(this, name.c_str(), dir, major));
    this->IncrementPinVersion();
  }

 private:
  std::vector<std::unique_ptr<AnalogPin>> pins_;
};

}  // namespace devices
