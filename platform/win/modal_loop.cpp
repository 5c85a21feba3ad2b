// The modal loop over the thread's one loop primitive, and the dialog driver.
#include "platform/win/modal_loop.h"

#include <atomic>
#include <mutex>

#include "platform/win/window.h"

namespace win {
namespace {

std::mutex gMutex;
DialogDriver& Driver() {
  static auto* driver = new DialogDriver;
  return *driver;
}
std::atomic<bool> gInteractive{false};

// PM_NOREMOVE leaves the message queued, so asking does not use up the quit that the outer loop
// still has to see.
bool QuitWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) && msg.message == WM_QUIT;
}

}  // namespace

bool QuitRequested() { return QuitWaiting(); }

ModalEnd RunModalLoop(HWND owner, const std::function<bool()>& done) {
  for (;;) {
    // Checked first, so a dialog that already has its result ends as Done even when its owner has
    // gone or a quit waits.
    if (done()) return ModalEnd::Done;
    if (owner && !IsWindow(owner)) return ModalEnd::OwnerGone;
    if (QuitWaiting()) return ModalEnd::Quit;
    MSG msg;
    if (!PumpOneMessage(&msg)) {
      // The wait is bounded so that done and the owner are checked again even when no message
      // arrives.
      WaitMessageFor(50);
    } else if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      return ModalEnd::Quit;
    }
  }
}
void SetDialogDriver(DialogDriver driver) {
  std::lock_guard lock(gMutex);
  Driver() = std::move(driver);
}

bool DriveDialog(HWND dialog) {
  DialogDriver driver;
  {
    std::lock_guard lock(gMutex);
    driver = Driver();
  }
  // Called on a copy outside the lock, so a driver may itself call SetDialogDriver without
  // deadlock.
  if (driver) {
    driver(dialog);
    return true;
  }
  return gInteractive.load();
}

void SetInteractiveDisplay(bool interactive) { gInteractive = interactive; }

}  // namespace win
