// What a control paints by default into its window's surface: its background in its Color,
// and a panel's bevels and border. The new pixels are then handed to the display.
#pragma once
#include <cstdint>

#include "platform/vcl/graphics.h"
#include "platform/win/types.h"

namespace vcl {

// 0x00RRGGBB of a colour, system colours resolved to the classic scheme.
uint32_t ColorToRgb(TColor color);

struct BevelSpec {
  int outer = 0;  // 0 none, 1 lowered, 2 raised (as TBevelCut)
  int inner = 0;
  int bevelWidth = 1;
  int borderWidth = 0;
  bool singleBorder = false;
};

// Fills the window's surface with `color`, draws the bevels over it and presents it.
void PaintControl(win::HWND hwnd, TColor color, const BevelSpec* bevels);

}  // namespace vcl
