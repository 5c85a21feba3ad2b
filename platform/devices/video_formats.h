// What a simulated video pin offers and accepts, from its device's capabilities: each
// capability's own media type and caps record, and the rule QueryAccept and SetFormat judge a
// proposed type by (subtype, format type, size by the listed sizes or the range and its steps,
// frame rate among the listed rates).
#pragma once
#include <memory>

#include "platform/devices/catalogue.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/capture_interfaces.h"

namespace devices {

// A video type: VIDEOINFOHEADER or VIDEOINFOHEADER2 with a bitmap header of that subtype.
HRESULT MakeVideoType(const GUID& subtype, const GUID& formatType, LONG width, LONG height,
                      REFERENCE_TIME avgTimePerFrame, dshow::CMediaType* mt);
// 10,000,000 / rate, to the nearest unit; 0 for no rate.
REFERENCE_TIME FrameInterval(double framesPerSecond);

class VideoFormats {
 public:
  explicit VideoFormats(std::shared_ptr<const Device> device) : device_(std::move(device)) {}

  int Count() const { return static_cast<int>(device_->formats.size()); }
  // What GetNumberOfCapabilities answers.
  int Reported() const;
  // The capability's own type (its own size, first frame rate).
  HRESULT OwnType(int index, dshow::CMediaType* mt) const;
  void Caps(int index, dshow::VIDEO_STREAM_CONFIG_CAPS* caps) const;
  // The frame interval a type without one streams at: its subtype's first rate (30 a second
  // when the capability lists none).
  REFERENCE_TIME OwnInterval(const GUID& subtype) const;
  // S_OK when a capability takes the type; VFW_E_TYPE_NOT_ACCEPTED otherwise.
  HRESULT Judge(const AM_MEDIA_TYPE& mt) const;

 private:
  bool SizeFits(const VideoCapability& c, LONG width, LONG height) const;
  bool RateFits(const VideoCapability& c, REFERENCE_TIME interval) const;

  std::shared_ptr<const Device> device_;
};

}  // namespace devices
