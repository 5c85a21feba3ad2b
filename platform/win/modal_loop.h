// Nested message loops: while a modal window is open every message goes through one pump
// that hands it to the application's message hook first, so a hook sees the messages of
// dialogs and frames too. Tests play the user of modal windows through a dialog driver.
#pragma once
#include <functional>

#include "platform/win/types.h"

namespace win {

// Sees each message before it is dispatched; true keeps it from being dispatched.
using MessageHook = std::function<bool(MSG& msg)>;
// The application object installs its hook here; empty removes it.
void SetMessageHook(MessageHook hook);
// Takes one waiting message (handed calls run too), offers it to the hook and dispatches
// it. False when none was waiting. A WM_QUIT is not taken: it stays for the outer loop.
bool PumpMessage();

// A WM_QUIT waits for the outer loop: the program is closing.
bool QuitRequested();

// How a modal loop ended.
enum class ModalEnd { Done, OwnerGone, Quit };
// Pumps until `done` holds, `owner` (when given) is no window any more, or a WM_QUIT is
// waiting; waits are bounded.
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
