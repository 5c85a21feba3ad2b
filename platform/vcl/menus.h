// Popup menus and their items.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"

namespace vcl {

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }
  void DefineProperties(PropList& list) override;
  void SetParentComponent(TComponent* parent) override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool RadioItem() const { return radioItem_; }
  void SetRadioItem(bool v) { radioItem_ = v; }
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool v) { autoCheck_ = v; }
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int v) { groupIndex_ = v; }
  // The shortcut as the menu shows it ("Space", "Home", "Esc"); empty for none.
  const std::string& ShortCutText() const { return shortCut_; }
  void SetShortCutText(const std::string& v) { shortCut_ = v; }

  // Sub-items, in order; the item owns those added to it.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<size_t>(i)); }
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  void Clear();
  // As a user's click: a radio item with AutoCheck takes the check first, then OnClick.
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
  TMenuItem* parent_ = nullptr;
  std::vector<TMenuItem*> items_;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  std::string ClassName() const override { return "TPopupMenu"; }
  TMenuItem* Items() const { return root_.get(); }

 private:
  std::unique_ptr<TMenuItem> root_;
};

}  // namespace vcl
