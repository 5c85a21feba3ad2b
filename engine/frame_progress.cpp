// Frame progress on the main thread: the dropped-frame count, the progress and start events,
// the delivery of a copied frame, and the count and time of frames when no grabber counts.
#include "engine/frame_progress.h"

#include "engine/clip_player.h"
#include "engine/component_state.h"
#include "engine/device_discovery.h"
#include "engine/flag_guard.h"
#include "engine/frame_delivery.h"
#include "engine/lumicor.h"
#include "engine/text_overlay.h"

namespace lumicor {
namespace {

// Clears a ready flag once the delivery is over, also when it raised, so the next copy can come.
class ReadyRelease {
 public:
  explicit ReadyRelease(std::atomic<bool>& flag) : flag_(flag) {}
  ~ReadyRelease() { flag_.store(false, std::memory_order_release); }
  ReadyRelease(const ReadyRelease&) = delete;
  ReadyRelease& operator=(const ReadyRelease&) = delete;

 private:
  std::atomic<bool>& flag_;
};

void ReadDroppedFrames(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (!State.DroppedFramesControl || h.FrameCount.load(std::memory_order_relaxed) <= 3) return;
  dshow::LONG n = 0;
  // A failed query leaves the count as it was.
  if (State.DroppedFramesControl->GetNumDropped(&n) < 0) return;
  if (h.DroppedBase == -1) h.DroppedBase = static_cast<int32_t>(n);
  State.DroppedFrames.store(static_cast<int32_t>(n) - h.DroppedBase, std::memory_order_relaxed);
}

void DeliverWaitingFrame(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (h.GrabReady.load(std::memory_order_acquire)) {
    ReadyRelease release(h.GrabReady);
    DeliverCapturedFrame(State, h.GrabDest, h.GrabFileName);
  } else if (h.BurstReady.load(std::memory_order_acquire)) {
    ReadyRelease release(h.BurstReady);
    DeliverCapturedFrame(State, State.BurstType, "");
  }
}

void CountWithoutGrabber(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (State.DroppedFramesControl) {
    dshow::LONG n = 0;
    if (State.DroppedFramesControl->GetNumNotDropped(&n) >= 0) h.FrameCount = static_cast<int32_t>(n) + 1;
  }
  const int32_t count = h.FrameCount.load(std::memory_order_relaxed);
  if (count == h.LastPolledCount) return;
  h.LastPolledCount = count;
  if (State.TimecodeReader) ReadTimecode(State);
  if (State.ReferenceClock) {
    dshow::REFERENCE_TIME t = 0;
    if (State.ReferenceClock->GetTime(&t) >= 0) h.CurrentTime = t;
  }
  if (h.FirstSamplePending.load(std::memory_order_acquire)) {
    h.FirstSamplePending = false;
    h.TimeBase = h.CurrentTime.load(std::memory_order_relaxed);
    h.FrameBase = count;
  }
  ComputeFrameTime(State);
  PublishProgress(State);
}

}  // namespace

void NotifyFrameProgress(TLC& State) {
  if (State.MediaState == 0) return;
  TProtectedFrameInfo& h = State.FrameHandOver;
  FlagGuard notifying(h.Notifying);
  ReportCallbackFailures(State);
  ReadDroppedFrames(State);
  TLumicor* owner = State.Owner;
  if (owner->OnFrameProgress) owner->OnFrameProgress(owner, ProgressSnapshot(State));
  if (!State.StartReported) {
    State.StartReported = true;
    if (State.Mode == md_Previewing && owner->OnPreviewStarted) owner->OnPreviewStarted(owner);
    if (State.Mode == md_Capturing && owner->OnCaptureStarted) owner->OnCaptureStarted(owner);
  }
  DeliverWaitingFrame(State);
}

void PollFrameProgress(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (h.InCallback.load(std::memory_order_acquire) || State.Polling || h.Notifying) return;
  FlagGuard polling(State.Polling);
  // A shape control moved or restyled since the last pass reaches the frames.
  RefreshOverlay(State);
  if (State.Mode == md_Previewing || State.Mode == md_Capturing) {
    // Only one side counts: the callback when the running graph holds the grabber.
    if (!State.GrabberBlock.load(std::memory_order_acquire)) CountWithoutGrabber(State);
    NotifyFrameProgress(State);
  }
  PollPlayerPosition(State);
}

}  // namespace lumicor
