// Popup menus and their items. An item removed while a click is being dispatched (or while
// a menu is open) stays alive, detached, until the outermost dispatch has returned, so a
// handler that rebuilds its own submenu never runs on a freed item.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

namespace vcl {

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }
  void DefineProperties(PropList& list) override;
  void SetParentComponent(TComponent* parent) override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v);
  // A separator is an item whose caption is "-".
  bool IsLine() const { return caption_ == "-"; }
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool RadioItem() const { return radioItem_; }
  void SetRadioItem(bool v) { radioItem_ = v; }
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool v) { autoCheck_ = v; }
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int v) { groupIndex_ = v; }
  // The shortcut as the menu shows it ("Space", "Home", "Esc"); empty for none.
  const std::string& ShortCutText() const { return shortCut_; }
  void SetShortCutText(const std::string& v);
  // The item's small picture, drawn left of the caption; empty for none.
  TBitmap* Bitmap();
  bool HasBitmap() const { return bitmap_ && !bitmap_->Empty(); }

  // Sub-items, in order; the item owns those added to it.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<size_t>(i)); }
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  // Frees every sub-item; during a dispatch they are only detached and freed afterwards.
  void Clear();
  // As a user's click: nothing when disabled; a radio item with AutoCheck takes the check
  // first, then OnClick runs inside a dispatch.
  void Click();

  TNotifyEvent OnClick;

 private:
  std::string caption_;
  bool checked_ = false;
  bool enabled_ = true;
  bool radioItem_ = false;
  bool autoCheck_ = false;
  int groupIndex_ = 0;
  std::string shortCut_;
  std::unique_ptr<TBitmap> bitmap_;
  TMenuItem* parent_ = nullptr;
  std::vector<TMenuItem*> items_;
};

// While one lives, items that Clear removes are kept alive and freed when the outermost one
// ends. Main thread only.
class MenuDispatch {
 public:
  MenuDispatch();
  ~MenuDispatch();
  MenuDispatch(const MenuDispatch&) = delete;
  MenuDispatch& operator=(const MenuDispatch&) = delete;
  // Bumped by every change of any menu's items or their looks (open menus redraw).
  static uint64_t Changes();
  // Items waiting to be freed (tests).
  static size_t Pending();
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  std::string ClassName() const override { return "TPopupMenu"; }
  TMenuItem* Items() const { return root_.get(); }
  // Opens the menu with its top-left corner at the screen point and tracks it until an item
  // is chosen or the menu is dismissed; the chosen item's click runs after the menu closed.
  void Popup(int x, int y);
  // The component that opened the menu last.
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* c) { popupComponent_ = c; }

  TNotifyEvent OnPopup;

 private:
  std::unique_ptr<TMenuItem> root_;
  TComponent* popupComponent_ = nullptr;
};

}  // namespace vcl
