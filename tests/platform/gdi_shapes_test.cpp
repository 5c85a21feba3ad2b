// Rectangle, RoundRect and Ellipse pixel for pixel: outlines where GDI puts them (right
// and bottom exclusive, wide pens centred, inside-frame pens inside, a null pen filling
// one pixel less, width 0 drawing like 1), closed outlines, symmetric curves, hatches and
// dashes with the background mode, and shapes clipped to the bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/gdi.h"

namespace win {
namespace {

constexpr int kW = 120;
constexpr int kH = 100;
constexpr COLORREF kGround = RGB(0x20, 0x20, 0x20);
constexpr COLORREF kInk = RGB(255, 0, 0);
constexpr COLORREF kFill = RGB(0, 0, 255);
constexpr COLORREF kBk = RGB(0, 255, 0);

enum class Kind { kRect, kRound, kEllipse };

// A 32-bit bitmap in a DC, cleared to the ground colour, read back as one letter a pixel:
// P pen, B brush, K background colour, . ground, ? anything else.
class Canvas {
 public:
  explicit Canvas(bool topDown = false) {
    BITMAPINFO info;
    info.bmiHeader.biWidth = kW;
    info.bmiHeader.biHeight = topDown ? -kH : kH;
    info.bmiHeader.biBitCount = 24;
    bmp_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, bmp_);
    HBRUSH ground = CreateSolidBrush(kGround);
    RECT all{0, 0, kW, kH};
    FillRect(dc_, &all, ground);
    DeleteObject(ground);
    SetBkColor(dc_, kBk);
  }
  ~Canvas() {
    SelectObject(dc_, GetStockObject(BLACK_PEN));
    SelectObject(dc_, GetStockObject(WHITE_BRUSH));
    DeleteDC(dc_);
    DeleteObject(bmp_);
    if (pen_) DeleteObject(pen_);
    if (brush_) DeleteObject(brush_);
  }
  void Use(int penStyle, int penWidth, HBRUSH brush) {
    pen_ = CreatePen(penStyle, penWidth, kInk);
    brush_ = brush;
    SelectObject(dc_, pen_);
    SelectObject(dc_, brush_);
  }
  char At(int x, int y) const {
    COLORREF c = GetPixel(dc_, x, y);
    return c == kInk ? 'P' : c == kFill ? 'B' : c == kBk ? 'K' : c == kGround ? '.' : '?';
  }
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows(kH, std::string(kW, ' '));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) rows[y][x] = At(x, y);
    return rows;
  }
  HDC dc() const { return dc_; }

 private:
  HBITMAP bmp_ = nullptr;
  HDC dc_ = nullptr;
  HPEN pen_ = nullptr;
  HBRUSH brush_ = nullptr;
};

void Draw(HDC dc, Kind kind, const RECT& r, int corner) {
  if (kind == Kind::kRect) Rectangle(dc, r.left, r.top, r.right, r.bottom);
  if (kind == Kind::kRound) RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
  if (kind == Kind::kEllipse) Ellipse(dc, r.left, r.top, r.right, r.bottom);
}

// A rectangle's expected picture: pen on [outer] minus [inner], brush on [inner] (inclusive).
std::vector<std::string> RectPicture(RECT outer, RECT inner) {
  std::vector<std::string> rows(kH, std::string(kW, '.'));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      auto in = [&](const RECT& r) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; };
      if (in(inner))
        rows[y][x] = 'B';
      else if (in(outer))
        rows[y][x] = 'P';
    }
  return rows;
}

struct RectCase {
  const char* name;
  int penStyle;
  int penWidth;
  RECT drawn;
  RECT outer;  // inclusive, pen pixels
  RECT inner;  // inclusive, brush pixels
};

class RectangleEdges : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectangleEdges, MatchPixelForPixel) {
  const RectCase& c = GetParam();
  for (bool topDown : {false, true}) {
    Canvas canvas(topDown);
    canvas.Use(c.penStyle, c.penWidth, CreateSolidBrush(kFill));
    Draw(canvas.dc(), Kind::kRect, c.drawn, 0);
    EXPECT_EQ(canvas.Picture(), RectPicture(c.outer, c.inner)) << (topDown ? "top-down" : "bottom-up");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pens, RectangleEdges,
    ::testing::Values(RectCase{"Width1", PS_SOLID, 1, {10, 20, 30, 40}, {10, 20, 29, 39}, {11, 21, 28, 38}},
                      RectCase{"Width0DrawsLikeWidth1", PS_SOLID, 0, {10, 20, 30, 40}, {10, 20, 29, 39}, {11, 21, 28, 38}},
                      RectCase{"Width3Centred", PS_SOLID, 3, {10, 20, 30, 40}, {9, 19, 30, 40}, {12, 22, 27, 37}},
                      RectCase{"Width2Centred", PS_SOLID, 2, {10, 20, 30, 40}, {9, 19, 29, 39}, {11, 21, 27, 37}},
                      RectCase{"InsideFrame3", PS_INSIDEFRAME, 3, {10, 20, 30, 40}, {10, 20, 29, 39}, {13, 23, 26, 36}},
                      RectCase{"NullPenFillsOneLess", PS_NULL, 1, {10, 20, 30, 40}, {10, 20, 28, 38}, {10, 20, 28, 38}},
                      RectCase{"SwappedCorners", PS_SOLID, 1, {30, 40, 10, 20}, {10, 20, 29, 39}, {11, 21, 28, 38}},
                      RectCase{"ClippedAtTheEdges", PS_SOLID, 1, {-5, -5, 125, 105}, {-5, -5, 124, 104}, {-4, -4, 123, 103}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CurveCase {
  const char* name;
  Kind kind;
  RECT drawn;
  int corner;
};

class CurvedShape : public ::testing::TestWithParam<CurveCase> {};

// Fills the ground reachable from (0, 0) without crossing the pen.
int FloodOutside(std::vector<std::string>& pic) {
  std::vector<std::pair<int, int>> todo{{0, 0}};
  int reachedBrush = 0;
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
    char& c = pic[y][x];
    if (c == 'B') ++reachedBrush;
    if (c != '.' && c != 'B') continue;
    c = 'o';
    todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }
  return reachedBrush;
}

TEST_P(CurvedShape, FitsItsBoxIsSymmetricAndClosed) {
  const CurveCase& c = GetParam();
  Canvas canvas;
  canvas.Use(PS_SOLID, 1, CreateSolidBrush(kFill));
  Draw(canvas.dc(), c.kind, c.drawn, c.corner);
  auto pic = canvas.Picture();
  const RECT& r = c.drawn;
  int minX = kW, maxX = -1, minY = kH, maxY = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      char ch = pic[y][x];
      ASSERT_TRUE(ch == '.' || ch == 'P' || ch == 'B') << x << "," << y;
      if (ch == '.') continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      // Mirror images across both axes of the box are drawn the same.
      EXPECT_EQ(pic[y][r.left + r.right - 1 - x], ch) << x << "," << y;
      EXPECT_EQ(pic[r.top + r.bottom - 1 - y][x], ch) << x << "," << y;
    }
  EXPECT_EQ(minX, r.left);
  EXPECT_EQ(maxX, r.right - 1);
  EXPECT_EQ(minY, r.top);
  EXPECT_EQ(maxY, r.bottom - 1);
  EXPECT_EQ(pic[(r.top + r.bottom) / 2][(r.left + r.right) / 2], 'B');
  EXPECT_EQ(pic[r.top][r.left], '.') << "the corner lies outside the curve";
  EXPECT_EQ(pic[r.top][(r.left + r.right) / 2], 'P');
  EXPECT_EQ(pic[(r.top + r.bottom) / 2][r.left], 'P');
  EXPECT_EQ(FloodOutside(pic), 0) << "the outline has a gap";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CurvedShape,
                         // The circle of a 100x60 shape at (10, 20) with pen width 1.
                         ::testing::Values(CurveCase{"ShapeCircle", Kind::kEllipse, {30, 20, 90, 80}, 0},
                                           CurveCase{"FlatEllipse", Kind::kEllipse, {5, 40, 115, 55}, 0},
                                           CurveCase{"OddEllipse", Kind::kEllipse, {7, 9, 40, 30}, 0},
                                           CurveCase{"RoundRect", Kind::kRound, {10, 10, 70, 50}, 15},
                                           CurveCase{"RoundSquare", Kind::kRound, {20, 20, 80, 80}, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShapeFill, HatchAndDashGapsTakeTheBackgroundOnlyWhenOpaque) {
  for (int mode : {OPAQUE, TRANSPARENT}) {
    Canvas canvas;
    canvas.Use(PS_DASH, 1, CreateHatchBrush(HS_CROSS, kFill));
    SetBkMode(canvas.dc(), mode);
    Rectangle(canvas.dc(), 0, 0, 100, 60);
    char gap = mode == OPAQUE ? 'K' : '.';
    // Hatch lines every 8 pixels from the DC origin; between them the gap colour.
    EXPECT_EQ(canvas.At(8, 20), 'B');
    EXPECT_EQ(canvas.At(20, 16), 'B');
    EXPECT_EQ(canvas.At(20, 20), gap);
    EXPECT_EQ(canvas.At(13, 13), gap);
    // A dash of 18 pixels, then a gap of 6 along the top edge.
    std::string top;
    for (int x = 0; x < 30; ++x) top += canvas.At(x, 0);
    EXPECT_EQ(top, std::string(18, 'P') + std::string(6, gap) + std::string(6, 'P')) << mode;
  }
}

TEST(ShapeFill, EllipseMostlyOutsideTheBitmapDrawsWhatIsInside) {
  Canvas canvas;
  canvas.Use(PS_SOLID, 2, CreateSolidBrush(kFill));
  Ellipse(canvas.dc(), -200, -150, 201, 151);
  EXPECT_EQ(canvas.At(0, 0), 'B');
  EXPECT_EQ(canvas.At(kW - 1, kH - 1), 'B');
  Ellipse(canvas.dc(), 1000, 1000, 1100, 1100);  // nowhere on the bitmap: nothing, no fault
  Ellipse(canvas.dc(), -1100, -1100, -1000, -1000);
  EXPECT_EQ(canvas.At(60, 50), 'B');
}

}  // namespace
}  // namespace win
