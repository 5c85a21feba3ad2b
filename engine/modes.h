// Modes, the allowed-mode check, the start and stop steps and the one graph rebuild.
#pragma once
#include <atomic>
#include <string>

namespace lumicor {

enum TMode { md_Idle = 0, md_Previewing = 1, md_Capturing = 2, md_Playing = 3, md_Recompressing = 4 };

// The component's mode and the rebuild flag.
struct TModeState {
  std::atomic<TMode> Mode{md_Idle};  // read by the frame callback on the streaming thread
  bool RestartingGraph = false;
};

class TLC;
class TDevices;

bool CheckState(TLC& State, int Mask);
bool NeedsAudio(TLC& State);
void LogCurrentDevice(int Index, const TDevices* List);
bool RestartGraph(TLC& State);

}  // namespace lumicor
