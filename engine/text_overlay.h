// Text and shape overlay drawn into the video frames: the parsed text template, the frame's
// text built from it, and the immutable snapshot of what the streaming thread draws.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/lumicor_types.h"

namespace lumicor {

class TLC;

constexpr int kMaxTextSegments = 40;

// Placeholder codes that follow a segment.
enum TTextSegmentCode : int32_t {
  tc_None = 0,
  tc_TimeCode = 1,
  tc_FrameCount = 2,
  tc_TimeNs = 3,
  tc_TimeSec = 4,
  tc_TimeFull = 5,
};

// A parsed template; once published it is never changed, so the streaming thread reads it
// while the main thread parses the next one.
struct TTextSegments {
  std::string TextTemplate;
  std::array<std::string, kMaxTextSegments> TextSegments;
  std::array<int32_t, kMaxTextSegments> TextSegmentCodes{};
  int32_t TextSegmentCount = 0;
};

// SetTextOnFrameString's parser.
TTextSegments ParseTextTemplate(const std::string& Template);

// The text of one frame into Out (cleared first; its capacity is reused).
void BuildFrameText(const TTextSegments& Segments, const TFrameInfo& Info, std::string& Out);

// Parses TextOnFrameString and publishes the result for the next frame.
void ParseTextOnFrame(TLC& State);

}  // namespace lumicor
