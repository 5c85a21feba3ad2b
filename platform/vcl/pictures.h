// Pictures kept in form files: a bitmap's data is the bytes of a .bmp file (24 or 32 bits,
// uncompressed), read into a 32-bit bitmap and written back the same way.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/vcl/graphics.h"
#include "platform/win/pixel_view.h"

namespace vcl {

// Raises EInvalidGraphic for data that is no such bitmap.
void LoadBitmapData(TBitmap& bitmap, const std::vector<uint8_t>& data);
std::vector<uint8_t> SaveBitmapData(TBitmap& bitmap);
// The bitmap's pixels as they lie in its DIB section (not Valid for an empty bitmap).
win::PixelView ViewOf(TBitmap& bitmap);
// The colour (0x00BBGGRR) of a pixel of a 24 or 32-bit view; picture row 0 is the top.
win::COLORREF ViewPixel(const win::PixelView& view, int x, int y);

}  // namespace vcl
