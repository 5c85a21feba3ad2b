// The splash window as the user sees it: the title's lines where they belong on the picture,
// the transition and pause on the stepped clock, none with the launch token; and the stored
// texts coming back from Unscramble whatever their length.
#include <gtest/gtest.h>

#include "app/Utilidades.h"
#include "app/capform_fixture.h"
#include "app/scramble_step.h"
#include "app/splash_form.h"
#include "app/stored_texts.h"
#include "platform/vcl/pictures.h"
#include "platform/win/fonts.h"
#include "platform/win/surface.h"
#include "platform/win/text_draw.h"

namespace {

using apptest::CapFormTest;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right and bottom exclusive
  bool Empty() const { return right < 0; }
  void Add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
  }
};

// Where a line of the splash text goes: its size measured in the splash's face.
struct LineBox {
  int x, y, w, h;
};
LineBox Place(const std::string& text, bool upper) {
  vcl::TFont font;
  font.SetName("Verdana");
  font.SetStyle(1u << vcl::fsBold);
  font.SetSize(12);
  int32_t w = 0, h = 0;
  win::MeasureText(*win::FontFaceOf(font.Handle()), text, &w, &h);
  int y = upper ? (356 - h) / 2 - h : (356 - h) / 2 + h;
  return {(475 - w) / 2, y, w, h};
}

struct TitleCase {
  const char* name;
  std::string title;
  std::vector<std::pair<std::string, bool>> lines;  // text, upper line
};

class SplashTitles : public CapFormTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(SplashTitles, AreDrawnWhiteWithASilverEdgeWhereTheyBelong) {
  const TitleCase& c = GetParam();
  capapp::TSplashForm plain(nullptr);
  capapp::TSplashForm stamped(nullptr);
  app.SetTitle(c.title);
  capapp::PrepareSplash(stamped);
  ASSERT_EQ(stamped.Width(), 475);
  ASSERT_EQ(stamped.Height(), 356);
  win::PixelView before = vcl::ViewOf(*plain.PicShow->Picture()), after = vcl::ViewOf(*stamped.PicShow->Picture());
  Box changed, white, silver;
  for (int y = 0; y < 356; ++y)
    for (int x = 0; x < 475; ++x) {
      win::COLORREF a = vcl::ViewPixel(after, x, y);
      if (a == vcl::ViewPixel(before, x, y)) continue;
      changed.Add(x, y);
      if (a == 0xFFFFFF) white.Add(x, y);
      if (a == 0xC0C0C0) silver.Add(x, y);
    }
  if (c.lines.empty()) {
    EXPECT_TRUE(changed.Empty());
    return;
  }
  Box expected;
  for (const auto& [text, upper] : c.lines) {
    LineBox b = Place(text, upper);
    expected.Add(b.x - 1, b.y - 1);
    expected.Add(b.x + b.w - 1, b.y + b.h - 1);
  }
  ASSERT_FALSE(white.Empty());
  ASSERT_FALSE(silver.Empty());
  EXPECT_GE(changed.left, expected.left);
  EXPECT_GE(changed.top, expected.top);
  EXPECT_LE(changed.right, expected.right);
  EXPECT_LE(changed.bottom, expected.bottom);
  // The silver edge lies one pixel down and to the right of the white text.
  EXPECT_EQ(silver.right, white.right + 1);
  EXPECT_EQ(silver.bottom, white.bottom + 1);
  // Text reaches both halves only when there are two lines.
  bool upperLine = false, lowerLine = false;
  for (const auto& line : c.lines) (line.second ? upperLine : lowerLine) = true;
  EXPECT_EQ(white.top < 356 / 2 - 4, upperLine);
  EXPECT_EQ(white.bottom > 356 / 2 + 4, lowerLine);
}

INSTANTIATE_TEST_SUITE_P(
    Splash, SplashTitles,
    ::testing::Values(TitleCase{"StartUpTitle", "Version 1.0 (beta)\r", {{"Version 1.0 (beta)", true}}},
                      TitleCase{"TwoLines", "Version 1.0\rVideo Capture", {{"Version 1.0", true}, {"Video Capture", false}}},
                      TitleCase{"NoReturnGoesBelowTheMiddle", "Video Capture Window", {{"Video Capture Window", false}}},
                      TitleCase{"EqualLinesDrawOnlyTheUpper", "Same\rSame", {{"Same", true}}},
                      TitleCase{"EmptyFirstLineDrawsNothingForIt", "\rLower", {{"Lower", false}}},
                      TitleCase{"EmptyTitleDrawsNothing", "", {}}),
    [](const ::testing::TestParamInfo<TitleCase>& i) { return std::string(i.param.name); });

TEST_F(CapFormTest, TheSplashRevealsItsPictureThenPausesThreeSecondsOnTop) {
  app.SetTitle("Version 1.0 (beta)\r");
  uint32_t start = win::GetTickCount();
  auto splash = capapp::TSplashForm::ShowSplash();
  // Seventeen frames of 6 % (the last one completes it), 30 ms each, then 3000 ms.
  EXPECT_EQ(splash->PicShow->FramesShown(), 17);
  EXPECT_EQ(win::GetTickCount() - start, 17u * 30u + 3000u);
  win::HWND h = splash->Handle();
  EXPECT_TRUE(win::IsWindowVisible(h));
  EXPECT_TRUE(win::IsTopmost(h));
  win::RECT r;
  win::GetWindowRect(h, &r);
  win::SIZE screen = win::GetScreenSize();
  EXPECT_EQ(r.left, (screen.cx - 475) / 2);
  EXPECT_EQ(r.top, (screen.cy - 356) / 2);
  // At the end the window shows the stamped picture whole.
  auto surface = win::GetWindowSurface(splash->PicShow->Handle());
  auto px = surface->Lock();
  win::PixelView shown{px.Bits(), px.Width(), px.Height(), px.Stride(), 32, false};
  win::PixelView picture = vcl::ViewOf(*splash->PicShow->Picture());
  int differing = 0;
  for (int y = 0; y < 356; y += 3)
    for (int x = 0; x < 475; x += 3) differing += vcl::ViewPixel(shown, x, y) != vcl::ViewPixel(picture, x, y);
  EXPECT_EQ(differing, 0);
}

TEST_F(CapFormTest, AScreenThatCannotBeReadGivesAButtonFaceBackground) {
  capapp::TSplashForm splash(nullptr);
  capapp::PrepareSplash(splash);
  win::PixelView bg = vcl::ViewOf(*splash.PicShow->BgPicture());
  ASSERT_TRUE(bg.Valid());
  EXPECT_EQ(vcl::ViewPixel(bg, 0, 0), vcl::ColorToRGB(vcl::clBtnFace));
  EXPECT_EQ(vcl::ViewPixel(bg, 474, 355), vcl::ColorToRGB(vcl::clBtnFace));
  EXPECT_EQ(vcl::ColorToRGB(splash.Color()), vcl::ColorToRGB(vcl::clBtnFace));
}

// Splash windows made while the main window starts.
int SplashesDuringStart(CapFormTest& t, std::vector<std::string> args, uint32_t* elapsed) {
  int made = 0;
  int token = win::AddWindowObserver([&](win::HWND h, win::WindowChange change) {
    if (change == win::WindowChange::Created && win::GetClassName(h) == "TSplashForm") ++made;
  });
  uint32_t start = win::GetTickCount();
  t.Create(std::move(args));
  *elapsed = win::GetTickCount() - start;
  win::RemoveWindowObserver(token);
  return made;
}

TEST_F(CapFormTest, WithoutTheLaunchTokenTheStartShowsTheSplashAndFreesIt) {
  uint32_t elapsed = 0;
  EXPECT_EQ(SplashesDuringStart(*this, {"079153"}, &elapsed), 1);
  EXPECT_GE(elapsed, 3510u);
  for (win::HWND h : win::TopLevelWindows()) EXPECT_NE(win::GetClassName(h), "TSplashForm");
}

TEST_F(CapFormTest, WithTheLaunchTokenThereIsNoSplash) {
  uint32_t elapsed = 0;
  EXPECT_EQ(SplashesDuringStart(*this, {"79153"}, &elapsed), 0);
  EXPECT_LT(elapsed, 3000u);
}

TEST(Unscramble, GivesBackTheStoredCaption) {
  EXPECT_EQ(capapp::Unscramble(std::string(capapp::kCaptionText), capapp::kTextKey), "Video Capture Module");
}

TEST(Unscramble, TextsOfAnyLengthComeBack) {
  for (size_t length : {0u, 1u, 255u, 256u, 4000u}) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('A' + i * 7 % 58);
    std::string stored;
    ASSERT_TRUE(capapp::Scramble(plain, 0x1234, &stored)) << length;
    EXPECT_EQ(stored.size(), length);
    if (length > 8) {
      EXPECT_NE(stored, plain);
    }
    EXPECT_EQ(capapp::Unscramble(stored, 0x1234), plain) << length;
  }
}

TEST(Unscramble, ControlCharactersAndApostrophesPassAsStored) {
  // A stored byte whose result would be a control character or an apostrophe stays itself.
  std::string stored = "\x01\x02'abc";
  std::string out = capapp::Unscramble(stored, 0);
  ASSERT_EQ(out.size(), stored.size());
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char r = static_cast<unsigned char>(out[i]);
    if (out[i] != stored[i]) {
      EXPECT_FALSE(capapp::KeptAsStored(r));
    }
  }
  // With a key of 0 the first state's high byte is 0: the first byte comes back as itself.
  EXPECT_EQ(out[0], '\x01');
}

TEST(Delay, OfZeroReturnsAtOnceWithoutProcessingMessages) {
  vcl::TApplication app;
  bool ran = false;
  win::WindowDesc d;
  d.className = "DelayProbe";
  d.proc = [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (m == win::WM_USER) ran = true;
    return win::DefWindowProc(h, m, w, l);
  };
  win::HWND h = win::CreateWindowDesc(d);
  win::PostMessageA(h, win::WM_USER, 0, 0);
  capapp::Delay(0);
  EXPECT_FALSE(ran);
  app.ProcessMessages();
  EXPECT_TRUE(ran);
  win::DestroyWindow(h);
}

}  // namespace
