// Frames of the simulated cameras: the moving test pattern with the frame number in its top
// band, drawn in any subtype a camera makes (YUY2, RGB24, RGB32, I420), and the frame number
// read back from a delivered picture.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/dshow/filters/test_pattern.h"

namespace devices {

using dshow::BYTE;
using dshow::DWORD;
using dshow::GUID;
using dshow::HRESULT;
using dshow::LONG;
using dshow::WORD;

// Bits per pixel of a camera subtype (MJPG: of its picture); 0 for one a camera does not make.
WORD BitCountOf(const GUID& subtype);
// Bytes of one frame (DIB rows for RGB, packed YUY2, planar I420; at most that of its 24-bit
// picture for MJPG); 0 when unknown.
DWORD ImageSizeOf(LONG width, LONG height, const GUID& subtype);
// The FOURCC or BI_RGB a bitmap header of that subtype carries.
DWORD CompressionOf(const GUID& subtype);

class FrameDrawer {
 public:
  // Allocates what drawing needs, so that Draw allocates nothing. E_INVALIDARG for a size or
  // subtype the pattern cannot be drawn in.
  HRESULT Configure(LONG width, LONG height, const GUID& subtype);
  DWORD ImageSize() const { return imageSize_; }
  void Draw(BYTE* dst, uint32_t frameNumber);

 private:
  dshow::filters::TestPattern pattern_;
  bool planar_ = false;
  LONG width_ = 0;
  LONG height_ = 0;
  DWORD imageSize_ = 0;
  std::vector<BYTE> packed_;  // I420 is drawn packed first, then split into planes
};

// The frame number a picture of FrameDrawer carries; -1 when it cannot be read.
int64_t ReadFrameNumber(const BYTE* image, LONG width, LONG height, const GUID& subtype);

}  // namespace devices
