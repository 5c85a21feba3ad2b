// The BMP writer: every DIB format written in its own format (bit-field masks for 565)
// and read back by ImageMagick with the same pixels; a link at the file's name is not
// followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/bmp_file.h"
#include "platform/win/gdi.h"
#include "support/temp_dir.h"

namespace win {
namespace {

// Paints a small bitmap in each DIB format, writes it with WriteBmpFile and checks the result in
// two ways. The header fields are read straight from the file's bytes, and the pixels are compared
// with what ImageMagick's convert command makes of the file. The bitmap stays selected in its
// device context until the end, because GetPixel supplies the expected colours. A second test
// covers targets and objects the writer has to refuse.
struct BmpCase {
  const char* name;
  WORD bpp;
  DWORD compression;
  DWORD masks[3];
  bool topDown;
  int tolerance;  // 16-bit channels keep 5 or 6 bits
};

// ImageMagick's reading of the file as 8-bit RGB, row 0 at the top.
std::vector<BYTE> ReadWithImageMagick(const std::string& path, int w, int h) {
  std::string cmd = "convert '" + path + "' -depth 8 rgb:- 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  // One byte more than the picture needs, 274 for 13x7, so that output that is too long shows up
  // as a wrong size instead of being cut to the right one.
  std::vector<BYTE> out(static_cast<size_t>(w) * h * 3 + 1);
  size_t n = fread(out.data(), 1, out.size(), p);
  pclose(p);
  out.resize(n);
  return out;
}

// Reads in the host's byte order, which suits BMP on a little-endian machine. The caller must have
// checked that 4 bytes exist at the offset.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class BmpRoundTrip : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpRoundTrip, ImageMagickReadsTheSamePixels) {
  const BmpCase& c = GetParam();
  testsupport::TempDir dir;
  // A row of 13 pixels takes 26 bytes padded to 28 at 16 bits, and 39 padded to 40 at 24 bits; at
  // 32 bits there is no padding.
  constexpr int w = 13, h = 7;  // odd width: rows carry padding
  BITMAPINFO info;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = c.topDown ? -h : h;
  info.bmiHeader.biBitCount = c.bpp;
  info.bmiHeader.biCompression = c.compression;
  std::memcpy(info.bmiColors, c.masks, sizeof c.masks);
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  // Red grows with x, green with y, and blue falls with x. The largest red is 12 * 19 = 228, so
  // nothing wraps, and a flipped, shifted or channel-swapped picture is noticed.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SetPixel(dc, x, y, RGB(static_cast<BYTE>(x * 19), static_cast<BYTE>(y * 36), static_cast<BYTE>(255 - x * 7)));
  std::string path = dir.File("frame.bmp");
  ASSERT_TRUE(WriteBmpFile(path, bmp));

  std::string file = testsupport::ReadFile(path);
  // The 14-byte file header and the 40-byte info header must be there before the fields below are
  // read.
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 30), c.compression);
  EXPECT_EQ(static_cast<int32_t>(Le32(file, 22)), c.topDown ? -h : h);
  // The bit count is 16 bits wide and the compression field follows it at offset 30, so the upper
  // half of this read is cut off.
  EXPECT_EQ(static_cast<uint16_t>(Le32(file, 28)), c.bpp);
  if (c.compression == BI_BITFIELDS) {
    // The three 4-byte masks stand between the headers and the pixels: 54 + 12 = 66.
    EXPECT_EQ(Le32(file, 10), 66u);
    EXPECT_EQ(Le32(file, 54), c.masks[0]);
    EXPECT_EQ(Le32(file, 58), c.masks[1]);
    EXPECT_EQ(Le32(file, 62), c.masks[2]);
  }

  std::vector<BYTE> seen = ReadWithImageMagick(path, w, h);
  ASSERT_EQ(seen.size(), static_cast<size_t>(w * h * 3)) << "ImageMagick could not read the file";
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The expected colour is read back from the bitmap, not computed again, since a 16-bit
      // format has already rounded it. The two readers may still widen channels differently: a
      // 5-bit 3 becomes 24 by repeating bits and 25 by scaling, hence a tolerance of 1.
      COLORREF ours = GetPixel(dc, x, y);
      const BYTE* px = &seen[(static_cast<size_t>(y) * w + x) * 3];
      worst = std::max({worst, std::abs(px[0] - GetRValue(ours)), std::abs(px[1] - GetGValue(ours)),
                        std::abs(px[2] - GetBValue(ours))});
    }
  EXPECT_LE(worst, c.tolerance);
  DeleteDC(dc);
  DeleteObject(bmp);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BmpRoundTrip,
    ::testing::Values(BmpCase{"Rgb555", 16, BI_RGB, {}, false, 1}, BmpCase{"Rgb555TopDown", 16, BI_RGB, {}, true, 1},
                      BmpCase{"Fields565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, false, 1},
                      BmpCase{"Fields565TopDown", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, true, 1},
                      BmpCase{"Rgb24", 24, BI_RGB, {}, false, 0}, BmpCase{"Rgb24TopDown", 24, BI_RGB, {}, true, 0},
                      BmpCase{"Rgb32", 32, BI_RGB, {}, false, 0}, BmpCase{"Rgb32TopDown", 32, BI_RGB, {}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpFile, DoesNotWriteThroughALinkOrIntoNowhere) {
  testsupport::TempDir dir;
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 2, 2);
  testsupport::WriteFile(dir.File("victim"), "keep");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("link.bmp").c_str()), 0);
  // The call must fail and also leave the link's target unchanged; the next line checks the
  // content, as a writer could report failure after truncating it.
  EXPECT_FALSE(WriteBmpFile(dir.File("link.bmp"), bmp));
  EXPECT_EQ(testsupport::ReadFile(dir.File("victim")), "keep");
  EXPECT_FALSE(WriteBmpFile(dir.File("no/such/folder.bmp"), bmp));
  // A stock pen is a valid GDI object but not a bitmap, so there are no pixels to write.
  EXPECT_FALSE(WriteBmpFile(dir.File("pen.bmp"), GetStockObject(BLACK_PEN)));
  DeleteObject(bmp);
}

}  // namespace
}  // namespace win
