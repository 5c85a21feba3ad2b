// Popup menus and their items, and the deferred freeing of items removed during a dispatch.
#include "platform/vcl/menus.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/controls.h"
#include "platform/vcl/pictures.h"

namespace vcl {
namespace {

// Shared by every menu on the main thread. depth counts the live MenuDispatch objects, changes
// only ever grows, and graveyard owns the items that Clear detached while depth was above zero.
// The outermost MenuDispatch empties it.
struct DispatchState {
  int depth = 0;
  uint64_t changes = 0;
  std::vector<std::unique_ptr<TMenuItem>> graveyard;
};
// Built on first use, so it is ready even when a static initialiser elsewhere reaches menu code.
DispatchState& Dispatch() {
  static DispatchState state;
  return state;
}
void Changed() { ++Dispatch().changes; }

}  // namespace

MenuDispatch::MenuDispatch() { ++Dispatch().depth; }

// With a click running inside another dispatch, depth goes 2 to 1 and the items stay; only the
// step from 1 to 0 drains them. The exchange empties the graveyard before the loop, so item
// destructors never touch the list being walked.
MenuDispatch::~MenuDispatch() {
  DispatchState& d = Dispatch();
  if (--d.depth > 0) return;
  // Inside a window's handler they wait further, until its dispatch has returned.
  for (auto& item : std::exchange(d.graveyard, {})) FreeAfterDispatch(item.release());
}

uint64_t MenuDispatch::Changes() { return Dispatch().changes; }
size_t MenuDispatch::Pending() { return Dispatch().graveyard.size(); }

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  // Sub-items owned by this item go with it (TComponent); others detach.
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) item->parent_ = nullptr;
  // By now no sub-item points here, so those the base class deletes later will not call Remove on
  // a half-destroyed parent.
  items_.clear();
  if (parent_) parent_->Remove(this);
  Changed();
}

// The accessors cast without a check, so they must only be handed a TMenuItem. The last value of
// each Bool and Integer entry equals the field's initialiser in the header; change both together.
void TMenuItem::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TMenuItem*>(o); };
  list.Add(BoolProp(
      "AutoCheck", [self](TPersistent* o) { return self(o)->AutoCheck(); },
      [self](TPersistent* o, bool v) { self(o)->SetAutoCheck(v); }, false));
  PropInfo bitmap;
  bitmap.name = "Bitmap.Data";
  bitmap.kind = PropKind::Binary;
  // Asks HasBitmap first because Bitmap() would allocate an empty picture just by being read.
  bitmap.getBytes = [self](TPersistent* o) {
    return self(o)->HasBitmap() ? SaveBitmapData(*self(o)->Bitmap()) : std::vector<uint8_t>{};
  };
  bitmap.setBytes = [self](TPersistent* o, const std::vector<uint8_t>& b) { LoadBitmapData(*self(o)->Bitmap(), b); };
  list.Add(std::move(bitmap));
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

// Items placed under a popup menu land in its root item. A parent of another class, or null,
// leaves the item where it was.
void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* item = dynamic_cast<TMenuItem*>(parent))
    item->Add(this);
  else if (auto* menu = dynamic_cast<TPopupMenu*>(parent))
    menu->Items()->Add(this);
}

void TMenuItem::SetCaption(const std::string& v) {
  caption_ = v;
  Changed();
}

void TMenuItem::SetEnabled(bool v) {
  enabled_ = v;
  Changed();
}

void TMenuItem::SetShortCutText(const std::string& v) {
  shortCut_ = v;
  Changed();
}

TBitmap* TMenuItem::Bitmap() {
  if (!bitmap_) bitmap_ = std::make_unique<TBitmap>();
  return bitmap_.get();
}

// Checking a radio item unchecks its radio siblings with the same GroupIndex: with A and B in
// group 1 and C in group 2, checking B clears A and leaves C. Unchecking touches no sibling, so a
// group may end up with none checked.
void TMenuItem::SetChecked(bool v) {
  checked_ = v;
  Changed();
  if (!v || !radioItem_ || !parent_) return;
  for (TMenuItem* sibling : parent_->items_)
    if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_) sibling->checked_ = false;
}

// Leaving the old parent first keeps an item in one list at a time. Adding A again to A, B, C
// therefore moves it to the end: B, C, A.
void TMenuItem::Add(TMenuItem* item) {
  if (item->parent_) item->parent_->Remove(item);
  item->parent_ = this;
  items_.push_back(item);
  Changed();
}

// Only detaches, never frees. An item that belongs to another parent keeps that parent.
void TMenuItem::Remove(TMenuItem* item) {
  std::erase(items_, item);
  if (item->parent_ == this) item->parent_ = nullptr;
  Changed();
}

void TMenuItem::Clear() {
  auto items = std::exchange(items_, {});
  Changed();
  DispatchState& d = Dispatch();
  for (TMenuItem* item : items) {
    // Must come before the item is freed, or its destructor would call back into this item's
    // Remove.
    item->parent_ = nullptr;
    if (d.depth == 0) {
      // The item being clicked may be among them: it goes once its handler has returned.
      FreeAfterDispatch(item);
      continue;
    }
    // An open menu or a running click still uses it: kept, detached, until that ends.
    if (TComponent* owner = item->Owner()) owner->RemoveComponent(item);
    // Its owner has already let go of it, so the graveyard is the only one left to delete it.
    d.graveyard.emplace_back(item);
  }
}

// A plain AutoCheck item toggles, while a radio item always ends checked, even if it already was.
// The dispatch opens before the handler, so a handler that calls Clear on the parent only detaches
// this item. Deleting the item directly has no such protection.
void TMenuItem::Click() {
  if (!enabled_) return;
  MenuDispatch dispatch;
  if (autoCheck_) SetChecked(radioItem_ ? true : !checked_);
  if (OnClick) OnClick(this);
}

// The root has no owner, so root_ alone frees it.
TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), root_(std::make_unique<TMenuItem>(nullptr)) {}

// root_ is destroyed before the base class part and clears its items' parent pointers, so items
// owned by this menu can be deleted afterwards without reaching into the dead root.
TPopupMenu::~TPopupMenu() = default;

namespace {
ClassRegistration<TPopupMenu> gPopupMenuClass("TPopupMenu");
ClassRegistration<TMenuItem> gMenuItemClass("TMenuItem");
}  // namespace

}  // namespace vcl
