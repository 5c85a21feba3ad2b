// The X11 presenting backend: the window table's changes reach the desktop's X windows, new
// surface pixels are put on the screen, the screen size is the root window's.
#pragma once
#include <memory>
#include <string>

#include "platform/display/x11_desktop.h"
#include "platform/win/display_backend.h"

namespace display {

class X11Display : public win::DisplayBackend {
 public:
  explicit X11Display(std::unique_ptr<x11::Desktop> desktop);
  ~X11Display() override;
  win::SIZE ScreenSize() override;
  void WindowChanged(win::HWND hwnd, win::WindowChange change) override;
  bool ReadScreen(const win::RECT& rect, uint8_t* out, size_t stride) override;
  x11::Desktop& desktop() { return *desktop_; }

 private:
  void PresentWindow(win::HWND hwnd);
  std::unique_ptr<x11::Desktop> desktop_;
};

// Installs the backend the process's VCAP_DISPLAY asks for, once: X11 on the display named by
// DISPLAY, with the clipboard published as its CLIPBOARD selection. An X11 request that
// cannot be met prints one line on standard error and leaves the headless backend in place.
void StartProcessDisplay();
// Installs X11 on `name` now (tests); false with `*error` when no server answers.
bool StartX11Display(const char* name, std::string* error);
// Back to headless; the X connection closes.
void StopX11Display();

}  // namespace display
