// The display backend in use, and the default it falls back to.
#include "platform/win/display_backend.h"

#include <mutex>

namespace win {
namespace {

// Used only when no backend registered itself: a screen and nothing presented.
class NoDisplay : public DisplayBackend {
 public:
  SIZE ScreenSize() override { return SIZE{1920, 1080}; }
  void WindowChanged(HWND, WindowChange) override {}
};

struct Backends {
  std::mutex m;
  std::shared_ptr<DisplayBackend> current;
  std::shared_ptr<DisplayBackend> fallback;
};
Backends& All() {
  static auto* backends = new Backends;
  return *backends;
}

}  // namespace

std::shared_ptr<DisplayBackend> CurrentDisplayBackend() {
  Backends& b = All();
  std::lock_guard lock(b.m);
  if (b.current) return b.current;
  if (!b.fallback) b.fallback = std::make_shared<NoDisplay>();
  return b.fallback;
}

void SetDisplayBackend(std::shared_ptr<DisplayBackend> backend) {
  Backends& b = All();
  std::lock_guard lock(b.m);
  b.current = std::move(backend);
}

void SetDefaultDisplayBackend(std::shared_ptr<DisplayBackend> backend) {
  Backends& b = All();
  std::lock_guard lock(b.m);
  b.fallback = std::move(backend);
}

}  // namespace win
