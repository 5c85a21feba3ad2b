// Raster operations on DIB pixels: colour packing for 16, 24 and 32 bits, pixels, fills,
// nearest-neighbour blits and the filled-and-outlined shapes. Everything is clipped to
// the bitmap. Shape edges follow GDI: right and bottom exclusive, pens centred on the
// frame (inside it for PS_INSIDEFRAME), a null pen filling one pixel less.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/win/gdi_objects.h"

namespace win {
namespace gdi {
namespace {

// Turns drawing calls into packed pixel values written to the memory of the bitmap selected in a
// DC. Pixel, rectangle and shape calls hold a DcLock for the whole call, build a Format from the
// channel masks and clip before they touch memory. DrawShape describes an outline as an outer and
// an inner Box, asks RowSpan for the columns of each on every row, and hands the inside to
// BrushSpan and the rest to the pen. StretchBlt instead takes shared pointers to the bitmaps
// through BitmapOf and copies with no DC locked.
struct Channel {
  int shift = 0;
  int bits = 0;
};

struct Format {
  WORD bpp = 32;
  Channel ch[3];  // red, green, blue

  explicit Format(const PixelView& v) : bpp(v.bpp) {
    for (int i = 0; i < 3; ++i) {
      DWORD m = v.masks[i];
      // countr_zero returns 32 for a zero mask, which is not a valid shift for a 32-bit value, so
      // an absent channel gets shift 0 and Encode adds nothing for it.
      ch[i].shift = m ? std::countr_zero(m) : 0;
      // The bit count stands for the channel's width, so a mask must be one unbroken run. Mask
      // 0xF800 gives shift 11 and 5 bits.
      ch[i].bits = std::popcount(m);
    }
  }
  // Narrow channels lose their low bits: with 5 bits at shift 11, red 255 becomes 31 and is stored
  // as 0xF800. Bits that belong to no mask come out as zero.
  uint32_t Encode(COLORREF c) const {
    BYTE rgb[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
      int bits = ch[i].bits;
      uint32_t part = bits >= 8 ? static_cast<uint32_t>(rgb[i]) << (bits - 8) : rgb[i] >> (8 - bits);
      v |= part << ch[i].shift;
    }
    return v;
  }
  COLORREF Decode(uint32_t v) const {
    BYTE rgb[3];
    for (int i = 0; i < 3; ++i) {
      int bits = ch[i].bits;
      uint32_t part = (v >> ch[i].shift) & ((1u << bits) - 1);
      if (bits >= 8) {
        rgb[i] = static_cast<BYTE>(part >> (bits - 8));
      } else {
        // Repeat the high bits into the low ones, so full scale reads back as 255.
        uint32_t out = 0;
        for (int filled = 0; filled < 8; filled += bits) out = (out << bits) | part;
        // The loop overshoots 8 bits when the width does not divide 8, and this shift drops the
        // surplus. With 5 bits it runs twice and leaves 10 bits, so the shift is 2: 31 becomes
        // 1023, then 255, and 16 becomes 528, then 132.
        rgb[i] = static_cast<BYTE>(out >> (((8 + bits - 1) / bits) * bits - 8));
      }
    }
    return RGB(rgb[0], rgb[1], rgb[2]);
  }
};

// Stores the value low byte first, one byte at a time, so neither the alignment of p nor the byte
// order of the machine matters. Get reads in the same order.
inline void Put(BYTE* p, WORD bpp, uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  if (bpp >= 24) p[2] = static_cast<BYTE>(v >> 16);
  if (bpp == 32) p[3] = static_cast<BYTE>(v >> 24);
}

inline uint32_t Get(const BYTE* p, WORD bpp) {
  uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8);
  if (bpp >= 24) v |= static_cast<uint32_t>(p[2]) << 16;
  if (bpp == 32) v |= static_cast<uint32_t>(p[3]) << 24;
  return v;
}

// Writes pixels [x0, x1] of row y (clipped) with one packed value.
void FillSpan(const PixelView& v, int y, int x0, int x1, uint32_t value) {
  if (y < 0 || y >= v.height) return;
  x0 = std::max(x0, 0);
  // A span wholly outside the row ends up with x0 above x1 and is dropped before a pointer is
  // formed.
  x1 = std::min(x1, v.width - 1);
  if (x0 > x1) return;
  int bytes = v.bpp / 8;
  BYTE* p = v.Row(y) + static_cast<size_t>(x0) * bytes;
  for (int x = x0; x <= x1; ++x, p += bytes) Put(p, v.bpp, value);
}

bool HatchBit(int hatch, int x, int y, POINT origin) {
  // Masking with 7 gives 0 to 7 for negative differences too (-1 becomes 7), so the 8 by 8 pattern
  // continues unbroken left of and above the origin.
  int xx = (x - origin.x) & 7;
  int yy = (y - origin.y) & 7;
  bool h = yy == 0, vert = xx == 0, f = xx == yy, b = xx + yy == 7;
  switch (hatch) {
    case HS_HORIZONTAL: return h;
    case HS_VERTICAL: return vert;
    case HS_FDIAGONAL: return f;
    case HS_BDIAGONAL: return b;
    case HS_CROSS: return h || vert;
    case HS_DIAGCROSS: return f || b;
    default: return false;
  }
}

// Fills [x0, x1] of row y with the DC's brush.
void BrushSpan(const PixelView& v, const Format& f, const DcState& s, const Brush& brush, int y, int x0, int x1) {
  if (brush.style == BS_NULL) return;
  if (brush.style == BS_SOLID) return FillSpan(v, y, x0, x1, f.Encode(brush.color));
  if (y < 0 || y >= v.height) return;
  uint32_t fg = f.Encode(brush.color);
  uint32_t bg = f.Encode(s.bkColor);
  // Pixels between hatch lines take the background colour only in OPAQUE mode; otherwise they keep
  // what was there.
  bool opaque = s.bkMode == OPAQUE;
  int bytes = v.bpp / 8;
  for (int x = std::max(x0, 0); x <= std::min(x1, v.width - 1); ++x) {
    bool on = HatchBit(brush.hatch, x, y, s.brushOrigin);
    if (on || opaque) Put(v.Row(y) + static_cast<size_t>(x) * bytes, v.bpp, on ? fg : bg);
  }
}

// Dash patterns of cosmetic pens, in pixels on and off.
bool PenBit(int style, int index) {
  static constexpr int kDash[] = {18, 6};
  static constexpr int kDot[] = {3, 3};
  static constexpr int kDashDot[] = {9, 6, 3, 6};
  static constexpr int kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  const int* pattern;
  int n;
  switch (style) {
    case PS_DASH: pattern = kDash, n = 2; break;
    case PS_DOT: pattern = kDot, n = 2; break;
    case PS_DASHDOT: pattern = kDashDot, n = 4; break;
    case PS_DASHDOTDOT: pattern = kDashDotDot, n = 6; break;
    default: return true;
  }
  int period = 0;
  for (int i = 0; i < n; ++i) period += pattern[i];
  // The second modulo brings a negative index into range. For a dash pen the period is 24, so -1
  // becomes 23, which falls in the 6-pixel gap.
  int at = ((index % period) + period) % period;
  for (int i = 0; i < n; ++i) {
    if (at < pattern[i]) return i % 2 == 0;
    at -= pattern[i];
  }
  return true;
}

// Inclusive pixel bounds with corner radii (continuous units); 0 radii is a rectangle.
struct Box {
  int left, top, right, bottom;
  double ra = 0, rb = 0;
  bool Empty() const { return left > right || top > bottom; }
};

// A pixel belongs to the row when its centre lies inside the shape. For a 4 by 4 ellipse at 0, row
// 0 has its centre at 0.5, so dy is 0.75 and the inset about 0.68, which gives columns 1 to 2; row
// 1 gives 0 to 3. The outputs may be written even when the result is false.
bool RowSpan(const Box& b, int y, int* x0, int* x1) {
  if (b.Empty() || y < b.top || y > b.bottom) return false;
  double inset = 0;
  if (b.ra > 0 && b.rb > 0) {
    double py = y + 0.5;
    double upper = b.top + b.rb;
    double lower = b.bottom + 1 - b.rb;
    // Distance from the centre line of the corner ellipse as a fraction of its radius; it is 0 on
    // the straight rows between the corners.
    double dy = py < upper ? (upper - py) / b.rb : py > lower ? (py - lower) / b.rb : 0;
    if (dy > 1) return false;
    inset = b.ra * (1 - std::sqrt(1 - dy * dy));
  }
  *x0 = static_cast<int>(std::ceil(b.left + inset - 0.5));
  *x1 = static_cast<int>(std::floor(b.right + 1 - inset - 0.5));
  return *x0 <= *x1;
}

enum class Shape { kRect, kRound, kEllipse };

Box MakeBox(Shape shape, int l, int t, int r, int b, int ew, int eh) {
  Box box{l, t, r, b};
  double w = r - l + 1, h = b - t + 1;
  if (shape == Shape::kEllipse) {
    box.ra = w / 2, box.rb = h / 2;
  } else if (shape == Shape::kRound) {
    // Corner sizes are full widths, hence the halving. Capping them at the box keeps opposite
    // corners from overlapping, and a size as large as the box gives an ellipse.
    box.ra = std::min<double>(std::abs(ew), w) / 2;
    box.rb = std::min<double>(std::abs(eh), h) / 2;
  }
  return box;
}

BOOL DrawShape(HDC dc, Shape shape, int l, int t, int r, int b, int ew = 0, int eh = 0) {
  DcLock lock(dc);
  if (!lock.valid()) return FALSE;
  const DcState& s = lock.state();
  if (!s.bitmap || !s.bitmap->view.bits) return TRUE;
  const PixelView& v = s.bitmap->view;
  Format f(v);
  // Corners may come in any order; they are sorted first because the exclusive right and bottom
  // edges are worked out from them below.
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const Pen& pen = *s.pen;
  const Brush& brush = *s.brush;
  if (pen.style == PS_NULL) {
    // One pixel goes for the exclusive edge and one for the null pen: a rectangle from 0 to 10
    // fills columns 0 to 8.
    Box fill = MakeBox(shape, l, t, r - 2, b - 2, ew, eh);
    for (int y = std::max(fill.top, 0); y <= std::min(fill.bottom, v.height - 1); ++y) {
      int x0, x1;
      if (RowSpan(fill, y, &x0, &x1)) BrushSpan(v, f, s, brush, y, x0, x1);
    }
    return TRUE;
  }
  int pw = std::max(pen.width, 1);
  // With a width of 3 and edges 10 and 20, the outer box runs from 9 to 20, so the pen covers 9 to
  // 11 and 18 to 20, centred on 10 and 19. An even width puts its extra pixel to the left and
  // above.
  Box outer = pen.style == PS_INSIDEFRAME
                  ? MakeBox(shape, l, t, r - 1, b - 1, ew, eh)
                  : MakeBox(shape, l - pw / 2, t - pw / 2, r - 1 + (pw - 1) / 2, b - 1 + (pw - 1) / 2, ew + pw - 1,
                            eh + pw - 1);
  // A pen too wide for the shape makes this box empty, and every row is then all outline.
  Box inner = MakeBox(shape, outer.left + pw, outer.top + pw, outer.right - pw, outer.bottom - pw,
                      std::max(0, ew - pw - 1), std::max(0, eh - pw - 1));
  if (shape == Shape::kRect) inner.ra = inner.rb = 0;
  // Dashes apply to one-pixel pens only; wider ones are drawn solid.
  bool styled = pw == 1 && pen.style >= PS_DASH && pen.style <= PS_DASHDOTDOT;
  uint32_t ink = f.Encode(pen.color);
  uint32_t gap = f.Encode(s.bkColor);
  int bytes = v.bpp / 8;
  for (int y = std::max(outer.top, 0); y <= std::min(outer.bottom, v.height - 1); ++y) {
    int o0, o1;
    if (!RowSpan(outer, y, &o0, &o1)) continue;
    int i0 = 1, i1 = 0;
    bool hasInner = RowSpan(inner, y, &i0, &i1);
    // The brush stops where the rows above or below leave the outline, so a steep flat
    // curve stays closed.
    for (int dy : {-1, 1}) {
      int n0, n1;
      if (!hasInner) break;
      if (!RowSpan(outer, y + dy, &n0, &n1)) {
        hasInner = false;
        break;
      }
      // In an 8 by 8 ellipse with a one-pixel pen, row 0 is outlined from column 2 to 5, so the
      // brush on row 1 shrinks from 2-5 to 3-4. Rectangles need no such extra pixel.
      i0 = std::max(i0, n0 + (shape == Shape::kRect ? 0 : 1));
      i1 = std::min(i1, n1 - (shape == Shape::kRect ? 0 : 1));
      hasInner = i0 <= i1;
    }
    if (hasInner) BrushSpan(v, f, s, brush, y, i0, i1);
    auto stroke = [&](int x0, int x1) {
      if (!styled) return FillSpan(v, y, x0, x1, ink);
      for (int x = std::max(x0, 0); x <= std::min(x1, v.width - 1); ++x) {
        // Adding both offsets moves the pattern on by one per column and per row, so vertical
        // edges are dashed as well.
        bool on = PenBit(pen.style, (x - outer.left) + (y - outer.top));
        if (on || s.bkMode == OPAQUE) Put(v.Row(y) + static_cast<size_t>(x) * bytes, v.bpp, on ? ink : gap);
      }
    };
    if (!hasInner) {
      stroke(o0, o1);
    } else {
      stroke(o0, i0 - 1);
      stroke(i1 + 1, o1);
    }
  }
  return TRUE;
}

// The lock ends on return, while the shared pointer keeps the pixels alive. A blit within one DC
// therefore never locks the same mutex twice.
std::shared_ptr<Bitmap> BitmapOf(HDC dc) {
  DcLock lock(dc);
  return lock.valid() ? lock.state().bitmap : nullptr;
}

}  // namespace
}  // namespace gdi

using namespace gdi;

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  DcLock lock(dc);
  if (!lock.valid() || !lock.state().bitmap) return CLR_INVALID;
  const PixelView& v = lock.state().bitmap->view;
  if (!v.bits || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  Format f(v);
  Put(v.Row(y) + static_cast<size_t>(x) * (v.bpp / 8), v.bpp, f.Encode(color));
  // Returns the colour as stored, not as asked for: with 5 bits, red 100 is kept as 12 and reads
  // back as 99.
  return f.Decode(f.Encode(color));
}

COLORREF GetPixel(HDC dc, int x, int y) {
  DcLock lock(dc);
  if (!lock.valid() || !lock.state().bitmap) return CLR_INVALID;
  const PixelView& v = lock.state().bitmap->view;
  if (!v.bits || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  Format f(v);
  return f.Decode(Get(v.Row(y) + static_cast<size_t>(x) * (v.bpp / 8), v.bpp));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  auto b = LookupAs<Brush>(brush, Kind::Brush);
  DcLock lock(dc);
  if (!b || !lock.valid()) return 0;
  const DcState& s = lock.state();
  if (!s.bitmap || !s.bitmap->view.bits) return 1;
  const PixelView& v = s.bitmap->view;
  Format f(v);
  // An empty or reversed rectangle draws nothing and still counts as success.
  for (int y = std::max<int>(rect->top, 0); y < std::min<int>(rect->bottom, v.height); ++y)
    BrushSpan(v, f, s, *b, y, rect->left, rect->right - 1);
  return 1;
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  auto to = BitmapOf(dst);
  if (!to) return FALSE;
  const PixelView& d = to->view;
  // A negative size fails, while a zero size or a bitmap without pixels succeeds with nothing
  // drawn.
  if (!d.bits || w <= 0 || h <= 0) return w >= 0 && h >= 0 ? TRUE : FALSE;
  Format df(d);
  int dbytes = d.bpp / 8;
  // These two need no source, so they are handled before src is looked at.
  if (rop == BLACKNESS || rop == WHITENESS) {
    uint32_t value = df.Encode(rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
    for (int row = std::max(y, 0); row < std::min(y + h, d.height); ++row) FillSpan(d, row, x, x + w - 1, value);
    return TRUE;
  }
  if (rop != SRCCOPY) return FALSE;
  auto from = BitmapOf(src);
  if (!from || sw <= 0 || sh <= 0) return FALSE;
  const PixelView& s = from->view;
  if (!s.bits) return TRUE;
  Format sf(s);
  int sbytes = s.bpp / 8;
  // Equal layouts allow a raw copy, which also keeps bits outside the masks; the conversion below
  // writes those as zero.
  bool same = s.bpp == d.bpp && std::memcmp(s.masks, d.masks, sizeof s.masks) == 0;
  for (int row = std::max(y, 0); row < std::min(y + h, d.height); ++row) {
    // Measured from the unclipped y, so clipping does not shift the picture. Stretching 2 rows to
    // 4 reads 0, 0, 1, 1. The product is 64-bit to avoid overflow.
    int64_t srow = sy + static_cast<int64_t>(row - y) * sh / h;
    if (srow < 0 || srow >= s.height) continue;
    const BYTE* in = s.Row(static_cast<LONG>(srow));
    BYTE* out = d.Row(row);
    for (int col = std::max(x, 0); col < std::min(x + w, d.width); ++col) {
      int64_t scol = sx + static_cast<int64_t>(col - x) * sw / w;
      // Destination pixels whose source lies outside the bitmap are left as they were.
      if (scol < 0 || scol >= s.width) continue;
      const BYTE* p = in + scol * sbytes;
      BYTE* q = out + static_cast<size_t>(col) * dbytes;
      if (same)
        std::memcpy(q, p, static_cast<size_t>(dbytes));
      else
        Put(q, d.bpp, df.Encode(sf.Decode(Get(p, s.bpp))));
    }
  }
  return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return DrawShape(dc, Shape::kRect, left, top, right, bottom);
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  return DrawShape(dc, Shape::kRound, left, top, right, bottom, ellipseWidth, ellipseHeight);
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return DrawShape(dc, Shape::kEllipse, left, top, right, bottom);
}

}  // namespace win
