// The registered desktop starter.
#include "platform/win/desktop.h"

#include <mutex>

namespace win {
namespace {
// Holds one start and one stop callback; registering again replaces both. Each is copied out under
// the lock and run after the lock is released, so a callback may take long or register anew
// without deadlock.
std::mutex gMutex;
std::function<void()>& Starter() {
  static auto* starter = new std::function<void()>;
  return *starter;
}
std::function<void()>& Stopper() {
  static auto* stopper = new std::function<void()>;
  return *stopper;
}
}  // namespace

void SetDesktopStarter(std::function<void()> starter, std::function<void()> stopper) {
  std::lock_guard lock(gMutex);
  Starter() = std::move(starter);
  Stopper() = std::move(stopper);
}

void StartDesktop() {
  std::function<void()> starter;
  {
    std::lock_guard lock(gMutex);
    starter = Starter();
  }
  // An empty function would throw when called.
  if (starter) starter();
}

}  // namespace win

namespace win {

void StopDesktop() {
  std::function<void()> stopper;
  {
    std::lock_guard lock(gMutex);
    stopper = Stopper();
  }
  if (stopper) stopper();
}

}  // namespace win
