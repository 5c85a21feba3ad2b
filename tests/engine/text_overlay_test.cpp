// The text template: the parser's pieces and the text a frame shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text_overlay.h"

namespace {

using namespace lumicor;

// Each row is parsed by ParseTextTemplate and then drawn by BuildFrameText with its own info. The
// name becomes the test's suffix, so it must be unique and made of letters, digits and
// underscores.
struct ParseCase {
  const char* name;
  std::string templ;
  TFrameInfo info;
  std::string shown;
};

// The totals are derived here so that they agree with the clock fields. One second and 50
// hundredths give TotalHundredths 150 and ElapsedTime 15000000, which is the text the time_ns row
// expects.
TFrameInfo Info(int32_t frame, int32_t h, int32_t m, int32_t s, int32_t hundredths) {
  TFrameInfo i;
  i.FrameNumber = frame;
  i.Hours = h;
  i.Minutes = m;
  i.Seconds = s;
  i.Hundredths = hundredths;
  i.TotalSeconds = h * 3600 + m * 60 + s;
  i.TotalHundredths = i.TotalSeconds * 100 + hundredths;
  i.ElapsedTime = i.TotalHundredths * 100000;
  return i;
}

// Works on a copy, so a row built with plain Info keeps the default time code fields; the
// time_code_unread row relies on those defaults being shown as dashes.
TFrameInfo WithTimeCode(TFrameInfo i, int h, int m, int s, int f) {
  i.TimeCodeHours = h;
  i.TimeCodeMinutes = m;
  i.TimeCodeSeconds = s;
  i.TimeCodeFrames = f;
  return i;
}

class TextTemplate : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TextTemplate, FrameShowsTheText) {
  const ParseCase& c = GetParam();
  // Starts non-empty so that a BuildFrameText that appends instead of replacing fails, even for
  // the empty template.
  std::string out = "left over";
  BuildFrameText(ParseTextTemplate(c.templ), c.info, out);
  EXPECT_EQ(out, c.shown);
}

// A closed but unknown name stays as literal text, while an unclosed one is dropped from its
// percent sign on: "abc %frame_co" leaves "abc ".
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTemplate,
    ::testing::Values(
        ParseCase{"frame_and_full_time", "Frame %frame_count% %time_full%", Info(25, 1, 2, 3, 4), "Frame 25 01:02:03 04"},
        ParseCase{"time_sec_two_digits", "%time_sec%", Info(1, 0, 0, 12, 5), "12.05"},
        ParseCase{"time_sec_whole", "%time_sec%", Info(1, 0, 0, 7, 0), "7.00"},
        ParseCase{"time_ns", "t=%time_ns%", Info(1, 0, 0, 1, 50), "t=15000000"},
        ParseCase{"other_case_is_literal", "%Frame_Count%", Info(3, 0, 0, 0, 0), "%Frame_Count%"},
        ParseCase{"double_percent_unchanged", "a%%b", Info(3, 0, 0, 0, 0), "a%%b"},
        ParseCase{"unclosed_placeholder_dropped", "abc %frame_co", Info(3, 0, 0, 0, 0), "abc "},
        ParseCase{"unknown_name_literal", "x%foo%y", Info(3, 0, 0, 0, 0), "x%foo%y"},
        ParseCase{"no_placeholders", "plain text", Info(3, 0, 0, 0, 0), "plain text"},
        ParseCase{"time_code_read", "%time_code%", WithTimeCode(Info(1, 0, 0, 0, 0), 1, 2, 3, 24), "01:02:03:24"},
        ParseCase{"time_code_unread", "[%time_code%]", Info(1, 0, 0, 0, 0), "[--:--:--:--]"},
        ParseCase{"empty", "", Info(1, 0, 0, 0, 0), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTemplateParser, PiecesAndCodesInOrder) {
  const TTextSegments s = ParseTextTemplate("A%frame_count%B%time_full%%time_sec%C");
  ASSERT_EQ(s.TextSegmentCount, 7);
  // Only the first seven entries are compared. The ASSERT on the count comes first, so these
  // ranges are not built from a wrong number of pieces.
  const std::vector<std::string> texts(s.TextSegments.begin(), s.TextSegments.begin() + 7);
  const std::vector<int32_t> codes(s.TextSegmentCodes.begin(), s.TextSegmentCodes.begin() + 7);
  // Indexes 1, 3 and 5 are the placeholders, whose text is empty. Index 4 is the empty literal
  // between the two adjoining placeholders.
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "", "B", "", "", "", "C"}));
  // A literal piece (also an empty one) stands before each placeholder's own piece.
  EXPECT_EQ(codes, (std::vector<int32_t>{tc_None, tc_FrameCount, tc_None, tc_TimeFull, tc_None, tc_TimeSec, tc_None}));
  EXPECT_EQ(s.TextTemplate, "A%frame_count%B%time_full%%time_sec%C");
}

// The 25 repeats would need 50 pieces. The limit of 40 keeps 20 pairs of "x" and placeholder, so
// the cut falls after a whole pair and the text is "x7" twenty times, with no error raised.
TEST(TextTemplateParser, MoreThanTwentyPlaceholdersAreCutAfterTheFortiethPiece) {
  std::string templ;
  for (int i = 0; i < 25; ++i) templ += "x%frame_count%";
  const TTextSegments s = ParseTextTemplate(templ);
  EXPECT_EQ(s.TextSegmentCount, 40);
  std::string out;
  TFrameInfo info;
  info.FrameNumber = 7;
  BuildFrameText(s, info, out);
  std::string want;
  for (int i = 0; i < 20; ++i) want += "x7";
  EXPECT_EQ(out, want);
}

}  // namespace
