// Text and shape overlay drawn on the video frames: the parsed text template.
#pragma once

namespace lumicor {

class TLC;

// Splits TextOnFrameString into the segments that the frame callback draws.
void ParseTextOnFrame(TLC& State);

}  // namespace lumicor
