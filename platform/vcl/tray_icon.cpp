// The tray icon: its properties, its window for the tray's messages, its picture.
#include "platform/vcl/tray_icon.h"

#include <cmath>

#include "platform/vcl/controls.h"
#include "platform/vcl/pictures.h"
#include "platform/win/tray.h"
#include "platform/win/window.h"

namespace vcl {
namespace {

// Shows an icon in the desktop's tray and opens a popup menu from it. SetActive leads to ShowIcon,
// which makes a message window on first use, turns the bitmap into pixels and hands both to the
// tray under this object's id. Mouse events come back to that window as kTrayCallback and reach
// WndProc. docked_ records whether the tray took the icon, so HideIcon takes back only what was
// added.
constexpr win::UINT kTrayCallback = win::WM_USER + 0x7E1;
constexpr int kSide = 24;
int gNextId = 1;

// The built-in picture: a lens, dark blue with a light ring and a glint.
std::vector<uint32_t> BuiltInPicture() {
  std::vector<uint32_t> px(kSide * kSide, 0x202830);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      double d = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0);
      uint32_t& p = px[static_cast<size_t>(y) * kSide + x];
      // Later tests paint over earlier ones, so the discs must go from large to small. Pixel (0,0)
      // lies 16.3 from the centre and keeps the background; (12,12) at 0.7 passes all three and
      // ends as 0x0A1430; (9,9) does too, but the glint then covers it.
      if (d < 11) p = 0x1C3C78;
      if (d < 8.5) p = 0x5A8CD2;
      if (d < 6.5) p = 0x0A1430;
      if (std::hypot(x - 9.0, y - 9.0) < 2.0) p = 0xE6F0FF;
    }
  return px;
}

std::vector<uint32_t> PictureOf(TBitmap& b) {
  win::PixelView v = ViewOf(b);
  std::vector<uint32_t> px;
  if (!v.Valid()) return px;
  px.reserve(static_cast<size_t>(v.width) * v.height);
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) {
      win::COLORREF c = ViewPixel(v, x, y);
      // A COLORREF holds red in its low byte, while these pixels hold it in bits 16 to 23:
      // 0x0000FF becomes 0xFF0000.
      px.push_back((win::GetRValue(c) << 16) | (win::GetGValue(c) << 8) | win::GetBValue(c));
    }
  return px;
}

}  // namespace

TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner), id_(gNextId++), icon_(std::make_unique<TBitmap>()) {}

TTrayIcon::~TTrayIcon() {
  HideIcon();
  // The window's procedure captures this object, so the window must not outlive it.
  if (window_) win::DestroyWindow(window_);
}

void TTrayIcon::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TTrayIcon*>(o); };
  list.Add(BoolProp(
      "Active", [self](TPersistent* o) { return self(o)->Active(); },
      [self](TPersistent* o, bool v) { self(o)->SetActive(v); }, false));
  list.Add(BoolProp(
      "Animate", [self](TPersistent* o) { return self(o)->Animate(); },
      [self](TPersistent* o, bool v) { self(o)->SetAnimate(v); }, false));
  PropInfo icon;
  icon.name = "Icon.Data";
  icon.kind = PropKind::Binary;
  icon.getBytes = [self](TPersistent* o) { return SaveBitmapData(*self(o)->Icon()); };
  icon.setBytes = [self](TPersistent* o, const std::vector<uint8_t>& b) { LoadBitmapData(*self(o)->Icon(), b); };
  list.Add(std::move(icon));
  list.Add(BoolProp(
      "ShowDesigning", [self](TPersistent* o) { return self(o)->ShowDesigning(); },
      [self](TPersistent* o, bool v) { self(o)->SetShowDesigning(v); }, false));
  PropInfo popup;
  popup.name = "PopupMenu";
  popup.kind = PropKind::Component;
  popup.getComponent = [self](TPersistent* o) -> TComponent* { return self(o)->PopupMenu(); };
  popup.setComponent = [self](TPersistent* o, TComponent* c) { self(o)->SetPopupMenu(dynamic_cast<TPopupMenu*>(c)); };
  list.Add(std::move(popup));
}

void TTrayIcon::SetPopupMenu(TPopupMenu* menu) {
  // The free notification keeps popup_ from dangling: when the menu is freed first, Notification
  // clears the pointer.
  if (popup_) RemoveFreeNotification(popup_);
  popup_ = menu;
  if (popup_) FreeNotification(popup_);
}

void TTrayIcon::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popup_) popup_ = nullptr;
}

void TTrayIcon::SetActive(bool v) {
  if (v == active_) return;
  active_ = v;
  // In design mode the value is only stored, and the tray left alone, unless showDesigning_ is
  // set.
  if (IsDesigning() && !showDesigning_) return;
  if (v)
    ShowIcon();
  else
    HideIcon();
}

void TTrayIcon::ShowIcon() {
  if (!window_) {
    win::WindowDesc d;
    d.className = "TTrayIconWindow";
    d.proc = [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
      return m == kTrayCallback ? WndProc(m, w, l) : win::DefWindowProc(h, m, w, l);
    };
    window_ = win::CreateWindowDesc(d);
  }
  win::TrayIconData data;
  data.owner = window_;
  data.callbackMessage = kTrayCallback;
  data.pixels = PictureOf(*icon_);
  data.width = icon_->Width();
  data.height = icon_->Height();
  if (data.pixels.empty()) {
    data.pixels = BuiltInPicture();
    data.width = data.height = kSide;
  }
  docked_ = win::AddTrayIcon(id_, data);
}

void TTrayIcon::HideIcon() {
  if (docked_) win::RemoveTrayIcon(id_);
  docked_ = false;
}

win::LRESULT TTrayIcon::WndProc(win::UINT, win::WPARAM w, win::LPARAM l) {
  // l carries the mouse message, w the position: x in the low 16 bits, y in the next 16. Both are
  // signed, since a screen left of or above the main one has negative coordinates: w = 0x0064FFF6
  // opens the menu at (-10, 100).
  if (static_cast<win::UINT>(l) == win::WM_RBUTTONUP && popup_) {
    popup_->SetPopupComponent(this);
    popup_->Popup(static_cast<int16_t>(w & 0xFFFF), static_cast<int16_t>((w >> 16) & 0xFFFF));
  }
  return 0;
}

namespace {
ClassRegistration<TTrayIcon> gTrayIconClass("TTrayIcon");
}

}  // namespace vcl
