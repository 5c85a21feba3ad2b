// The headless display registers itself as the window table's default when the library loads.
#include "platform/display/headless.h"

#include <memory>

namespace display {
namespace {
std::shared_ptr<HeadlessDisplay>& Instance() {
  static auto* instance = new std::shared_ptr<HeadlessDisplay>(std::make_shared<HeadlessDisplay>());
  return *instance;
}
const bool kRegistered = (win::SetDefaultDisplayBackend(Instance()), true);
}  // namespace

win::SIZE HeadlessDisplay::ScreenSize() { return win::SIZE{width_.load(), height_.load()}; }

void HeadlessDisplay::SetScreenSize(win::SIZE size) {
  width_ = size.cx;
  height_ = size.cy;
}

HeadlessDisplay& Headless() { return *Instance(); }

}  // namespace display
