// A control aligned to fill a panel keeps clear of the panel's border and bevels, whenever the
// panel is laid out again, so the panel's colour shows around it.
#include <gtest/gtest.h>

#include "platform/display/composite.h"
#include "platform/vcl/forms.h"

namespace {

// Lays out one panel inside another and checks that the inner one is inset on all sides by the
// outer one's frame, bevels and border. Each case gives the edge settings and the inset they must
// add up to. The test first compares bounds at two form widths, then shows the form and samples
// the composited picture, so both layout and painting must agree.
struct Case {
  const char* name;
  int borderWidth;
  vcl::TBevelCut outer, inner;
  int bevelWidth;
  vcl::TBorderStyle style;
  int inset;
};

class PanelAlign : public ::testing::TestWithParam<Case> {
 protected:
  vcl::TApplication app;
};

TEST_P(PanelAlign, AClientChildIsInsetByWhatThePanelDrawsAtItsEdges) {
  const Case& c = GetParam();
  auto* form = new vcl::TForm(&app);
  auto* outer = new vcl::TPanel(form);
  outer->SetParent(form);
  outer->SetBorderWidth(c.borderWidth);
  outer->SetBevelOuter(c.outer);
  outer->SetBevelInner(c.inner);
  outer->SetBevelWidth(c.bevelWidth);
  outer->SetBorderStyle(c.style);
  outer->SetColor(vcl::clRed);
  outer->SetAlign(vcl::alClient);
  auto* inner = new vcl::TPanel(form);
  inner->SetParent(outer);
  inner->SetBevelOuter(vcl::bvNone);
  inner->SetColor(vcl::clBlue);
  inner->SetAlign(vcl::alClient);
  // The second width forces a new layout of panels already aligned, so an inset applied only once,
  // or added again, would show.
  for (int width : {200, 320}) {
    SCOPED_TRACE(width);
    form->SetBounds(0, 0, width, 150);
    EXPECT_EQ(inner->Left(), c.inset);
    EXPECT_EQ(inner->Top(), c.inset);
    EXPECT_EQ(inner->Width(), outer->Width() - 2 * c.inset);
    EXPECT_EQ(inner->Height(), outer->Height() - 2 * c.inset);
  }
  form->Show();
  app.ProcessMessages();
  display::Image shown = display::Composite(form->Handle());
  ASSERT_GT(shown.width, 2 * c.inset + 2);
  const int y = shown.height / 2;
  if (c.borderWidth > 0) {
    // The border between the bevels shows the panel's colour.
    const int border = (c.style == vcl::bsSingle ? 1 : 0) + (c.outer != vcl::bvNone ? c.bevelWidth : 0);
    // Composited pixels are 0xRRGGBB, so red is 0xFF0000 here. With both bevels 3 wide and a
    // border of 2, column 3 is the first border column and the child starts at 8.
    EXPECT_EQ(shown.At(border, y), 0xFF0000u);
  }
  EXPECT_EQ(shown.At(c.inset, y), 0x0000FFu);
  EXPECT_EQ(shown.At(shown.width / 2, y), 0x0000FFu);
  delete form;
}

// Bevel width counts once for each bevel present: 3 + 2 + 3 = 8 for both, but nothing in
// single_frame, where 1 + 4 = 5.
INSTANTIATE_TEST_SUITE_P(
    Edges, PanelAlign,
    ::testing::Values(Case{"plain", 0, vcl::bvNone, vcl::bvNone, 1, vcl::bsNone, 0},
                      Case{"raised_bevel", 0, vcl::bvRaised, vcl::bvNone, 1, vcl::bsNone, 1},
                      Case{"border_and_bevel", 5, vcl::bvRaised, vcl::bvNone, 1, vcl::bsNone, 6},
                      Case{"both_bevels_wide", 2, vcl::bvLowered, vcl::bvRaised, 3, vcl::bsNone, 8},
                      Case{"single_frame", 4, vcl::bvNone, vcl::bvNone, 1, vcl::bsSingle, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
