// Popup menus and their items.
#include "platform/vcl/menus.h"

#include <algorithm>

#include "platform/vcl/controls.h"

namespace vcl {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  // Sub-items owned by this item go with it; items owned by a form detach themselves.
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) {
    item->parent_ = nullptr;
    if (!item->Owner()) delete item;
  }
  if (parent_) parent_->Remove(this);
}

void TMenuItem::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TMenuItem*>(o); };
  list.Add(BoolProp(
      "AutoCheck", [self](TPersistent* o) { return self(o)->AutoCheck(); },
      [self](TPersistent* o, bool v) { self(o)->SetAutoCheck(v); }, false));
  list.Add(StringProp(
      "Caption", [self](TPersistent* o) { return self(o)->Caption(); },
      [self](TPersistent* o, const std::string& v) { self(o)->SetCaption(v); }));
  list.Add(BoolProp(
      "Checked", [self](TPersistent* o) { return self(o)->Checked(); },
      [self](TPersistent* o, bool v) { self(o)->SetChecked(v); }, false));
  list.Add(BoolProp(
      "Enabled", [self](TPersistent* o) { return self(o)->Enabled(); },
      [self](TPersistent* o, bool v) { self(o)->SetEnabled(v); }, true));
  list.Add(IntegerProp(
      "GroupIndex", [self](TPersistent* o) { return self(o)->GroupIndex(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetGroupIndex(static_cast<int>(v)); }, 0));
  list.Add(BoolProp(
      "RadioItem", [self](TPersistent* o) { return self(o)->RadioItem(); },
      [self](TPersistent* o, bool v) { self(o)->SetRadioItem(v); }, false));
  list.Add(EventProp<TNotifyEvent>("OnClick", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnClick; }));
}

void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* item = dynamic_cast<TMenuItem*>(parent))
    item->Add(this);
  else if (auto* menu = dynamic_cast<TPopupMenu*>(parent))
    menu->Items()->Add(this);
}

void TMenuItem::SetChecked(bool v) {
  checked_ = v;
  if (!v || !radioItem_ || !parent_) return;
  for (TMenuItem* sibling : parent_->items_)
    if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_) sibling->checked_ = false;
}

void TMenuItem::Add(TMenuItem* item) {
  if (item->parent_) item->parent_->Remove(item);
  item->parent_ = this;
  items_.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
  std::erase(items_, item);
  if (item->parent_ == this) item->parent_ = nullptr;
}

void TMenuItem::Clear() {
  std::vector<TMenuItem*> items;
  items.swap(items_);
  // The item being clicked may be among them: they leave the menu now and go once its
  // handler has returned.
  for (TMenuItem* item : items) {
    item->parent_ = nullptr;
    FreeAfterDispatch(item);
  }
}

void TMenuItem::Click() {
  if (!enabled_) return;
  if (autoCheck_) SetChecked(radioItem_ ? true : !checked_);
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), root_(std::make_unique<TMenuItem>(nullptr)) {}

namespace {
ClassRegistration<TPopupMenu> gPopupMenuClass("TPopupMenu");
ClassRegistration<TMenuItem> gMenuItemClass("TMenuItem");
}  // namespace

}  // namespace vcl
