// The frame callback's counting, timing and burst steps, and the hand-over between the
// streaming thread and the main thread.
#include "engine/frame_callback.h"

#include <algorithm>
#include <cstring>

#include "engine/component_state.h"
#include "engine/device_discovery.h"
#include "engine/grabber_loading.h"
#include "engine/lumicor.h"
#include "engine/process_log.h"
#include "engine/text_overlay.h"

namespace lumicor {

// Does the work for a delivered frame and hands the results from the streaming thread to the main
// thread. The grabber's entry finds the component's state; FrameCallback then counts and times the
// frame unless a clip is playing, draws the overlays, lets the owner draw, and copies the pixels
// for a still, a requested grab or a burst. Results cross over through atomics in FrameHandOver,
// where a ready flag is stored after the bitmap it announces, and through short locks around the
// progress, overlay and still records. Burst switching carries a generation number so that the two
// threads do not undo each other's changes.
void ComputeFrameTime(int32_t FrameCount, int32_t FrameBase, int64_t CurrentTime, int64_t TimeBase, TFrameInfo& Info) {
  // Both differences are taken unsigned, so they wrap where signed subtraction would be undefined
  // on overflow.
  Info.FrameNumber = static_cast<int32_t>(static_cast<uint32_t>(FrameCount) - static_cast<uint32_t>(FrameBase));
  Info.ElapsedTime = static_cast<int64_t>(static_cast<uint64_t>(CurrentTime) - static_cast<uint64_t>(TimeBase));
  // Times are in units of 100 ns, so 100000 of them make a hundredth of a second. An ElapsedTime
  // of 37255000000 gives 372550 hundredths and 3725 seconds, shown as 1 hour, 2 minutes, 5 seconds
  // and 50 hundredths.
  Info.TotalHundredths = Info.ElapsedTime / 100000;
  Info.TotalSeconds = Info.TotalHundredths / 100;
  Info.Hundredths = static_cast<int32_t>(Info.TotalHundredths % 100);
  Info.TotalMinutes = static_cast<int32_t>(Info.TotalSeconds / 60);
  Info.Seconds = static_cast<int32_t>(Info.TotalSeconds % 60);
  Info.Hours = Info.TotalMinutes / 60;
  Info.Minutes = Info.TotalMinutes % 60;
}

// Fills FrameProgress without a lock; other threads see the result after PublishProgress has
// copied it.
void ComputeFrameTime(TLC& State) {
  const TProtectedFrameInfo& h = State.FrameHandOver;
  ComputeFrameTime(h.FrameCount.load(std::memory_order_relaxed), h.FrameBase.load(std::memory_order_relaxed),
                   h.CurrentTime.load(std::memory_order_relaxed), h.TimeBase.load(std::memory_order_relaxed),
                   State.FrameProgress);
}

// The record is copied whole under the mutex, so a reader cannot get the frame number of one frame
// with the time of another.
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
  // Dropped frames are counted in a separate atomic, so this value can be newer than the rest of
  // the record.
  info.DroppedFrames = State.DroppedFrames.load(std::memory_order_relaxed);
  return info;
}

// Fields are reset one after another with no lock around the whole, so this needs a time when no
// callback is running.
void ResetFrameHandOver(TLC& State, bool Full) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  // Playing starts at 1 because FrameCallback does not count frames in that mode.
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
  // The ready flags are already down, so they no longer announce a bitmap that is deleted here.
  FreeCopiedFrames(State);
  h.StillDataLength = 0;
  h.LastPolledCount = -1;
  h.FirstSamplePending = false;
  h.FrameDuration = 1;
  h.CurrentTime = 0;
  h.TimeBase = 0;
  h.SeekTarget = -1;
  State.DroppedFrames = 0;
  State.StartReported = false;
  // Without Full, the last published progress stays readable after the reset.
  if (Full) {
    State.FrameProgress = TFrameInfo{};
    PublishProgress(State);
  }
}

void PublishTextSegments(TLC& State, std::shared_ptr<const TTextSegments> Segments) {
  // DrawOverlays takes its own shared pointer under this mutex, so segments being drawn stay alive
  // after they are replaced.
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
  // Bit 0 of Word is the on switch and the higher bits are the generation. From 6 (generation 3,
  // off), switching on stores 9 (generation 4, on). Switching on again also makes a new
  // generation, which restarts the counters.
  const uint64_t generation = (b.Word.load(std::memory_order_relaxed) >> 1) + 1;
  // The release store comes after the start values, so a callback that reads the new Word also
  // reads the count and interval belonging to it.
  b.Word.store((generation << 1) | (On ? 1 : 0), std::memory_order_release);
}

bool BurstModeOn(const TLC& State) { return State.Burst.Word.load(std::memory_order_acquire) & 1; }

// Marks the current generation as ended instead of changing Word, so a burst switched on later has
// another number and is not ended by this call.
void EndCountedBurst(TLC& State) {
  State.Burst.EndedGeneration.store(State.Burst.Word.load(std::memory_order_relaxed) >> 1, std::memory_order_release);
}

// Decides whether the current frame belongs to the burst, and advances the counters as it does so;
// it must run at most once per frame.
bool BurstFrameDue(TLC& State) {
  TBurstState& b = State.Burst;
  uint64_t word = b.Word.load(std::memory_order_acquire);
  if (!(word & 1)) return false;
  const uint64_t generation = word >> 1;
  // The first frame of a new generation loads the counters here, on the streaming thread, so the
  // main thread never writes them while they are in use.
  if (generation != b.SeenGeneration) {
    b.SeenGeneration = generation;
    b.BurstRemaining = b.StartCount.load(std::memory_order_relaxed);
    b.BurstCountdown = b.StartInterval.load(std::memory_order_relaxed);
  }
  if (b.EndedGeneration.load(std::memory_order_acquire) == generation) b.BurstRemaining = 0;
  // With an interval of 2, two frames are skipped and the third is due, giving frames 3, 6 and 9.
  // An interval of 0 makes each frame due.
  if (State.BurstInterval > 0) {
    if (b.BurstCountdown >= 1) {
      --b.BurstCountdown;
      return false;
    }
    b.BurstCountdown = State.BurstInterval;
  }
  // With a count of 3, three due frames are granted and the fourth switches the burst off. A count
  // of 0 lets it run until it is switched off.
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

// ---- the callback ---------------------------------------------------------------------------------

namespace lumicor {
namespace {

// Clears an atomic flag however the scope ends.
class AtomicFlagGuard {
 public:
  explicit AtomicFlagGuard(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true, std::memory_order_relaxed); }
  // The release store lets a thread that reads false with acquire also see what the callback
  // wrote.
  ~AtomicFlagGuard() { flag_.store(false, std::memory_order_release); }
  AtomicFlagGuard(const AtomicFlagGuard&) = delete;
  AtomicFlagGuard& operator=(const AtomicFlagGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Puts the DC's previous bitmap back however the drawing ends.
class BitmapSelection {
 public:
  BitmapSelection(win::HDC dc, win::HBITMAP bitmap) : dc_(dc), previous_(win::SelectObject(dc, bitmap)) {}
  ~BitmapSelection() {
    if (previous_) win::SelectObject(dc_, previous_);
  }
  // SelectObject returns null when it refuses the bitmap, for instance one already selected into
  // another DC; drawing would then miss the frame.
  bool Selected() const { return previous_ != nullptr; }
  BitmapSelection(const BitmapSelection&) = delete;
  BitmapSelection& operator=(const BitmapSelection&) = delete;

 private:
  win::HDC dc_;
  win::HGDIOBJ previous_;
};

// A DIB section like the sample's with a copy of its pixels: never more than either image holds.
win::HBITMAP CopySample(win::HDC dc, const TSampleDib& dib, int32_t length) {
  if (!dib.Header || !dib.Bits || length <= 0) return nullptr;
  win::BITMAPINFO info{};
  info.bmiHeader = *dib.Header;
  // With BI_BITFIELDS the three colour masks follow the header, and CreateDIBSection reads them
  // there to lay out the pixels.
  if (info.bmiHeader.biCompression == win::BI_BITFIELDS && dib.Masks) memcpy(static_cast<void*>(info.bmiColors), dib.Masks, 12);
  void* bits = nullptr;
  win::HBITMAP copy = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!copy || !bits) {
    if (copy) win::DeleteObject(copy);
    return nullptr;
  }
  win::BITMAPINFOHEADER made = info.bmiHeader;
  made.biSizeImage = 0;
  // The smallest of the sample's length, the new section's size and the source image's size wins:
  // a 320x240 image of 24 bits has 230400 bytes, but a sample of 115200 bytes copies just those.
  const size_t bytes = std::min<size_t>({static_cast<size_t>(length), win::DibImageSize(made),
                                         win::DibImageSize(*dib.Header)});
  memcpy(bits, dib.Bits, bytes);
  return copy;
}

// The text is stored before the counter is raised, so a reader that sees the new count finds a
// text. Later failures replace the text while the count keeps adding up.
void CountFailure(TLC& State, const char* what) {
  {
    std::lock_guard lock(State.ProgressMutex);
    State.CallbackFailureText = what;
  }
  State.CallbackFailures.fetch_add(1, std::memory_order_release);
}

void CountFrame(TLC& State, int64_t StartTime) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  int64_t now = StartTime;
  // In a capture graph the reference clock gives the time; the sample's own start time stands in
  // when there is no clock or it fails.
  if (State.IsCaptureGraph.load(std::memory_order_relaxed) && State.ReferenceClock) {
    dshow::REFERENCE_TIME t = 0;
    if (State.ReferenceClock->GetTime(&t) >= 0) now = t;
  }
  h.CurrentTime.store(now, std::memory_order_relaxed);
  // The bases are taken before the count goes up: with FrameCount at 57, FrameBase becomes 57 and
  // the count 58, so the first captured frame has number 1 and elapsed time 0.
  if (State.CaptureStarted.load(std::memory_order_acquire) && h.FirstSamplePending.load(std::memory_order_acquire)) {
    h.FirstSamplePending.store(false, std::memory_order_relaxed);
    h.TimeBase.store(now, std::memory_order_relaxed);
    h.FrameBase.store(h.FrameCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  h.FrameCount.fetch_add(1, std::memory_order_relaxed);
  if (State.TimecodeReader) ReadTimecode(State);
  ComputeFrameTime(State);
  PublishProgress(State);
}

// Copies both pointers under the lock and draws outside it, so the main thread can replace them
// without waiting for the drawing. Text is drawn after shapes and so lies on top.
void DrawOverlays(TLC& State, const TFrameInfo& Info, win::HDC Dc) {
  std::shared_ptr<const TOverlaySnapshot> overlay;
  std::shared_ptr<const TTextSegments> segments;
  {
    std::lock_guard lock(State.OverlayMutex);
    overlay = State.Overlay;
    segments = State.TextSegments;
  }
  if (!overlay) return;
  if (State.ShapeOnFrameEnabled.load(std::memory_order_relaxed)) DrawShapeStep(*overlay, Dc);
  if (State.TextOnFrameEnabled.load(std::memory_order_relaxed) && segments && overlay->FontHandle)
    DrawTextStep(State, *overlay, *segments, Info, Dc);
}

void CopyStill(TLC& State, const TFrameInfo& Info, win::HDC Dc, int32_t DataLength, const TSampleDib& Dib) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  // The pixels are copied before the lock is taken, so a reader of the still waits for the swap
  // alone.
  win::HBITMAP still = CopySample(Dc, Dib, DataLength);
  std::lock_guard lock(h.StillMutex);
  if (h.StillBitmap) win::DeleteObject(h.StillBitmap);
  h.StillBitmap = still;
  if (!still) return;
  h.StillFrameNumber = Info.FrameNumber;
  h.StillTime = Info.ElapsedTime;
  h.StillDataLength = DataLength;
}

void CopyRequestedFrame(TLC& State, win::HDC Dc, int32_t DataLength, const TSampleDib& Dib) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  // One copied frame waits at a time; while it waits, requests and burst intervals stand still.
  if (h.GrabReady.load(std::memory_order_acquire) || h.BurstReady.load(std::memory_order_acquire)) return;
  std::atomic<bool>* ready = nullptr;
  // The exchange uses up the request, so it yields one frame even if it was raised several times.
  // A request goes before the burst, whose counters do not move on that frame.
  if (h.GrabRequested.exchange(false, std::memory_order_acq_rel)) ready = &h.GrabReady;
  else if (BurstFrameDue(State)) ready = &h.BurstReady;
  if (!ready) return;
  // Neither ready flag is set here, so the old bitmap is no longer waiting to be collected and can
  // be replaced.
  if (h.GrabBitmap) win::DeleteObject(h.GrabBitmap);
  h.GrabBitmap = CopySample(Dc, Dib, DataLength);
  if (!h.GrabBitmap) return;  // the request or the burst frame is dropped
  h.GrabFrameNumber = State.FrameProgress.FrameNumber;
  h.GrabFrameTime = State.FrameProgress.ElapsedTime;
  // Stored last, so whoever sees the flag also finds the bitmap, its number and its time.
  ready->store(true, std::memory_order_release);
}

}  // namespace

// Returns 0 on all paths. Exceptions are caught and counted for ReportCallbackFailures, because
// one leaving a noexcept function would end the process.
int32_t FrameCallback(TLC& State, int64_t StartTime, int32_t DataLength, win::HBITMAP Bitmap, win::HDC Dc,
                      const TSampleDib& Dib) noexcept {
  if (!State.GrabberBlock.load(std::memory_order_acquire) || State.Mode == md_Idle) return 0;
  AtomicFlagGuard inCallback(State.FrameHandOver.InCallback);
  try {
    const bool player = State.Mode == md_Playing;
    if (!player) CountFrame(State, StartTime);
    // A clip's position is the main thread's: the callback sees its published record.
    const TFrameInfo shown = player ? ProgressSnapshot(State) : TFrameInfo{};
    const TFrameInfo& info = player ? shown : State.FrameProgress;
    // A sample without a bitmap has already been counted above; it just cannot be drawn on or
    // copied.
    if (!Bitmap) return 0;
    {
      // The inner scope puts the DC's previous bitmap back before the copies are made.
      BitmapSelection selection(Dc, Bitmap);
      if (!selection.Selected()) return 0;
      DrawOverlays(State, info, Dc);
      // The owner's handler draws over the overlays and runs on the callback's thread, so a slow
      // handler holds up the frame.
      if (State.Owner->OnDrawOverFrame) State.Owner->OnDrawOverFrame(State.Owner, info, Dc);
    }
    if (player) CopyStill(State, info, Dc, DataLength, Dib);
    CopyRequestedFrame(State, Dc, DataLength, Dib);
    // A stepping timer waits for its seek; otherwise the frame that came ends it.
    if (!State.Timer || !State.Timer->Running()) State.FrameHandOver.SeekPending.store(false, std::memory_order_release);
  } catch (const std::exception& e) {
    CountFailure(State, e.what());
  } catch (...) {
    CountFailure(State, "unknown exception");
  }
  return 0;
}

// The grabber's entry: the context is the component.
int32_t FrameCallback(void* Context, uint32_t StartLow, uint32_t StartHigh, uint32_t, uint32_t, int32_t DataLength,
                      win::HBITMAP Bitmap, win::HDC Dc, const dshow::DIBDATA* Dib) {
  if (!Context) return 0;
  // The context must be the TLumicor pointer itself, since a cast from void checks nothing.
  TLC& State = static_cast<TLumicor*>(Context)->State();
  // The halves are joined unsigned, so a low half with its top bit set does not spread into the
  // high one; high 1 and low 0 give 4294967296.
  const int64_t start = static_cast<int64_t>((static_cast<uint64_t>(StartHigh) << 32) | StartLow);
  TSampleDib dib;
  if (Dib) dib = {&Dib->DibSection.dsBmih, Dib->DibSection.dsBitfields, Dib->pBase};
  return FrameCallback(State, start, DataLength, Bitmap, Dc, dib);
}

void ReportCallbackFailures(TLC& State) {
  const uint32_t failures = State.CallbackFailures.load(std::memory_order_acquire);
  if (failures == State.CallbackFailuresReported) return;
  // Failures since the last report become one line: 7 counted and 4 reported gives "(3x)" with the
  // latest text. The unsigned difference stays right when the counter wraps.
  const uint32_t count = failures - State.CallbackFailuresReported;
  State.CallbackFailuresReported = failures;
  std::string text;
  {
    std::lock_guard lock(State.ProgressMutex);
    text = State.CallbackFailureText;
  }
  LogIf(State, true, lvError, 0, "frame callback: " + text + " (" + std::to_string(count) + "x)");
}

// The grab bitmap is guarded by the ready flags and not by a lock, while the still is swapped
// under StillMutex. Both handles are nulled, so a second call deletes nothing twice.
void FreeCopiedFrames(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (h.GrabBitmap) win::DeleteObject(h.GrabBitmap);
  h.GrabBitmap = nullptr;
  std::lock_guard lock(h.StillMutex);
  if (h.StillBitmap) win::DeleteObject(h.StillBitmap);
  h.StillBitmap = nullptr;
}

}  // namespace lumicor
