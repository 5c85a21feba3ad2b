// The tray icon: a small icon in the desktop's notification area with the window's menu.
// Headless, it keeps its state so the application and tests can read it.
#pragma once
#include "platform/vcl/classes.h"
#include "platform/vcl/menus.h"

namespace vcl {

class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TTrayIcon"; }
  void DefineProperties(PropList& list) override;

  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  bool Animate() const { return animate_; }
  void SetAnimate(bool v) { animate_ = v; }
  bool ShowDesigning() const { return showDesigning_; }
  void SetShowDesigning(bool v) { showDesigning_ = v; }
  TPopupMenu* PopupMenu() const { return popup_; }
  void SetPopupMenu(TPopupMenu* menu) { popup_ = menu; }

 private:
  bool active_ = false;
  bool animate_ = false;
  bool showDesigning_ = false;
  TPopupMenu* popup_ = nullptr;
};

}  // namespace vcl
