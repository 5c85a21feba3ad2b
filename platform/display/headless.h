// The headless display: windows live only in memory (their surfaces); the screen has a fixed
// size a test may change. It is the default backend.
#pragma once
#include <atomic>

#include "platform/win/display_backend.h"

namespace display {

class HeadlessDisplay : public win::DisplayBackend {
 public:
  win::SIZE ScreenSize() override;
  void WindowChanged(win::HWND, win::WindowChange) override {}
  void SetScreenSize(win::SIZE size);

 private:
  std::atomic<win::LONG> width_{1920}, height_{1080};
};

// The instance the window table falls back to.
HeadlessDisplay& Headless();

}  // namespace display
