// Graph life cycle: creating the graph, running, pausing and stopping it, tearing it down in
// its fixed order, the frame thread and the graph events it hands to the main thread.
#pragma once
#include <string>

#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/vcl/controls.h"

namespace lumicor {

class TLC;

// The graph objects of the component and the media state of its graph.
struct TGraphObjects {
  int32_t MediaState = 0;  // stopped 0, paused 1, running 2
  com::ComPtr<dshow::ICaptureGraphBuilder2> CaptureBuilder;
  com::ComPtr<dshow::IGraphBuilder> FilterGraph;
  com::ComPtr<dshow::IMediaControl> MediaControl;
  com::ComPtr<dshow::IMediaEventEx> MediaEvent;
  com::ComPtr<dshow::IReferenceClock> ReferenceClock;
  com::ComPtr<dshow::IAMDroppedFrames> DroppedFramesControl;
  com::ComPtr<dshow::IBasicAudio> BasicAudio;
  // Closes and builds of this component's graph under way; commands queue meanwhile.
  int32_t GraphDepth = 0;
  // Counts the graphs made, so a step can tell that its graph was replaced.
  uint64_t GraphGeneration = 0;
};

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
