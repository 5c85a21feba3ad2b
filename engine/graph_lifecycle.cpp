// Graph life cycle: creation, state changes with bounded waits, the ordered close, graph
// control set-up, graph events and the pending-event handler.
#include "engine/graph_lifecycle.h"

#include <exception>

#include "engine/component_state.h"
#include "engine/crossbar.h"
#include "engine/device_values.h"
#include "engine/device_lists.h"
#include "engine/device_selection.h"
#include "engine/flag_guard.h"
#include "engine/frame_thread.h"
#include "engine/grabber_loading.h"
#include "engine/graph_utils.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "platform/dshow/filter_graph.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/clock.h"
#include "platform/win/drives.h"

namespace lumicor {
namespace {

// The limit is tested only between GetState calls, and each of those may itself block for up to
// 1000 ms. A call begun at 4900 ms can return near 5900 ms, so the real wait can run to about six
// seconds.
constexpr int64_t kStateWaitLimitMs = 5000;

// Runs the messages that the last step caused before the next step starts. Handlers can therefore
// run in the middle of a close, which is why CloseGraph holds a GraphSection and sets the mode to
// idle first.
void MessagePause() {
  ProcessPendingMessages();
  win::Sleep(1);
}

// Waits until the graph reports its state settled, at most kStateWaitLimitMs of clock time.
void WaitForGraphState(TLC& State) {
  int64_t deadline = win::clock::NowMs() + kStateWaitLimitMs;
  for (;;) {
    dshow::OAFilterState state = 0;
    com::HRESULT hr = State.MediaControl->GetState(1000, &state);
    // VFW_S_CANT_CUE is how a paused graph with a live source answers, since such a source
    // delivers nothing while paused. Waiting for S_OK there would use up the whole limit.
    if (hr == S_OK || hr == com::VFW_S_CANT_CUE) return;
    // Failures and unfinished transitions are both retried until the deadline; running out is only
    // logged, and callers are not told.
    if (win::clock::NowMs() >= deadline) {
      WriteProcessLog(nullptr, "graph state not reached in time");
      return;
    }
    win::Sleep(1);
  }
}

// CloseGraph calls this after ReadBackDeviceValues and before the interfaces go. Each table is
// written only when its own device is marked as discovered.
void SaveDiscoveredTables(TLC& State) {
  if (VideoEntry(State, "_DeviceDiscovered").BoolValue) SaveVideoRegSave(State);
  if (AudioEntry(State, "_DeviceDiscovered").BoolValue) SaveAudioRegSave(State);
}

// In the order the devices expect to let go of each other.
void ReleaseGraphInterfaces(TLC& State) {
  // Each assignment gives up the component's reference. FilterGraph and CaptureBuilder are not in
  // this list because CloseGraph still needs the graph afterwards to disconnect and remove its
  // filters.
  State.AnalogVideoDecoder = nullptr;
  State.AudioStreamConfig = nullptr;
  State.VideoStreamConfig = nullptr;
  State.VideoCrossbar = nullptr;
  State.AudioCrossbar = nullptr;
  State.ExtTransport = nullptr;
  State.ProcAmp = nullptr;
  State.TimecodeReader = nullptr;
  State.TVAudio = nullptr;
  State.TVTuner = nullptr;
  State.BasicAudio = nullptr;
  State.AudioCompressorFilter = nullptr;
  State.DroppedFramesControl = nullptr;
  State.MediaControl = nullptr;
  State.MediaEvent = nullptr;
  State.VideoCaptureFilter = nullptr;
  State.AudioCaptureFilter = nullptr;
  State.ReferenceClock = nullptr;
  State.FilterPropertySet = nullptr;
  State.PinPropertySet = nullptr;
  ClearCrossbarState(State);
  State.VideoCompressorFilter = nullptr;
}

// Asks the frame thread to end without waiting for it; its late calls find nothing.
void EndFrameThread(TLC& State) {
  if (!State.FrameTicket) return;
  // The flag is set while the ticket is still held, and the notification below wakes a thread
  // waiting on the clock so that it sees the flag soon.
  State.FrameTicket->Terminate = true;
  // An empty ticket is also what lets the next SetupGraphControl start a new thread.
  State.FrameTicket = nullptr;
  win::clock::NotifyWaiters();
}

// Runs near the end of a close, when the old graph is gone, and switches to a device whose
// selection no longer matches the current one. It does nothing in the designer, before loading is
// complete or during destruction.
void ReselectChangedDevices(TLC& State) {
  if (State.Owner->IsDesigning() || !State.ComponentLoaded || State.Destroying) return;
  if (State.CurrentVideoDevice != State.VideoDevice) ChangeVideoDevice(State);
  if (State.CurrentAudioDevice != State.AudioDevice) ChangeAudioDevice(State);
}

}  // namespace

// ---- sections --------------------------------------------------------------------------------

GraphSection::GraphSection(TLC& State) : state_(State) { ++state_.GraphDepth; }

// A count rather than a flag lets sections nest: a close inside another section goes from 1 to 2
// and back to 1, so commands stay queued until the outermost section ends.
GraphSection::~GraphSection() { --state_.GraphDepth; }

// ---- counters and creation --------------------------------------------------------------------

void ResetRunCounters(TLC& State, bool Full) {
  ResetFrameHandOver(State, Full);
}

// Closes the previous graph first, then makes the capture builder and the graph and ties them
// together. When a step fails, whatever was already made stays in State until the next CloseGraph.
bool CreateGraph(TLC& State) {
  CloseGraph(State);
  ResetRunCounters(State, true);
  dshow::ICaptureGraphBuilder2* builder = nullptr;
  if (!CreateFilterInstance(State, dshow::CLSID_CaptureGraphBuilder2, dshow::IID_ICaptureGraphBuilder2, lvError,
                            "Graph Buider", reinterpret_cast<void**>(&builder)))
    return false;
  // Adopt takes over the reference that creation handed out; adding another would keep the builder
  // alive after the close.
  State.CaptureBuilder = ComPtr<dshow::ICaptureGraphBuilder2>::Adopt(builder);
  dshow::IGraphBuilder* graph = nullptr;
  if (!CreateFilterInstance(State, dshow::CLSID_FilterGraph, dshow::IID_IGraphBuilder, lvError, "Filter Graph",
                            reinterpret_cast<void**>(&graph)))
    return false;
  State.FilterGraph = ComPtr<dshow::IGraphBuilder>::Adopt(graph);
  // Counted as soon as the new graph exists, so the number changes even if attaching it to the
  // builder fails below.
  ++State.GraphGeneration;
  return LogResult(State, State.CaptureBuilder->SetFiltergraph(State.FilterGraph.Get()), lvError, 56,
                   "set filter graph");
}

// Without a media control this returns false and leaves MediaState as it was, which is how
// CloseGraph can call it when no graph was set up.
bool SetGraphState(TLC& State, int NewState) {
  if (!State.MediaControl) return false;
  bool ok = false;
  int recorded = NewState;
  switch (NewState) {
    case 0: ok = State.MediaControl->Stop() >= 0; break;
    case 1:
      ok = State.MediaControl->Pause() >= 0;
      // Pause and Run may answer with a success code while the change is still under way, so the
      // wait follows before anything relies on the new state.
      WaitForGraphState(State);
      break;
    default:
      ok = State.MediaControl->Run() >= 0;
      // A refused Run may leave some filters already started. The graph is stopped again and 0 is
      // recorded instead of 2, while the method still returns false.
      if (!ok) {
        State.MediaControl->Stop();
        recorded = 0;
      }
      WaitForGraphState(State);
      break;
  }
  State.MediaState = recorded;
  return ok;
}

// ---- control set-up ---------------------------------------------------------------------------

bool SetupGraphControl(TLC& State) {
  // A thread that already has a ticket is kept, so repeated set-up starts no second one. The last
  // argument is 3 when playing and 20 in other modes.
  if (!State.FrameTicket) StartFrameThread(State, State.Mode == md_Playing ? 3 : 20);
  State.FrameLink->PollEnabled = true;
  com::IUnknown* graph = State.FilterGraph.Get();
  if (auto audio = Query<dshow::IBasicAudio>(graph)) {
    State.BasicAudio = audio;
    audio->put_Volume(AudioEntry(State, "AudioVolume").IntValue);
    audio->put_Balance(AudioEntry(State, "AudioBalance").IntValue);
  }
  dshow::IAMDroppedFrames* dropped = nullptr;
  // The search starts at the video capture filter with no category or media type given. Without a
  // builder the E_FAIL goes through the same logging.
  com::HRESULT hr = State.CaptureBuilder
                        ? State.CaptureBuilder->FindInterface(nullptr, nullptr, State.VideoCaptureFilter.Get(),
                                                              dshow::IID_IAMDroppedFrames,
                                                              reinterpret_cast<void**>(&dropped))
                        : E_FAIL;
  if (dropped) State.DroppedFramesControl = ComPtr<dshow::IAMDroppedFrames>::Adopt(dropped);
  // A success code without an interface counts as a failure: S_OK with a null pointer is logged as
  // E_FAIL. The result is not used, so set-up goes on without dropped-frame counts.
  LogResult(State, dropped ? hr : (hr < 0 ? hr : E_FAIL), lvLog, 5, "find dropped frames interface");
  State.MediaEvent = Query<dshow::IMediaEventEx>(graph);
  if (LogResult(State, State.MediaEvent ? S_OK : com::E_NOINTERFACE, lvError, 25, "get Event ex interface")) {
    // Zero turns notification on; CloseGraph undoes this with AM_MEDIAEVENT_NONOTIFY and an empty
    // window.
    State.MediaEvent->SetNotifyFlags(0);
    State.MediaEvent->SetNotifyWindow(reinterpret_cast<dshow::OAHWND>(GetRendererOwnerHandle(*State.Owner)), WM_GRAPHNOTIFY, 1);
  }
  State.MediaControl = Query<dshow::IMediaControl>(graph);
  // Only the media control decides the return value. A missing event interface is reported as an
  // error but does not make set-up fail.
  bool result = LogResult(State, State.MediaControl ? S_OK : com::E_NOINTERFACE, lvError, 68, "get control interface");
  SetupVideoWindow(State, State.PreviewRenderer);
  SetupVideoWindow(State, State.OverlayRenderer);
  if (State.FilterGraph) {
    // The graph must choose its clock before GetSyncSource is asked for it. The returned clock
    // already carries a reference, hence Adopt, and it may be null.
    State.FilterGraph->SetDefaultSyncSource();
    if (auto filter = Query<dshow::IMediaFilter>(graph)) {
      dshow::IReferenceClock* clock = nullptr;
      filter->GetSyncSource(&clock);
      State.ReferenceClock = clock ? ComPtr<dshow::IReferenceClock>::Adopt(clock) : nullptr;
    }
  }
  ReportColorKey(State);
  if (State.OverlayRenderer.VideoWindow) {
    State.Owner->Invalidate();
    // Each window placed in turn, the overlay's last, before its own value decides.
    bool kept = State.OverlayEnabled;
    State.OverlayEnabled = false;
    PlaceVideoWindows(State, false);
    State.OverlayEnabled = true;
    PlaceVideoWindows(State, false);
    // The two passes above force the value to false and then true, so the saved setting has to be
    // put back.
    State.OverlayEnabled = kept;
  }
  return result;
}

// ---- close ------------------------------------------------------------------------------------

void CloseGraph(TLC& State) {
  // Stops the graph, ends the frame thread, reads back and saves device values, releases
  // interfaces, and only then dismantles the graph. The section covers all of it because messages
  // are pumped on the way.
  GraphSection section(State);
  TMode kept = State.Mode;
  // Handlers reached during the close see an idle component. The old mode returns on the last line
  // because a build closes first and still needs it, as SetupGraphControl does to choose the
  // thread's argument.
  State.Mode = md_Idle;
  // A component in the form designer writes nothing, though its constructor closes the graph.
  if (!State.Owner->IsDesigning()) WriteProcessLog(nullptr, "\r\n...... Close ........\r\n");
  State.CaptureStarted = false;
  CloseVideoWindow(State, State.PreviewRenderer);
  SetGraphState(State, 0);
  MessagePause();
  EndFrameThread(State);
  MessagePause();
  if (State.Timer) State.Timer->SetEnabled(false);
  State.FrameLink->PollEnabled = false;
  ResetRunCounters(State, false);
  // Must come before ReleaseGraphInterfaces, while the component still holds the device
  // interfaces.
  ReadBackDeviceValues(State);
  SaveDiscoveredTables(State);
  if (State.MediaEvent) {
    // Notification is switched off while MediaEvent is still held, so the graph posts no further
    // messages to the window during the teardown.
    State.MediaEvent->SetNotifyWindow(0, WM_GRAPHNOTIFY, 0);
    State.MediaEvent->SetNotifyFlags(dshow::AM_MEDIAEVENT_NONOTIFY);
  }
  ReleaseThirdPartyFilters(State);
  ReleaseGraphInterfaces(State);
  State.OverlayControl = nullptr;
  if (State.FilterGraph) {
    DisconnectAllFilters(State.FilterGraph.Get());
    RemoveAllFilters(State.FilterGraph.Get());
  }
  State.FilterGraph = nullptr;
  State.CaptureBuilder = nullptr;
  // The graph was given pointers into these strings, so they go only after the component has let
  // go of the graph.
  State.KeptNames.clear();
  State.CrossbarTree.reset();
  State.VideoWidth = -1;
  State.VideoHeight = -1;
  State.DriveFull = false;
  State.OverlayControlFound = false;
  // The pointer is cleared before the library is unloaded, so a reader that loads it afterwards
  // finds null.
  State.GrabberBlock.store(nullptr, std::memory_order_release);
  UnloadGrabberFilterDLL(State.GrabberLibrary);
  MessagePause();
  CloseVideoWindow(State, State.OverlayRenderer);
  ReselectChangedDevices(State);
  State.Mode = kept;
}

// ---- events -----------------------------------------------------------------------------------

bool HasEnoughDiskSpace(const std::string& Path) {
  // A path without a folder gives an empty string, and the current directory is asked instead. A
  // failed query returns true, so an unreadable drive does not count as full. Exactly 25000000
  // free bytes is still enough.
  const std::string folder = vcl::ExtractFilePath(Path);
  uint64_t freeBytes = 0, total = 0, totalFree = 0;
  if (!win::GetDiskFreeSpaceExA(folder.empty() ? "." : folder.c_str(), &freeBytes, &total, &totalFree)) return true;
  return freeBytes >= static_cast<uint64_t>(kMinFreeCaptureBytes);
}

void HandleGraphEvent(TLC& State) {
  // The interface is tested on each pass because handling an event can pump messages, and a
  // handler may close the graph. The zero timeout makes GetEvent return at once when the queue is
  // empty.
  while (State.MediaEvent) {
    dshow::LONG code = 0;
    dshow::LONG_PTR p1 = 0, p2 = 0;
    if (State.MediaEvent->GetEvent(&code, &p1, &p2, 0) != S_OK) break;
    switch (code) {
      case dshow::EC_ERRORABORT:
      case dshow::EC_PAUSED:
        // An abort or pause is taken as a full drive only while a file is being written and its
        // drive is short of space; otherwise the event is just freed.
        if ((State.Mode == md_Capturing || State.Mode == md_Recompressing) &&
            !HasEnoughDiskSpace(State.CaptureIntoFile)) {
          State.DriveFull = true;
          State.FrameLink->EventsPending = true;
          ProcessPendingMessages();
        }
        break;
      case dshow::EC_VIDEO_SIZE_CHANGED: ResizeVideoWindow(State); break;
      case dshow::EC_DEVICE_LOST:
        State.DeviceWasLost = true;
        State.FrameLink->EventsPending = true;
        break;
      default: break;  // end of stream and size changes belong to the player and the video windows
    }
    // Parameters of handled and ignored events alike are freed here, unless the graph's event
    // interface went away meanwhile.
    if (State.MediaEvent) State.MediaEvent->FreeEventParams(code, p1, p2);
  }
}

namespace {
void HandleLostDeviceAndFullDrive(TLC& State) {
  TLumicor& c = *State.Owner;
  if (State.DeviceWasLost) {
    State.DeviceWasLost = false;
    auto& videos = Devices().VideoDevices;
    // With a single device listed, the lost one must be the one in use, so preview or capture
    // stops. With more, the graph is left alone and only OnDeviceLost reports it.
    if (videos && videos->Count() == 1) {
      if (State.Mode == md_Previewing) c.StopPreview();
      if (State.Mode == md_Capturing) c.StopCapture();
    }
    if (c.OnDeviceLost) c.OnDeviceLost(&c);
  }
  if (State.DriveFull) {
    if (State.GraphDepth > 0) {
      State.FrameLink->EventsPending = true;  // not under a build or close: on a later pass
    } else {
      // Capture is stopped before OnDiskFull is raised, so the handler runs after the stop
      // command.
      c.StopCaptureNow();
      if (c.OnDiskFull) c.OnDiskFull(&c);
    }
  }
}


}  // namespace

void HandlePendingEvents(TLC& State) {
  // The stop commands and user handlers below may pump messages and arrive here again; the flag
  // turns such nested calls away.
  if (State.HandlingEvents || State.Destroying) return;
  {
    FlagGuard guard(State.HandlingEvents);
    HandleLostDeviceAndFullDrive(State);
  }
  // Runs after the guard's scope has ended, so a message handled here may process new pending
  // events.
  ProcessPendingMessages();
}

}  // namespace lumicor
