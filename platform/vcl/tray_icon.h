// The tray icon: a small icon in the desktop's notification area that opens its popup menu
// where the mouse is when the right button is released. Without a tray (headless, or a desktop
// without one) it keeps its state and shows nothing.
#pragma once
#include <memory>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/menus.h"
#include "platform/win/types.h"

namespace vcl {

class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TComponent* owner);
  ~TTrayIcon() override;
  std::string ClassName() const override { return "TTrayIcon"; }
  void DefineProperties(PropList& list) override;
  void Notification(TComponent* component, TOperation operation) override;

  bool Active() const { return active_; }
  // The first switch on makes the icon appear; switching on again changes nothing.
  void SetActive(bool v);
  bool Animate() const { return animate_; }
  void SetAnimate(bool v) { animate_ = v; }
  bool ShowDesigning() const { return showDesigning_; }
  void SetShowDesigning(bool v) { showDesigning_ = v; }
  TPopupMenu* PopupMenu() const { return popup_; }
  void SetPopupMenu(TPopupMenu* menu);
  // The picture shown; a built-in one while it is empty.
  TBitmap* Icon() { return icon_.get(); }
  // Whether a tray took the icon.
  bool Docked() const { return docked_; }

 private:
  void ShowIcon();
  void HideIcon();
  win::LRESULT WndProc(win::UINT msg, win::WPARAM w, win::LPARAM l);
  bool active_ = false;
  bool animate_ = false;
  bool showDesigning_ = false;
  bool docked_ = false;
  int id_;
  win::HWND window_ = nullptr;
  TPopupMenu* popup_ = nullptr;
  std::unique_ptr<TBitmap> icon_;
};

}  // namespace vcl
