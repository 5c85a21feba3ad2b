// The tray icon's properties.
#include "platform/vcl/tray_icon.h"

#include "platform/vcl/controls.h"

namespace vcl {

void TTrayIcon::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TTrayIcon*>(o); };
  list.Add(BoolProp(
      "Active", [self](TPersistent* o) { return self(o)->Active(); },
      [self](TPersistent* o, bool v) { self(o)->SetActive(v); }, false));
  list.Add(BoolProp(
      "Animate", [self](TPersistent* o) { return self(o)->Animate(); },
      [self](TPersistent* o, bool v) { self(o)->SetAnimate(v); }, false));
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

namespace {
ClassRegistration<TTrayIcon> gTrayIconClass("TTrayIcon");
}

}  // namespace vcl
