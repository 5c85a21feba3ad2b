// Modes and their start and stop steps, and RestartGraph, through which every preview and
// capture graph is built.
#include "engine/modes.h"

#include <optional>

#include "engine/capture_files.h"
#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/flag_guard.h"
#include "engine/frame_progress.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"

namespace lumicor {
namespace {

void LogRestartBlock(TLC& State) {
  DeviceGlobals& g = Devices();
  WriteProcessLog("#", "BEGIN RestartGraph");
  LogCurrentDevice(State.CurrentVideoDevice, g.VideoDevices.get());
  LogCurrentDevice(State.CurrentAudioDevice, g.AudioDevices.get());
  LogCurrentDevice(State.VideoCompressor, g.VideoCompressors.get());
  LogCurrentDevice(State.AudioCompressor, g.AudioCompressors.get());
  WriteLogYesNo("audio device", State.CaptureAudio);
  WriteLogYesNo("capture audio", State.CaptureAudio);
  WriteLogYesNo("render audio", State.RenderAudio);
  WriteLogYesNo("DV use external audio", State.DVUseExternalAudio);
  WriteLogYesNo("DV reduce frame rate", State.DVReduceFrameRate);
  WriteLogYesNo("Compress on the fly", State.CompressionMode == cm_CompressOnTheFly);
  WriteLogYesNo("Compress after capture", State.CompressionMode == cm_CompressAfterCapture);
}

// An unset builder counts as a failed build, where calling an empty std::function would throw.
bool Run(const std::function<bool(TLC&)>& Builder, TLC& State) { return Builder && Builder(State); }

bool BuildModeGraph(TLC& State) {
  GraphBuilders& builders = Builders();
  // NeedsAudio judges by the current mode, so Mode must be set before this runs. A failed base is
  // closed here; BuildPreviewGraph closes its own half-built graph.
  if (!builders.Base || !builders.Base(State, NeedsAudio(State))) {
    CloseGraph(State);
    return false;
  }
  if (State.Mode == md_Capturing)
    return IsDVDevice(State) && State.DVNativeInterleavedToAVI ? Run(builders.DVNativeCapture, State)
                                                                : Run(builders.Capture, State);
  return Run(builders.Preview, State);
}

// The refusals before anything is closed; only the first that holds is reported.
bool MayRebuild(TLC& State) {
  DeviceGlobals& g = Devices();
  if (LogIf(State, !g.DirectX8Available, lvError, 7, "DirectX 8 or higher required!")) return false;
  return !LogIf(State, !g.VideoDevices || g.VideoDevices->Count() == 0, lvError, 33, "no video device");
}

}  // namespace

// Each bit of Mask is 1 shifted left by a TMode value and permits that mode. StartPreviewNow
// passes 0x0B, which is 1 + 2 + 8: previewing and playing pass, while capturing (4) and
// recompressing (16) are reported and refused. md_Idle is not tested and passes with any mask.
bool CheckState(TLC& State, int Mask) {
  // Kept in four variables rather than one || chain, so every LogIf call runs and writes its line,
  // the passing ones as "ok: ".
  bool a = LogIf(State, State.Mode == md_Capturing && !(Mask & 4), lvError, 65, "stop capture first");
  bool b = LogIf(State, State.Mode == md_Recompressing && !(Mask & 16), lvError, 70, "wait for recompress completion");
  bool c = LogIf(State, State.Mode == md_Playing && !(Mask & 8), lvError, 77, "close player first");
  bool d = LogIf(State, State.Mode == md_Previewing && !(Mask & 2), lvError, 78, "stop preview first");
  return !(a || b || c || d);
}

// A DV device without external audio gives false, because its sound is taken from the DV stream
// itself. Previewing counts only RenderAudio, so a preview with just CaptureAudio set also gives
// false.
bool NeedsAudio(TLC& State) {
  bool audioSource = !IsDVDevice(State) || State.DVUseExternalAudio;
  bool wanted = (State.Mode == md_Capturing && (State.CaptureAudio || State.RenderAudio)) ||
                (State.Mode == md_Previewing && State.RenderAudio);
  return audioSource && wanted;
}

// In a list of 2 entries, index 1 names the second, while -1 and 2 are logged as none available. A
// null list logs nothing.
void LogCurrentDevice(int Index, const TDevices* List) {
  if (!List) return;
  if (Index >= 0 && Index < List->Count())
    WriteProcessLog(nullptr, "current " + List->Name + ": " + List->Items[static_cast<size_t>(Index)].Name);
  else
    WriteProcessLog(nullptr, "no " + List->Name + " available.");
}

bool RestartGraph(TLC& State) {
  // RestartingGraph keeps a rebuild from starting inside another. Callers get the same false as
  // for a failed build.
  if (State.RestartingGraph || !State.SetupDone || !State.ComponentLoaded || State.Owner->IsDesigning()) return false;
  bool allowed = false;
  {
    // Commands arriving in these reports wait for the rebuild, or for its refusal.
    GraphSection section(State);
    allowed = MayRebuild(State);
  }
  if (!allowed) {
    // No busy section was opened on this path, so no busy exit will empty the queue; operations
    // that arrived during the refusal reports are started here.
    if (CanRunNow(State) && !State.OpQueue.empty()) RunQueuedOps(State);
    return false;
  }
  // Declared first so that it ends last: operations queued during the rebuild run after the
  // rebuild flag is cleared, and can restart the graph themselves.
  std::optional<BusySection> busy;
  bool result = false;
  {
    GraphSection section(State);
    FlagGuard rebuilding(State.RestartingGraph);
    busy.emplace(State);
    CloseGraph(State);
    EndCountedBurst(State);
    // In md_Idle the old graph is only closed, and the result stays false.
    if (State.Mode != md_Idle) {
      State.VideoDeviceFree = true;
      State.AudioDeviceFree = true;
      if (LogEnabled()) LogRestartBlock(State);
      result = BuildModeGraph(State);
      WriteProcessLog("#", "END RestartGraph");
    }
  }
  return result;
}

// ---- the immediate steps of the graph commands ---------------------------------------------------

void TLumicor::StopAllNow() {
  CloseGraph(State());
  State().Mode = md_Idle;
}

void TLumicor::StartPreviewNow() {
  TLC& lc = State();
  if (!CheckState(lc, 0x0B)) return;
  if (lc.Mode == md_Playing) lumicor::ClosePlayer(lc);
  // Set before RestartGraph because NeedsAudio and BuildModeGraph choose by Mode; a failure puts
  // it back to md_Idle.
  lc.Mode = md_Previewing;
  if (!RestartGraph(lc)) {
    lc.Mode = md_Idle;
    LogIf(lc, true, lvError, 85, "cannot start preview");
  }
}

void TLumicor::StopPreviewNow() {
  TLC& lc = State();
  // Mask 2 lets previewing and idle through. Idle is reported below, yet the graph is still
  // closed.
  if (!CheckState(lc, 2)) return;
  if (lc.Mode == md_Idle) LogIf(lc, true, lvError, 47, "not previewing");
  CloseGraph(lc);
  lc.Mode = md_Idle;
}

void TLumicor::StartCaptureNow() {
  TLC& lc = State();
  if (lc.Mode == md_Capturing) {
    LogIf(lc, true, lvError, 65, "already capturing");
    return;
  }
  lc.Mode = md_Capturing;
  if (!RestartGraph(lc)) {
    lc.CaptureStarted = false;
    DiscardCreatedCaptureFile(lc);
    lc.Mode = md_Idle;
  }
}

void TLumicor::StopCaptureNow() {
  TLC& lc = State();
  if (lc.Mode != md_Capturing) {
    LogIf(lc, true, lvError, 89, "not capturing");
    return;
  }
  // Lasts until Mode is md_Idle again, so operations queued by the OnCaptureCompleted handler run
  // after that. An op_StartCaptureNow run any earlier would still find md_Capturing and be refused
  // as already capturing.
  BusySection busy(lc);
  NotifyFrameProgress(lc);
  CloseGraph(lc);
  FinishCaptureFile(lc);
  if (OnCaptureCompleted && !lc.Destroying) OnCaptureCompleted(this, lc.FinalCaptureFile, true);
  lc.Mode = md_Idle;
}

}  // namespace lumicor
