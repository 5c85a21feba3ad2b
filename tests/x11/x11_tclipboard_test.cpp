// The class library's clipboard under X11: a bitmap of each pixel format, assigned and then
// freed, is read by another X client as the same picture; clearing takes the picture away.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/display/x11_display.h"
#include "platform/vcl/clipboard.h"
#include "platform/vcl/graphics.h"
#include "platform/win/clipboard.h"
#include "tests/x11/x11_fixture.h"

namespace {

using x11test::Shell;

// Width and height differ, so a picture with its axes swapped fails the size check.
constexpr int kW = 40, kH = 30;

// Colours every pixel format holds exactly (each channel 0 or 255), as 0xRRGGBB.
uint32_t Expected(int x, int y) {
  // Blocks of 5 by 10 pixels run through the eight colours, with bit 0 for red, bit 1 for green
  // and bit 2 for blue. At (12, 20) i = 2 + 2 = 4, which is pure blue, 0x0000FF.
  int i = (x / 5 + y / 10) % 8;
  return (i & 1 ? 0xFF0000u : 0) | (i & 2 ? 0x00FF00u : 0) | (i & 4 ? 0x0000FFu : 0);
}

// On failure returns no pixels and leaves w and h untouched, so the caller's zeros make its size
// checks fail before it indexes the vector.
std::vector<uint32_t> ReadPng(const std::string& bytes, int* w, int* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  img.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> px(img.width * img.height);
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  // BGRA bytes read as a little-endian word give 0xAARRGGBB; the mask drops the alpha so the value
  // compares with Expected.
  for (uint32_t& p : px) p &= 0xFFFFFF;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return px;
}

class ClipboardFormats : public ::testing::TestWithParam<vcl::TPixelFormat> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (./test.sh starts one)";
    std::string error;
    ASSERT_TRUE(display::StartX11Display(nullptr, &error)) << error;
  }
  void TearDown() override {
    // Emptied while the display still runs, so no test hands its picture on to the next.
    win::EmptyClipboard();
    display::StopX11Display();
  }
};

TEST_P(ClipboardFormats, AnotherClientReadsTheAssignedBitmapAfterItIsFreed) {
  {
    // The block frees the bitmap before the clipboard is read, so the data must outlive the object
    // it came from.
    auto bitmap = std::make_unique<vcl::TBitmap>();
    bitmap->SetPixelFormat(GetParam());
    bitmap->SetSize(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint32_t rgb = Expected(x, y);
        // A TColor holds red in the low byte, so red and blue change places: 0xFF0000 becomes
        // 0x0000FF.
        bitmap->Canvas()->SetPixel(x, y, static_cast<vcl::TColor>((rgb >> 16) | (rgb & 0xFF00) | (rgb & 0xFF) << 16));
      }
    ASSERT_TRUE(vcl::Clipboard().Clear());
    ASSERT_TRUE(vcl::Clipboard().Assign(*bitmap));
  }
  int w = 0, h = 0;
  std::vector<uint32_t> png = ReadPng(Shell("xclip -selection clipboard -t image/png -o"), &w, &h);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  // Counting gives one failure with a total instead of up to 1200 messages.
  size_t wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) wrong += png[static_cast<size_t>(y) * kW + x] != Expected(x, y);
  EXPECT_EQ(wrong, 0u);
  ASSERT_TRUE(vcl::Clipboard().Clear());
  EXPECT_EQ(Shell("xclip -selection clipboard -t TARGETS -o 2>/dev/null").find("image/png"), std::string::npos);
}

std::string FormatName(const ::testing::TestParamInfo<vcl::TPixelFormat>& info) {
  // Indexed by the enum's value, so the names must stand in the enum's order.
  static const char* const kNames[] = {"Device", "Bits15", "Bits16", "Bits24", "Bits32"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, ClipboardFormats,
                         ::testing::Values(vcl::pf15bit, vcl::pf16bit, vcl::pf24bit, vcl::pf32bit), FormatName);

// A bitmap with no pixels leaves the clipboard as it was, and says so.
TEST(ClipboardEmptyBitmap, IsRefusedWithoutRaising) {
  ASSERT_TRUE(win::SetClipboardText("kept"));
  vcl::TBitmap empty;
  EXPECT_FALSE(vcl::Clipboard().Assign(empty));
  EXPECT_EQ(win::GetClipboardContents().text.value_or(""), "kept");
  win::EmptyClipboard();
}

}  // namespace
