// Text and shape drawn into the frames, read back from the sample's pixels: the text against
// the fixed-metric test face, the shapes against the same drawing calls made directly.
#include <climits>

#include "engine/text_overlay.h"
#include "frame_callback_fixture.h"
#include "platform/vcl/shape.h"
#include "platform/win/fonts.h"

namespace {

using namespace lumicor;
using enginetest::FrameCallbackTest;
using enginetest::PixelOf;
using enginetest::Sample;

// The text the test face drew in a row of cells starting at (x, y), in the given colour.
std::string ReadCells(win::HBITMAP b, int x, int y, int cells, uint32_t color) {
  std::string text;
  for (int c = 0; c < cells; ++c) {
    // Pixel row 4 of a cell holds the character code, with column 0 as the lowest bit. For 'a',
    // 0x61, columns 0, 5 and 6 carry the text colour. A cell without that colour gives the
    // character 0.
    int code = 0;
    for (int col = 0; col < 8; ++col)
      if (PixelOf(b, x + c * win::kTestFaceAdvance + col, y + 4) == color) code |= 1 << col;
    text += static_cast<char>(code);
  }
  return text;
}

class Overlay : public FrameCallbackTest {
 protected:
  // ReadCells can decode only this face, so the tests that read text back must set it first.
  // Colours come back as 0xBBGGRR, which makes clRed 0x0000FF in the checks.
  void UseTestFont(vcl::TColor color) {
    vcl::TFont font;
    font.SetName(win::kTestFixedFaceName);
    font.SetColor(color);
    component->SetTextOnFrameFont(font);
  }
};

TEST_F(Overlay, RightAlignedFrameTextEndsAtTheRightEdge) {
  UseTestFont(vcl::clRed);
  component->SetTextOnFrameString("Frame %frame_count%");
  component->SetTextOnFrame_Left(0);
  component->SetTextOnFrame_Top(10);
  component->SetTextOnFrame_Right(200);
  component->SetTextOnFrameAlign(tf_Right);
  component->SetTextOnFrameEnabled(true);
  Sample s(320, 240);
  for (uint32_t n = 1; n <= 7; ++n) Frame(s, n, 0);
  // "Frame 7" is seven cells of 10 pixels, so text ending at 200 starts at 200 - 70 = 130. The
  // next two checks read the cells just outside, at 120 and 200, and expect no ink there.
  EXPECT_EQ(ReadCells(s.bitmap, 130, 10, 7, 0x0000FF), "Frame 7");
  EXPECT_EQ(ReadCells(s.bitmap, 120, 10, 1, 0x0000FF), std::string(1, '\0'));
  EXPECT_EQ(ReadCells(s.bitmap, 200, 10, 1, 0x0000FF), std::string(1, '\0'));
}

TEST_F(Overlay, OpaqueTextFillsItsCellsWithTheBackgroundColour) {
  UseTestFont(vcl::clRed);
  component->SetTextOnFrameString("ab");
  component->SetTextOnFrame_Left(20);
  component->SetTextOnFrame_Top(30);
  component->SetTextOnFrameTransparent(false);
  component->SetTextOnFrameBkColor(vcl::clBlue);
  component->SetTextOnFrameEnabled(true);
  Sample s(160, 120);
  Frame(s, 1, 0);
  EXPECT_EQ(ReadCells(s.bitmap, 20, 30, 2, 0x0000FF), "ab");
  // ReadCells takes its bits from columns 0 to 7, so column 9 belongs to the gap before the next
  // cell. The two cells together cover x from 20 to 39, which makes 20 + 20 the first column past
  // them.
  EXPECT_EQ(PixelOf(s.bitmap, 20 + 9, 30), 0xFF0000u);       // the cell's gap: background
  EXPECT_EQ(PixelOf(s.bitmap, 20 + 19, 30 + 11), 0xFF0000u);
  EXPECT_NE(PixelOf(s.bitmap, 20 + 20, 30), 0xFF0000u);      // past the text
}

TEST_F(Overlay, TemplateNeverAssignedDrawsNothing) {
  UseTestFont(vcl::clRed);
  component->SetTextOnFrameEnabled(true);
  Sample s(160, 120), untouched(160, 120);
  // The reference gets the same picture number as the frame below, so the two bitmaps can differ
  // only by what the overlay draws.
  untouched.Draw(1);
  Frame(s, 1, 0);
  int differences = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) differences += PixelOf(s.bitmap, x, y) != PixelOf(untouched.bitmap, x, y);
  EXPECT_EQ(differences, 0);
}

// The fields from left to penWidth set up the shape control. Those from call to corner describe
// the direct drawing call expected to give the same pixels, with x2 and y2 as the right and bottom
// arguments of that call.
struct ShapeCase {
  const char* name;
  vcl::TShapeType shape;
  int left, top, width, height, penWidth;
  char call;  // R rectangle, O round rect, E ellipse, - nothing
  int x1, y1, x2, y2, corner;
};

class ShapeOnFrame : public Overlay, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeOnFrame, DrawsTheSameAsTheDirectCall) {
  const ShapeCase& c = GetParam();
  auto* shape = new vcl::TShape(Form());
  shape->SetBounds(c.left, c.top, c.width, c.height);
  shape->SetShape(c.shape);
  shape->Pen()->SetWidth(c.penWidth);
  shape->Pen()->SetColor(vcl::clRed);
  shape->Brush()->SetColor(vcl::clLime);
  component->SetShapeOnFrame(shape);
  component->SetShapeOnFrameEnabled(true);
  Sample s(160, 120), want(160, 120);
  Frame(s, 1, 0);
  want.Draw(1);
  win::HDC ref = win::CreateCompatibleDC(nullptr);
  win::HGDIOBJ oldBitmap = win::SelectObject(ref, want.bitmap);
  win::HPEN pen = win::CreatePen(win::PS_SOLID, c.penWidth, win::RGB(255, 0, 0));
  win::HBRUSH brush = win::CreateSolidBrush(win::RGB(0, 255, 0));
  // The previous objects are kept because a pen or brush must be out of the DC before it is
  // deleted.
  win::HGDIOBJ oldPen = win::SelectObject(ref, pen), oldBrush = win::SelectObject(ref, brush);
  win::SetBkMode(ref, win::TRANSPARENT);
  // For '-' none of the three calls runs, and the reference stays the plain picture.
  if (c.call == 'R') win::Rectangle(ref, c.x1, c.y1, c.x2, c.y2);
  if (c.call == 'O') win::RoundRect(ref, c.x1, c.y1, c.x2, c.y2, c.corner, c.corner);
  if (c.call == 'E') win::Ellipse(ref, c.x1, c.y1, c.x2, c.y2);
  win::SelectObject(ref, oldPen);
  win::SelectObject(ref, oldBrush);
  win::SelectObject(ref, oldBitmap);
  win::DeleteObject(pen);
  win::DeleteObject(brush);
  win::DeleteDC(ref);
  int differences = 0, inked = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      differences += PixelOf(s.bitmap, x, y) != PixelOf(want.bitmap, x, y);
      // Two pictures without any shape would also be equal, so the red pen pixels are counted to
      // show that something was drawn.
      inked += PixelOf(s.bitmap, x, y) == 0x0000FF;
    }
  EXPECT_EQ(differences, 0);
  if (c.call != '-') {
    EXPECT_GT(inked, 0);
  }
}

// Circle and square take the shorter side and are centred: 100 by 60 at (10, 20) gives side 60 and
// x from 10 + 20 = 30 to 90, while the tall circle moves down to y 35. The corner is a quarter of
// that side, 60 / 4 = 15. A pen of 3 pulls the right and bottom edges in by 2, and a pen of 0
// expects the same box as a pen of 1. In the last case left + width does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapeOnFrame,
    ::testing::Values(ShapeCase{"circle", vcl::stCircle, 10, 20, 100, 60, 1, 'E', 30, 20, 90, 80, 0},
                      ShapeCase{"rectangle", vcl::stRectangle, 10, 20, 100, 60, 1, 'R', 10, 20, 110, 80, 0},
                      ShapeCase{"square", vcl::stSquare, 10, 20, 100, 60, 1, 'R', 30, 20, 90, 80, 0},
                      ShapeCase{"round_rect", vcl::stRoundRect, 10, 20, 100, 60, 1, 'O', 10, 20, 110, 80, 15},
                      ShapeCase{"round_square", vcl::stRoundSquare, 10, 20, 100, 60, 1, 'O', 30, 20, 90, 80, 15},
                      ShapeCase{"ellipse", vcl::stEllipse, 10, 20, 100, 60, 1, 'E', 10, 20, 110, 80, 0},
                      ShapeCase{"pen_three", vcl::stRectangle, 10, 20, 100, 60, 3, 'R', 10, 20, 108, 78, 0},
                      ShapeCase{"pen_zero_takes_the_corrected_width", vcl::stEllipse, 10, 20, 100, 60, 0, 'E', 10, 20, 110, 80, 0},
                      ShapeCase{"tall_circle", vcl::stCircle, 5, 5, 40, 100, 1, 'E', 5, 35, 45, 75, 0},
                      ShapeCase{"far_outside", vcl::stEllipse, INT_MAX - 10, INT_MIN + 10, 50, 50, 1, '-', 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Overlay, ShapeChangesReachTheFramesAtTheNextPassAndAFreedShapeStops) {
  auto* shape = new vcl::TShape(Form());
  shape->SetBounds(10, 10, 30, 30);
  shape->Pen()->SetColor(vcl::clRed);
  component->SetShapeOnFrame(shape);
  component->SetShapeOnFrameEnabled(true);
  Sample s(80, 60);
  Frame(s, 1, 0);
  EXPECT_EQ(PixelOf(s.bitmap, 10, 10), 0x0000FFu);
  shape->Pen()->SetColor(vcl::clBlue);
  // The new pen colour is expected in frame 2 only after this pass, which runs between the change
  // and the frame.
  PollFrameProgress(lc());
  Frame(s, 2, 0);
  EXPECT_EQ(PixelOf(s.bitmap, 10, 10), 0xFF0000u);
  delete shape;
  // Deleting the shape must also clear the component's reference, so that frame 3 is left as the
  // plain picture although the shape overlay is still enabled.
  EXPECT_EQ(component->GetShapeOnFrame(), nullptr);
  Sample clean(80, 60);
  clean.Draw(3);
  Frame(s, 3, 0);
  EXPECT_EQ(PixelOf(s.bitmap, 10, 10), PixelOf(clean.bitmap, 10, 10));
}

}  // namespace
