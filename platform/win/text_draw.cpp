// DrawText layout and glyph drawing. The layout works in scratch buffers that belong to the
// calling thread and keep their capacity, so drawing a frame's text allocates nothing.
#include "platform/win/text_draw.h"

#include "platform/win/gdi_objects.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace win {
namespace {

// Turns UTF-8 text into coloured pixels in three passes over per-thread scratch buffers. Decode
// makes one Item per character or line break, Layout splits the items into Line ranges with their
// widths, and DrawTextOnPixels places each line and writes its background, glyphs and rules
// through Fill and DrawGlyph. Those two trust the clip they get to lie inside the bitmap, so
// callers build it from the picture's size first. The GDI calls at the end take font, colours and
// bitmap from a device context and feed the same drawing and measuring code.
struct Item {
  char32_t code;
  bool underline;
  bool lineBreak;
};

// A half-open range [begin, end) of Scratch::items and its width in pixels; it is meaningful only
// until the next Decode on the same thread.
struct Line {
  size_t begin, end;
  int64_t width;
};

struct Scratch {
  std::vector<Item> items;
  std::vector<Line> lines;
};

// One buffer set per thread, so threads can draw at once without a lock. A second layout on the
// same thread overwrites the first, so nothing may keep references into it across calls.
Scratch& ThreadScratch() {
  thread_local Scratch s;
  return s;
}

// A colour already converted to the view's byte order, so that the pixel loops only store bytes;
// 16-bit formats leave b2 unused.
struct Packed {
  uint8_t b0, b1, b2;
};

// Colours arrive as 0x00BBGGRR, red in the low byte. Pure red 0x0000FF becomes 31 << 11 = 0xF800
// with a six-bit green mask, stored as bytes 00 F8, and 31 << 10 = 0x7C00 with five-bit green. The
// 24 and 32-bit formats store blue, green, red.
Packed Pack(const PixelView& v, uint32_t color) {
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  if (v.bpp == 16) {
    const uint32_t w = v.greenMask == 0x07E0 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                             : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8), 0};
  }
  return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

inline void Store(uint8_t* p, int bpp, Packed c) {
  p[0] = c.b0;
  p[1] = c.b1;
  if (bpp >= 24) p[2] = c.b2;
  if (bpp == 32) p[3] = 0;
}

struct Clip {
  int64_t left, top, right, bottom;
  bool Empty() const { return left >= right || top >= bottom; }
};

// Intersects the rectangle with clip while still in 64 bits; only then is y narrowed for Row(),
// which is why clip has to lie inside the picture. An empty or inverted rectangle draws nothing.
void Fill(const PixelView& v, const Clip& clip, int64_t l, int64_t t, int64_t r, int64_t b, Packed c) {
  l = std::max(l, clip.left);
  t = std::max(t, clip.top);
  r = std::min(r, clip.right);
  b = std::min(b, clip.bottom);
  if (l >= r || t >= b) return;
  const int bytes = v.bpp / 8;
  for (int64_t y = t; y < b; ++y) {
    uint8_t* p = v.Row(static_cast<int32_t>(y)) + l * bytes;
    for (int64_t x = l; x < r; ++x, p += bytes) Store(p, v.bpp, c);
  }
}

// Clips in the glyph's own coordinates: a glyph 8 wide at x0 = -3 with clip.left 0 draws columns 3
// to 7. Mask bytes are on or off, with no blending, and uncovered pixels keep what was there.
void DrawGlyph(const PixelView& v, const Clip& clip, const Glyph& g, int64_t x0, int64_t y0, Packed c) {
  const int64_t cl = std::max<int64_t>(0, clip.left - x0), cr = std::min<int64_t>(g.width, clip.right - x0);
  const int64_t rt = std::max<int64_t>(0, clip.top - y0), rb = std::min<int64_t>(g.height, clip.bottom - y0);
  const int bytes = v.bpp / 8;
  for (int64_t r = rt; r < rb; ++r) {
    const uint8_t* m = g.mask.data() + r * g.width;
    uint8_t* row = v.Row(static_cast<int32_t>(y0 + r)) + x0 * bytes;
    for (int64_t col = cl; col < cr; ++col)
      if (m[col]) Store(row + col * bytes, v.bpp, c);
  }
}

// Code points with the "&" rule applied and line breaks marked.
void Decode(std::string_view text, UINT format, std::vector<Item>& items) {
  items.clear();
  const bool prefix = !(format & DT_NOPREFIX);
  const bool single = format & DT_SINGLELINE;
  const char* p = text.data();
  const char* end = p + text.size();
  bool underlineNext = false;
  while (p < end) {
    char32_t cp = NextCodePoint(p, end);
    if (!single && (cp == '\r' || cp == '\n')) {
      // "\r\n" counts as one break, while a lone '\r' or '\n' is a break of its own.
      if (cp == '\r' && p < end && *p == '\n') ++p;
      items.push_back({cp, false, true});
      // An "&" just before a line break must not underline the first character of the next line.
      underlineNext = false;
      continue;
    }
    if (prefix && cp == '&') {
      if (p == end) break;  // a lone "&" at the end is dropped
      // "&&" yields one plain "&", so "A&&B" shows A&B; in "&File" the "&" vanishes and the F is
      // underlined.
      if (*p == '&') {
        ++p;
      } else {
        underlineNext = true;
        continue;
      }
    }
    items.push_back({cp, underlineNext, false});
    underlineNext = false;
  }
}

bool IsSpace(const Item& i) { return i.code == ' '; }

// Greedy word wrap of one paragraph; an over-wide word stays whole on its own line, and the
// blanks where a line breaks are not drawn.
void WrapParagraph(const FontFace& face, const std::vector<Item>& items, size_t b, size_t e, int64_t width,
                   bool wrap, std::vector<Line>& lines) {
  // The item's advance is widened to 64 bits, so the sum over a long text does not overflow.
  auto adv = [&](size_t k) { return static_cast<int64_t>(face.Advance(items[k].code)); };
  // An empty paragraph still pushes a line of width 0, which is what gives a blank line its
  // height.
  if (!wrap || b == e) {
    int64_t w = 0;
    for (size_t k = b; k < e; ++k) w += adv(k);
    lines.push_back({b, e, w});
    return;
  }
  size_t pos = b;
  // Each round builds one line. With 10-pixel characters and width 50, "aaa bb cc" starts with aaa
  // (30); adding " bb" would make 60, so the line ends there and the next begins at bb. "bb cc" is
  // exactly 50 and stays together.
  while (pos < e) {
    const size_t start = pos;
    size_t i = pos;
    int64_t w = 0;
    while (i < e && IsSpace(items[i])) w += adv(i++);
    while (i < e && !IsSpace(items[i])) w += adv(i++);
    // Leading blanks and the first word are taken without a width test, so pos moves on in each
    // round even when the word is wider than the line.
    size_t lineEnd = i;
    size_t next = e;
    while (true) {
      size_t j = i;
      int64_t ws = 0;
      while (j < e && IsSpace(items[j])) ws += adv(j++);
      // Only blanks are left: they stay on the last line and count in its width, unlike the blanks
      // at a wrap.
      if (j == e) {
        lineEnd = e;
        w += ws;
        next = e;
        break;
      }
      size_t k = j;
      int64_t ww = 0;
      while (k < e && !IsSpace(items[k])) ww += adv(k++);
      if (w + ws + ww > width) {
        // The next line starts at the word itself, past the blanks, and this line keeps the width
        // it had before them.
        next = j;
        break;
      }
      w += ws + ww;
      i = k;
      lineEnd = k;
    }
    lines.push_back({start, lineEnd, w});
    pos = next;
  }
}

void Layout(const FontFace& face, std::string_view text, const RECT& rect, UINT format, Scratch& s) {
  Decode(text, format, s.items);
  s.lines.clear();
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
  size_t b = 0;
  // Runs one step past the last item so that the final paragraph is flushed too. Empty text
  // therefore gives one empty line, and "a\n" gives two lines.
  for (size_t k = 0; k <= s.items.size(); ++k) {
    if (k < s.items.size() && !s.items[k].lineBreak) continue;
    WrapParagraph(face, s.items, b, k, width, wrap, s.lines);
    b = k + 1;
  }
}

}  // namespace

void PutPixel(const PixelView& picture, int32_t x, int32_t y, uint32_t color) {
  if (!picture.Valid() || x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
  Store(picture.Row(y) + static_cast<int64_t>(x) * (picture.bpp / 8), picture.bpp, Pack(picture, color));
}

void FillRectClipped(const PixelView& picture, int64_t left, int64_t top, int64_t right, int64_t bottom,
                     uint32_t color) {
  if (!picture.Valid()) return;
  Fill(picture, {0, 0, picture.width, picture.height}, left, top, right, bottom, Pack(picture, color));
}

void MeasureText(const FontFace& face, std::string_view text, int32_t* width, int32_t* height) {
  int64_t w = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) w += face.Advance(NextCodePoint(p, end));
  *width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  *height = face.CellHeight();
}

// Lays out first and draws second, so the returned height is the same whether or not anything is
// visible. The height covers all lines and does not depend on the clip.
int32_t DrawTextOnPixels(const PixelView& picture, const FontFace& face, const TextPaint& paint,
                         std::string_view text, RECT& rect, UINT format) {
  Scratch& s = ThreadScratch();
  Layout(face, text, rect, format, s);
  const int64_t lineH = face.CellHeight();
  const int64_t total = lineH * static_cast<int64_t>(s.lines.size());
  // Measuring comes before the picture is checked, so it works without a bitmap. Left and top
  // stay, and the new edges are clamped to the range of LONG.
  if (format & DT_CALCRECT) {
    int64_t widest = 0;
    for (const Line& l : s.lines) widest = std::max(widest, l.width);
    rect.right = static_cast<LONG>(std::clamp<int64_t>(rect.left + widest, INT32_MIN, INT32_MAX));
    rect.bottom = static_cast<LONG>(std::clamp<int64_t>(rect.top + total, INT32_MIN, INT32_MAX));
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  const int32_t result = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  if (!picture.Valid()) return result;
  // The picture's bounds are the starting clip even with DT_NOCLIP, which only lifts the limit to
  // rect; this keeps every write inside the bitmap.
  Clip clip{0, 0, picture.width, picture.height};
  if (!(format & DT_NOCLIP)) {
    clip.left = std::max<int64_t>(clip.left, rect.left);
    clip.top = std::max<int64_t>(clip.top, rect.top);
    clip.right = std::min<int64_t>(clip.right, rect.right);
    clip.bottom = std::min<int64_t>(clip.bottom, rect.bottom);
  }
  if (clip.Empty()) return result;
  int64_t y0 = rect.top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single-line text only: a 12-pixel line in a rectangle from 0
    // to 40 starts at 14 when centred and at 28 at the bottom.
    if (format & DT_VCENTER) y0 = (static_cast<int64_t>(rect.top) + rect.bottom - lineH) / 2;
    else if (format & DT_BOTTOM) y0 = static_cast<int64_t>(rect.bottom) - lineH;
  }
  const Packed ink = Pack(picture, paint.textColor);
  const Packed bk = Pack(picture, paint.bkColor);
  // Lines wholly above the bitmap are skipped without a walk over them.
  size_t first = 0;
  if (y0 + lineH <= clip.top) first = static_cast<size_t>((clip.top - y0) / lineH);
  for (size_t n = first; n < s.lines.size(); ++n) {
    const Line& line = s.lines[n];
    const int64_t y = y0 + static_cast<int64_t>(n) * lineH;
    if (y >= clip.bottom) break;
    if (y + lineH <= clip.top) continue;
    int64_t x = rect.left;
    // In a rectangle 100 wide, a line of 30 starts at 70 when right-aligned and at 35 when
    // centred. A line wider than the rectangle gets a start left of it and is cut by the clip.
    if (format & DT_RIGHT) x = static_cast<int64_t>(rect.right) - line.width;
    else if (format & DT_CENTER) x = rect.left + (static_cast<int64_t>(rect.right) - rect.left - line.width) / 2;
    if (paint.opaque) Fill(picture, clip, x, y, x + line.width, y + lineH, bk);
    const int64_t baseline = y + face.Ascent();
    int64_t pen = x;
    for (size_t k = line.begin; k < line.end && pen < clip.right; ++k) {
      const Item& it = s.items[k];
      const Glyph& g = face.GlyphFor(it.code);
      // Either the cell or the ink may reach into the clip, since a glyph's ink can extend past
      // its advance; glyphs wholly to the left are only stepped over.
      if (pen + g.advance > clip.left || pen + g.left + g.width > clip.left)
        DrawGlyph(picture, clip, g, pen + g.left, baseline - g.top, ink);
      // An "&" mark underlines one character's advance, while an underlined face does so for each
      // character, which joins into one rule.
      if (it.underline || face.Underline()) {
        const int64_t uy = baseline + face.UnderlineOffset();
        Fill(picture, clip, pen, uy, pen + g.advance, uy + face.UnderlineThickness(), ink);
      }
      if (face.StrikeOut()) {
        const int64_t sy = baseline - face.StrikeOutOffset();
        Fill(picture, clip, pen, sy, pen + g.advance, sy + face.UnderlineThickness(), ink);
      }
      pen += g.advance;
    }
  }
  return result;
}

// ---- GDI -------------------------------------------------------------------------------------

namespace {

// The face is resolved when the object is made and both members are const, so a font can be shared
// without a lock of its own.
class FontObject : public gdi::Object {
 public:
  FontObject(const LOGFONTA& logfont, std::shared_ptr<const FontFace> face)
      : Object(gdi::Kind::Font), logfont(logfont), face(std::move(face)) {}
  const LOGFONTA logfont;
  const std::shared_ptr<const FontFace> face;
};

PixelView ViewOf(const gdi::PixelView& v) {
  PixelView p;
  p.bits = v.bits;
  p.width = v.width;
  p.height = v.height;
  p.stride = v.stride;
  p.bpp = v.bpp;
  p.bottomUp = v.bottomUp;
  // Pack tells the two 16-bit layouts apart by this mask alone, so anything other than 0x07E0 is
  // treated as five-bit green.
  p.greenMask = v.masks[1] == 0x07E0 ? 0x07E0 : 0x03E0;
  return p;
}

std::shared_ptr<const FontFace> FaceOfObject(const std::shared_ptr<gdi::Object>& o) {
  if (o && o->kind() == gdi::Kind::Font) return static_cast<const FontObject&>(*o).face;
  return DefaultFontFace();
}

// A negative count measures up to the terminating zero; otherwise count is taken as the exact byte
// length. Null text becomes an empty view.
std::string_view TextOf(const char* text, int count) {
  if (!text) return {};
  return count < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(count));
}

}  // namespace

std::shared_ptr<const FontFace> DefaultFontFace() {
  // Resolved on first use and then shared; initialisation of a function-local static is
  // thread-safe.
  static const std::shared_ptr<const FontFace> face = [] {
    LOGFONTA f;
    f.lfHeight = -11;
    strncpy(f.lfFaceName, "MS Sans Serif", LF_FACESIZE - 1);
    return FontFace::Resolve(f);
  }();
  return face;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  LOGFONTA f = *font;
  // The caller's name may fill the whole array, so the copy is terminated before it is resolved as
  // a string.
  f.lfFaceName[LF_FACESIZE - 1] = '\0';
  return gdi::Insert(std::make_shared<FontObject>(f, FontFace::Resolve(f)));
}

std::shared_ptr<const FontFace> FontFaceOf(HFONT font) {
  auto o = gdi::LookupAs<FontObject>(font, gdi::Kind::Font);
  return o ? o->face : nullptr;
}

int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format) {
  if (!rect) return 0;
  // Held through the drawing, because the state and the bitmap it refers to are used until the
  // last pixel.
  gdi::DcLock lock(dc);
  if (!lock.valid()) return 0;
  gdi::DcState& s = lock.state();
  const std::shared_ptr<const FontFace> face = FaceOfObject(s.font);
  const TextPaint paint{s.textColor, s.bkColor, s.bkMode == OPAQUE};
  PixelView view;
  if (s.bitmap && s.bitmap->view.bits) view = ViewOf(s.bitmap->view);
  return DrawTextOnPixels(view, *face, paint, TextOf(text, count), *rect, format);
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int count, SIZE* size) {
  if (!size) return FALSE;
  std::shared_ptr<const FontFace> face;
  {
    gdi::DcLock lock(dc);
    if (!lock.valid()) return FALSE;
    // The shared pointer keeps the face alive after the lock is released, so measuring does not
    // hold up other users of the device context.
    face = FaceOfObject(lock.state().font);
  }
  int32_t w = 0, h = 0;
  MeasureText(*face, TextOf(text, count), &w, &h);
  size->cx = w;
  size->cy = h;
  return TRUE;
}

}  // namespace win
