// The picture show's transitions and painting.
#include "platform/vcl/pic_show.h"

#include <algorithm>
#include <cmath>

#include "platform/vcl/pictures.h"
#include "platform/win/clock.h"
#include "platform/win/surface.h"
#include "platform/win/text_draw.h"
#include "platform/win/window.h"

namespace vcl {
namespace {

// The one style with its own branch in Revealed; any other value wipes from the left.
constexpr int kCircleOut = 52;

// Whether pixel (x, y) of a w x h picture shows the picture at `percent` of the transition.
bool Revealed(int style, int percent, int x, int y, int w, int h) {
  // Settles both ends before any arithmetic. A negative percent would otherwise square into a
  // positive radius and open the circle.
  if (percent >= 100) return true;
  if (percent <= 0) return false;
  if (style == kCircleOut) {
    // The radius is a share of the half diagonal, so the circle reaches the corners at 100. In a
    // 100 x 100 control at 50 percent it is about 35.4: pixel (50, 20) shows, (50, 10) does not
    // yet.
    double reach = std::hypot(w / 2.0, h / 2.0) * percent / 100.0;
    // The half pixel measures from pixel centres, which keeps the circle symmetric.
    double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
    return dx * dx + dy * dy <= reach * reach;
  }
  // Widened to 64 bits so the product cannot overflow, then rounded down: 250 wide at 30 percent
  // shows columns 0 to 74.
  return x < static_cast<int64_t>(w) * percent / 100;
}

}  // namespace

// Both bitmaps exist from the start, empty, so Compose can read their sizes without null checks.
TPicShow::TPicShow(TComponent* owner)
    : TWinControl(owner), picture_(std::make_unique<TBitmap>()), bgPicture_(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 100, 100);
}

// The BgMode names must stay in the order of TBgMode, since the stored number is cast straight to
// it.
void TPicShow::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TPicShow*>(o); };
  list.Add(EnumProp(
      "BgMode", {"bmNone", "bmTiled", "bmStretched", "bmCentered"}, [self](TPersistent* o) { return self(o)->BgMode(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBgMode(static_cast<TBgMode>(v)); }, bmNone));
  list.Add(IntegerProp(
      "Delay", [self](TPersistent* o) { return self(o)->Delay(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetDelay(static_cast<int>(v)); }, 40));
  list.Add(IntegerProp(
      "Step", [self](TPersistent* o) { return self(o)->Step(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetStep(static_cast<int>(v)); }, 4));
  list.Add(BoolProp(
      "Stretch", [self](TPersistent* o) { return self(o)->Stretch(); },
      [self](TPersistent* o, bool v) { self(o)->SetStretch(v); }, false));
  list.Add(BoolProp(
      "StretchFine", [self](TPersistent* o) { return self(o)->StretchFine(); },
      [self](TPersistent* o, bool v) { self(o)->SetStretchFine(v); }, false));
  list.Add(IntegerProp(
      "Style", [self](TPersistent* o) { return self(o)->Style(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetStyle(static_cast<int>(v)); }, 1));
  list.Add(BoolProp(
      "Threaded", [self](TPersistent* o) { return self(o)->Threaded(); },
      [self](TPersistent* o, bool v) { self(o)->SetThreaded(v); }, false));
}

// The clamp matters because a step of 0 would never reach 100 and the loop would not end. A step
// of 40 paints 40, 80 and 100; the default 4 paints 25 frames and sleeps at least a second in all.
void TPicShow::Execute() {
  frames_ = 0;
  int step = std::clamp(step_, 1, 100);
  for (int percent = step;; percent = std::min(100, percent + step)) {
    shown_ = percent;
    Compose(percent);
    ++frames_;
    // A negative delay would become a huge unsigned wait. The last frame is followed by the pause
    // too.
    win::Sleep(static_cast<win::DWORD>(std::max(delay_, 0)));
    if (percent >= 100) break;
  }
}

// Repeats the latest frame's percent, which is 100 before the first Execute and after each
// complete one.
void TPicShow::Paint() { Compose(shown_); }

// One frame: the background (centred) where the picture is not yet revealed.
void TPicShow::Compose(int percent) {
  // Without a window nothing is drawn, yet Execute still counts the frame and sleeps.
  if (!HandleAllocated()) return;
  auto surface = win::GetWindowSurface(Handle());
  if (!surface) return;
  {
    // px stays within this block, so it is gone before SurfacePresented runs; v points into its
    // pixels and must not outlive it.
    auto px = surface->Lock();
    win::PixelView v{px.Bits(), px.Width(), px.Height(), px.Stride(), 32, false};
    int w = v.width, h = v.height;
    win::FillRectClipped(v, 0, 0, w, h, ColorToRGB(Color()));
    int bw = bgPicture_->Width(), bh = bgPicture_->Height();
    // A background larger than the control gets a negative offset and loses both edges: 140 wide
    // in 100 gives -20, so column 0 shows background column 20.
    int bx = bgMode_ == bmCentered ? (w - bw) / 2 : 0, by = bgMode_ == bmCentered ? (h - bh) / 2 : 0;
    int pw = picture_->Width(), ph = picture_->Height();
    win::PixelView pic = ViewOf(*picture_), bg = ViewOf(*bgPicture_);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The reveal is measured over the control, not the picture. A revealed pixel beyond an
        // unstretched picture keeps the fill colour, as the background is tried only when this
        // test fails.
        if (pw > 0 && ph > 0 && Revealed(style_, percent, x, y, w, h)) {
          // Stretched to the control, nearest pixel.
          int sx = stretch_ ? static_cast<int>(static_cast<int64_t>(x) * pw / w) : x;
          // Stretching 50 rows over 100 maps y 99 to 49, so a scaled index stays inside the
          // picture; the check below limits the unscaled case.
          int sy = stretch_ ? static_cast<int>(static_cast<int64_t>(y) * ph / h) : y;
          if (sx < pw && sy < ph) win::PutPixel(v, x, y, ViewPixel(pic, sx, sy));
        } else if (bw > 0 && x - bx >= 0 && x - bx < bw && y - by >= 0 && y - by < bh) {
          win::PutPixel(v, x, y, ViewPixel(bg, x - bx, y - by));
        }
      }
    }
  }
  win::SurfacePresented(Handle());
}

namespace {
ClassRegistration<TPicShow> gPicShowClass("TPicShow");
}

}  // namespace vcl
