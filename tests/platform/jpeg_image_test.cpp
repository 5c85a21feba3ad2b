// JPEG images: what libjpeg-turbo writes is read back by independent tools (ImageMagick's
// identify for quality, sampling and progressive mode; djpeg for the pixels).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vcl/jpeg_image.h"
#include "support/temp_dir.h"
#include "support/shell.h"

namespace {

using vcl::TJPEGImage;
using win::PixelView;

struct Rgb {
  int r, g, b;
};

using testsupport::Shell;

// Stores one pixel in DIB byte order: low byte first at 16 bpp; blue, green, red at 24 and 32.
// Pure green becomes 63 << 5 = 0x07E0, bytes E0 07, in 565 and 31 << 5 = 0x03E0, bytes E0 03, in
// 555. A 16 bpp view with a mask other than 0x07E0 is written as 555.
void Put(const PixelView& v, int x, int y, Rgb c) {
  uint8_t* p = v.Row(y) + x * (v.bpp / 8);
  if (v.bpp == 16) {
    const bool is565 = v.greenMask == 0x07E0;
    const uint32_t w = is565 ? ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)
                             : ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
    p[0] = w & 0xFF;
    p[1] = w >> 8;
  } else {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    if (v.bpp == 32) p[3] = 0;
  }
}

// Four quadrants so a flipped or mirrored picture shows.
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
constexpr int kW = 64, kH = 48;

// The row half picks the pair and the column half the member: (40, 10) gives 0 * 2 + 1, green, and
// (10, 30) gives 1 * 2 + 0, blue.
Rgb QuadrantAt(int x, int y) { return kQuadrants[(y >= kH / 2) * 2 + (x >= kW / 2)]; }

// view.bits points into bits, so a copied Picture would have a view of the original's buffer; the
// tests build each one in place and pass only its view.
struct Picture {
  std::vector<uint8_t> bits;
  PixelView view;
  Picture(int bpp, bool bottomUp, uint32_t greenMask = 0x03E0) {
    view.width = kW;
    view.height = kH;
    view.bpp = bpp;
    view.bottomUp = bottomUp;
    view.greenMask = greenMask;
    // The order matters from here: the buffer size needs the stride, and Put needs view.bits.
    view.stride = PixelView::DibStride(kW, bpp);
    bits.assign(static_cast<size_t>(view.stride) * kH, 0xAB);
    view.bits = bits.data();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) Put(view, x, y, QuadrantAt(x, y));
  }
};

// Pixels as djpeg decodes them (binary PPM, top row first).
std::vector<uint8_t> DjpegPixels(const std::string& file, int* w, int* h) {
  const std::string ppm = Shell("djpeg -ppm '" + file + "'");
  int maxval = 0, consumed = 0;
  // sscanf does not count %n, so 3 means width, height and maxval were all read. For the header
  // lines P6, 64 48 and 255, consumed is 12; the + 1 below skips the single whitespace byte after
  // maxval, so the pixels start at 13.
  if (sscanf(ppm.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3) return {};
  return std::vector<uint8_t>(ppm.begin() + consumed + 1, ppm.end());
}

struct EncodeCase {
  const char* name;
  int bpp;
  bool bottomUp;
  // Put reads it at 16 bpp only, so the other depths pass 0.
  uint32_t greenMask;
  int quality;
  bool progressive;
  vcl::TJPEGPerformance performance;
};

class JpegEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(JpegEncode, IndependentToolsReadQualitySamplingModeAndPixels) {
  const EncodeCase& c = GetParam();
  testsupport::TempDir dir;
  Picture pic(c.bpp, c.bottomUp, c.greenMask);
  TJPEGImage jpeg;
  jpeg.AssignPixels(pic.view);
  jpeg.SetCompressionQuality(c.quality);
  jpeg.SetProgressiveEncoding(c.progressive);
  jpeg.SetPerformance(c.performance);
  const std::string file = dir.File("frame.jpg");
  jpeg.SaveToFile(file);

  // The quality 75 progressive case must print 64 48|75|2x2,1x1,1x1|JPEG. 2x2 against 1x1 means
  // colour is stored at half the resolution of brightness in both directions.
  const std::string id = Shell("identify -format '%w %h|%Q|%[jpeg:sampling-factor]|%[interlace]' '" + file + "'");
  EXPECT_EQ(id, "64 48|" + std::to_string(c.quality) + "|2x2,1x1,1x1|" +
                    (c.progressive ? "JPEG" : "None"));

  int w = 0, h = 0;
  const std::vector<uint8_t> px = DjpegPixels(file, &w, &h);
  // When djpeg gives no readable header w is still 0 and the test stops here, before px is
  // indexed.
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  ASSERT_EQ(px.size(), static_cast<size_t>(kW * kH * 3));
  // One point in each quadrant, four pixels in from the corners. With 2x2 sampling libjpeg codes
  // units of 16 x 16 pixels, and the corner units hold a single colour, so nothing smears in from
  // the borders at x 32 and y 24.
  for (int y : {4, kH - 5})
    for (int x : {4, kW - 5}) {
      const Rgb want = QuadrantAt(x, y);
      const uint8_t* p = &px[(y * kW + x) * 3];
      EXPECT_NEAR(p[0], want.r, 12) << "x " << x << " y " << y;
      EXPECT_NEAR(p[1], want.g, 12) << "x " << x << " y " << y;
      EXPECT_NEAR(p[2], want.b, 12) << "x " << x << " y " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JpegEncode,
    ::testing::Values(EncodeCase{"bgr_bottom_up_q100", 24, true, 0, 100, false, vcl::jpBestQuality},
                      EncodeCase{"bgr_top_down_q75_progressive", 24, false, 0, 75, true, vcl::jpBestQuality},
                      EncodeCase{"bgrx_bottom_up_q90_fast", 32, true, 0, 90, false, vcl::jpBestSpeed},
                      EncodeCase{"bgrx_top_down_q50_progressive_fast", 32, false, 0, 50, true, vcl::jpBestSpeed},
                      EncodeCase{"rgb555_bottom_up_q80", 16, true, 0x03E0, 80, false, vcl::jpBestQuality},
                      EncodeCase{"rgb565_top_down_q85_progressive", 16, false, 0x07E0, 85, true,
                                 vcl::jpBestQuality}),
    [](const auto& info) { return std::string(info.param.name); });

// A quality outside 1..100 is clamped where it is used, as a stored unchecked value may be.
TEST(JpegImage, QualityOutsideTheRangeIsClamped) {
  testsupport::TempDir dir;
  Picture pic(24, true);
  for (const auto& [given, used] : {std::pair{0, 1}, std::pair{250, 100}, std::pair{-7, 1}}) {
    TJPEGImage jpeg;
    jpeg.AssignPixels(pic.view);
    jpeg.SetCompressionQuality(given);
    jpeg.SaveToFile(dir.File("q.jpg"));
    EXPECT_EQ(Shell("identify -format '%Q' '" + dir.File("q.jpg") + "'"), std::to_string(used)) << given;
  }
}

TEST(JpegImage, EncodedPictureDecodesBackTopRowFirst) {
  Picture pic(32, true);
  TJPEGImage jpeg;
  jpeg.AssignPixels(pic.view);
  jpeg.SetCompressionQuality(95);
  vcl::DecodedPicture back = jpeg.Decode();
  ASSERT_EQ(back.width, kW);
  ASSERT_EQ(back.height, kH);
  const PixelView v = back.View();
  // Decoded pixels take three bytes with blue first, so index 2 is red.
  const uint8_t* topLeft = v.Row(4) + 4 * 3;
  const uint8_t* bottomRight = v.Row(kH - 5) + (kW - 5) * 3;
  EXPECT_GT(topLeft[2], 230);   // red
  EXPECT_LT(topLeft[0], 25);
  EXPECT_GT(bottomRight[0], 230);  // white
  EXPECT_GT(bottomRight[1], 230);
}

// The pixels are referenced, not copied, when their owner is handed over.
TEST(JpegImage, OwnedPixelsAreReadAtCompressionTime) {
  Picture pic(24, false);
  // Its value does not matter: passing an owner is what selects reading by reference. pic is
  // declared before jpeg and so outlives it.
  auto owner = std::make_shared<int>(0);
  TJPEGImage jpeg;
  jpeg.AssignPixels(pic.view, owner);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) Put(pic.view, x, y, {0, 0, 0});
  const vcl::DecodedPicture back = jpeg.Decode();
  // A copy made by AssignPixels would still hold the red quadrant here, with a sum near 255.
  EXPECT_LT(back.bits[0] + back.bits[1] + back.bits[2], 30);
}

// libjpeg's own failure handling would end the process; here it is an exception and the
// image stays usable.
TEST(JpegImage, DamagedDataRaisesAndTheProcessLives) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> garbage(500, 0x5A);
  TJPEGImage jpeg;
  EXPECT_THROW(jpeg.LoadFromBytes(garbage.data(), garbage.size()), vcl::EJPEG);

  Picture pic(24, true);
  TJPEGImage good;
  good.AssignPixels(pic.view);
  std::vector<uint8_t> bytes = good.Data();
  // A header whose frame marker claims zero width is refused by libjpeg.
  for (size_t i = 0; i + 8 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // After FF C0 come two length bytes, one precision byte and two height bytes, so the width
      // is at i + 7 and i + 8.
      bytes[i + 7] = 0;
      bytes[i + 8] = 0;
      break;
    }
  TJPEGImage broken;
  // Loading and decoding share one check because either step may be the one that refuses the
  // header.
  EXPECT_THROW({
    broken.LoadFromBytes(bytes.data(), bytes.size());
    broken.Decode();
  }, vcl::EJPEG);

  TJPEGImage empty;
  EXPECT_THROW(empty.SaveToFile(dir.File("none.jpg")), vcl::EJPEG);
  EXPECT_THROW(good.SaveToFile(dir.File("no/such/folder/x.jpg")), vcl::EFCreateError);

  // Saved after its own failed save above, which must not have spoiled the image.
  good.SaveToFile(dir.File("after.jpg"));
  TJPEGImage again;
  again.LoadFromFile(dir.File("after.jpg"));
  EXPECT_EQ(again.Width(), kW);
  EXPECT_EQ(again.Height(), kH);
}

}  // namespace
