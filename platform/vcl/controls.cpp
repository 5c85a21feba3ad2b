// Controls and panels.
#include "platform/vcl/controls.h"

#include "platform/vcl/menu_tracking.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/vcl/application_hooks.h"
#include "platform/vcl/control_paint.h"
#include "platform/vcl/menus.h"
#include "platform/win/window.h"

namespace vcl {

// ---- property helpers -------------------------------------------------------------------

PropInfo BoolProp(const std::string& name, std::function<bool(TPersistent*)> get,
                  std::function<void(TPersistent*, bool)> set, std::optional<bool> def) {
  // A boolean is published as a two-name enumeration, so the order of the names must match the
  // ordinals getInt returns: 0 for False, 1 for True.
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Enum;
  p.names = {"False", "True"};
  p.getInt = [get](TPersistent* o) { return get(o) ? 1 : 0; };
  // Any nonzero ordinal sets true, so 2 has the same effect as 1.
  p.setInt = [set](TPersistent* o, int64_t v) { set(o, v != 0); };
  // When def is empty defaultInt is left alone, which keeps "no default" distinct from a default
  // of False, stored as 0.
  if (def) p.defaultInt = *def ? 1 : 0;
  return p;
}

// The accessors are moved in unchanged, so a setter receives the full 64-bit value and does its
// own narrowing, as the casts to int in TControl::DefineProperties do.
PropInfo IntegerProp(const std::string& name, std::function<int64_t(TPersistent*)> get,
                     std::function<void(TPersistent*, int64_t)> set, std::optional<int64_t> def) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Integer;
  p.getInt = std::move(get);
  p.setInt = std::move(set);
  p.defaultInt = def;
  return p;
}

PropInfo FloatProp(const std::string& name, std::function<double(TPersistent*)> get,
                   std::function<void(TPersistent*, double)> set) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Float;
  p.getFloat = std::move(get);
  p.setFloat = std::move(set);
  return p;
}

PropInfo StringProp(const std::string& name, std::function<std::string(TPersistent*)> get,
                    std::function<void(TPersistent*, const std::string&)> set) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::String;
  p.getStr = std::move(get);
  p.setStr = std::move(set);
  return p;
}

// The position of a name is its ordinal, so names must follow the order of the C++ enum. In
// "Align", for example, alClient is the sixth name and arrives in set as 5.
PropInfo EnumProp(const std::string& name, std::vector<std::string> names, std::function<int64_t(TPersistent*)> get,
                  std::function<void(TPersistent*, int64_t)> set, std::optional<int64_t> def) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Enum;
  p.names = std::move(names);
  p.getInt = std::move(get);
  p.setInt = std::move(set);
  p.defaultInt = def;
  return p;
}

// ---- TControl ---------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {}

// Detaching removes this pointer from the parent's child list, which would otherwise dangle. At
// this point the object is a plain TControl again, so the cast in RemoveControl yields null and no
// window is destroyed from here; ~TWinControl has to do that earlier.
TControl::~TControl() { SetParent(nullptr); }

// The inherited properties are added first, then this class's own. The accessors cast with
// static_cast, so they may be called just with objects of this class or a descendant. They use the
// ordinary setters, so setting a property on a windowed control also updates its window.
void TControl::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TControl*>(o); };
  list.Add(EnumProp(
      "Align", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"},
      [self](TPersistent* o) { return self(o)->Align(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetAlign(static_cast<TAlign>(v)); }, alNone));
  // Each of the four coordinates is its own property, and each setter runs a full SetBounds with
  // the other three unchanged. Loading a Width and then a Height can therefore raise OnResize
  // twice.
  list.Add(IntegerProp(
      "Left", [self](TPersistent* o) { return self(o)->Left(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetLeft(static_cast<int>(v)); }));
  list.Add(IntegerProp(
      "Top", [self](TPersistent* o) { return self(o)->Top(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetTop(static_cast<int>(v)); }));
  list.Add(IntegerProp(
      "Width", [self](TPersistent* o) { return self(o)->Width(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetWidth(static_cast<int>(v)); }));
  list.Add(IntegerProp(
      "Height", [self](TPersistent* o) { return self(o)->Height(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetHeight(static_cast<int>(v)); }));
  // A set is carried as a bit mask in which name number i stands for bit i, the same numbering
  // AnchorBit uses.
  PropInfo anchors;
  anchors.name = "Anchors";
  anchors.kind = PropKind::Set;
  anchors.names = {"akLeft", "akTop", "akRight", "akBottom"};
  anchors.getInt = [self](TPersistent* o) { return static_cast<int64_t>(self(o)->Anchors()); };
  anchors.setInt = [self](TPersistent* o, int64_t v) { self(o)->SetAnchors(static_cast<TAnchors>(v)); };
  anchors.defaultInt = kDefaultAnchors;
  list.Add(std::move(anchors));
  list.Add(BoolProp(
      "Enabled", [self](TPersistent* o) { return self(o)->Enabled(); },
      [self](TPersistent* o, bool v) { self(o)->SetEnabled(v); }, true));
  list.Add(BoolProp(
      "ParentBiDiMode", [self](TPersistent* o) { return self(o)->ParentBiDiMode(); },
      [self](TPersistent* o, bool v) { self(o)->SetParentBiDiMode(v); }, true));
  list.Add(BoolProp(
      "ParentColor", [self](TPersistent* o) { return self(o)->ParentColor(); },
      [self](TPersistent* o, bool v) { self(o)->SetParentColor(v); }, false));
  list.Add(BoolProp(
      "ParentShowHint", [self](TPersistent* o) { return self(o)->ParentShowHint(); },
      [self](TPersistent* o, bool v) { self(o)->SetParentShowHint(v); }, true));
  list.Add(StringProp(
      "Caption", [self](TPersistent* o) { return self(o)->Caption(); },
      [self](TPersistent* o, const std::string& v) { self(o)->SetCaption(v); }));
  AddColorProp(
      list, "Color", [self](TPersistent* o) { return self(o)->Color(); },
      [self](TPersistent* o, TColor v) { self(o)->SetColor(v); }, clBtnFace);
  PropInfo font;
  font.name = "Font";
  font.kind = PropKind::Object;
  // There is no setter: the control hands out its own TFont and the font's properties are changed
  // in place.
  font.getObject = [self](TPersistent* o) -> TPersistent* { return self(o)->Font(); };
  list.Add(std::move(font));
  PropInfo popup;
  popup.name = "PopupMenu";
  popup.kind = PropKind::Component;
  popup.getComponent = [self](TPersistent* o) -> TComponent* {
    return self(o)->PopupMenu();
  };
  // A component that is not a TPopupMenu becomes null in the cast, so it clears the menu instead
  // of storing a pointer of the wrong type.
  popup.setComponent = [self](TPersistent* o, TComponent* c) { self(o)->SetPopupMenu(dynamic_cast<TPopupMenu*>(c)); };
  list.Add(std::move(popup));
  list.Add(BoolProp(
      "Visible", [self](TPersistent* o) { return self(o)->Visible(); },
      [self](TPersistent* o, bool v) { self(o)->SetVisible(v); }, true));
  list.Add(EventProp<TNotifyEvent>("OnClick", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnClick; }));
  list.Add(EventProp<TNotifyEvent>("OnDblClick",
                                   [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnDblClick; }));
  list.Add(
      EventProp<TNotifyEvent>("OnResize", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnResize; }));
}

// A null parent, or one that cannot hold controls, is ignored and the present parent stays. Use
// SetParent(nullptr) to detach.
void TControl::SetParentComponent(TComponent* parent) {
  if (auto* container = dynamic_cast<TWinControl*>(parent)) SetParent(container);
}

void TControl::SetParent(TWinControl* parent) {
  // Without this return, setting the same parent again would destroy a child's window and move the
  // control to the end of the child list.
  if (parent_ == parent) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  // parent_ is already set here because InsertControl may resize the control, and code run by that
  // resize should see the new parent.
  if (parent_) parent_->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Compared before the fields are overwritten. A pure move leaves this false and raises no
  // OnResize.
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (resized) Resize();
}

// alClient takes effect at once if there is a parent; otherwise InsertControl applies it later.
// The other values are just recorded here.
void TControl::SetAlign(TAlign a) {
  align_ = a;
  if (parent_ && a == alClient) SetBounds(0, 0, parent_->Width(), parent_->Height());
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::SetVisible(bool v) { visible_ = v; }

void TControl::SetCaption(const std::string& caption) { caption_ = caption; }

// An override of this method sees a message before any registered handler does.
void TControl::WndProc(TMessage& msg) { Dispatch(msg); }

// The newest handler is the last in its vector, so the walk starts at the top index: with three
// handlers, at level 2. A number without handlers goes straight to DefaultHandler.
void TControl::Dispatch(TMessage& msg) {
  auto it = handlers_.find(msg.Msg);
  if (it == handlers_.end() || it->second.empty()) return DefaultHandler(msg);
  CallHandler(msg, static_cast<int>(it->second.size()) - 1);
}

// Runs the handler at this level and gives it a way down to the next. With two handlers the levels
// are 1, 0 and then -1, which is DefaultHandler. A handler that does not call `inherited` ends the
// walk, and the default processing is skipped.
void TControl::CallHandler(TMessage& msg, int level) {
  if (level < 0) return DefaultHandler(msg);
  // Copy: a handler may add handlers while it runs.
  MessageHandler handler = handlers_[msg.Msg][level];
  // The callback refers to msg by reference, so a handler must call it before returning and must
  // not keep it for later.
  handler(msg, [this, &msg, level] { CallHandler(msg, level - 1); });
}

// A control without a window has no default processing; Result keeps whatever the handlers left in
// it.
void TControl::DefaultHandler(TMessage&) {}

void TControl::SetMessageHandler(win::UINT msg, MessageHandler handler) {
  handlers_[msg].push_back(std::move(handler));
}

// Runs the handlers synchronously, with or without a window. Exceptions reach the caller here,
// unlike those caught in the window procedure set by CreateWnd.
win::LRESULT TControl::Perform(win::UINT msg, win::WPARAM w, win::LPARAM l) {
  TMessage m{msg, w, l, 0};
  WndProc(m);
  return m.Result;
}

// ---- TWinControl ------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  // The loop walks a copy because SetParent(nullptr) leads to RemoveControl, which erases from
  // controls_. The children are detached and lose their windows, but they are not deleted here.
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetParent(nullptr);
  DestroyHandle();
}

// The handle is cleared and the procedure replaced before the window is destroyed, so messages
// sent during destruction do not enter this object, which may itself be in its destructor. Without
// a window the call does nothing.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  win::HWND h = handle_;
  handle_ = nullptr;
  win::SetWindowProc(h, {});
  win::DestroyWindow(h);
}

// Asking the parent for its Handle creates the parent's window if needed, and so on up to the
// topmost control.
win::HWND TWinControl::ParentWindow() { return Parent() ? Parent()->Handle() : nullptr; }

win::DWORD TWinControl::WindowStyle() const {
  win::DWORD style = Parent() ? win::WS_CHILD | win::WS_CLIPSIBLINGS : 0;
  // A control without a parent gets no WS_VISIBLE even when Visible is true; its window is shown
  // by a later SetVisible(true).
  if (Visible() && Parent()) style |= win::WS_VISIBLE;
  return style | win::WS_CLIPCHILDREN;
}

// The window is built from the recorded properties, so a caption, bounds or visibility set earlier
// take effect now.
void TWinControl::CreateWnd() {
  win::WindowDesc desc;
  desc.className = ClassName();
  desc.caption = Caption();
  desc.style = WindowStyle();
  // The rectangle holds edges, not sizes: Left 10 with Width 185 gives a right edge of 195.
  desc.rect = win::RECT{Left(), Top(), Left() + Width(), Top() + Height()};
  desc.parent = ParentWindow();
  desc.proc = [this](win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    // The window can also be destroyed from outside DestroyHandle. Forgetting the handle lets the
    // next Handle() create a new window instead of returning a dead one.
    if (msg == win::WM_DESTROY && hwnd == handle_) handle_ = nullptr;
    TMessage m{msg, w, l, 0};
    // No exception may unwind through the window layer that called this procedure. It goes to the
    // application's handler, and the Result set so far is returned.
    try {
      WndProc(m);
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
    return m.Result;
  };
  // handle_ is still null until creation returns, so code reached by a message sent during
  // creation must test it, as DefaultHandler does.
  handle_ = win::CreateWindowDesc(desc);
}

win::HWND TWinControl::Handle() {
  if (!handle_) CreateWnd();
  return handle_;
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  bool resized = width != Width() || height != Height();
  // The fields are updated before the window moves, so code run from SetWindowPos already reads
  // the new bounds.
  TControl::SetBounds(left, top, width, height);
  // SWP_NOZORDER keeps the stacking order, which is why the insert-after handle may be null.
  if (handle_) win::SetWindowPos(handle_, nullptr, left, top, width, height, win::SWP_NOZORDER);
  if (resized) {
    AlignControls();
    // Width goes in the low word and height in the high word: 185 by 41 gives 41 * 65536 + 185 =
    // 2687161.
    if (handle_) Perform(win::WM_SIZE, 0, win::MAKELPARAM(static_cast<win::WORD>(width), static_cast<win::WORD>(height)));
  }
}

// This walks controls_ itself, not a copy, so an OnResize raised from here must not add or remove
// children of this control.
void TWinControl::AlignControls() {
  for (TControl* c : controls_) AlignClient(c);
}

void TWinControl::AlignClient(TControl* control) {
  if (control->Align() != alClient) return;
  const win::RECT r = AlignRect();
  // The insets of a small panel can exceed its size, so negative extents become 0: Width 3 with an
  // inset of 2 gives 1 - 2 = -1, hence 0.
  control->SetBounds(r.left, r.top, std::max<int>(r.right - r.left, 0), std::max<int>(r.bottom - r.top, 0));
}

win::RECT TWinControl::AlignRect() const { return win::RECT{0, 0, Width(), Height()}; }

void TWinControl::SetVisible(bool v) {
  TControl::SetVisible(v);
  // Without a window the flag is just recorded, and WindowStyle reads it on creation.
  if (handle_) win::ShowWindow(handle_, v ? win::SW_SHOW : win::SW_HIDE);
}

void TWinControl::SetCaption(const std::string& caption) {
  TControl::SetCaption(caption);
  if (handle_) win::SetWindowTextA(handle_, caption.c_str());
}

void TWinControl::Invalidate() {
  if (handle_) win::InvalidateRect(handle_, nullptr, win::TRUE);
}

// An existing child window is moved under this one when both windows exist. In the other cases
// nothing is done here, since CreateWnd asks for the parent window when the child's is made. The
// control's own parent_ is set by SetParent, not here.
void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
  auto* wc = dynamic_cast<TWinControl*>(control);
  if (wc && wc->handle_ && handle_) win::SetParent(wc->handle_, handle_);
  AlignClient(control);
}

// The child's window belongs under this one, so it is destroyed with the link; the child's next
// Handle() creates a fresh one.
void TWinControl::RemoveControl(TControl* control) {
  std::erase(controls_, control);
  auto* wc = dynamic_cast<TWinControl*>(control);
  if (wc) wc->DestroyHandle();
}

void TWinControl::SetColor(TColor c) {
  // Compared before the new value is stored, so setting the same colour causes no repaint.
  bool changed = c != Color();
  TControl::SetColor(c);
  if (changed) Invalidate();
}

// The desktop moved or sized the window (a window manager, full screen): the bounds follow.
void TWinControl::FollowWindowRect() {
  win::RECT r;
  if (!handle_ || !win::GetWindowRect(handle_, &r)) return;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (r.left == Left() && r.top == Top() && w == Width() && h == Height()) return;
  bool resized = w != Width() || h != Height();
  // The base version is called on purpose: the window already has this rectangle, and the override
  // would position it again and send another WM_SIZE.
  TControl::SetBounds(r.left, r.top, w, h);
  if (resized) AlignControls();
}

void TWinControl::Paint() {
  if (handle_) PaintControl(handle_, Color(), nullptr);
}

// Painting and the mouse commands end here and do not reach DefWindowProc. The size and move
// messages update the bounds first and then go on to it.
void TWinControl::DefaultHandler(TMessage& msg) {
  if (msg.Msg == win::WM_PAINT) return Paint();
  if (HandleMouseCommand(msg)) return;
  if (msg.Msg == win::WM_SIZE || msg.Msg == win::WM_MOVE) FollowWindowRect();
  // WM_CLOSE is held back because the standard default processing would destroy the window; a
  // close does nothing until a handler acts on it.
  if (handle_ && msg.Msg != win::WM_CLOSE) msg.Result = win::DefWindowProc(handle_, msg.Msg, msg.WParam, msg.LParam);
}

// A right click asks for the context menu at the screen point; a control without a menu passes
// the request to its parent. A double click raises OnDblClick.
bool TWinControl::HandleMouseCommand(TMessage& msg) {
  switch (msg.Msg) {
    case win::WM_RBUTTONUP: {
      if (!handle_) return false;
      // Each coordinate is a signed 16-bit half of LParam. The cast keeps points left of or above
      // the origin negative: 0xFFFF is -1, not 65535.
      win::POINT p = ClientToScreenPoint(handle_, static_cast<int16_t>(msg.LParam & 0xFFFF),
                                         static_cast<int16_t>((msg.LParam >> 16) & 0xFFFF));
      // The request goes through Perform, so a handler registered for WM_CONTEXTMENU can replace
      // the menu shown below.
      Perform(win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(handle_),
              win::MAKELPARAM(static_cast<win::WORD>(p.x), static_cast<win::WORD>(p.y)));
      return true;
    }
    case win::WM_CONTEXTMENU:
      if (PopupMenu()) {
        // Set before Popup, so that the control is already known to the menu when it opens.
        PopupMenu()->SetPopupComponent(this);
        PopupMenu()->Popup(static_cast<int16_t>(msg.LParam & 0xFFFF), static_cast<int16_t>((msg.LParam >> 16) & 0xFFFF));
      } else if (Parent()) {
        // WParam is passed on unchanged, so an ancestor still learns which window was clicked. If
        // no control up the chain has a menu, the request ends quietly as handled.
        Parent()->Perform(win::WM_CONTEXTMENU, msg.WParam, msg.LParam);
      }
      return true;
    case win::WM_LBUTTONDBLCLK:
      if (OnDblClick) OnDblClick(this);
      return true;
    default:
      return false;
  }
}

// ---- panels -----------------------------------------------------------------------------

TCustomPanel::TCustomPanel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

// The defaults given here repeat the initial values of the private fields, such as bvRaised for
// BevelOuter; change both together.
void TCustomPanel::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TCustomPanel*>(o); };
  std::vector<std::string> bevels = {"bvNone", "bvLowered", "bvRaised", "bvSpace"};
  list.Add(EnumProp(
      "Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
      [self](TPersistent* o) { return self(o)->Alignment(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetAlignment(static_cast<TAlignment>(v)); }, taCenter));
  list.Add(EnumProp(
      "BevelInner", bevels, [self](TPersistent* o) { return self(o)->BevelInner(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBevelInner(static_cast<TBevelCut>(v)); }, bvNone));
  list.Add(EnumProp(
      "BevelOuter", bevels, [self](TPersistent* o) { return self(o)->BevelOuter(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBevelOuter(static_cast<TBevelCut>(v)); }, bvRaised));
  list.Add(IntegerProp(
      "BevelWidth", [self](TPersistent* o) { return self(o)->BevelWidth(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBevelWidth(static_cast<int>(v)); }, 1));
  list.Add(EnumProp(
      "BorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
      [self](TPersistent* o) { return self(o)->BorderStyle(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBorderStyle(static_cast<TBorderStyle>(v)); }, bsNone));
  list.Add(IntegerProp(
      "BorderWidth", [self](TPersistent* o) { return self(o)->BorderWidth(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBorderWidth(static_cast<int>(v)); }, 0));
  list.Add(BoolProp(
      "FullRepaint", [self](TPersistent* o) { return self(o)->FullRepaint(); },
      [self](TPersistent* o, bool v) { self(o)->SetFullRepaint(v); }, true));
}

// The border, the bevels and a single frame are drawn inside the client area, so aligned
// children keep clear of them.
win::RECT TCustomPanel::AlignRect() const {
  // A new panel of 185 by 41 has one raised bevel of width 1, so the inset is 1 and the result is
  // {1, 1, 184, 40}. An added inner bevel, a border width of 2 and bsSingle make it 2 + 1 + 1 + 1
  // = 5. bvSpace takes up room like the other bevels.
  int inset = borderWidth_ + (borderStyle_ == bsSingle ? 1 : 0);
  if (bevelOuter_ != bvNone) inset += bevelWidth_;
  if (bevelInner_ != bvNone) inset += bevelWidth_;
  return win::RECT{inset, inset, Width() - inset, Height() - inset};
}

void TCustomPanel::Paint() {
  // Handle() would create a window, so painting stops here when there is none.
  if (!HandleAllocated()) return;
  // The fields are given in BevelSpec's order, and the bevel enums convert to its codes by
  // ordinal: bvLowered is 1, bvRaised is 2.
  BevelSpec bevels{bevelOuter_, bevelInner_, bevelWidth_, borderWidth_, borderStyle_ == bsSingle};
  PaintControl(Handle(), Color(), &bevels);
}

namespace {
// Constructed during static initialisation, under the same name that TPanel::ClassName returns.
ClassRegistration<TPanel> gPanelClass("TPanel");
}

}  // namespace vcl
