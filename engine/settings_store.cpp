// Device settings store; the tables and the registry layout come with device discovery.
#include "engine/settings_store.h"

namespace lumicor {

void InitVideoSettingsTable(TLC&) {}
void CheckSettingsVersion() {}

}  // namespace lumicor
