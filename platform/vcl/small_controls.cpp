// Labels, memos, bevels, buttons and images: their properties and their painting.
#include "platform/vcl/small_controls.h"

#include <algorithm>

#include "platform/vcl/control_paint.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/pictures.h"
#include "platform/win/surface.h"
#include "platform/win/text_draw.h"
#include "platform/win/window.h"

namespace vcl {
namespace {

// Greys have equal red, green and blue, so these constants read the same in either byte order.
constexpr win::COLORREF kShadow = 0xA0A0A0;
constexpr win::COLORREF kLight = 0xFFFFFF;
constexpr win::COLORREF kDark = 0x696969;

// Paints into a control's window surface and presents it.
template <class F>
void PaintSurface(TWinControl& control, F&& draw) {
  // A control without a window is skipped; painting does not create one.
  if (!control.HandleAllocated()) return;
  auto surface = win::GetWindowSurface(control.Handle());
  if (!surface) return;
  {
    // The lock lasts until the inner block closes, so it is released before SurfacePresented is
    // called. The view handed to draw must not be kept beyond that.
    auto px = surface->Lock();
    win::PixelView view{px.Bits(), px.Width(), px.Height(), px.Stride(), 32, false};
    draw(view);
  }
  win::SurfacePresented(control.Handle());
}

// Falls back to the default face when the font's handle yields none. The shared pointer keeps the
// face alive while the caller uses it.
std::shared_ptr<const win::FontFace> FaceOf(TFont& font) {
  auto face = win::FontFaceOf(font.Handle());
  return face ? face : win::DefaultFontFace();
}

void DrawText(const win::PixelView& v, TFont& font, const std::string& text, win::RECT rect, win::UINT format) {
  win::TextPaint paint;
  paint.textColor = ColorToRGB(font.Color());
  win::DrawTextOnPixels(v, *FaceOf(font), paint, text, rect, format);
}

void Fill(const win::PixelView& v, win::COLORREF c) { win::FillRectClipped(v, 0, 0, v.width, v.height, c); }

// Both edges of a raised or lowered frame.
void Edges(const win::PixelView& v, win::COLORREF topLeft, win::COLORREF bottomRight) {
  win::FillRectClipped(v, 0, 0, v.width, 1, topLeft);
  win::FillRectClipped(v, 0, 0, 1, v.height, topLeft);
  // Drawn after the top and left edges, so the top-right and bottom-left corners take the
  // bottomRight colour.
  win::FillRectClipped(v, 0, v.height - 1, v.width, v.height, bottomRight);
  win::FillRectClipped(v, v.width - 1, 0, v.width, v.height, bottomRight);
}

// A background colour as the windows around are painted with it.
win::COLORREF Face(TColor color) {
  // ColorToRgb's result is taken with red in the high byte, and RGB() repacks it as a COLORREF
  // with red in the low byte: 0x112233 becomes 0x332211. Text colours go through ColorToRGB
  // instead, whose result is used as a COLORREF directly.
  uint32_t rgb = ColorToRgb(color);
  return win::RGB(static_cast<win::BYTE>(rgb >> 16), static_cast<win::BYTE>(rgb >> 8), static_cast<win::BYTE>(rgb));
}

// The search starts at the control itself and climbs through its parents. It gives null when no
// form is among them.
TForm* FormOf(TControl* c) {
  for (; c; c = c->Parent())
    if (auto* f = dynamic_cast<TForm*>(c)) return f;
  return nullptr;
}

}  // namespace

TColor BackgroundOf(TControl& control, bool transparent) {
  // Looks one level up and no further: the recursive call passes false, so the parent's own colour
  // is returned even if the parent is itself see-through. Without a parent the control's own
  // colour is used.
  if (transparent && control.Parent()) return BackgroundOf(*control.Parent(), false);
  return control.Color();
}

void AllocateHandles(TWinControl& control) {
  // A window made now has not painted yet: it asks for a paint.
  bool made = !control.HandleAllocated();
  // Asking for the handle makes the window if there is none, which is why made is worked out
  // beforehand. The parent gets its window before its children do.
  control.Handle();
  if (made) control.Invalidate();
  for (int i = 0; i < control.ControlCount(); ++i)
    if (auto* child = dynamic_cast<TWinControl*>(control.Controls(i))) AllocateHandles(*child);
}

void PaintNow(TWinControl& control) {
  // A control without a window ends the descent, so its children are not painted either.
  if (!control.HandleAllocated()) return;
  // Sends the paint message directly instead of waiting for the message loop. The parent paints
  // before its children, so they end up on top of its background.
  control.Perform(win::WM_PAINT, 0, 0);
  for (int i = 0; i < control.ControlCount(); ++i)
    if (auto* child = dynamic_cast<TWinControl*>(control.Controls(i))) PaintNow(*child);
}

// ---- TLabel ------------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 65, 17);
  // A font given after the caption sizes the label again.
  Font()->OnChange = [this](TObject*) {
    AdjustBounds();
    Invalidate();
  };
}

void TLabel::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TLabel*>(o); };
  list.Add(BoolProp(
      "AutoSize", [self](TPersistent* o) { return self(o)->AutoSize(); },
      [self](TPersistent* o, bool v) { self(o)->SetAutoSize(v); }, true));
  list.Add(BoolProp(
      "Transparent", [self](TPersistent* o) { return self(o)->Transparent(); },
      [self](TPersistent* o, bool v) { self(o)->SetTransparent(v); }, false));
}

void TLabel::SetCaption(const std::string& caption) {
  TWinControl::SetCaption(caption);
  // Must follow the inherited call, because AdjustBounds measures the caption already stored.
  AdjustBounds();
  Invalidate();
}

void TLabel::SetAutoSize(bool v) {
  // Switching it on fits the label at once; switching it off keeps the size it has.
  autoSize_ = v;
  AdjustBounds();
}

void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  int32_t w = 0, h = 0;
  win::MeasureText(*FaceOf(*Font()), Caption(), &w, &h);
  // The top-left corner stays put, so the label grows to the right and downwards.
  SetBounds(Left(), Top(), w, h);
}

void TLabel::Paint() {
  PaintSurface(*this, [this](const win::PixelView& v) {
    // A transparent label is filled with its parent's colour; whatever else the parent has painted
    // there does not show through.
    Fill(v, Face(BackgroundOf(*this, transparent_)));
    DrawText(v, *Font(), Caption(), win::RECT{0, 0, v.width, v.height}, win::DT_LEFT | win::DT_NOCLIP);
  });
}

// ---- TMemo -------------------------------------------------------------------------------

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 185, 89);
  SetColor(clWindow);
}

void TMemo::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TMemo*>(o); };
  list.Add(EnumProp(
      "BorderStyle", {"bsNone", "bsSingle"}, [self](TPersistent* o) { return self(o)->BorderStyle(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBorderStyle(static_cast<TBorderStyle>(v)); }, bsSingle));
  PropInfo lines;
  lines.name = "Lines.Strings";
  lines.kind = PropKind::Strings;
  lines.setStrings = [self](TPersistent* o, const std::vector<std::string>& v) { self(o)->SetLines(v); };
  lines.getStrings = [self](TPersistent* o) { return self(o)->Lines(); };
  list.Add(std::move(lines));
  list.Add(BoolProp(
      "WordWrap", [self](TPersistent* o) { return self(o)->WordWrap(); },
      [self](TPersistent* o, bool v) { self(o)->SetWordWrap(v); }, true));
}

// Takes the list by value and moves it in, so a caller passing a temporary avoids a copy.
void TMemo::SetLines(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  Invalidate();
}

std::string TMemo::Text() const {
  std::string text;
  // Each line gets an ending, the last one included: "a" and "b" give "a\r\nb\r\n". No lines give
  // an empty string.
  for (const auto& line : lines_) text += line + "\r\n";
  return text;
}

void TMemo::Paint() {
  PaintSurface(*this, [this](const win::PixelView& v) {
    Fill(v, Face(Color()));
    // The frame is one pixel wide, so an inset of 3 leaves two clear pixels between it and the
    // text.
    int inset = borderStyle_ == bsSingle ? 3 : 0;
    if (borderStyle_ == bsSingle) Edges(v, kShadow, kLight);
    std::string text;
    // Unlike Text(), this puts line ends between lines only, so "a" and "b" give "a\r\nb" and no
    // empty line follows.
    for (size_t i = 0; i < lines_.size(); ++i) text += (i ? "\r\n" : "") + lines_[i];
    // DT_NOPREFIX shows an ampersand as typed instead of underlining the next character. Without
    // word wrap, long lines run on in one row.
    DrawText(v, *Font(), text, win::RECT{inset, inset, v.width - inset, v.height - inset},
         win::DT_LEFT | win::DT_NOPREFIX | (wordWrap_ ? win::DT_WORDBREAK : 0));
  });
}

// ---- TBevel ------------------------------------------------------------------------------

TBevel::TBevel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 50, 50); }

void TBevel::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TBevel*>(o); };
  list.Add(EnumProp(
      "Shape", {"bsBox", "bsFrame", "bsTopLine", "bsBottomLine", "bsLeftLine", "bsRightLine", "bsSpacer"},
      [self](TPersistent* o) { return self(o)->Shape(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetShape(static_cast<TBevelShape>(v)); }, bsBox));
  list.Add(EnumProp(
      "Style", {"bsLowered", "bsRaised"}, [self](TPersistent* o) { return self(o)->Style(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetStyle(static_cast<TBevelStyle>(v)); }, bsLowered));
}

void TBevel::Paint() {
  PaintSurface(*this, [this](const win::PixelView& v) {
    // A bevel has no transparency setting; it takes its parent's colour whenever it has a parent.
    Fill(v, Face(BackgroundOf(*this, true)));
    // The first colour goes to the top or left side and the second to the bottom or right. A
    // lowered bevel has shadow first and light second; a raised one swaps them.
    win::COLORREF first = style_ == bsLowered ? kShadow : kLight, second = style_ == bsLowered ? kLight : kShadow;
    switch (shape_) {
      case bsTopLine:
        win::FillRectClipped(v, 0, 0, v.width, 1, first);
        win::FillRectClipped(v, 0, 1, v.width, 2, second);
        break;
      case bsBottomLine:
        // A line is two pixels thick, one of each colour, and lies against its edge. At height 50
        // the bottom line covers rows 48 and 49.
        win::FillRectClipped(v, 0, v.height - 2, v.width, v.height - 1, first);
        win::FillRectClipped(v, 0, v.height - 1, v.width, v.height, second);
        break;
      case bsLeftLine:
        win::FillRectClipped(v, 0, 0, 1, v.height, first);
        win::FillRectClipped(v, 1, 0, 2, v.height, second);
        break;
      case bsRightLine:
        win::FillRectClipped(v, v.width - 2, 0, v.width - 1, v.height, first);
        win::FillRectClipped(v, v.width - 1, 0, v.width, v.height, second);
        break;
      // A spacer shows nothing but the background filled above.
      case bsSpacer: break;
      // bsBox and bsFrame both end here and look the same: one frame around the whole control.
      default: Edges(v, first, second);
    }
  });
}

// ---- TButton -----------------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  // Releasing the left button is what counts as a click. The handler uses neither of its
  // arguments.
  SetMessageHandler(win::WM_LBUTTONUP, [this](TMessage&, const std::function<void()>&) { Click(); });
}

void TButton::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TButton*>(o); };
  list.Add(BoolProp(
      "Cancel", [self](TPersistent* o) { return self(o)->Cancel(); },
      [self](TPersistent* o, bool v) { self(o)->SetCancel(v); }, false));
  list.Add(BoolProp(
      "Default", [self](TPersistent* o) { return self(o)->Default(); },
      [self](TPersistent* o, bool v) { self(o)->SetDefault(v); }, false));
  list.Add(EnumProp(
      "ModalResult", {"mrNone", "mrOk", "mrCancel"}, [self](TPersistent* o) { return self(o)->ModalResult(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetModalResult(static_cast<int>(v)); }, mrNone));
}

void TButton::Click() {
  // A disabled button does nothing, even when Click is called from code.
  if (!Enabled()) return;
  // The form's result is set before OnClick runs, so the handler can still read or replace it.
  // With mrNone the form's result is left alone.
  if (modalResult_ != mrNone)
    if (TForm* form = FormOf(this)) form->SetModalResult(modalResult_);
  if (OnClick) OnClick(this);
}

void TButton::Paint() {
  PaintSurface(*this, [this](const win::PixelView& v) {
    Fill(v, Face(Color()));
    if (default_) {
      // The default button wears a dark outer frame.
      Edges(v, kDark, kDark);
      // A smaller view on the same pixels, with the stride unchanged. It starts one row down and
      // one pixel (4 bytes) to the right, so a 75 by 25 button has a 73 by 23 inner frame.
      win::PixelView inner = v;
      inner.bits = v.Row(1) + 4;
      // Clamped at zero so that a button less than 2 pixels wide gives no negative width.
      inner.width = std::max(0, v.width - 2);
      inner.height = std::max(0, v.height - 2);
      Edges(inner, kLight, kShadow);
    } else {
      Edges(v, kLight, kShadow);
    }
    // The caption is centred over the whole button, frame included. DT_VCENTER takes effect only
    // together with DT_SINGLELINE.
    DrawText(v, *Font(), Caption(), win::RECT{0, 0, v.width, v.height},
         win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
  });
}

// ---- TImage ------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TWinControl(owner), picture_(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 105, 105);
}

void TImage::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TImage*>(o); };
  PropInfo data;
  data.name = "Picture.Data";
  data.kind = PropKind::Binary;
  // An empty picture is written as zero bytes.
  data.getBytes = [self](TPersistent* o) { return SaveBitmapData(*self(o)->Picture()); };
  // Loading also sets the picture's transparent colour from its bottom-left pixel, which Paint
  // later uses as its key. Data that is no valid bitmap raises EInvalidGraphic.
  data.setBytes = [self](TPersistent* o, const std::vector<uint8_t>& b) { LoadBitmapData(*self(o)->Picture(), b); };
  list.Add(std::move(data));
  list.Add(BoolProp(
      "Transparent", [self](TPersistent* o) { return self(o)->Transparent(); },
      [self](TPersistent* o, bool v) { self(o)->SetTransparent(v); }, false));
}

void TImage::Paint() {
  PaintSurface(*this, [this](const win::PixelView& v) {
    // Filled first, because pixels skipped below and the area beyond the picture must show the
    // background.
    Fill(v, Face(BackgroundOf(*this, true)));
    if (picture_->Empty()) return;
    TCanvas* c = picture_->Canvas();
    // The key and each pixel both pass through ColorToRGB, so they are compared in the same form.
    win::COLORREF key = ColorToRGB(picture_->TransparentColor());
    // The picture is drawn unscaled from the top-left corner and cut to the smaller of the two
    // sizes. A picture 16 pixels high in a control 105 high fills rows 0 to 15.
    for (int y = 0; y < std::min(v.height, picture_->Height()); ++y)
      for (int x = 0; x < std::min(v.width, picture_->Width()); ++x) {
        win::COLORREF px = ColorToRGB(c->Pixel(x, y));
        // Pixels of the key colour are skipped wherever they occur, not just around the edges,
        // when the image is transparent.
        if (!transparent_ || px != key) win::PutPixel(v, x, y, px);
      }
  });
}

namespace {
// These objects exist for their constructors, which run during static initialisation and receive
// the class names as given here.
ClassRegistration<TLabel> gLabelClass("TLabel");
ClassRegistration<TMemo> gMemoClass("TMemo");
ClassRegistration<TBevel> gBevelClass("TBevel");
ClassRegistration<TButton> gButtonClass("TButton");
ClassRegistration<TImage> gImageClass("TImage");
}  // namespace

}  // namespace vcl
