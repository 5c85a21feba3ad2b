// Current device selection; filled in with device discovery.
#include "engine/device_selection.h"

namespace lumicor {

void ChangeVideoDevice(TLC&) {}
void ChangeAudioDevice(TLC&) {}

}  // namespace lumicor
