// Which presenting backend runs: VCAP_DISPLAY is "headless" or "x11"; without it, x11 when
// DISPLAY is set, else headless.
#pragma once
#include <string>

namespace display {

enum class Backend { Headless, X11 };

struct Choice {
  Backend backend = Backend::Headless;
  std::string problem;  // a line for standard error when the asked-for value is not understood
};

// The choice for these two variables' values (either may be null).
Choice ChooseBackend(const char* vcapDisplay, const char* display);
// The choice for this process's environment, read once.
const Choice& ProcessChoice();

}  // namespace display
