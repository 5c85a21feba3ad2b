// Which renderer window is shown and where: in the component's panel or maximised over the
// screen; the hidden form that owns the windows of a component without a parent; the
// overlay's colour key and whether it can be used.
#include <memory>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/process_log.h"
#include "engine/video_windows.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace lumicor {
namespace {

using dshow::IVideoWindow;
using dshow::OAHWND;

std::unique_ptr<vcl::TForm>& HiddenForm() {
  static std::unique_ptr<vcl::TForm> form;
  return form;
}

void MessagePause() {
  ProcessPendingMessages();
  win::Sleep(1);
}

OAHWND AsOwner(win::HWND h) { return reinterpret_cast<OAHWND>(h); }

// A window that is not the active one waits under the component at no size.
void ParkVideoWindow(TLC& State, TRenderer& Renderer) {
  Renderer.VideoWindow->put_Owner(AsOwner(GetRendererOwnerHandle(*State.Owner)));
  Renderer.VideoWindow->SetWindowPosition(0, 0, 0, 0);
}

}  // namespace

vcl::TForm* HiddenParentForm() { return HiddenForm().get(); }

void FreeHiddenParentForm() { HiddenForm().reset(); }

win::HWND GetRendererOwnerHandle(TLumicor& Component) {
  if (!Component.Parent()) {
    auto& form = HiddenForm();
    if (!form) {
      form = std::make_unique<vcl::TForm>(nullptr);
      form->SetVisible(false);
    }
    Component.SetParent(form.get());
  }
  return Component.Handle();
}

bool PlaceVideoWindows(TLC& State, bool LetMessagesRun) {
  if (!State.PreviewRenderer.VideoWindow) return false;
  if (State.OverlayRenderer.VideoWindow) {
    TRenderer& active = State.OverlayEnabled ? State.OverlayRenderer : State.PreviewRenderer;
    TRenderer& parked = State.OverlayEnabled ? State.PreviewRenderer : State.OverlayRenderer;
    ParkVideoWindow(State, parked);
    PlaceActiveVideoWindow(State, active, LetMessagesRun);
  } else {
    PlaceActiveVideoWindow(State, State.PreviewRenderer, LetMessagesRun);
  }
  // Also without the flag: the windows have moved, their messages may run now.
  MessagePause();
  return true;
}

void PlaceActiveVideoWindow(TLC& State, TRenderer& Renderer, bool LetMessagesRun) {
  // Held: the resize lets messages run, and one of them may close the graph.
  const com::ComPtr<IVideoWindow> window = Renderer.VideoWindow;
  if (!window) return;
  if (State.FullScreenPreview) {
    // Without an owner the maximised window is a borderless top-level window over the screen.
    window->put_Owner(0);
    window->put_WindowStyle(static_cast<long>(win::WS_CHILD));
    window->put_WindowState(win::SW_SHOWMAXIMIZED);
  } else {
    window->put_Owner(AsOwner(GetRendererOwnerHandle(*State.Owner)));
    window->put_WindowStyle(static_cast<long>(win::WS_CHILD));
    ResizeVideoWindow(State);
    if (Renderer.VideoWindow != window) return;
    window->put_Visible(dshow::OATRUE);
  }
  if (LetMessagesRun) MessagePause();
}

bool IsColorKeyUsable(TLC& State) {
  if (!State.ColorKeyEnabled) return false;
  if (!State.OverlayRenderer.VideoWindow) return true;
  if (State.OverlayControlFound) {
    if (State.OverlayEnabled) return true;
    LogIf(State, true, lvWarning, 45, "color key available with this device only if overlay enabled");
    return false;
  }
  if (!State.OverlayEnabled) return true;
  LogIf(State, true, lvWarning, 45, "color key available with this device only if overlay disabled");
  return false;
}

void ReportColorKey(TLC& State) {
  if (!State.ColorKeyEnabled) return;
  dshow::COLORKEY key;
  if (State.OverlayControl && State.OverlayControl->GetColorKey(&key) == com::S_OK) {
    TLumicor& c = *State.Owner;
    if (IsColorKeyUsable(State) && c.OnColorKeyChange) c.OnColorKeyChange(&c, static_cast<TColor>(key.LowColorValue));
    return;
  }
  LogIf(State, true, lvWarning, 42, "cannot set color key");
}

void BringParentToFront(TLC& State) {
  vcl::TWinControl* top = State.Owner->Parent();
  if (!top || top == HiddenParentForm()) return;
  // The parent may be a panel inside a form: the form comes to the front.
  while (top->Parent()) top = top->Parent();
  win::SetForegroundWindow(top->Handle());
}

win::HWND GetVideoWindowHandle(TLC& State) {
  if (State.OverlayEnabled && State.OverlayRenderer.VideoWindow) return State.OverlayRenderer.WindowHandle;
  if (State.PreviewRenderer.VideoWindow) return State.PreviewRenderer.WindowHandle;
  return nullptr;
}

}  // namespace lumicor
