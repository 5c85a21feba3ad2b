// Graph life cycle: creating the graph, running, pausing and stopping it, tearing it down in
// its fixed order, the frame thread and the graph events it hands to the main thread.
#pragma once
#include <string>

#include "platform/vcl/controls.h"

namespace lumicor {

class TLC;

constexpr win::UINT WM_GRAPHNOTIFY = 0x915E;
constexpr int64_t kMinFreeCaptureBytes = 25000000;

// Resets the counters of a run; `full` also resets the frame information.
void ResetRunCounters(TLC& State, bool Full);
bool CreateGraph(TLC& State);
// NewState: 0 stop, 1 pause, 2 run. Whether the media control accepted the command.
bool SetGraphState(TLC& State, int NewState);
void CloseGraph(TLC& State);
bool SetupGraphControl(TLC& State);
// The component's handler of the graph-event message.
void HandleGraphEvent(TLC& State);
void HandlePendingEvents(TLC& State);
// Whether the drive that holds Path has room for a capture to go on.
bool HasEnoughDiskSpace(const std::string& Path);

// Frame threads that have not yet ended; the unit's finalisation waits for them, bounded.
int LiveFrameThreads();
bool WaitForFrameThreads(int timeoutMs);

// A close or build of the component's graph: commands arriving meanwhile are queued, and
// run once the command or busy section around it has ended.
class GraphSection {
 public:
  explicit GraphSection(TLC& State);
  ~GraphSection();
  GraphSection(const GraphSection&) = delete;
  GraphSection& operator=(const GraphSection&) = delete;

 private:
  TLC& state_;
};

}  // namespace lumicor
