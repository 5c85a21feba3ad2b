// Modes, the allowed-mode check, the start and stop steps and the one graph rebuild.
#pragma once
#include <string>

namespace lumicor {

class TLC;
class TDevices;

bool CheckState(TLC& State, int Mask);
bool NeedsAudio(TLC& State);
void LogCurrentDevice(int Index, const TDevices* List);
bool RestartGraph(TLC& State);

}  // namespace lumicor
