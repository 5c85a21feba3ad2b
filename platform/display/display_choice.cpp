// VCAP_DISPLAY: the presenting backend asked for.
#include "platform/display/display_choice.h"

#include <cstdlib>
#include <cstring>

namespace display {

// Picks the presenting backend from two environment values. A null or empty vcapDisplay leaves it
// to display; otherwise the match is exact and case-sensitive, and an unknown value runs headless
// with a message in problem.
Choice ChooseBackend(const char* vcapDisplay, const char* display) {
  bool hasDisplay = display && *display;
  if (!vcapDisplay || !*vcapDisplay) return Choice{hasDisplay ? Backend::X11 : Backend::Headless, {}};
  if (std::strcmp(vcapDisplay, "headless") == 0) return Choice{Backend::Headless, {}};
  if (std::strcmp(vcapDisplay, "x11") == 0) return Choice{Backend::X11, {}};
  return Choice{Backend::Headless,
                std::string("VCAP_DISPLAY=\"") + vcapDisplay + "\" is neither headless nor x11; running headless"};
}

const Choice& ProcessChoice() {
  // Initialised on the first call; later environment changes have no effect.
  static const Choice choice = ChooseBackend(std::getenv("VCAP_DISPLAY"), std::getenv("DISPLAY"));
  return choice;
}

}  // namespace display
