// Modal loops: while a modal window is open its loop pumps with the thread's one loop
// primitive (PumpOneMessage), so the application's hook sees the messages of dialogs and
// frames too. Tests play the user of modal windows through a dialog driver.
#pragma once
#include <functional>

#include "platform/win/types.h"

namespace win {

// A WM_QUIT waits for the outer loop: the program is closing.
bool QuitRequested();

// How a modal loop ended.
enum class ModalEnd { Done, OwnerGone, Quit };
// Pumps until `done` holds, `owner` (when given) is no window any more, or a WM_QUIT is
// waiting (left for the outer loop); waits are bounded.
ModalEnd RunModalLoop(HWND owner, const std::function<bool()>& done);

// Plays the user of a modal window: called once with the window as it opens, on the
// thread that runs the loop. It acts as a user does (posts or sends the control messages).
using DialogDriver = std::function<void(HWND dialog)>;
// Installs the driver; empty removes it.
void SetDialogDriver(DialogDriver driver);
// What opens a modal window calls once it is shown. True when someone plays the user: a
// driver, or a display a person sits at. False: the window is to close as cancelled.
bool DriveDialog(HWND dialog);
// The X11 backend says a person may answer.
void SetInteractiveDisplay(bool interactive);

}  // namespace win
