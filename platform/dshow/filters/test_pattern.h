// The moving test pattern of the test source: colour bars that move two pixels a frame,
// under a band of 32 black/white blocks that spell the frame number (most significant bit
// first) across the top of the picture. RGB24, RGB32, RGB565, RGB555 (bottom-up rows) and YUY2.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/dshow/types.h"

namespace dshow::filters {

class TestPattern {
 public:
  // E_INVALIDARG for another subtype, a width below 32 or odd for YUY2, or a height below 8.
  HRESULT Configure(LONG width, LONG height, const GUID& subtype);
  DWORD ImageSize() const { return static_cast<DWORD>(stride_) * static_cast<DWORD>(height_); }
  WORD BitCount() const { return static_cast<WORD>(bytesPerPixel_ * 8); }
  // Draws frame n into dst (ImageSize bytes); no allocation.
  void Draw(BYTE* dst, uint32_t frameNumber) const;

 private:
  void FillPixel(BYTE* p, const BYTE rgb[3]) const;
  BYTE* Row(BYTE* image, LONG topDownRow) const;

  LONG width_ = 0;
  LONG height_ = 0;
  int bytesPerPixel_ = 0;
  bool yuy2_ = false;
  bool rgb565_ = false;
  size_t stride_ = 0;
  LONG period_ = 0;          // pixels of one run of bars
  std::vector<BYTE> bars_;   // two periods plus a width of bar pixels
  std::vector<BYTE> white_;  // one row of each mark colour
  std::vector<BYTE> black_;
};

// The frame number a TestPattern picture carries; -1 when the marks cannot be read.
int64_t ReadTestPatternFrameNumber(const BYTE* image, LONG width, LONG height, const GUID& subtype);

}  // namespace dshow::filters
