// Starting the desktop the process asked for (VCAP_DISPLAY): the display layer registers how,
// the application object asks for it once at its initialisation.
#pragma once
#include <functional>

namespace win {

void SetDesktopStarter(std::function<void()> starter);
// Runs the registered starter the first time; later calls do nothing.
void StartDesktop();

}  // namespace win
