// The registered desktop starter.
#include "platform/win/desktop.h"

#include <mutex>

namespace win {
namespace {
std::mutex gMutex;
std::function<void()>& Starter() {
  static auto* starter = new std::function<void()>;
  return *starter;
}
}  // namespace

void SetDesktopStarter(std::function<void()> starter) {
  std::lock_guard lock(gMutex);
  Starter() = std::move(starter);
}

void StartDesktop() {
  std::function<void()> starter;
  {
    std::lock_guard lock(gMutex);
    starter = Starter();
  }
  if (starter) starter();
}

}  // namespace win
