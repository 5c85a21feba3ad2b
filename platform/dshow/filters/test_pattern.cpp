// Test pattern drawing and reading back of the frame number.
#include "platform/dshow/filters/test_pattern.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"

namespace dshow::filters {
namespace {

// Draws numbered test frames and reads the number back from the picture. Configure checks the
// format and prepares rows of bar, white and black pixels; Draw then only copies from those rows,
// so it must follow a successful Configure. The reader runs Configure on the same size and subtype
// to validate them, then samples the middle of each block in the top band. Both sides must agree
// on the block width, the band height and the row order.
constexpr int kBits = 32;
constexpr LONG kBandRows = 8;
constexpr BYTE kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
constexpr BYTE kWhite[3] = {255, 255, 255};
constexpr BYTE kBlack[3] = {0, 0, 0};

BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// BT.601 studio range.
void ToYuv(const BYTE rgb[3], BYTE* y, BYTE* u, BYTE* v) {
  // Coefficients are scaled by 256, and adding 128 rounds. White gives Y = 16 + 56228 / 256 = 235
  // and black gives 16, both with U and V at 128.
  int r = rgb[0], g = rgb[1], b = rgb[2];
  *y = Clamp(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
  *u = Clamp(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
  *v = Clamp(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
}

}  // namespace

HRESULT TestPattern::Configure(LONG width, LONG height, const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24)
    bytesPerPixel_ = 3;
  else if (subtype == MEDIASUBTYPE_RGB32)
    bytesPerPixel_ = 4;
  else if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555)
    bytesPerPixel_ = 2;
  else
    return E_INVALIDARG;
  yuy2_ = subtype == MEDIASUBTYPE_YUY2;
  rgb565_ = subtype == MEDIASUBTYPE_RGB565;
  // A width of at least 32 gives every bit of the frame number a pixel. A refused size zeroes
  // bytesPerPixel_, which turns Draw into a no-op.
  if (width < kBits || height < kBandRows || width > 16384 || height > 16384 || (yuy2_ && width % 2)) {
    bytesPerPixel_ = 0;
    return E_INVALIDARG;
  }
  width_ = width;
  height_ = height;
  // DIB rows are padded to four bytes: 33 RGB24 pixels take 99 bytes and a stride of 100. YUY2
  // rows are packed.
  stride_ = yuy2_ ? static_cast<size_t>(width) * 2 : DibRowBytes(width, static_cast<WORD>(bytesPerPixel_ * 8));
  // Rounded down to even so that a pixel pair never spans two bars: width 108 gives 13, then 12,
  // and a period of 96.
  LONG barWidth = std::max<LONG>(2, (width / 8) & ~1);
  period_ = barWidth * 8;
  LONG pixels = 2 * period_ + width;
  // Pixels are written in pairs, so each buffer has room for one more.
  bars_.assign(static_cast<size_t>(pixels + 1) * bytesPerPixel_, 0);
  for (LONG x = 0; x < pixels; x += 2) {
    // At width 320 a bar is 40 pixels wide, so x = 45 falls in bar 1 and x = 330 wraps round to
    // bar 0.
    const BYTE* colour = kBars[(x % period_) / barWidth];
    FillPixel(bars_.data() + static_cast<size_t>(x) * bytesPerPixel_, colour);
  }
  white_.assign(static_cast<size_t>(width + 1) * bytesPerPixel_, 0);
  black_.assign(static_cast<size_t>(width + 1) * bytesPerPixel_, 0);
  for (LONG x = 0; x < width; x += 2) {
    FillPixel(white_.data() + static_cast<size_t>(x) * bytesPerPixel_, kWhite);
    FillPixel(black_.data() + static_cast<size_t>(x) * bytesPerPixel_, kBlack);
  }
  return S_OK;
}

// Writes the pixel pair at even x (a YUY2 macropixel, or two RGB pixels).
void TestPattern::FillPixel(BYTE* p, const BYTE rgb[3]) const {
  if (yuy2_) {
    BYTE y, u, v;
    ToYuv(rgb, &y, &u, &v);
    p[0] = y;
    p[1] = u;
    p[2] = y;
    p[3] = v;
    return;
  }
  if (bytesPerPixel_ == 2) {
    // Yellow, 255, 255, 0, packs to 0xFFE0 in RGB565 and to 0x7FE0 in RGB555.
    uint16_t v = rgb565_ ? static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3))
                         : static_cast<uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
    for (int i = 0; i < 2; ++i) {
      p[2 * i] = static_cast<BYTE>(v & 0xFF);
      p[2 * i + 1] = static_cast<BYTE>(v >> 8);
    }
    return;
  }
  for (int i = 0; i < 2; ++i) {
    BYTE* px = p + i * bytesPerPixel_;
    px[0] = rgb[2];  // DIB order: blue, green, red
    px[1] = rgb[1];
    px[2] = rgb[0];
    if (bytesPerPixel_ == 4) px[3] = 0;
  }
}

BYTE* TestPattern::Row(BYTE* image, LONG topDownRow) const {
  // At height 240, picture row 0 of an RGB image is memory row 239.
  LONG memoryRow = yuy2_ ? topDownRow : height_ - 1 - topDownRow;  // RGB DIBs are bottom-up
  return image + static_cast<size_t>(memoryRow) * stride_;
}

void TestPattern::Draw(BYTE* dst, uint32_t frameNumber) const {
  if (!bytesPerPixel_) return;
  size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
  // Widened to 64 bits because doubling a large frame number would overflow 32. With a period of
  // 320, frame 200 gives 400 % 320 = 80.
  LONG shift = static_cast<LONG>((static_cast<uint64_t>(frameNumber) * 2) % static_cast<uint64_t>(period_));
  // Starting earlier in the row as the shift grows moves the bars to the right. Period and shift
  // are both even, so a YUY2 copy begins on a whole macropixel.
  const BYTE* bars = bars_.data() + static_cast<size_t>(period_ - shift) * bytesPerPixel_;
  for (LONG y = kBandRows; y < height_; ++y) std::memcpy(Row(dst, y), bars, rowBytes);
  // Pixels left over stay black: width 100 gives blocks of 3, and the last 4 pixels carry no bit.
  LONG block = width_ / kBits;
  size_t blockBytes = static_cast<size_t>(block) * bytesPerPixel_;
  for (LONG y = 0; y < kBandRows; ++y) {
    BYTE* row = Row(dst, y);
    std::memcpy(row, black_.data(), rowBytes);
    for (int bit = 0; bit < kBits; ++bit) {
      bool on = (frameNumber >> (kBits - 1 - bit)) & 1;
      // An odd block width may split a YUY2 macropixel, but black and white share the same U and
      // V, so the colours stay right.
      if (on) std::memcpy(row + static_cast<size_t>(bit) * blockBytes, white_.data(), blockBytes);
    }
  }
}

int64_t ReadTestPatternFrameNumber(const BYTE* image, LONG width, LONG height, const GUID& subtype) {
  TestPattern layout;
  if (!image || FAILED(layout.Configure(width, height, subtype))) return -1;
  bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
  int bpp = subtype == MEDIASUBTYPE_RGB24 ? 3 : subtype == MEDIASUBTYPE_RGB32 ? 4 : 2;
  bool rgb16 = bpp == 2 && !yuy2;
  size_t stride = yuy2 ? static_cast<size_t>(width) * 2 : DibRowBytes(width, static_cast<WORD>(bpp * 8));
  // Row 4, the middle of the band, keeps the reading away from the edge with the bars; at height
  // 240 that is memory row 235 for RGB.
  LONG memoryRow = yuy2 ? kBandRows / 2 : height - 1 - kBandRows / 2;
  const BYTE* row = image + static_cast<size_t>(memoryRow) * stride;
  LONG block = width / kBits;
  uint32_t value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // The middle of the block: with blocks of 10, bit 1 is read at x = 15.
    LONG x = bit * block + block / 2;
    const BYTE* px = row + static_cast<size_t>(x) * bpp;
    int luma = yuy2 ? px[0] : (px[0] + px[1] + px[2]) / 3;  // a YUY2 pixel starts with its Y
    if (rgb16) luma = (px[0] | (px[1] << 8)) & 0x1F ? 255 : 0;  // blue is the low five bits in both layouts
    // The marks are 235 and 16 in YUY2 and 255 and 0 in RGB, so the limits leave room for small
    // changes in the pixel values.
    if (luma > 200)
      value = (value << 1) | 1;
    else if (luma < 60)
      value <<= 1;
    else
      return -1;  // neither mark colour: not a test pattern
  }
  // Widening from unsigned keeps frame 0xFFFFFFFF positive and distinct from the failure value -1.
  return value;
}

}  // namespace dshow::filters
