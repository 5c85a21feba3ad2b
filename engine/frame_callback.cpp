// The frame callback's counting, timing and burst steps, and the hand-over between the
// streaming thread and the main thread.
#include "engine/frame_callback.h"

#include "engine/component_state.h"
#include "engine/text_overlay.h"

namespace lumicor {

void ComputeFrameTime(int32_t FrameCount, int32_t FrameBase, int64_t CurrentTime, int64_t TimeBase, TFrameInfo& Info) {
  Info.FrameNumber = static_cast<int32_t>(static_cast<uint32_t>(FrameCount) - static_cast<uint32_t>(FrameBase));
  Info.ElapsedTime = static_cast<int64_t>(static_cast<uint64_t>(CurrentTime) - static_cast<uint64_t>(TimeBase));
  Info.TotalHundredths = Info.ElapsedTime / 100000;
  Info.TotalSeconds = Info.TotalHundredths / 100;
  Info.Hundredths = static_cast<int32_t>(Info.TotalHundredths % 100);
  Info.TotalMinutes = static_cast<int32_t>(Info.TotalSeconds / 60);
  Info.Seconds = static_cast<int32_t>(Info.TotalSeconds % 60);
  Info.Hours = Info.TotalMinutes / 60;
  Info.Minutes = Info.TotalMinutes % 60;
}

void ComputeFrameTime(TLC& State) {
  const TProtectedFrameInfo& h = State.FrameHandOver;
  ComputeFrameTime(h.FrameCount.load(std::memory_order_relaxed), h.FrameBase.load(std::memory_order_relaxed),
                   h.CurrentTime.load(std::memory_order_relaxed), h.TimeBase.load(std::memory_order_relaxed),
                   State.FrameProgress);
}

void PublishProgress(TLC& State) {
  std::lock_guard lock(State.ProgressMutex);
  State.PublishedProgress = State.FrameProgress;
}

TFrameInfo ProgressSnapshot(const TLC& State) {
  TFrameInfo info;
  {
    std::lock_guard lock(State.ProgressMutex);
    info = State.PublishedProgress;
  }
  info.DroppedFrames = State.DroppedFrames.load(std::memory_order_relaxed);
  return info;
}

void ResetFrameHandOver(TLC& State, bool Full) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  h.FrameCount = State.Mode == md_Playing ? 1 : 0;
  h.DroppedBase = -1;
  h.FrameBase = 0;
  h.SeekPending = false;
  h.GrabRequested = false;
  h.GrabDest = fc_TBitmap;
  h.GrabFileName.clear();
  h.GrabReady = false;
  h.BurstReady = false;
  h.InCallback = false;
  h.LastPolledCount = -1;
  h.FirstSamplePending = false;
  h.FrameDuration = 1;
  h.CurrentTime = 0;
  h.TimeBase = 0;
  h.SeekTarget = -1;
  State.DroppedFrames = 0;
  State.GrabberInGraph = false;
  State.IsCaptureGraph = false;
  State.StartReported = false;
  if (Full) {
    State.FrameProgress = TFrameInfo{};
    PublishProgress(State);
  }
}

void PublishTextSegments(TLC& State, std::shared_ptr<const TTextSegments> Segments) {
  std::lock_guard lock(State.OverlayMutex);
  State.TextSegments = std::move(Segments);
}

// ---- burst ----------------------------------------------------------------------------------------

void SwitchBurstMode(TLC& State, bool On) {
  TBurstState& b = State.Burst;
  if (On) {
    b.StartCount.store(State.BurstCount, std::memory_order_relaxed);
    b.StartInterval.store(State.BurstInterval, std::memory_order_relaxed);
  }
  const uint64_t generation = (b.Word.load(std::memory_order_relaxed) >> 1) + 1;
  b.Word.store((generation << 1) | (On ? 1 : 0), std::memory_order_release);
}

bool BurstModeOn(const TLC& State) { return State.Burst.Word.load(std::memory_order_acquire) & 1; }

void EndCountedBurst(TLC& State) {
  State.Burst.EndedGeneration.store(State.Burst.Word.load(std::memory_order_relaxed) >> 1, std::memory_order_release);
}

bool BurstFrameDue(TLC& State) {
  TBurstState& b = State.Burst;
  uint64_t word = b.Word.load(std::memory_order_acquire);
  if (!(word & 1)) return false;
  const uint64_t generation = word >> 1;
  if (generation != b.SeenGeneration) {
    b.SeenGeneration = generation;
    b.BurstRemaining = b.StartCount.load(std::memory_order_relaxed);
    b.BurstCountdown = b.StartInterval.load(std::memory_order_relaxed);
  }
  if (b.EndedGeneration.load(std::memory_order_acquire) == generation) b.BurstRemaining = 0;
  if (State.BurstInterval > 0) {
    if (b.BurstCountdown >= 1) {
      --b.BurstCountdown;
      return false;
    }
    b.BurstCountdown = State.BurstInterval;
  }
  if (State.BurstCount > 0) {
    if (b.BurstRemaining >= 1) {
      --b.BurstRemaining;
    } else {
      // Off only when the main thread has not switched it meanwhile.
      b.Word.compare_exchange_strong(word, word & ~uint64_t{1}, std::memory_order_acq_rel);
      return false;
    }
  }
  return true;
}

}  // namespace lumicor
