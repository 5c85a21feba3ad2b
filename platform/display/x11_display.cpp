// Window-table changes and new pixels to the X11 desktop.
#include "platform/display/x11_display.h"

#include <cstdio>
#include <mutex>

#include "platform/display/composite.h"
#include "platform/display/display_choice.h"
#include "platform/win/clipboard.h"
#include "platform/win/desktop.h"
#include "platform/win/modal_loop.h"
#include "platform/win/surface.h"
#include "platform/win/tray.h"
#include "platform/win/window.h"

namespace display {

namespace {
win::HWND TopLevelOf(win::HWND hwnd) {
  while (win::HWND parent = win::GetParent(hwnd)) hwnd = parent;
  return hwnd;
}

bool HasVisibleChild(win::HWND hwnd) {
  bool any = false;
  win::EnumChildWindows(
      hwnd,
      [&](win::HWND child, win::LPARAM) {
        any = win::IsWindowVisible(child) != 0;
        return any ? win::FALSE : win::TRUE;
      },
      0);
  return any;
}
// A window that appears or changes size is painted anew, with everything inside it.
void InvalidateTree(win::HWND hwnd) {
  win::InvalidateRect(hwnd, nullptr, win::TRUE);
  win::EnumChildWindows(
      hwnd,
      [](win::HWND child, win::LPARAM) {
        win::InvalidateRect(child, nullptr, win::TRUE);
        return win::TRUE;
      },
      0);
}
}  // namespace

X11Display::X11Display(std::unique_ptr<x11::Desktop> desktop) : desktop_(std::move(desktop)) {
  // X keeps no copy of a window's pixels: what an expose uncovers is put again from the surfaces.
  desktop_->SetExposeHandler([this](win::HWND top) { PresentWindow(top); });
}

X11Display::~X11Display() { desktop_->SetExposeHandler({}); }

win::SIZE X11Display::ScreenSize() { return win::SIZE{desktop_->ScreenWidth(), desktop_->ScreenHeight()}; }

bool X11Display::ReadScreen(const win::RECT& rect, uint8_t* out, size_t stride) {
  return desktop_->ReadScreen(rect, out, stride);
}

void X11Display::WindowChanged(win::HWND hwnd, win::WindowChange change) {
  using C = win::WindowChange;
  if (change == C::Presented) return PresentWindow(hwnd);
  if (change == C::Destroyed) return desktop_->Forget(hwnd);
  if (change == C::Raised) return desktop_->Raise(hwnd);
  if (change == C::Created && !win::IsWindowVisible(hwnd)) return;
  win::HWND top = TopLevelOf(hwnd);
  if (top == hwnd) {
    desktop_->Sync(hwnd);  // a window that became a child is forgotten there
    if (change == C::Shown || change == C::Resized || change == C::Restyled) InvalidateTree(hwnd);
    return;
  }
  if (change == C::Reparented) desktop_->Forget(hwnd);
  if (change == C::Shown || change == C::Resized) InvalidateTree(hwnd);
  // A child that appears, goes or moves changes what its top-level window shows.
  if (change == C::Shown || change == C::Hidden || change == C::Moved || change == C::Resized)
    PresentWindow(top);
}

void X11Display::PresentWindow(win::HWND hwnd) {
  if (!win::IsWindowVisible(hwnd)) return;
  if (HasVisibleChild(hwnd)) {
    // Children drawn over their parent: the composed image goes out whole.
    Image image = Composite(hwnd);
    desktop_->Present(hwnd, reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width, image.height,
                      static_cast<size_t>(image.width) * 4);
    return;
  }
  // A video window: straight from its surface, under its lock, with nothing allocated.
  auto surface = win::GetWindowSurface(hwnd);
  if (!surface) return;
  auto px = surface->Lock();
  desktop_->Present(hwnd, px.Bits(), px.Width(), px.Height(), static_cast<size_t>(px.Stride()));
}

namespace {
std::mutex gStartMutex;
const bool kStarterRegistered = (win::SetDesktopStarter(StartProcessDisplay, StopX11Display), true);
std::shared_ptr<X11Display>& Installed() {
  static auto* installed = new std::shared_ptr<X11Display>;
  return *installed;
}
}  // namespace

bool StartX11Display(const char* name, std::string* error) {
  auto desktop = x11::Desktop::Open(name, error);
  if (!desktop) return false;
  auto backend = std::make_shared<X11Display>(std::move(desktop));
  std::lock_guard lock(gStartMutex);
  Installed() = backend;
  win::SetDisplayBackend(backend);
  // A person at the desktop answers menus and dialogs.
  win::SetInteractiveDisplay(true);
  struct Tray : win::TrayHost {
    std::shared_ptr<X11Display> display;
    bool Add(int id, const win::TrayIconData& icon) override { return display->desktop().tray().Add(id, icon); }
    void Remove(int id) override { display->desktop().tray().Remove(id); }
  };
  auto tray = std::make_shared<Tray>();
  tray->display = backend;
  win::SetTrayHost(tray);
  // The clipboard's publisher shares the desktop's life through the backend.
  struct Publisher : win::ClipboardPublisher {
    std::shared_ptr<X11Display> display;
    bool Publish(const win::ClipboardContents& c) override { return display->desktop().clipboard().Publish(c); }
  };
  auto publisher = std::make_shared<Publisher>();
  publisher->display = backend;
  win::SetClipboardPublisher(publisher);
  win::ClipboardContents now = win::GetClipboardContents();
  if (!now.Empty()) publisher->Publish(now);
  // Windows shown before the desktop was there appear now.
  for (win::HWND top : win::TopLevelWindows()) backend->desktop().Sync(top);
  return true;
}

void StopX11Display() {
  std::shared_ptr<X11Display> backend;
  {
    std::lock_guard lock(gStartMutex);
    backend.swap(Installed());
  }
  if (!backend) return;
  win::SetInteractiveDisplay(false);
  win::SetClipboardPublisher(nullptr);
  win::SetTrayHost(nullptr);
  win::SetDisplayBackend(nullptr);
}

void StartProcessDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Choice& choice = ProcessChoice();
    if (!choice.problem.empty()) std::fprintf(stderr, "%s\n", choice.problem.c_str());
    if (choice.backend != Backend::X11) return;
    std::string error;
    if (!StartX11Display(nullptr, &error))
      std::fprintf(stderr, "VCAP_DISPLAY=x11: %s; running headless\n", error.c_str());
  });
}

}  // namespace display
