// Text drawing: layout against the built-in fixed-metric face, compared pixel for pixel with
// the picture the layout must give; font resolution through fontconfig; clipping of hostile
// rectangles.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/fonts.h"
#include "platform/vcl/graphics.h"
#include "platform/win/text_draw.h"

namespace {

using namespace win;

// Draws text into small in-memory bitmaps and checks the pixels, heights and face properties that
// result. Each layout case is drawn twice: DrawTextOnPixels lays the text out on one Canvas,
// DrawExpected plots hand-placed strings on another, and CountDifferences must find no mismatch.
// The fixed face advances 10 pixels per character and has 12-row lines, so expected positions are
// plain arithmetic. The Fonts tests mostly resolve real faces and so depend on what the machine
// has installed. The last two tests work through device contexts and font handles instead of a
// bare pixel view.
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000;

// The view points into this object's own buffer, so a copied Canvas would still draw into the
// original's bits.
struct Canvas {
  std::vector<uint8_t> bits;
  PixelView view;
  Canvas(int w, int h, int bpp = 24, bool bottomUp = true, uint32_t fill = kWhite) {
    view.width = w;
    view.height = h;
    view.bpp = bpp;
    view.bottomUp = bottomUp;
    view.stride = PixelView::DibStride(w, bpp);
    bits.assign(static_cast<size_t>(view.stride) * h, 0);
    view.bits = bits.data();
    FillRectClipped(view, 0, 0, w, h, fill);
  }
  // Joins the bytes blue first, giving the 0xBBGGRR order of kRed and kBlue. At 16 bits it returns
  // the raw little-endian word, which must be compared with a packed value. Coordinates are not
  // checked, so they must lie inside the view.
  uint32_t At(int x, int y) const {
    const uint8_t* p = view.Row(y) + x * (view.bpp / 8);
    return view.bpp == 16 ? (p[0] | p[1] << 8) : (p[0] << 16 | p[1] << 8 | p[2]);
  }
};

// A negative height asks for an em size and a positive one for a cell height, so the default is an
// 11-pixel em.
LOGFONTA Font(const char* name, LONG height = -11, LONG weight = FW_NORMAL) {
  LOGFONTA f;
  f.lfHeight = height;
  f.lfWeight = weight;
  strncpy(f.lfFaceName, name, LF_FACESIZE - 1);
  return f;
}

// Resolved on first use and held by a static, so the reference stays valid across tests.
const FontFace& TestFace() {
  static auto face = FontFace::Resolve(Font(kTestFixedFaceName));
  return *face;
}

// What the fixed face must draw: each character's code as bars in rows 1..8 of its cell.
struct Expect {
  // Top left of the first character cell, which may lie above the bitmap.
  int x, y;
  std::string text;
  std::string underlined = "";  // one '_' per underlined cell, ' ' otherwise
};

// Bit n of the code inks column n: 'c' is 0x63, so columns 0, 1, 5 and 6 are set, and columns 8
// and 9 of the cell stay blank. An underline covers the full advance in row 11, the cell's last,
// so adjacent underlines join. A line at y -12 is plotted at negative rows, which relies on
// PutPixel ignoring positions outside the view.
void DrawExpected(Canvas& c, const std::vector<Expect>& want, uint32_t ink) {
  for (const Expect& e : want)
    for (size_t i = 0; i < e.text.size(); ++i) {
      const auto code = static_cast<uint8_t>(e.text[i]);
      const int cx = e.x + static_cast<int>(i) * kTestFaceAdvance;
      for (int row = 1; row <= 8; ++row)
        for (int col = 0; col < 8; ++col)
          if ((code >> col) & 1) PutPixel(c.view, cx + col, e.y + row, ink);
      if (i < e.underlined.size() && e.underlined[i] == '_')
        for (int col = 0; col < kTestFaceAdvance; ++col) PutPixel(c.view, cx + col, e.y + 11, ink);
    }
}

// Walks the size of a, so b must be at least as large and have the same pixel depth.
int CountDifferences(const Canvas& a, const Canvas& b) {
  int n = 0;
  for (int y = 0; y < a.view.height; ++y)
    for (int x = 0; x < a.view.width; ++x) n += a.At(x, y) != b.At(x, y);
  return n;
}

// List the wanted lines from top to bottom, because the last one also fixes the expected height.
struct LayoutCase {
  const char* name;
  std::string text;
  RECT rect;
  UINT format;
  std::vector<Expect> want;
};

class TextLayout : public ::testing::TestWithParam<LayoutCase> {};

// The returned height spans all lines from the rectangle's top, visible or not: with top -12 and
// the last line at 0 it is 0 + 12 + 12 = 24.
TEST_P(TextLayout, DrawsExactlyTheExpectedPixels) {
  const LayoutCase& c = GetParam();
  Canvas got(160, 60), want(160, 60);
  RECT r = c.rect;
  const int32_t h = DrawTextOnPixels(got.view, TestFace(), {kRed, kWhite, false}, c.text, r, c.format);
  DrawExpected(want, c.want, kRed);
  EXPECT_EQ(CountDifferences(got, want), 0);
  EXPECT_EQ(h, static_cast<int32_t>(c.want.empty() ? kTestFaceHeight : c.want.back().y - c.rect.top + kTestFaceHeight));
}

const UINT kFrameFlags = DT_NOCLIP | DT_WORDBREAK;

// Centring "abcd" in 10..110 leaves 100 - 40 = 60 spare pixels, so it starts at 10 + 30 = 40. In a
// width of 75, "aaa bbb" takes 70 and fits, while adding " ccc" needs 110 and wraps. The space at
// a break does not count for alignment: "aaa bb" is 60 wide and starts at 75 - 60 = 15. The final
// lambda turns each name into part of the test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLayout,
    ::testing::Values(
        LayoutCase{"left", "Frame 25", {0, 0, 320, INT_MAX}, kFrameFlags, {{0, 0, "Frame 25"}}},
        LayoutCase{"right_against_the_right_edge", "abc", {0, 3, 100, INT_MAX}, kFrameFlags | DT_RIGHT, {{70, 3, "abc"}}},
        LayoutCase{"center", "abcd", {10, 0, 110, INT_MAX}, kFrameFlags | DT_CENTER, {{40, 0, "abcd"}}},
        LayoutCase{"wraps_between_words", "aaa bbb ccc", {0, 0, 75, INT_MAX}, kFrameFlags,
                   {{0, 0, "aaa bbb"}, {0, 12, "ccc"}}},
        LayoutCase{"wrapped_lines_aligned_each", "aaa bb ccc", {0, 0, 75, INT_MAX}, kFrameFlags | DT_RIGHT,
                   {{15, 0, "aaa bb"}, {45, 12, "ccc"}}},
        LayoutCase{"over_wide_word_stays_whole", "abcdefghij xy", {5, 0, 55, INT_MAX}, kFrameFlags,
                   {{5, 0, "abcdefghij"}, {5, 12, "xy"}}},
        LayoutCase{"line_breaks_cr_lf_crlf", "ab\r\ncd\nef\rg", {0, 0, 320, INT_MAX}, kFrameFlags,
                   {{0, 0, "ab"}, {0, 12, "cd"}, {0, 24, "ef"}, {0, 36, "g"}}},
        LayoutCase{"no_wrap_without_wordbreak", "aaa bbb ccc", {0, 0, 30, INT_MAX}, DT_NOCLIP,
                   {{0, 0, "aaa bbb ccc"}}},
        LayoutCase{"double_ampersand_draws_one", "a&&b", {0, 0, 320, INT_MAX}, kFrameFlags, {{0, 0, "a&b"}}},
        LayoutCase{"ampersand_underlines_the_next", "&File &x", {0, 0, 320, INT_MAX}, kFrameFlags,
                   {{0, 0, "File x", "_    _"}}},
        LayoutCase{"no_prefix_draws_ampersand", "a&b&", {0, 0, 320, INT_MAX}, kFrameFlags | DT_NOPREFIX,
                   {{0, 0, "a&b&"}}},
        LayoutCase{"lone_trailing_ampersand_dropped", "ab&", {0, 0, 320, INT_MAX}, kFrameFlags, {{0, 0, "ab"}}},
        LayoutCase{"negative_top_shows_lower_rows", "ab\ncd", {0, -12, 320, INT_MAX}, kFrameFlags,
                   {{0, -12, "ab"}, {0, 0, "cd"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextDraw, ClippedToTheRectangleUnlessNoClip) {
  Canvas clipped(100, 20), free(100, 20), want(100, 20);
  RECT r{0, 0, 25, 12};
  DrawTextOnPixels(clipped.view, TestFace(), {kRed, kWhite, false}, "abcdef", r, DT_LEFT);
  // Reset so that both calls start from the same rectangle, whatever the first left in it.
  r = {0, 0, 25, 12};
  DrawTextOnPixels(free.view, TestFace(), {kRed, kWhite, false}, "abcdef", r, DT_NOCLIP);
  DrawExpected(want, {{0, 0, "abcdef"}}, kRed);
  EXPECT_EQ(CountDifferences(free, want), 0);
  int beyond = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 25; x < 100; ++x) beyond += clipped.At(x, y) != 0xFFFFFF;
  EXPECT_EQ(beyond, 0);
  // 'c' (0x63: columns 0, 1, 5, 6) is cut after column 4 of its cell.
  EXPECT_EQ(clipped.At(20, 4), kRed);
  // Column 21 is still inside the 25-pixel width, while the same glyph's column 5 lands on x = 25,
  // the first one excluded.
  EXPECT_EQ(clipped.At(21, 4), kRed);
  EXPECT_EQ(free.At(25, 4), kRed);
  EXPECT_EQ(clipped.At(25, 4), kWhite);
}

// The background follows each line's text width, not the rectangle: "ab" covers x 10..29 in rows
// 5..16, and "abc" covers x 10..39 in rows 17..28.
TEST(TextDraw, OpaqueFillsEachLineCellWithTheBackground) {
  Canvas c(100, 40);
  RECT r{10, 5, 40, INT_MAX};
  DrawTextOnPixels(c.view, TestFace(), {kRed, kBlue, true}, "ab\nabc", r, kFrameFlags);
  auto isBlueOrRed = [&](int x, int y) { return c.At(x, y) == 0xFF0000 || c.At(x, y) == 0x0000FF; };
  for (int y = 5; y < 17; ++y)
    for (int x = 10; x < 30; ++x) EXPECT_TRUE(isBlueOrRed(x, y)) << x << "," << y;
  for (int y = 17; y < 29; ++y)
    for (int x = 10; x < 40; ++x) EXPECT_TRUE(isBlueOrRed(x, y)) << x << "," << y;
  EXPECT_EQ(c.At(30, 6), 0xFFFFFFu);  // beyond the first line's text
  EXPECT_EQ(c.At(9, 6), 0xFFFFFFu);
  EXPECT_EQ(c.At(10, 29), 0xFFFFFFu);
}

// Code 0xFF inks all eight columns, so (0, 1) is text and (0, 0) lies in the blank row above it.
// The green mask also tells where red sits, at bit 11 for six-bit green and bit 10 for five-bit.
TEST(TextDraw, SixteenBitPixelsTakeTheColourTruncated) {
  for (const uint32_t mask : {0x07E0u, 0x03E0u}) {
    Canvas c(40, 12, 16, false, 0);
    c.view.greenMask = mask;
    RECT r{0, 0, 40, 12};
    DrawTextOnPixels(c.view, TestFace(), {0x00FF80, 0, false}, "\xFF", r, DT_NOCLIP);  // r 0x80 g 0xFF
    // Low bits are dropped without rounding: red 0x80 >> 3 is 0x10, and green 0xFF becomes 0x3F or
    // 0x1F.
    const uint32_t want = mask == 0x07E0 ? (0x10 << 11) | (0x3F << 5) : (0x10 << 10) | (0x1F << 5);
    EXPECT_EQ(c.At(0, 1), want);
    EXPECT_EQ(c.At(0, 0), 0u);
  }
}

// Geometry that overflows 32 bits or lies far outside the bitmap neither crashes nor stalls.
TEST(TextDraw, HostileRectanglesAreClippedQuickly) {
  Canvas c(64, 48);
  std::string longText;
  for (int i = 0; i < 20000; ++i) longText += "word ";
  // These cover a width beyond 32 bits, a left edge right of the right edge, text starting far
  // above or below the bitmap, and a very wide line.
  const RECT rects[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                        {INT_MAX - 5, 0, INT_MIN, INT_MAX},
                        {0, -2000000000, 40, INT_MAX},
                        {0, 2000000000, 40, INT_MAX},
                        {-1000000000, 0, 1000000000, INT_MAX}};
  // One time limit covers all 15 draws of the 100000-character text; the pixels themselves are not
  // checked.
  const auto start = std::chrono::steady_clock::now();
  for (RECT r : rects)
    for (UINT align : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
      RECT copy = r;
      DrawTextOnPixels(c.view, TestFace(), {kRed, kBlue, true}, longText, copy, kFrameFlags | align);
    }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The width is 75 - 5 = 70, exactly that of "aaa bbb", so a line that just fits must not wrap
// early. Two lines give 24, and the bottom becomes 7 + 24 = 31.
TEST(TextDraw, CalcRectMeasuresWithoutDrawing) {
  Canvas c(100, 40), blank(100, 40);
  RECT r{5, 7, 75, 0};
  const int32_t h = DrawTextOnPixels(c.view, TestFace(), {kRed, kWhite, true}, "aaa bbb ccc", r,
                                     DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(r.right, 75);
  EXPECT_EQ(r.bottom, 31);
  EXPECT_EQ(CountDifferences(c, blank), 0);
}

// The class library's default face name resolves to an installed sans font, drawn without
// anti-aliasing: every text pixel is exactly the text colour.
TEST(Fonts, MsSansSerifResolvesToAnInstalledSansFontDrawnInOneColour) {
  const auto face = FontFace::Resolve(Font("MS Sans Serif"));
  EXPECT_FALSE(face->FileName().empty());
  EXPECT_NE(face->FamilyName().find("Sans"), std::string::npos) << face->FamilyName();
  EXPECT_GE(face->CellHeight(), 12);
  EXPECT_LE(face->CellHeight(), 15);
  Canvas c(120, 20);
  RECT r{0, 0, 120, 20};
  DrawTextOnPixels(c.view, *face, {kRed, kWhite, false}, "Hello 42", r, DT_NOCLIP);
  int red = 0, other = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = c.At(x, y);
      red += p == 0x0000FF;
      other += p != 0x0000FF && p != 0xFFFFFF;
    }
  // Without a minimum of red pixels, a blank canvas would also pass the one-colour check.
  EXPECT_GT(red, 40);
  EXPECT_EQ(other, 0);
}

TEST(Fonts, HeightRulesAndStylesFollowTheLogicalFont) {
  const auto cell20 = FontFace::Resolve(Font("DejaVu Sans", 20));
  // One pixel of tolerance allows for rounding to whole-pixel metrics.
  EXPECT_NEAR(cell20->CellHeight(), 20, 1);
  const auto em20 = FontFace::Resolve(Font("DejaVu Sans", -20));
  EXPECT_GT(em20->CellHeight(), 20);
  const auto bold = FontFace::Resolve(Font("DejaVu Sans", -11, FW_BOLD));
  EXPECT_NE(bold->FileName().find("Bold"), std::string::npos) << bold->FileName();
  int32_t wNormal = 0, wBold = 0, h = 0;
  MeasureText(*FontFace::Resolve(Font("DejaVu Sans", -11)), "MMMM", &wNormal, &h);
  MeasureText(*bold, "MMMM", &wBold, &h);
  EXPECT_GT(wBold, wNormal);
}

TEST(Fonts, Utf8AndStrayBytesBothDraw) {
  // 0xE9 would open a three-byte UTF-8 sequence, but nothing follows it, so it must be taken as a
  // single Latin-1 byte. The calls advance p by two bytes, then one.
  const char* p = "\xC3\xA9\xE9";  // é in UTF-8, then a Latin-1 é byte
  const char* end = p + 3;
  EXPECT_EQ(NextCodePoint(p, end), U'\u00E9');
  EXPECT_EQ(NextCodePoint(p, end), U'\u00E9');
  EXPECT_EQ(p, end);
}

}  // namespace

namespace {

// The same layout through the GDI calls: a font handle selected into a memory DC that holds a
// DIB section, with the DC's colours and background mode.
TEST(DrawTextA, DrawsOnTheSelectedDibSectionWithTheDcsColoursAndFont) {
  using namespace win;
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 120;
  info.bmiHeader.biHeight = 30;  // bottom-up
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bmp);
  LOGFONTA lf;
  strncpy(lf.lfFaceName, kTestFixedFaceName, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 0, 0));
  SetBkColor(dc, RGB(0, 0, 255));
  SetBkMode(dc, OPAQUE);
  RECT r{0, 2, 100, INT_MAX};
  // The length of 2 keeps the \x01 byte out. "ab" is 20 wide and right-aligned to 100, so its
  // cells start at 80 and 90.
  EXPECT_EQ(DrawTextA(dc, "ab\x01", 2, &r, DT_NOCLIP | DT_WORDBREAK | DT_RIGHT), kTestFaceHeight);
  // "b" (0x62: columns 1, 5, 6) in the last cell, ending at the right edge.
  EXPECT_EQ(GetPixel(dc, 91, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 90, 4), RGB(0, 0, 255));  // the opaque cell
  EXPECT_EQ(GetPixel(dc, 100, 4), RGB(0, 0, 0));   // beyond the text
  EXPECT_EQ(GetPixel(dc, 79, 4), RGB(0, 0, 0));
  SIZE size;
  // A length of -1 measures up to the terminating null.
  EXPECT_TRUE(GetTextExtentPoint32A(dc, "abcd", -1, &size));
  EXPECT_EQ(size.cx, 4 * kTestFaceAdvance);
  EXPECT_EQ(size.cy, kTestFaceHeight);
  // The old objects go back first, because GDI objects must not be deleted while selected into a
  // DC.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  EXPECT_TRUE(DeleteObject(font));
  DeleteObject(bmp);
  DeleteDC(dc);
}

TEST(DrawTextA, FontHandleFollowsTheFontsChanges) {
  vcl::TFont font;
  font.SetName(kTestFixedFaceName);
  const HFONT first = font.Handle();
  EXPECT_EQ(FontFaceOf(first)->FamilyName(), kTestFixedFaceName);
  font.SetName("DejaVu Sans");
  const HFONT second = font.Handle();
  // This also needs the second handle to differ from the first, or the lookup would find the new
  // face.
  EXPECT_EQ(FontFaceOf(first), nullptr);  // the old handle is gone
  EXPECT_NE(FontFaceOf(second)->FamilyName().find("DejaVu"), std::string::npos);
}

}  // namespace
