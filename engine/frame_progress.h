// Frame progress: the poller that the frame thread has the main thread run on every pass.
#pragma once

namespace lumicor {

class TLC;

void PollFrameProgress(TLC& State);
// A last progress pass when a capture stops.
void NotifyFrameProgress(TLC& State);

}  // namespace lumicor
