// The clip player: a recorded clip opened in the component's panel through the frame grabber
// and the overlays, played at a set rate, paused, stepped by the component's timer and
// positioned frame by frame through the graph's seeking interface.
#pragma once
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/media_seeking.h"

namespace lumicor {

class TLC;

struct TClipPlayerState {
  int64_t ClipDuration = 0;    // 100 ns units
  int64_t ClipFrameCount = 0;  // 0 until read or derived
  bool CanSeek = true;         // read by SetGraphState; true again after every close
  int32_t StepFrames = 1;      // frames per timer tick while stepping
  bool SteppingBackward = false;
  double PlayRate = 1.0;       // PlayerFrameRate as it was when the clip was opened
  bool TimerBusy = false;      // a tick is under way (main thread)
  com::ComPtr<dshow::IMediaSeeking> MediaSeeking;
};

// The time per frame when a clip does not tell its frame count: 24 frames per second.
constexpr int64_t kDefaultTimePerFrame = 416666;

// Queued operations (each runs on the main thread, from the queue or a public command).
void OpenPlayer(TLC& State);
void ClosePlayer(TLC& State);
void RunPlayer(TLC& State);
void PausePlayer(TLC& State);
void StopPlayer(TLC& State);
void RunPlayerFastForward(TLC& State);
void RunPlayerFastBackward(TLC& State);
void RunPlayerBackward(TLC& State);

void StepPlayerForward(TLC& State);
void StepPlayerBackward(TLC& State);
// The stepping timer's tick.
void OnFastSeekTimer(TLC& State);
void SeekPlayerToFrame(TLC& State, int64_t Frame);
void SeekPlayerToTime(TLC& State, int64_t Time);
void SeekPlayerPosition(TLC& State);

// The close's step: seek and stepping state of a new graph.
void ResetPlayerState(TLC& State);
// The frame-progress pass of a running clip: the frame on show from the graph's position.
void PollPlayerPosition(TLC& State);
// Whether CaptureFrame is served from the held picture of a paused clip.
bool PlayerPaused(const TLC& State);
// The pending-event step: the paused clip's latest frame delivered as a grabbed frame.
void DeliverPlayerStillFrame(TLC& State);
// The end of the clip while it runs: pause, and tell the application.
void PlayerEndOfStream(TLC& State);

// a / b to the nearest integer, an exact half to the even neighbour; b > 0.
int64_t DivideRounded(int64_t a, int64_t b);
// The stepping timer's interval in ms for a time per frame and a rate: never 0, and a rate
// of 0 (or less) steps at the clip's own pace.
uint32_t StepInterval(int64_t TimePerFrame, double Rate);

}  // namespace lumicor
