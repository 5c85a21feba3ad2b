// Controls: TControl, TWinControl (window made on demand, messages dispatched to handlers
// by number with an inherited default), and the panels.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/win/types.h"

namespace vcl {

// One message on its way through the handlers. It is passed by reference, so each handler can read
// or change what an earlier one left, and the final Result is returned to the sender; it is 0 if
// nobody sets it.
struct TMessage {
  win::UINT Msg = 0;
  win::WPARAM WParam = 0;
  win::LPARAM LParam = 0;
  win::LRESULT Result = 0;
};

// The ordinals index the names listed for the "Align" property, so the two orders must stay the
// same.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// Anchors: a set of the edges a control keeps its distance to, one bit per kind.
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = uint32_t;
// For example, akRight is 2 and its bit is 1 << 2 = 4.
constexpr TAnchors AnchorBit(TAnchorKind k) { return TAnchors{1} << k; }
// Bits 0 and 1, so the value is 3.
constexpr TAnchors kDefaultAnchors = AnchorBit(akLeft) | AnchorBit(akTop);

class TWinControl;
class TPopupMenu;

// A control without a window of its own: it records position and looks and holds the message
// handlers. Descendants with a window override the virtual setters to pass changes on to it.
// Parent and menu are plain pointers that the control does not own.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  std::string ClassName() const override { return "TControl"; }
  void DefineProperties(PropList& list) override;

  TWinControl* Parent() const { return parent_; }
  // Keeps both sides of the link in step, parent_ here and the child list in the parent, so change
  // parents through this method.
  virtual void SetParent(TWinControl* parent);
  void SetParentComponent(TComponent* parent) override;
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The single-edge setters go through the virtual SetBounds, so an override there sees these
  // changes too.
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  const std::string& Caption() const { return caption_; }
  virtual void SetCaption(const std::string& caption);
  TColor Color() const { return color_; }
  // The base stores the colour; TWinControl adds the repaint.
  virtual void SetColor(TColor c) { color_ = c; }
  TFont* Font() const { return font_.get(); }
  // Copies into the font the control already owns, so a pointer obtained from Font() stays valid
  // and the caller keeps its own object.
  void SetFont(const TFont& font) { font_->Assign(font); }
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors a) { anchors_ = a; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool ParentBiDiMode() const { return parentBiDiMode_; }
  void SetParentBiDiMode(bool v) { parentBiDiMode_ = v; }
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v) { parentColor_ = v; }
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool v) { parentShowHint_ = v; }
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  // The menu is not owned; it must outlive its use here or be reset with null.
  void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }
  virtual void Invalidate() {}

  // Message handling: the window procedure calls WndProc, which dispatches by number.
  virtual void WndProc(TMessage& msg);
  // Not virtual: a class hooks in before the handlers by overriding WndProc, or after them by
  // overriding DefaultHandler.
  void Dispatch(TMessage& msg);
  virtual void DefaultHandler(TMessage& msg);
  using MessageHandler = std::function<void(TMessage& msg, const std::function<void()>& inherited)>;
  // Adds a handler for a message number; a later handler overrides an earlier one, which it
  // reaches through `inherited` (the first reaches DefaultHandler).
  void SetMessageHandler(win::UINT msg, MessageHandler handler);
  win::LRESULT Perform(win::UINT msg, win::WPARAM w, win::LPARAM l);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;

 protected:
  // Called by TControl::SetBounds after the new size is stored, and just when the size has
  // changed.
  virtual void Resize();

 private:
  // level is an index into the handlers of msg.Msg; below 0 it means DefaultHandler.
  void CallHandler(TMessage& msg, int level);
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  TAlign align_ = alNone;
  std::string caption_;
  TColor color_ = clBtnFace;
  TAnchors anchors_ = kDefaultAnchors;
  bool enabled_ = true;
  bool parentBiDiMode_ = true;
  bool parentColor_ = false;
  bool parentShowHint_ = true;
  // Created in the constructor and kept for the control's whole life.
  std::unique_ptr<TFont> font_;
  TPopupMenu* popupMenu_ = nullptr;
  // Handlers by message number, each vector in the order of registration with the newest last.
  std::unordered_map<win::UINT, std::vector<MessageHandler>> handlers_;
};

// A control with a window and children. Its fields hold the state while there is no window, and
// the setters update both once there is one. This lets the window be destroyed and created again
// without losing properties.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  std::string ClassName() const override { return "TWinControl"; }

  // The window is created when first asked for; a child needs its parent's window.
  win::HWND Handle();
  // Tests for the window without creating it, which Handle() would do.
  bool HandleAllocated() const { return handle_ != nullptr; }
  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool v) override;
  void SetCaption(const std::string& caption) override;
  void Invalidate() override;
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  // An index out of range throws std::out_of_range.
  TControl* Controls(int i) const { return controls_.at(i); }
  // Called by TControl::SetParent. Calling this or RemoveControl directly changes the child list
  // but leaves the child's Parent() as it was.
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void DestroyHandle();

  void DefaultHandler(TMessage& msg) override;
  void SetColor(TColor c) override;

 protected:
  // The default WM_PAINT: the background in Color, then what the class adds.
  virtual void Paint();
  // handle_ is private, so an override has to call this version for Handle() to have a window to
  // return.
  virtual void CreateWnd();
  virtual win::DWORD WindowStyle() const;
  virtual win::HWND ParentWindow();
  virtual void AlignControls();
  // Where aligned children go: the whole client area, less what a class draws at its edges.
  virtual win::RECT AlignRect() const;

 private:
  void FollowWindowRect();
  void AlignClient(TControl* control);
  bool HandleMouseCommand(TMessage& msg);
  // Null before the first Handle(), after DestroyHandle, and after the window reports WM_DESTROY.
  win::HWND handle_ = nullptr;
  // The children in insertion order. They are not owned, and each removes itself from the list
  // when it is destroyed.
  std::vector<TControl*> controls_;
};

// The ordinals serve twice, as indexes into the property's names and as the bevel codes handed to
// PaintControl.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A window that draws bevels and a border inside its own area. Paint and AlignRect use the same
// fields, so a new edge decoration must be added to both.
class TCustomPanel : public TWinControl {
 public:
  explicit TCustomPanel(TComponent* owner);
  std::string ClassName() const override { return "TCustomPanel"; }
  void DefineProperties(PropList& list) override;

  TBevelCut BevelInner() const { return bevelInner_; }
  // A bevel is part of the painted picture, so the window is marked for repainting after the
  // change.
  void SetBevelInner(TBevelCut v) {
    bevelInner_ = v;
    Invalidate();
  }
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut v) {
    bevelOuter_ = v;
    Invalidate();
  }
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int v) { bevelWidth_ = v; }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v) { borderStyle_ = v; }
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int v) { borderWidth_ = v; }
  bool FullRepaint() const { return fullRepaint_; }
  void SetFullRepaint(bool v) { fullRepaint_ = v; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; }

 protected:
  void Paint() override;
  win::RECT AlignRect() const override;

 private:
  TBevelCut bevelInner_ = bvNone;
  TBevelCut bevelOuter_ = bvRaised;
  int bevelWidth_ = 1;
  TBorderStyle borderStyle_ = bsNone;
  int borderWidth_ = 0;
  bool fullRepaint_ = true;
  TAlignment alignment_ = taCenter;
};

// Adds no behaviour to TCustomPanel, just the class name under which panels are registered.
class TPanel : public TCustomPanel {
 public:
  explicit TPanel(TComponent* owner) : TCustomPanel(owner) {}
  std::string ClassName() const override { return "TPanel"; }
};

// Helpers for declaring properties.
PropInfo BoolProp(const std::string& name, std::function<bool(TPersistent*)> get,
                  std::function<void(TPersistent*, bool)> set, std::optional<bool> def = {});
// An empty def means the property has no default value to compare with.
PropInfo IntegerProp(const std::string& name, std::function<int64_t(TPersistent*)> get,
                     std::function<void(TPersistent*, int64_t)> set, std::optional<int64_t> def = {});
PropInfo FloatProp(const std::string& name, std::function<double(TPersistent*)> get,
                   std::function<void(TPersistent*, double)> set);
PropInfo StringProp(const std::string& name, std::function<std::string(TPersistent*)> get,
                    std::function<void(TPersistent*, const std::string&)> set);
PropInfo EnumProp(const std::string& name, std::vector<std::string> names, std::function<int64_t(TPersistent*)> get,
                  std::function<void(TPersistent*, int64_t)> set, std::optional<int64_t> def = {});
// An event property: the streamed handler is a method of the form of type F.
template <class F>
PropInfo EventProp(const std::string& name, std::function<F&(TPersistent*)> field) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Event;
  // field returns a reference to the object's event, so the assignment replaces the handler in
  // place. The type inside method must be exactly F; otherwise any_cast throws std::bad_any_cast
  // and the event keeps its old handler.
  p.setEvent = [field](TPersistent* o, const std::any& method) { field(o) = std::any_cast<F>(method); };
  return p;
}

}  // namespace vcl
