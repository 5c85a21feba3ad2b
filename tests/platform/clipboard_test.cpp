// The in-process clipboard: its own copy of a bitmap, the DIB and BMP forms another program
// reads, text, and what a publisher is told.
#include "platform/win/clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Stores images and text in the in-process clipboard and compares what comes back with a generated
// pixel pattern kept as a top-down vector. The store and its publisher outlive a single test, so
// the fixture's teardown resets both. A parameterised suite derives from the same fixture and
// feeds in image descriptions that must be refused without disturbing the text already held. A
// recording publisher keeps a copy of each announced change, and its answer decides what the
// clipboard call returns.
std::vector<uint32_t> Pattern(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  // The coordinates go into separate bytes, so a swapped channel or a shifted row changes the
  // value: x = 2, y = 1 gives 14 | 13 << 8 | 3 << 16, which is 0x030D0E. The top byte stays zero.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<uint32_t>((x * 7) | (y * 13) << 8 | ((x + y) & 0xFF) << 16);
  return px;
}

class ClipboardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The publisher goes first, so that emptying the store is not announced to a test's publisher.
    win::SetClipboardPublisher(nullptr);
    win::EmptyClipboard();
  }
};

TEST_F(ClipboardTest, KeepsItsCopyAfterTheSourceIsFreed) {
  auto source = std::make_unique<std::vector<uint32_t>>(Pattern(5, 3));
  std::vector<uint32_t> expected = *source;
  ASSERT_TRUE(win::SetClipboardImage(5, 3, source->data(), 5 * 4));
  // Overwriting before freeing makes a kept pointer show up as wrong pixels instead of passing by
  // luck on stale memory.
  std::fill(source->begin(), source->end(), 0xDEADBEEF);
  source.reset();
  auto contents = win::GetClipboardContents();
  ASSERT_TRUE(contents.image);
  EXPECT_EQ(contents.image->width, 5);
  EXPECT_EQ(contents.image->height, 3);
  EXPECT_EQ(contents.image->pixels, expected);
  EXPECT_FALSE(contents.text);
}

TEST_F(ClipboardTest, BottomUpAndPaddedSourcesComeOutTopDown) {
  const int w = 3, h = 4, stride = 16;  // one padding pixel a row
  std::vector<uint32_t> topDown = Pattern(w, h);
  // Three pixels take 12 of the 16 bytes in a row. The 0xAA fill would show in the result if
  // padding were read as pixels.
  std::vector<uint8_t> bottomUp(stride * h, 0xAA);
  for (int y = 0; y < h; ++y) std::memcpy(&bottomUp[(h - 1 - y) * stride], &topDown[y * w], w * 4);
  // A negative stride starts at the top row, which is the last in memory.
  ASSERT_TRUE(win::SetClipboardImage(w, h, &bottomUp[(h - 1) * stride], -stride));
  EXPECT_EQ(win::GetClipboardContents().image->pixels, topDown);
}

TEST_F(ClipboardTest, BmpFileOpensInImageMagickWithTheSamePixels) {
  testsupport::TempDir dir;
  const int w = 7, h = 5;
  std::vector<uint32_t> px = Pattern(w, h);
  ASSERT_TRUE(win::SetClipboardImage(w, h, px.data(), w * 4));
  std::vector<uint8_t> bmp = win::BmpFile(*win::GetClipboardContents().image);
  testsupport::WriteFile(dir.File("clip.bmp"), std::string(bmp.begin(), bmp.end()));
  // Needs ImageMagick's convert on the path. Without it popen still succeeds, because the shell
  // starts, and the test fails on the byte count below instead.
  FILE* p = popen(("convert " + dir.File("clip.bmp") + " -depth 8 rgb:- 2>/dev/null").c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<uint8_t> rgb(w * h * 3);
  size_t n = fread(rgb.data(), 1, rgb.size(), p);
  pclose(p);
  ASSERT_EQ(n, rgb.size());
  for (int i = 0; i < w * h; ++i) {
    // Red sits in bits 16 to 23 and blue in the low byte, while the converter writes red first, so
    // a swapped channel order in the BMP fails here.
    EXPECT_EQ(rgb[i * 3], (px[i] >> 16) & 0xFF) << i;
    EXPECT_EQ(rgb[i * 3 + 1], (px[i] >> 8) & 0xFF) << i;
    EXPECT_EQ(rgb[i * 3 + 2], px[i] & 0xFF) << i;
  }
}

struct BadImage {
  const char* name;
  int w, h;
  ptrdiff_t stride;
  bool nullPixels;
};

class ClipboardRefusal : public ClipboardTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(ClipboardRefusal, RefusesAndKeepsWhatItHeld) {
  ASSERT_TRUE(win::SetClipboardText("before"));
  uint32_t pixel = 0;
  const BadImage& bad = GetParam();
  // Just one pixel lies behind the pointer, so the refusal has to come from the arguments alone,
  // before any row is read.
  EXPECT_FALSE(win::SetClipboardImage(bad.w, bad.h, bad.nullPixels ? nullptr : &pixel, bad.stride));
  EXPECT_EQ(win::GetClipboardContents().text.value_or(""), "before");
}

// StrideTooShort offers 8 bytes where four pixels need 16. Huge has a consistent stride, 70000 * 4
// = 280000, but its 19.6 billion bytes overflow 32-bit size arithmetic.
INSTANTIATE_TEST_SUITE_P(Cases, ClipboardRefusal,
                         ::testing::Values(BadImage{"ZeroWidth", 0, 1, 4, false}, BadImage{"ZeroHeight", 1, 0, 4, false},
                                           BadImage{"Negative", -3, 2, 4, false},
                                           BadImage{"StrideTooShort", 4, 1, 8, false},
                                           BadImage{"NoPixels", 1, 1, 4, true},
                                           BadImage{"Huge", 70000, 70000, 280000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class RecordingPublisher : public win::ClipboardPublisher {
 public:
  // Records before answering, so a change that is reported as failed still appears in the list.
  bool Publish(const win::ClipboardContents& contents) override {
    seen.push_back(contents);
    return answer;
  }
  std::vector<win::ClipboardContents> seen;
  bool answer = true;
};

TEST_F(ClipboardTest, PublisherSeesEachChangeAndItsFailureIsTheResult) {
  auto publisher = std::make_shared<RecordingPublisher>();
  win::SetClipboardPublisher(publisher);
  uint32_t px[4] = {1, 2, 3, 4};
  EXPECT_TRUE(win::SetClipboardImage(2, 2, px, 8));
  EXPECT_TRUE(win::SetClipboardText("caf\xC3\xA9"));
  publisher->answer = false;
  EXPECT_FALSE(win::EmptyClipboard());
  ASSERT_EQ(publisher->seen.size(), 3u);
  EXPECT_TRUE(publisher->seen[0].image);
  EXPECT_EQ(publisher->seen[1].text.value_or(""), "caf\xC3\xA9");
  // Setting text replaces the image rather than adding a second form beside it.
  EXPECT_FALSE(publisher->seen[1].image);
  EXPECT_TRUE(publisher->seen[2].Empty());
  // The store holds the change even when the desktop could not take it.
  EXPECT_TRUE(win::GetClipboardContents().Empty());
}

}  // namespace
