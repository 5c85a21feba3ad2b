// The one pump of nested loops, the modal loop over it and the dialog driver.
#include "platform/win/modal_loop.h"

#include <atomic>
#include <mutex>

#include "platform/win/window.h"

namespace win {
namespace {

std::mutex gMutex;
MessageHook& Hook() {
  static auto* hook = new MessageHook;
  return *hook;
}
DialogDriver& Driver() {
  static auto* driver = new DialogDriver;
  return *driver;
}
std::atomic<bool> gInteractive{false};

bool QuitWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) && msg.message == WM_QUIT;
}

}  // namespace

bool QuitRequested() { return QuitWaiting(); }

void SetMessageHook(MessageHook hook) {
  std::lock_guard lock(gMutex);
  Hook() = std::move(hook);
}

bool PumpMessage() {
  if (QuitWaiting()) return false;
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    // Left for the outer loop.
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  MessageHook hook;
  {
    std::lock_guard lock(gMutex);
    hook = Hook();
  }
  if (hook && hook(msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

ModalEnd RunModalLoop(HWND owner, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return ModalEnd::Done;
    if (owner && !IsWindow(owner)) return ModalEnd::OwnerGone;
    if (QuitWaiting()) return ModalEnd::Quit;
    if (!PumpMessage()) WaitMessageFor(50);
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
  if (driver) {
    driver(dialog);
    return true;
  }
  return gInteractive.load();
}

void SetInteractiveDisplay(bool interactive) { gInteractive = interactive; }

}  // namespace win
