// Default painting of controls and panels into window surfaces.
#include "platform/vcl/control_paint.h"

#include <algorithm>
#include <cstring>

#include "platform/win/surface.h"

namespace vcl {
namespace {

// Paints a control's background and bevels straight into its window surface, then reports the
// surface as presented. PaintControl fills everything with one colour and draws frames from the
// outside in; a shared inset records how far the border has grown. Pixels are 0xRRGGBB.
constexpr uint32_t kHighlight = 0xFFFFFF;
constexpr uint32_t kShadow = 0xA0A0A0;
constexpr uint32_t kFrame = 0x000000;

uint32_t SystemColor(int index) {
  switch (index) {
    case 5: return 0xFFFFFF;   // window
    case 8: return 0x000000;   // window text
    case 15: return 0xF0F0F0;  // button face
    case 16: return kShadow;
    case 20: return kHighlight;
    default: return 0xF0F0F0;
  }
}

// A frame `width` pixels wide just inside `*inset`, top and left in `topLeft`.
void Frame(win::Surface::Pixels& px, int* inset, int width, uint32_t topLeft, uint32_t bottomRight) {
  int w = px.Width(), h = px.Height();
  for (int i = 0; i < width; ++i, ++*inset) {
    int l = *inset, t = *inset, r = w - 1 - *inset, b = h - 1 - *inset;
    // Stops once the surface is too small: at width 3, insets 0 and 1 draw and inset 2 does not.
    if (r < l || b < t) return;
    auto put = [&](int x, int y, uint32_t c) { std::memcpy(px.Row(y) + x * 4, &c, 4); };
    for (int x = l; x <= r; ++x) {
      put(x, t, topLeft);
      put(x, b, bottomRight);
    }
    for (int y = t; y <= b; ++y) {
      put(l, y, topLeft);
      put(r, y, bottomRight);
    }
    put(r, t, bottomRight);  // the top-right corner belongs to the lit edge's shadow
    // The column loop has just painted this corner in topLeft.
    put(l, b, bottomRight);
  }
}

void Bevel(win::Surface::Pixels& px, int* inset, int cut, int width) {
  if (cut == 1) Frame(px, inset, width, kShadow, kHighlight);
  if (cut == 2) Frame(px, inset, width, kHighlight, kShadow);
  if (cut == 3) *inset += width;  // bvSpace
}

}  // namespace

uint32_t ColorToRgb(TColor color) {
  // A negative colour is a system colour with its index in the low byte.
  if (color < 0) return SystemColor(color & 0xFF);
  uint32_t c = static_cast<uint32_t>(color);
  // Swaps red and blue: 0x112233 becomes 0x332211.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void PaintControl(win::HWND hwnd, TColor color, const BevelSpec* bevels) {
  auto surface = win::GetWindowSurface(hwnd);
  if (!surface) return;
  {
    auto px = surface->Lock();
    uint32_t fill = ColorToRgb(color);
    for (int y = 0; y < px.Height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(px.Row(y));
      std::fill(row, row + px.Width(), fill);
    }
    if (bevels) {
      // With a single border, bevelWidth 1 and borderWidth 3, the border is drawn at inset 0, the
      // outer bevel at 1 and the inner at 5.
      int inset = 0;
      if (bevels->singleBorder) Frame(px, &inset, 1, kFrame, kFrame);
      Bevel(px, &inset, bevels->outer, bevels->bevelWidth);
      inset += bevels->borderWidth;
      Bevel(px, &inset, bevels->inner, bevels->bevelWidth);
    }
  }
  win::SurfacePresented(hwnd);
}

}  // namespace vcl
