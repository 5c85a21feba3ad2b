// Bitmap data of form files: .bmp bytes in, .bmp bytes out.
#include "platform/vcl/pictures.h"

#include <cstring>

#include "platform/vcl/exceptions.h"
#include "platform/win/bmp_file.h"

namespace vcl {
namespace {

// Upper limit for each side. It keeps the row and buffer sizes small: at most 4096 * 4 = 16384
// bytes a row, or 64 MB of pixels.
constexpr int32_t kMaxSide = 4096;

// Reads four bytes in little-endian order without a bounds check, so the caller must know that at
// + 3 lies inside the data. The top byte is widened to unsigned first, because shifting it as an
// int could reach the sign bit.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

[[noreturn]] void Bad(const std::string& why) { throw EInvalidGraphic("Bitmap image is not valid: " + why); }

}  // namespace

void LoadBitmapData(TBitmap& bitmap, const std::vector<uint8_t>& d) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
  // below all lie inside the data.
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') Bad("no bitmap header");
  uint32_t offset = Le32(d, 10), headerSize = Le32(d, 14);
  int32_t width = static_cast<int32_t>(Le32(d, 18)), height = static_cast<int32_t>(Le32(d, 22));
  uint16_t bits = Le16(d, 28);
  uint32_t compression = Le32(d, 30);
  if (headerSize < 40 || (bits != 24 && bits != 32) || compression != 0) Bad("only 24 and 32-bit pictures");
  bool topDown = height < 0;
  // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32 bits.
  int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows <= 0 || width > kMaxSide || rows > kMaxSide) Bad("size");
  // File rows are padded to a multiple of 4 bytes. A 24-bit row 3 pixels wide gives (72 + 31) / 32
  // * 4 = 12 bytes for 9 bytes of colour.
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  // The offset is tested first, or the subtraction would wrap around. Dividing by the stride,
  // which is above zero here, avoids a product that could overflow.
  if (offset > d.size() || (d.size() - offset) / stride < static_cast<size_t>(rows)) Bad("truncated");
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(width, static_cast<int>(rows));
  win::DIBSECTION ds;
  if (win::GetObjectA(bitmap.Handle(), sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) Bad("no memory");
  auto* out = static_cast<uint8_t*>(ds.dsBm.bmBits);
  size_t outStride = static_cast<size_t>(width) * 4;
  bool outBottomUp = ds.dsBmih.biHeight > 0;
  for (int64_t y = 0; y < rows; ++y) {  // y counts from the picture's top
    // Source and target each have their own row order. With 3 rows, y = 0 reads file row 2 of a
    // bottom-up file but row 0 of a top-down one.
    const uint8_t* src = d.data() + offset + static_cast<size_t>(topDown ? y : rows - 1 - y) * stride;
    uint8_t* dst = out + static_cast<size_t>(outBottomUp ? rows - 1 - y : y) * outStride;
    for (int32_t x = 0; x < width; ++x) {
      // Blue, green and red are copied; a fourth source byte is dropped and the target's is set to
      // zero.
      std::memcpy(dst + x * 4, src + x * (bits / 8), 3);
      dst[x * 4 + 3] = 0;
    }
  }
  // As menus and icons use them: the bottom-left pixel's colour is the see-through one.
  bitmap.SetTransparent(true);
  bitmap.SetTransparentColor(bitmap.Canvas()->Pixel(0, static_cast<int>(rows) - 1));
}

std::vector<uint8_t> SaveBitmapData(TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  std::vector<win::BYTE> bytes = win::EncodeBmp(bitmap.Handle());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The view points straight into the bitmap's own pixel memory and copies nothing, so it must not
// be used after that DIB section is gone.
win::PixelView ViewOf(TBitmap& bitmap) {
  win::DIBSECTION ds;
  if (bitmap.Empty() || win::GetObjectA(bitmap.Handle(), sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) return {};
  return win::PixelView{static_cast<uint8_t*>(ds.dsBm.bmBits), ds.dsBm.bmWidth, ds.dsBm.bmHeight,
                        ds.dsBm.bmWidthBytes, ds.dsBm.bmBitsPixel, ds.dsBmih.biHeight > 0};
}

win::COLORREF ViewPixel(const win::PixelView& view, int x, int y) {
  // Coordinates outside the view give 0, which a caller can't tell from a black pixel.
  if (!view.Valid() || view.bpp < 24 || x < 0 || y < 0 || x >= view.width || y >= view.height) return 0;
  const uint8_t* p = view.Row(y) + static_cast<int64_t>(x) * (view.bpp / 8);
  return win::RGB(p[2], p[1], p[0]);
}

}  // namespace vcl
