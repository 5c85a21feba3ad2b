// Colours, fonts, pens, brushes, canvases and bitmaps.
#include "platform/vcl/graphics.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/vcl/controls.h"
#include "platform/vcl/exceptions.h"
#include "platform/win/bmp_file.h"

namespace vcl {
namespace {
// One row of the colour table, which both name lookups scan, so a colour added there can be both
// written and read by name.
struct ColorName {
  TColor color;
  const char* name;
};
constexpr ColorName kColorNames[] = {
    {clBlack, "clBlack"},   {clMaroon, "clMaroon"},   {clGreen, "clGreen"},     {clNavy, "clNavy"},
    {clRed, "clRed"},       {clLime, "clLime"},       {clBlue, "clBlue"},       {clYellow, "clYellow"},
    {clAqua, "clAqua"},     {clFuchsia, "clFuchsia"}, {clWhite, "clWhite"},     {clGray, "clGray"},
    {clSilver, "clSilver"}, {clNone, "clNone"},       {clDefault, "clDefault"}, {clBtnFace, "clBtnFace"},
    {clWindowText, "clWindowText"}, {clWindow, "clWindow"},
};
}  // namespace

// Takes the first row with an equal value. When nothing matches, ident is left untouched, so
// callers must test the result before using it.
bool ColorToIdent(TColor color, std::string* ident) {
  for (const auto& c : kColorNames)
    if (c.color == color) {
      *ident = c.name;
      return true;
    }
  return false;
}

bool IdentToColor(const std::string& ident, TColor* color) {
  // The comparison ignores case, so "CLRED" finds clRed just as "clRed" does; the whole name must
  // match.
  for (const auto& c : kColorNames)
    if (strcasecmp(c.name, ident.c_str()) == 0) {
      *color = c.color;
      return true;
    }
  return false;
}

// Builds a property that can be accessed as a number or as text, both through the same get and
// set. The lambdas hold copies of get and set because the property outlives this call. With no
// defaultColor given, defaultInt stays unset.
void AddColorProp(PropList& list, const std::string& name, std::function<TColor(TPersistent*)> get,
                  std::function<void(TPersistent*, TColor)> set, std::optional<TColor> defaultColor) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Integer;
  p.getInt = [get](TPersistent* o) { return static_cast<int64_t>(get(o)); };
  p.setInt = [set](TPersistent* o, int64_t v) { set(o, static_cast<TColor>(v)); };
  p.getStr = [get](TPersistent* o) {
    std::string ident;
    // A colour outside the table is written as a decimal number: 0x123456 gives "1193046".
    return ColorToIdent(get(o), &ident) ? ident : std::to_string(get(o));
  };
  p.setStr = [set](TPersistent* o, const std::string& v) {
    TColor c;
    // The throw comes before set, so a bad name leaves the object's colour as it was; c has a
    // value only once the lookup succeeds.
    if (!IdentToColor(v, &c)) throw EConvertError("'" + v + "' is not a valid colour");
    set(o, c);
  };
  if (defaultColor) p.defaultInt = *defaultColor;
  list.Add(std::move(p));
}

// The accessors cast without a check, so this list may only be applied to a TFont. Writes go
// through the setters, not straight to the fields.
void TFont::DefineProperties(PropList& list) {
  TPersistent::DefineProperties(list);
  PropInfo charset;
  charset.name = "Charset";
  charset.kind = PropKind::Integer;
  charset.getInt = [](TPersistent* o) { return static_cast<TFont*>(o)->Charset(); };
  charset.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetCharset(static_cast<int>(v)); };
  list.Add(std::move(charset));
  AddColorProp(
      list, "Color", [](TPersistent* o) { return static_cast<TFont*>(o)->Color(); },
      [](TPersistent* o, TColor v) { static_cast<TFont*>(o)->SetColor(v); });
  PropInfo height;
  height.name = "Height";
  height.kind = PropKind::Integer;
  height.getInt = [](TPersistent* o) { return static_cast<TFont*>(o)->Height(); };
  height.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetHeight(static_cast<int>(v)); };
  list.Add(std::move(height));
  PropInfo name;
  name.name = "Name";
  name.kind = PropKind::String;
  name.getStr = [](TPersistent* o) { return static_cast<TFont*>(o)->Name(); };
  name.setStr = [](TPersistent* o, const std::string& v) { static_cast<TFont*>(o)->SetName(v); };
  list.Add(std::move(name));
  PropInfo style;
  style.name = "Style";
  // The whole set of styles travels as one integer through getInt and setInt; names supplies the
  // words for its members.
  style.kind = PropKind::Set;
  style.names = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  style.getInt = [](TPersistent* o) { return static_cast<int64_t>(static_cast<TFont*>(o)->Style()); };
  style.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetStyle(static_cast<TFontStyles>(v)); };
  list.Add(std::move(style));
}

// Copies the fields directly instead of calling setters, so the font announces one change after
// all of them are in place. A source that is not a TFont is passed to the base class, and Changed
// is not called here.
void TFont::Assign(const TPersistent& source) {
  const auto* f = dynamic_cast<const TFont*>(&source);
  if (!f) return TPersistent::Assign(source);
  name_ = f->name_;
  size_ = f->size_;
  height_ = f->height_;
  color_ = f->color_;
  style_ = f->style_;
  charset_ = f->charset_;
  Changed();
}

}  // namespace vcl

// ---- pens, brushes, canvases and bitmaps ----------------------------------------------

namespace vcl {
namespace {

// The classic scheme's system colours, by index.
constexpr win::COLORREF kSystemColors[] = {
    win::RGB(192, 192, 192), win::RGB(58, 110, 165),  win::RGB(0, 0, 128),     win::RGB(128, 128, 128),
    win::RGB(192, 192, 192), win::RGB(255, 255, 255), win::RGB(0, 0, 0),       win::RGB(0, 0, 0),
    win::RGB(0, 0, 0),       win::RGB(255, 255, 255), win::RGB(192, 192, 192), win::RGB(192, 192, 192),
    win::RGB(128, 128, 128), win::RGB(0, 0, 128),     win::RGB(255, 255, 255), win::RGB(192, 192, 192),
    win::RGB(128, 128, 128), win::RGB(128, 128, 128), win::RGB(0, 0, 0),       win::RGB(192, 192, 192),
    win::RGB(255, 255, 255), win::RGB(64, 64, 64),    win::RGB(223, 223, 223), win::RGB(0, 0, 0),
    win::RGB(255, 255, 225),
};

// Indexed directly by TPenStyle, so the order here must follow that enum and the names listed in
// TPen::DefineProperties. For example, psClear is sixth in both and gives PS_NULL.
constexpr int kPenStyles[] = {win::PS_SOLID, win::PS_DASH,  win::PS_DOT,        win::PS_DASHDOT,
                              win::PS_DASHDOTDOT, win::PS_NULL, win::PS_INSIDEFRAME};
// Indexed by TBrushStyle. The first two entries only keep the positions aligned: TBrush::Handle
// deals with bsSolid and bsClear before it looks here.
constexpr int kHatches[] = {0, 0, win::HS_HORIZONTAL, win::HS_VERTICAL, win::HS_FDIAGONAL,
                            win::HS_BDIAGONAL, win::HS_CROSS, win::HS_DIAGCROSS};

}  // namespace

// A negative value means a system colour whose low byte is the table index: 0x8000000F gives index
// 15, which is RGB(192, 192, 192). An index past the end of the table gives black. Any other value
// is already a colour, and only its low 24 bits are kept.
win::COLORREF ColorToRGB(TColor color) {
  if (color < 0) {
    uint32_t index = static_cast<uint32_t>(color) & 0xFF;
    return index < std::size(kSystemColors) ? kSystemColors[index] : win::RGB(0, 0, 0);
  }
  return static_cast<win::COLORREF>(color) & 0xFFFFFF;
}

// ---- TPen

TPen::~TPen() {
  if (handle_) win::DeleteObject(handle_);
}

// Drops the cached pen so that the next Handle call builds one from the new settings. OnChange
// runs after the lock is released, because a handler that repaints may call Handle, which takes
// the same lock.
void TPen::Changed() {
  {
    std::lock_guard lock(handleLock_);
    if (handle_) win::DeleteObject(std::exchange(handle_, nullptr));
  }
  if (OnChange) OnChange(this);
}

// There is no test for an equal value: setting the same colour again still discards the handle and
// fires OnChange. The other pen and brush setters behave likewise.
void TPen::SetColor(TColor v) {
  color_ = v;
  Changed();
}
void TPen::SetWidth(int v) {
  width_ = v;
  Changed();
}
void TPen::SetStyle(TPenStyle v) {
  style_ = v;
  Changed();
}

// Creates the pen on first use and keeps it. The pen object still owns the result, which is valid
// only until the next change or destruction, so callers must not delete it or hold on to it.
win::HPEN TPen::Handle() {
  std::lock_guard lock(handleLock_);
  if (!handle_) handle_ = win::CreatePen(kPenStyles[style_], width_, ColorToRGB(color_));
  return handle_;
}

void TPen::DefineProperties(PropList& list) {
  TPersistent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TPen*>(o); };
  AddColorProp(
      list, "Color", [self](TPersistent* o) { return self(o)->Color(); },
      [self](TPersistent* o, TColor v) { self(o)->SetColor(v); }, clBlack);
  list.Add(EnumProp(
      "Style", {"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame"},
      [self](TPersistent* o) { return self(o)->Style(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetStyle(static_cast<TPenStyle>(v)); }, psSolid));
  list.Add(IntegerProp(
      "Width", [self](TPersistent* o) { return self(o)->Width(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetWidth(static_cast<int>(v)); }, 1));
}

// Only the settings are copied, never the handle; each pen creates and deletes its own.
void TPen::Assign(const TPersistent& source) {
  const auto* p = dynamic_cast<const TPen*>(&source);
  if (!p) return TPersistent::Assign(source);
  color_ = p->color_;
  width_ = p->width_;
  style_ = p->style_;
  Changed();
}

// ---- TBrush

TBrush::~TBrush() {
  if (handle_) win::DeleteObject(handle_);
}

void TBrush::Changed() {
  {
    std::lock_guard lock(handleLock_);
    if (handle_) win::DeleteObject(std::exchange(handle_, nullptr));
  }
  if (OnChange) OnChange(this);
}

void TBrush::SetColor(TColor v) {
  color_ = v;
  Changed();
}
void TBrush::SetStyle(TBrushStyle v) {
  style_ = v;
  Changed();
}

win::HBRUSH TBrush::Handle() {
  std::lock_guard lock(handleLock_);
  if (handle_) return handle_;
  // The stock brush is returned without being stored in handle_, since Changed and the destructor
  // delete whatever is stored there.
  if (style_ == bsClear) return win::GetStockObject(win::NULL_BRUSH);
  handle_ = style_ == bsSolid ? win::CreateSolidBrush(ColorToRGB(color_))
                              : win::CreateHatchBrush(kHatches[style_], ColorToRGB(color_));
  return handle_;
}

void TBrush::DefineProperties(PropList& list) {
  TPersistent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TBrush*>(o); };
  AddColorProp(
      list, "Color", [self](TPersistent* o) { return self(o)->Color(); },
      [self](TPersistent* o, TColor v) { self(o)->SetColor(v); }, clWhite);
  list.Add(EnumProp(
      "Style",
      {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"},
      [self](TPersistent* o) { return self(o)->Style(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetStyle(static_cast<TBrushStyle>(v)); }, bsSolid));
}

void TBrush::Assign(const TPersistent& source) {
  const auto* b = dynamic_cast<const TBrush*>(&source);
  if (!b) return TPersistent::Assign(source);
  color_ = b->color_;
  style_ = b->style_;
  Changed();
}

// ---- TCanvas

TCanvas::TCanvas()
    : pen_(std::make_unique<TPen>()), brush_(std::make_unique<TBrush>()), font_(std::make_unique<TFont>()) {}

// Detaching here, in the destructor body, happens while pen_ and brush_ still exist; they are
// destroyed only afterwards.
TCanvas::~TCanvas() { SetHandle(nullptr); }

// The canvas never deletes a DC, neither the old one nor the new one; whoever supplied it does.
// The old DC must therefore still be alive when this is called.
void TCanvas::SetHandle(win::HDC dc) {
  if (dc_ == dc) return;
  // Leave the borrowed DC without our pen and brush, which may go before it.
  if (dc_) {
    win::SelectObject(dc_, win::GetStockObject(win::BLACK_PEN));
    win::SelectObject(dc_, win::GetStockObject(win::WHITE_BRUSH));
  }
  dc_ = dc;
}

// Runs before each outlined shape because a changed pen or brush has a new handle that the DC does
// not yet hold.
void TCanvas::Select() {
  win::SelectObject(dc_, pen_->Handle());
  win::SelectObject(dc_, brush_->Handle());
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  Select();
  win::Rectangle(dc_, x1, y1, x2, y2);
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
  Select();
  win::RoundRect(dc_, x1, y1, x2, y2, x3, y3);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  Select();
  win::Ellipse(dc_, x1, y1, x2, y2);
}

// Needs no Select: the brush is passed directly and no outline is drawn.
void TCanvas::FillRect(const win::RECT& rect) { win::FillRect(dc_, &rect, brush_->Handle()); }

void TCanvas::Draw(int x, int y, TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  TCanvas* from = bitmap.Canvas();
  if (!bitmap.Transparent()) {
    win::BitBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), from->Handle(), 0, 0, win::SRCCOPY);
    return;
  }
  // The key is converted first because GetPixel returns plain RGB values, which would never equal
  // a system colour's negative number.
  win::COLORREF key = ColorToRGB(bitmap.TransparentColor());
  for (int row = 0; row < bitmap.Height(); ++row)
    for (int col = 0; col < bitmap.Width(); ++col) {
      win::COLORREF c = win::GetPixel(from->Handle(), col, row);
      // Pixels of the key colour are skipped, so what was already on the target shows through.
      // With x = 10, source column 3 lands at 13.
      if (c != key) win::SetPixel(dc_, x + col, y + row, c);
    }
}

void TCanvas::StretchDraw(const win::RECT& rect, TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  // The target size is right minus left and bottom minus top: a rect from 10 to 30 is 20 wide,
  // whatever the bitmap's own width.
  win::StretchBlt(dc_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, bitmap.Canvas()->Handle(),
                  0, 0, bitmap.Width(), bitmap.Height(), win::SRCCOPY);
}

TColor TCanvas::Pixel(int x, int y) const {
  win::COLORREF c = win::GetPixel(dc_, x, y);
  // Failure, such as a point outside the DC, gives -1, which cannot be mistaken for a pixel since
  // those are never negative.
  return c == win::CLR_INVALID ? -1 : static_cast<TColor>(c);
}

void TCanvas::SetPixel(int x, int y, TColor color) { win::SetPixel(dc_, x, y, ColorToRGB(color)); }

// ---- TBitmap

TBitmap::TBitmap() = default;

// The canvas goes first, because its destructor still selects stock objects into dc_, which
// FreeHandle then deletes.
TBitmap::~TBitmap() {
  canvas_.reset();
  FreeHandle();
}

// The order matters: the canvas lets go of the DC, the DC is deleted, and only then the bitmap,
// which GDI will not delete while it is selected into a DC. The canvas object itself survives, so
// pointers to it stay valid, and Canvas attaches it to a new DC later.
void TBitmap::FreeHandle() {
  if (canvas_) canvas_->SetHandle(nullptr);
  if (dc_) win::DeleteDC(std::exchange(dc_, nullptr));
  if (handle_) win::DeleteObject(std::exchange(handle_, nullptr));
}

void TBitmap::MakeHandle() {
  // Does nothing if a bitmap exists or either dimension is zero, so Handle returns null for a
  // bitmap without a size.
  if (handle_ || width_ <= 0 || height_ <= 0) return;
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = height_;
  switch (format_) {
    case pf15bit:
      // Sixteen bits without masks means five bits per channel, unlike the next case, which must
      // spell out its layout.
      info.bmiHeader.biBitCount = 16;
      break;
    case pf16bit: {
      info.bmiHeader.biBitCount = 16;
      info.bmiHeader.biCompression = win::BI_BITFIELDS;
      // Red, green and blue masks in the order BI_BITFIELDS expects: five, six and five bits.
      const win::DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
      std::memcpy(info.bmiColors, masks, sizeof masks);
      break;
    }
    case pf24bit:
      info.bmiHeader.biBitCount = 24;
      break;
    // Every remaining format gets 32 bits per pixel, while format_ keeps the value that was set.
    default:
      info.bmiHeader.biBitCount = 32;
  }
  handle_ = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (!handle_) throw EOutOfResources("cannot create a bitmap of " + std::to_string(width_) + "x" +
                                      std::to_string(height_));
}

win::HBITMAP TBitmap::Handle() {
  MakeHandle();
  return handle_;
}

// Takes ownership: the bitmap passed in is deleted by a later FreeHandle unless ReleaseHandle
// gives it away first.
void TBitmap::SetHandle(win::HBITMAP bitmap) {
  FreeHandle();
  handle_ = bitmap;
  win::DIBSECTION ds;
  // GetObjectA fills a whole DIBSECTION only for a DIB section, so the returned size tells whether
  // the fields read below are valid.
  if (bitmap && win::GetObjectA(bitmap, sizeof ds, &ds) == sizeof ds) {
    width_ = ds.dsBm.bmWidth;
    height_ = ds.dsBm.bmHeight;
    bool fields = ds.dsBmih.biCompression == win::BI_BITFIELDS;
    format_ = ds.dsBm.bmBitsPixel == 24   ? pf24bit
              : ds.dsBm.bmBitsPixel == 32 ? pf32bit
              : fields && ds.dsBitfields[1] == 0x07E0 ? pf16bit
                                                      : pf15bit;
  } else {
    width_ = height_ = 0;
  }
}

// Hands the bitmap to the caller, who must delete it. The DC goes first so that the bitmap is no
// longer selected anywhere. Size and format remain, so a later Handle call creates a new bitmap of
// the same shape.
win::HBITMAP TBitmap::ReleaseHandle() {
  if (canvas_) canvas_->SetHandle(nullptr);
  if (dc_) win::DeleteDC(std::exchange(dc_, nullptr));
  return std::exchange(handle_, nullptr);
}

// Discards the pixels and only records the new size; the bitmap is created when Handle or Canvas
// next needs it. Negative sizes become 0, so SetSize(-5, 10) leaves a 0 by 10 bitmap with no
// handle.
void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_ && handle_) return;
  FreeHandle();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

// A change of format throws the current pixels away instead of converting them.
void TBitmap::SetPixelFormat(TPixelFormat f) {
  if (f == format_) return;
  FreeHandle();
  format_ = f;
}

// Never returns null, but for a bitmap without a size the canvas has no DC. The call to Handle in
// the condition creates the bitmap, so handle_ is ready to be selected.
TCanvas* TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>();
  if (!dc_ && Handle()) {
    dc_ = win::CreateCompatibleDC(nullptr);
    win::SelectObject(dc_, handle_);
    canvas_->SetHandle(dc_);
  }
  return canvas_.get();
}

void TBitmap::Assign(const TPersistent& source) {
  const auto* b = dynamic_cast<const TBitmap*>(&source);
  if (!b) return TPersistent::Assign(source);
  // The cast is needed because reading the source's pixels goes through Canvas, which may create
  // its bitmap and DC.
  auto& from = const_cast<TBitmap&>(*b);
  FreeHandle();
  format_ = from.format_;
  width_ = from.width_;
  height_ = from.height_;
  transparent_ = from.transparent_;
  transparentColor_ = from.transparentColor_;
  if (from.Empty()) return;
  // Size and format must be set by now, since Canvas creates the target bitmap from them. The
  // pixels are copied, so the two bitmaps share no handle.
  win::BitBlt(Canvas()->Handle(), 0, 0, width_, height_, from.Canvas()->Handle(), 0, 0, win::SRCCOPY);
}

void TBitmap::SaveToFile(const std::string& path) {
  // A bitmap without a size has no handle and raises the same error as a failed write; in that
  // case no write is attempted.
  if (!Handle() || !win::WriteBmpFile(path, handle_)) throw EFCreateError("Cannot create file \"" + path + "\"");
}

}  // namespace vcl
