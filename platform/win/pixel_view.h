// A borrowed view of a bitmap's pixels (a DIB section's bits or any buffer laid out like one),
// the common ground of the text rasteriser and the JPEG encoder.
#pragma once
#include <cstdint>

namespace win {

struct PixelView {
  uint8_t* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;   // rows, always positive
  int32_t stride = 0;   // bytes from one stored row to the next
  int32_t bpp = 24;     // 16 (555 or 565), 24 (BGR) or 32 (BGRX)
  bool bottomUp = true; // stored rows run from the bottom of the picture up
  uint32_t greenMask = 0x03E0;  // 16 bits only: 0x03E0 for 555, 0x07E0 for 565

  bool Valid() const {
    return bits && width > 0 && height > 0 && (bpp == 16 || bpp == 24 || bpp == 32) &&
           stride >= (static_cast<int64_t>(width) * bpp + 7) / 8;
  }
  // Picture row y, 0 being the top row as drawing sees it.
  uint8_t* Row(int32_t y) const {
    const int32_t stored = bottomUp ? height - 1 - y : y;
    return bits + static_cast<int64_t>(stored) * stride;
  }
  // DIB rows are padded to four bytes.
  static int32_t DibStride(int32_t width, int32_t bpp) { return ((width * bpp + 31) / 32) * 4; }
};

}  // namespace win
