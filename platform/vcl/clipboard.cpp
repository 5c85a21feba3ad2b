// The class library's clipboard over the platform clipboard.
#include "platform/vcl/clipboard.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "platform/vcl/graphics.h"
#include "platform/win/clipboard.h"
#include "platform/win/gdi_objects.h"

namespace vcl {
namespace {

// Copies a bitmap to the platform clipboard as 32-bit pixels. Assign finds the pixel view behind
// the bitmap's handle, converts it row by row into one buffer and passes that on. Failures,
// exceptions included, come back as false.
uint8_t Expand(uint32_t value, int bits) { return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8))); }

// Row y of the picture (0 at the top) as BGRx.
void RowToBgrx(const win::gdi::PixelView& v, win::LONG y, uint32_t* out) {
  const uint8_t* row = v.Row(y);
  for (win::LONG x = 0; x < v.width; ++x) {
    uint8_t b, g, r;
    if (v.bpp == 32 || v.bpp == 24) {
      const uint8_t* p = row + x * (v.bpp / 8);
      b = p[0], g = p[1], r = p[2];
    } else {
      uint32_t p = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
      // The green mask tells 5-6-5 from 5-5-5, which moves red from bit 10 to bit 11.
      bool is565 = v.masks[1] == 0x07E0;
      // Expand repeats the top bits below the value, so full intensity stays full: 31 becomes 248
      // | 7 = 255, and 16 becomes 128 | 4 = 132.
      b = Expand(p & 0x1F, 5);
      g = is565 ? Expand((p >> 5) & 0x3F, 6) : Expand((p >> 5) & 0x1F, 5);
      r = Expand((p >> (is565 ? 11 : 10)) & 0x1F, 5);
    }
    out[x] = static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16;
  }
}

}  // namespace

bool TClipboard::Clear() { return win::EmptyClipboard(); }

bool TClipboard::Assign(TBitmap& bitmap) {
  try {
    if (bitmap.Empty()) return false;
    auto object = win::gdi::LookupAs<win::gdi::Bitmap>(bitmap.Handle(), win::gdi::Kind::Bitmap);
    if (!object || !object->view.bits) return false;
    const win::gdi::PixelView& v = object->view;
    // RowToBgrx reads just these depths, and positive sizes keep the casts below from wrapping.
    if (v.width <= 0 || v.height <= 0 || (v.bpp != 16 && v.bpp != 24 && v.bpp != 32)) return false;
    std::vector<uint32_t> pixels(static_cast<size_t>(v.width) * static_cast<size_t>(v.height));
    for (win::LONG y = 0; y < v.height; ++y) RowToBgrx(v, y, &pixels[static_cast<size_t>(y) * v.width]);
    // The stride is in bytes without padding: 100 pixels make 400.
    return win::SetClipboardImage(v.width, v.height, pixels.data(), static_cast<ptrdiff_t>(v.width) * 4);
  } catch (const std::exception&) {
    return false;  // no memory for the copy, a bitmap that cannot be made: the clipboard stays as it was
  }
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace vcl
