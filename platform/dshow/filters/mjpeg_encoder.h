// Motion-JPEG frames on libjpeg-turbo: each picture (RGB24/RGB32 DIBs bottom-up, YUY2,
// UYVY, I420 top-down) becomes one baseline JPEG with 4:2:0 chroma (4:2:2 from the 4:2:2
// inputs), written straight into the caller's buffer. The YUV inputs go in as raw planes,
// so they are neither converted to RGB nor resampled twice.
#pragma once
#include <memory>
#include <vector>

#include "platform/dshow/types.h"

namespace dshow::filters {

class MjpegEncoder {
 public:
  MjpegEncoder();
  ~MjpegEncoder();
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  // quality 1..100. E_INVALIDARG for a subtype or size it cannot take.
  HRESULT Open(LONG width, LONG height, const GUID& subtype, int quality);
  void Close();
  // One JPEG into dst; VFW_E_BUFFER_OVERFLOW when it does not fit.
  HRESULT Encode(const BYTE* picture, LONG size, BYTE* dst, LONG capacity, LONG* written);
  // Room that is always enough for one frame.
  LONG MaxFrameBytes() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace dshow::filters
