// Starting the desktop the process asked for (VCAP_DISPLAY): the display layer registers how,
// the application object asks for it once at its initialisation.
#pragma once
#include <functional>

namespace win {

void SetDesktopStarter(std::function<void()> starter, std::function<void()> stopper);
// Runs the registered starter (which starts the desktop once, however often it is asked).
void StartDesktop();
// Leaves the desktop (its connection and threads end); windows live on in memory.
void StopDesktop();

}  // namespace win
