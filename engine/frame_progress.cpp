// Frame progress; the per-frame callback's figures come with the frame grabber.
#include "engine/frame_progress.h"

namespace lumicor {

void PollFrameProgress(TLC&) {}
void NotifyFrameProgress(TLC&) {}

}  // namespace lumicor
