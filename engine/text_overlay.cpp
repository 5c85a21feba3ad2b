// Text overlay: the template parser and the per-frame text. Numbers are formatted into a
// stack buffer, so building a frame's text allocates nothing once Out has grown.
#include "engine/text_overlay.h"

#include <cinttypes>
#include <cstdio>

#include "engine/component_state.h"

namespace lumicor {
namespace {

struct NamedCode {
  const char* name;
  TTextSegmentCode code;
};
// In the order the names are compared.
constexpr NamedCode kPlaceholders[] = {
    {"time_code", tc_TimeCode}, {"frame_count", tc_FrameCount}, {"time_full", tc_TimeFull},
    {"time_ns", tc_TimeNs},     {"time_sec", tc_TimeSec},
};

bool AddSegment(TTextSegments& s, std::string text, int32_t code) {
  s.TextSegments[s.TextSegmentCount] = std::move(text);
  s.TextSegmentCodes[s.TextSegmentCount] = code;
  return ++s.TextSegmentCount < kMaxTextSegments;
}

void AppendTimeCode(const TFrameInfo& i, std::string& out) {
  if (i.TimeCodeHours < 0 || i.TimeCodeMinutes < 0 || i.TimeCodeSeconds < 0 || i.TimeCodeFrames < 0) {
    out += "--:--:--:--";
    return;
  }
  char buf[48];
  snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d:%.2d", i.TimeCodeHours, i.TimeCodeMinutes, i.TimeCodeSeconds,
           i.TimeCodeFrames);
  out += buf;
}

}  // namespace

TTextSegments ParseTextTemplate(const std::string& Template) {
  TTextSegments s;
  s.TextTemplate = Template;
  std::string literal, name;
  bool inside = false;
  for (const char c : Template) {
    if (c != '%') {
      (inside ? name : literal) += c;
      continue;
    }
    bool room;
    if (!inside) {
      room = AddSegment(s, std::move(literal), tc_None);
      literal.clear();
    } else {
      int32_t code = tc_None;
      for (const NamedCode& p : kPlaceholders)
        if (name == p.name) {
          code = p.code;
          break;
        }
      room = code != tc_None ? AddSegment(s, "", code) : AddSegment(s, "%" + name + "%", tc_None);
      name.clear();
    }
    inside = !inside;
    if (!room) return s;
  }
  if (!inside && !literal.empty()) AddSegment(s, std::move(literal), tc_None);
  return s;
}

void BuildFrameText(const TTextSegments& Segments, const TFrameInfo& Info, std::string& Out) {
  Out.clear();
  char buf[64];
  const int32_t count = std::min<int32_t>(Segments.TextSegmentCount, kMaxTextSegments);
  for (int32_t i = 0; i < count; ++i) {
    Out += Segments.TextSegments[i];
    switch (Segments.TextSegmentCodes[i]) {
      case tc_TimeCode:
        AppendTimeCode(Info, Out);
        break;
      case tc_FrameCount:
        snprintf(buf, sizeof buf, "%d", Info.FrameNumber);
        Out += buf;
        break;
      case tc_TimeNs:
        snprintf(buf, sizeof buf, "%" PRId64, Info.ElapsedTime);
        Out += buf;
        break;
      case tc_TimeSec:
        snprintf(buf, sizeof buf, "%" PRId64 ".%.2d", Info.TotalSeconds, Info.Hundredths);
        Out += buf;
        break;
      case tc_TimeFull:
        snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d %.2d", Info.Hours, Info.Minutes, Info.Seconds, Info.Hundredths);
        Out += buf;
        break;
      default:
        break;
    }
  }
}

void ParseTextOnFrame(TLC& State) {
  auto parsed = std::make_shared<const TTextSegments>(ParseTextTemplate(State.TextOnFrameString));
  PublishTextSegments(State, std::move(parsed));
}

}  // namespace lumicor
