// The clip player: opening a clip into the preview chain, the play, pause and step commands,
// the stepping timer's tick and the seeks it makes, and the player's share of the frame
// progress and of the pending graph events.
#include "engine/clip_player.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/flag_guard.h"
#include "engine/frame_delivery.h"
#include "engine/frame_progress.h"
#include "engine/grabber_loading.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/video_windows.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/filters/colour_converter.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/clock.h"

namespace lumicor {

// Rounds to the nearest whole number and sends exact halves to the even neighbour; b must be
// positive. 5/2 gives q 2, r 1, a tie with q even, so 2; 7/2 gives q 3 and the same tie, so 4.
int64_t DivideRounded(int64_t a, int64_t b) {
  int64_t q = a / b, r = a % b;
  if (r < 0) {
    // C++ division truncates toward zero, so a negative remainder is moved into [0, b) by flooring
    // q. -5/2 starts as q -2, r -1 and becomes q -3, r 1; the tie with an odd q then gives -2.
    --q;
    r += b;
  }
  // r in [0, b): up when past the half, or at the half when q is odd.
  const int64_t rest = b - r;
  // Comparing r with b - r instead of doubling r keeps large values from overflowing.
  if (r > rest || (r == rest && (q & 1))) ++q;
  return q;
}

// Turns a frame duration in 100 ns units into timer milliseconds at the given rate: 400000 at rate
// 1.0 gives 40, at 2.0 gives 20. A rate that is zero, negative or not a number counts as 1.0, and
// the result is at least 1.
uint32_t StepInterval(int64_t TimePerFrame, double Rate) {
  const double rate = Rate > 0 ? Rate : 1.0;
  const double ms = static_cast<double>(std::max<int64_t>(TimePerFrame, 1)) / rate / 10000.0;
  // Written as a negated comparison so that a NaN also lands here; the cap still fits 32 bits,
  // which the cast below needs.
  if (!(ms < 4.0e9)) return 4000000000u;
  return static_cast<uint32_t>(std::max<int64_t>(vcl::Round(ms), 1));
}

namespace {

constexpr int32_t kMaxFrame = std::numeric_limits<int32_t>::max();

// The shared frame counter is handled as 32 bits while the arithmetic here is in 64, so
// out-of-range numbers are pinned to the limits instead of wrapping.
int32_t FrameNumberOf(int64_t frame) { return static_cast<int32_t>(std::clamp<int64_t>(frame, -kMaxFrame, kMaxFrame)); }

// Hands Condition back unchanged and logs only when it holds, so a caller can test and report in
// one expression.
bool Refused(TLC& State, bool Condition, int Level, int Code, const std::string& Text) {
  if (Condition) LogIf(State, true, Level, Code, Text);
  return Condition;
}

bool NoClip(TLC& State, const char* Text) { return Refused(State, State.Mode != md_Playing, lvLog, 46, Text); }

void StepTimer(TLC& State, bool On) {
  if (State.Timer) State.Timer->SetEnabled(On);
}

int64_t FrameTime(const TLC& State) { return State.FrameHandOver.CurrentTime.load(std::memory_order_relaxed); }
int64_t TimePerFrame(const TLC& State) { return State.FrameHandOver.FrameDuration; }
// Compares with the start of the last frame, not with the clip's end. With 250 frames of 400000
// the duration is 100000000, and a seek to frame 250 stores 99600000, which already counts as the
// last frame.
bool AtLastFrame(const TLC& State) { return FrameTime(State) >= State.ClipDuration - TimePerFrame(State); }

// ---- opening --------------------------------------------------------------------------------------

bool OpenRefused(TLC& State) {
  // The checks run in order and the first that holds is the only one logged. Nothing has been
  // changed yet at this point, so a refused open leaves the current graph as it was.
  TLumicor& c = *State.Owner;
  if (Refused(State, !Devices().DirectX8Available, lvError, 7, "DirectX 8 or higher required!")) return true;
  if (Refused(State, State.Mode == md_Capturing, lvError, 65, "stop capture first")) return true;
  if (Refused(State, State.PlayerFileName.empty(), lvError, 18, "file name not specified")) return true;
  if (Refused(State, !vcl::FileExists(State.PlayerFileName), lvError, 19, "file not found: " + State.PlayerFileName)) {
    if (c.OnPlayerFileNotFound && !State.Destroying) c.OnPlayerFileNotFound(&c, State.PlayerFileName);
    return true;
  }
  return false;
}

// Fills in rate, seekability, frame count, duration and time per frame. The frame count is asked
// for in frame format first; the media time format must be set again afterwards, because every
// later position is given in 100 ns units.
void ReadClipTimes(TLC& State) {
  dshow::IMediaSeeking* seeking = State.MediaSeeking.Get();
  State.PlayRate = State.PlayerFrameRate;
  seeking->SetRate(State.PlayRate);  // a rate the source refuses leaves the clip at its own pace
  dshow::DWORD caps = 0;
  // When the capabilities cannot be read, CanSeek keeps the value it had.
  if (seeking->GetCapabilities(&caps) >= 0) State.CanSeek = (caps & dshow::AM_SEEKING_CanSeekAbsolute) != 0;
  dshow::LONGLONG duration = 0;
  // IsFormatSupported answers S_FALSE, a success code, for an unsupported format, so only S_OK
  // will do here.
  if (seeking->IsFormatSupported(&dshow::TIME_FORMAT_FRAME) == com::S_OK &&
      seeking->SetTimeFormat(&dshow::TIME_FORMAT_FRAME) >= 0 && seeking->GetDuration(&duration) >= 0)
    State.ClipFrameCount = std::max<int64_t>(duration, 0);
  State.ClipDuration = 0;
  seeking->SetTimeFormat(&dshow::TIME_FORMAT_MEDIA_TIME);
  if (seeking->GetDuration(&duration) >= 0) State.ClipDuration = std::max<int64_t>(duration, 0);
  int64_t perFrame = kDefaultTimePerFrame;
  // Zero means the source gave no frame count, so one is derived from the default frame duration.
  // Otherwise the duration per frame follows from the two totals: 100000000 over 250 frames gives
  // 400000.
  if (State.ClipFrameCount == 0)
    State.ClipFrameCount = DivideRounded(State.ClipDuration, kDefaultTimePerFrame);
  else
    perFrame = DivideRounded(State.ClipDuration, State.ClipFrameCount);
  // A clip shorter than half its frame count still steps and counts.
  State.FrameHandOver.FrameDuration = std::max<int64_t>(perFrame, 1);
  // The first frame is on show from the start: frame 1 at time 0.
  ComputeFrameTime(State);
  PublishProgress(State);
  if (State.Timer) State.Timer->SetInterval(StepInterval(State.FrameHandOver.FrameDuration, State.PlayRate));
}

bool FilterIsColourConverter(IPin* Pin) {
  dshow::PIN_INFO info{};
  if (!Pin || Pin->QueryPinInfo(&info) < 0 || !info.pFilter) return false;
  // QueryPinInfo hands out a counted reference to the filter; Adopt takes it over so it is
  // released on every return.
  ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::Adopt(info.pFilter);
  com::CLSID clsid{};
  return owner->GetClassID(&clsid) >= 0 && clsid == dshow::filters::CLSID_Colour;
}

// Disconnects Input from its upstream pin and removes Filter; the upstream pin, or null.
ComPtr<IPin> TakeOut(TLC& State, IBaseFilter* Filter, IPin* Input) {
  // A null return means the graph was not touched. The upstream pin is read before disconnecting,
  // since afterwards Input no longer knows its peer.
  ComPtr<IPin> upstream;
  if (!Input || Input->ConnectedTo(upstream.ReleaseAndGetAddressOf()) < 0 || !upstream) return nullptr;
  // Disconnect breaks only the side it is given, so both pins need a call before the upstream one
  // can be connected again.
  State.FilterGraph->Disconnect(Input);
  State.FilterGraph->Disconnect(upstream.Get());
  State.FilterGraph->RemoveFilter(Filter);
  return upstream;
}

// The video renderer that RenderFile put in goes, with a colour converter before it, so the
// picture takes the preview's own way through the grabber and its renderer.
ComPtr<IPin> TakeOutRenderer(TLC& State) {
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  if (!FindTerminalFilter(State, dshow::MEDIATYPE_Video, true, renderer, input)) return nullptr;
  ComPtr<IPin> current = TakeOut(State, renderer.Get(), input.Get());
  // Without a converter, the pin that fed the renderer is where the preview chain begins.
  if (!FilterIsColourConverter(current.Get())) return current;
  dshow::PIN_INFO info{};
  current->QueryPinInfo(&info);
  ComPtr<IBaseFilter> converter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
  ComPtr<IPin> converterInput;
  if (!FindPinByDirection(converter.Get(), dshow::PINDIR_INPUT, 0, converterInput)) return current;
  ComPtr<IPin> feeding = TakeOut(State, converter.Get(), converterInput.Get());
  // If the converter could not be taken out it is still in the graph, and its own output pin
  // serves as the start.
  return feeding ? feeding : current;
}

bool BuildPlayerChain(TLC& State) {
  ComPtr<IPin> current = TakeOutRenderer(State);
  if (!current) return true;  // sound only
  // The same pin variable is passed through each step, so the order of these calls is the order of
  // the filters in the chain. Only the grabber and the preview renderer can make the build fail.
  InsertThirdPartyFilters(State, 0, current);
  InsertThirdPartyFilters(State, 2, current);
  if (State.FrameGrabberEnabled && !InsertGrabberFilter(State, current)) return false;
  InsertThirdPartyFilters(State, 1, current);
  return RenderVideoPreview(State, false, current);
}

// From RenderFile to the renderer in place; false on the first failing step.
bool OpenClip(TLC& State) {
  const std::wstring file = com::Widen(State.PlayerFileName);
  // A missing graph is turned into E_FAIL so that it takes the same logged way out as a file that
  // cannot be rendered.
  com::HRESULT rendered = State.FilterGraph ? State.FilterGraph->RenderFile(file.c_str(), nullptr) : com::E_FAIL;
  if (!LogResult(State, rendered, lvLog, 10, "cannot render file")) return false;
  State.MediaSeeking = Query<dshow::IMediaSeeking>(State.FilterGraph.Get());
  if (!LogResult(State, State.MediaSeeking ? com::S_OK : com::E_NOINTERFACE, lvError, 27, "find Media seeking"))
    return false;
  ReadClipTimes(State);
  return BuildPlayerChain(State);
}

// State 2 runs the graph and state 1 pauses it. PausePlayer checks the mode, so md_Playing must be
// set before this is called.
void StartClip(TLC& State) {
  TLumicor& c = *State.Owner;
  if (State.PlayerAutoStart)
    SetGraphState(State, 2);
  else
    PausePlayer(State);
  PlaceVideoWindows(State, true);
  if (c.OnPlayerStarted && !State.Destroying) c.OnPlayerStarted(&c);
}

// ---- seeking ------------------------------------------------------------------------------------

// A seek past the end shows the last frame, and reports it.
int64_t LastFrame(const TLC& State) { return State.ClipFrameCount > 0 ? std::min<int64_t>(State.ClipFrameCount, kMaxFrame) : kMaxFrame; }

// A seek asked for while another is pending, or while Notifying is set, is dropped and not queued.
// The acquire load pairs with the release store that ends a seek.
bool MaySeek(const TLC& State) {
  const TProtectedFrameInfo& h = State.FrameHandOver;
  return State.CanSeek && !h.SeekPending.load(std::memory_order_acquire) && !h.Notifying;
}

// Publishes the new frame and time first, then moves the graph, and notifies last, when the
// pending flag has normally been cleared. SeekTarget is written before the release store so that
// whoever sees the flag also sees the target.
void SeekTo(TLC& State, int32_t Frame, int64_t Time) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  h.FrameCount.store(Frame, std::memory_order_relaxed);
  h.CurrentTime.store(Time, std::memory_order_relaxed);
  ComputeFrameTime(State);
  PublishProgress(State);
  h.SeekTarget = Time;
  h.SeekPending.store(true, std::memory_order_release);
  SeekPlayerPosition(State);
  NotifyFrameProgress(State);
}

// Only prepares the movement: it pauses the graph, wraps round at the ends and starts the timer.
// OnFastSeekTimer makes the actual moves, tick by tick, until an end is reached or another command
// stops the timer.
void StepPlayer(TLC& State, bool Backward) {
  if (NoClip(State, "no clip opened")) return;
  if (Refused(State, !State.CanSeek, lvWarning, 46, "this clip cannot be played backwards")) return;
  if (State.MediaState != 1) SetGraphState(State, 1);
  // Going backward from the first frame continues from the last one, and going forward from the
  // last continues from the first; the 0 passed below is raised to frame 1 by the seek.
  if (Backward && FrameTime(State) < TimePerFrame(State)) SeekPlayerToFrame(State, State.ClipFrameCount);
  if (!Backward && AtLastFrame(State)) SeekPlayerToFrame(State, 0);
  State.SteppingBackward = Backward;
  StepTimer(State, true);
}

// A copy of a DIB section with its own pixels; null when none can be made.
win::HBITMAP CopyDibSection(win::HBITMAP Source) {
  win::DIBSECTION ds;
  // GetObject fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns a
  // smaller size, and there would be no pixel pointer to copy from.
  if (win::GetObjectA(Source, sizeof ds, &ds) != static_cast<int>(sizeof ds) || !ds.dsBm.bmBits) return nullptr;
  win::BITMAPINFO info{};
  info.bmiHeader = ds.dsBmih;
  if (info.bmiHeader.biCompression == win::BI_BITFIELDS) std::memcpy(static_cast<void*>(info.bmiColors), ds.dsBitfields, 12);
  void* bits = nullptr;
  win::HBITMAP copy = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!copy || !bits) {
    if (copy) win::DeleteObject(copy);
    return nullptr;
  }
  win::BITMAPINFOHEADER made = info.bmiHeader;
  made.biSizeImage = 0;
  // The smaller of the two sizes bounds the copy, so it neither reads past the source nor writes
  // past the new bitmap.
  std::memcpy(bits, ds.dsBm.bmBits, std::min<size_t>(win::DibImageSize(made), win::DibImageSize(ds.dsBmih)));
  return copy;
}

}  // namespace

// ---- operations -----------------------------------------------------------------------------------

void OpenPlayer(TLC& State) {
  // Comes before the busy section and the teardown, so a refusal does not close what is open now.
  if (OpenRefused(State)) return;
  bool ok = false;
  BusySection busy(State);
  CloseGraph(State);
  ClosePlayer(State);
  // ReadClipTimes takes a zero count as "not reported by the source", so a count left from the
  // previous clip must not survive.
  State.ClipFrameCount = 0;
  // Set before the clip is opened because StartClip may go through PausePlayer, which refuses to
  // act in any other mode.
  State.Mode = md_Playing;
  if (CreateGraph(State) && OpenClip(State)) {
    ok = SetupGraphControl(State);
    // The graph is paused and the state change waited for before StartClip decides between running
    // and staying paused.
    SetGraphState(State, 1);
    WaitForGraphState(State);
    if (ok) StartClip(State);
  }
  // Torn down before the busy section ends, so no queued command finds the half-built clip.
  if (!ok) {
    CloseGraph(State);
    State.Mode = md_Idle;
    LogIf(State, true, lvError, 10, "cannot play " + State.PlayerFileName);
  }
}

void ClosePlayer(TLC& State) {
  if (State.Mode != md_Playing) {
    LogIf(State, true, lvLog, 4, "already closed");
    return;
  }
  BusySection busy(State);
  // A flag left set would make MaySeek refuse every seek in the next clip.
  State.FrameHandOver.SeekPending = false;
  CloseGraph(State);
  TLumicor& c = *State.Owner;
  if (c.OnFrameProgress && !State.Destroying) {
    // The counters are cleared first so that the final progress event shows a reset display. The
    // mode turns idle only after that handler has returned.
    ResetRunCounters(State, true);
    c.OnFrameProgress(&c, ProgressSnapshot(State));
  }
  State.Mode = md_Idle;
}

// Stops any stepping before the graph runs, and starts again from the beginning when the clip
// stands on its last frame. Does nothing when already running.
void RunPlayer(TLC& State) {
  if (NoClip(State, "no clip opened") || State.MediaState == 2) return;
  StepTimer(State, false);
  State.SteppingBackward = false;
  State.StepFrames = 1;
  if (AtLastFrame(State)) SeekPlayerToTime(State, 0);
  SetGraphState(State, 2);
}

void PausePlayer(TLC& State) {
  if (NoClip(State, "not playing")) return;
  StepTimer(State, false);
  State.SteppingBackward = false;
  State.StepFrames = 1;
  SetGraphState(State, 1);
}

void StopPlayer(TLC& State) {
  if (NoClip(State, "not playing")) return;
  // Pausing first means the seek finds the graph not running and does not restart it. The clip
  // stays open at frame 1.
  PausePlayer(State);
  SeekPlayerToTime(State, 0);
}

void StepPlayerForward(TLC& State) { StepPlayer(State, false); }
void StepPlayerBackward(TLC& State) { StepPlayer(State, true); }

void RunPlayerBackward(TLC& State) {
  State.StepFrames = 1;
  StepPlayerBackward(State);
}

// The multiplier becomes the number of frames per tick: with 4, frame 100 is followed by 96.
// RunPlayer and PausePlayer set the step back to 1.
void RunPlayerFastBackward(TLC& State) {
  State.StepFrames = State.PlayerFastSeekMultiplier;
  StepPlayerBackward(State);
}

void RunPlayerFastForward(TLC& State) {
  State.StepFrames = State.PlayerFastSeekMultiplier;
  StepPlayerForward(State);
}

void OnFastSeekTimer(TLC& State) {
  // The message pump at the end of a tick can deliver the next tick before this one returns;
  // TimerBusy turns that nested call away.
  if (State.Destroying || State.TimerBusy || State.FrameHandOver.SeekPending.load(std::memory_order_acquire)) return;
  FlagGuard busy(State.TimerBusy);
  // Stepping works only on a paused clip, so the timer switches itself off once the clip is closed
  // or running.
  if (State.Mode != md_Playing || State.MediaState != 1) {
    StepTimer(State, false);
    return;
  }
  const int64_t frame = State.FrameHandOver.FrameCount.load(std::memory_order_relaxed);
  if (State.SteppingBackward) {
    if (frame > 1) {
      // May fall below 1, which the seek clamps: frame 3 with a step of 8 asks for -5 and shows
      // frame 1. The next tick then takes the other branch and stops the timer.
      SeekPlayerToFrame(State, frame - State.StepFrames);
    } else {
      SeekPlayerToFrame(State, 1);
      StepTimer(State, false);
    }
  } else if (frame < State.ClipFrameCount) {
    // An overshoot is clamped the same way: frame 245 of 250 with a step of 8 asks for 253 and
    // shows 250, and the following tick ends the stepping.
    SeekPlayerToFrame(State, frame + State.StepFrames);
  } else {
    SeekPlayerToFrame(State, State.ClipFrameCount);
    StepTimer(State, false);
  }
  // Lets waiting messages through between steps, so input is still handled during a long run of
  // ticks.
  ProcessPendingMessages();
  win::Sleep(1);
}

// Frames count from 1, so frame 1 is time 0 and frame 250 at 400000 per frame is 99600000. Numbers
// outside the clip are clamped, not refused.
void SeekPlayerToFrame(TLC& State, int64_t Frame) {
  if (!MaySeek(State)) return;
  Frame = std::clamp<int64_t>(Frame, 1, LastFrame(State));
  SeekTo(State, FrameNumberOf(Frame), (Frame - 1) * TimePerFrame(State));
}

// Negative times are ignored. The frame number is rounded but the time is kept as given: 1000000
// at 400000 per frame is 2.5, which rounds to 2 and gives frame 3.
void SeekPlayerToTime(TLC& State, int64_t Time) {
  if (Time < 0 || !MaySeek(State)) return;
  SeekTo(State, FrameNumberOf(std::min(DivideRounded(Time, TimePerFrame(State)) + 1, LastFrame(State))), Time);
}

// Moves the graph to SeekTarget. A running graph is paused for the move and run again afterwards;
// a paused one stays paused.
void SeekPlayerPosition(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (h.Notifying || !State.MediaSeeking) return;
  const bool wasRunning = State.MediaState == 2;
  if (wasRunning) SetGraphState(State, 1);
  // The target is kept inside the clip, from 1 to one unit before the end.
  int64_t target = h.SeekTarget;
  if (target < 1) target = 1;
  if (target >= State.ClipDuration) target = State.ClipDuration - 1;
  // The stop position is set to the largest value so that playback is not cut short before the
  // clip's own end.
  dshow::LONGLONG current = target, stop = std::numeric_limits<int64_t>::max();
  State.MediaSeeking->SetPositions(&current, dshow::AM_SEEKING_AbsolutePositioning, &stop,
                                   dshow::AM_SEEKING_AbsolutePositioning);
  // Waits for the paused graph to settle at the new position before it is run again or the next
  // seek is let in.
  if (State.CanSeek) WaitForGraphState(State);
  if (wasRunning) SetGraphState(State, 2);
  h.SeekPending.store(false, std::memory_order_release);
}

// ---- the player's share of the graph's life ----------------------------------------------------------

void ResetPlayerState(TLC& State) {
  // Seeking is assumed possible until ReadClipTimes has asked the source.
  State.CanSeek = true;
  State.SteppingBackward = false;
}

// Derives the frame number from the graph's position while the clip runs, and reports only when
// that number differs from the stored one, so repeated polls within one frame stay silent.
void PollPlayerPosition(TLC& State) {
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (State.Mode != md_Playing || State.MediaState != 2 || !State.MediaSeeking || h.FrameDuration <= 0) return;
  dshow::LONGLONG position = 0;
  if (State.MediaSeeking->GetCurrentPosition(&position) < 0) return;
  const int64_t frame = DivideRounded(position, h.FrameDuration) + 1;
  if (frame == h.FrameCount.load(std::memory_order_relaxed)) return;
  h.FrameCount.store(FrameNumberOf(frame), std::memory_order_relaxed);
  h.CurrentTime.store(position + h.FrameDuration, std::memory_order_relaxed);
  // A position before the clip's start gives frame 0 or less; it is stored but not reported.
  if (frame <= 0) return;
  ComputeFrameTime(State);
  PublishProgress(State);
  NotifyFrameProgress(State);
}

bool PlayerPaused(const TLC& State) { return State.Mode == md_Playing && State.MediaState == 1; }

void DeliverPlayerStillFrame(TLC& State) {
  // Cleared before the checks, so the request is used up even when no picture can be delivered.
  State.StillRequested = false;
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (h.GrabReady.load(std::memory_order_acquire) || h.BurstReady.load(std::memory_order_acquire)) return;
  win::HBITMAP copy = nullptr;
  int32_t number = 0;
  int64_t time = 0;
  {
    // Picture, number and time are taken under one lock so that they belong together. The lock
    // ends before DeliverFrame, so delivery does not hold it.
    std::lock_guard lock(h.StillMutex);
    if (!h.StillBitmap) return;
    copy = CopyDibSection(h.StillBitmap);
    number = h.StillFrameNumber;
    time = h.StillTime;
  }
  if (copy) DeliverFrame(State, copy, number, time, h.GrabDest, h.GrabFileName);
}

// Pauses instead of closing: the mode stays md_Playing, so the clip can still be stepped, sought
// or run again. An end event that arrives when the graph is not running is ignored.
void PlayerEndOfStream(TLC& State) {
  if (State.Mode != md_Playing || State.MediaState != 2) return;
  SetGraphState(State, 1);
  TLumicor& c = *State.Owner;
  if (c.OnPlayerEndOfStream && !State.Destroying) c.OnPlayerEndOfStream(&c);
}

// ---- the component's commands -------------------------------------------------------------------------

void TLumicor::OpenPlayer() { RunOrQueue(*lc_, op_OpenPlayer, [this] { lumicor::OpenPlayer(*lc_); }); }
// The lumicor:: prefix is needed in these commands: inside the class the bare name would find the
// member itself, which takes no argument, and not the free function that does the work.
void TLumicor::ClosePlayer() { RunOrQueue(*lc_, op_ClosePlayer, [this] { lumicor::ClosePlayer(*lc_); }); }
void TLumicor::RunPlayer() { RunOrQueue(*lc_, op_RunPlayer, [this] { lumicor::RunPlayer(*lc_); }); }
void TLumicor::PausePlayer() { RunOrQueue(*lc_, op_PausePlayer, [this] { lumicor::PausePlayer(*lc_); }); }
void TLumicor::StopPlayer() { RunOrQueue(*lc_, op_StopPlayer, [this] { lumicor::StopPlayer(*lc_); }); }
void TLumicor::RunPlayerBackward() {
  RunOrQueue(*lc_, op_RunPlayerBackward, [this] { lumicor::RunPlayerBackward(*lc_); });
}
void TLumicor::RunPlayerFastForward() {
  RunOrQueue(*lc_, op_RunPlayerFastForward, [this] { lumicor::RunPlayerFastForward(*lc_); });
}
void TLumicor::RunPlayerFastBackward() {
  RunOrQueue(*lc_, op_RunPlayerFastBackward, [this] { lumicor::RunPlayerFastBackward(*lc_); });
}

}  // namespace lumicor
