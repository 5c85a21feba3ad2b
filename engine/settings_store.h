// Device settings kept in the registry under "\Software\Lumicor\".
#pragma once

namespace lumicor {

class TLC;

// Fills the video settings table with its entries and their defaults.
void InitVideoSettingsTable(TLC& State);
// Checks the settings version key of the registry tree (first component of the process).
void CheckSettingsVersion();

}  // namespace lumicor
