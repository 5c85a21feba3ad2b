// Frame times and the burst count-down, as the progress events and the copied frames show them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame_callback.h"
#include "engine_fixture.h"

namespace {

using namespace lumicor;

// Checks how an elapsed time is split into the fields of the frame info, and which frames a burst
// copies. The times come from a table in units of 100 ns. The burst tests set up a component
// through its properties and then call BurstFrameDue once per frame. The count-down lives in the
// component's state between those calls, so their number and order decide the result.
struct TimeCase {
  const char* name;
  int64_t elapsed;
  int64_t totalHundredths, totalSeconds;
  int32_t hundredths, totalMinutes, seconds, hours, minutes;
};

class FrameTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FrameTime, FieldsFollowTheElapsedTime) {
  const TimeCase& c = GetParam();
  TFrameInfo info;
  // The frame number is the difference 26 - 1 = 25, and the common offset of 5000 must drop out of
  // the elapsed time.
  ComputeFrameTime(26, 1, 5000 + c.elapsed, 5000, info);
  EXPECT_EQ(info.FrameNumber, 25);
  EXPECT_EQ(info.ElapsedTime, c.elapsed);
  EXPECT_EQ(info.TotalHundredths, c.totalHundredths);
  EXPECT_EQ(info.TotalSeconds, c.totalSeconds);
  EXPECT_EQ(info.Hundredths, c.hundredths);
  EXPECT_EQ(info.TotalMinutes, c.totalMinutes);
  EXPECT_EQ(info.Seconds, c.seconds);
  EXPECT_EQ(info.Hours, c.hours);
  EXPECT_EQ(info.Minutes, c.minutes);
}

// 120'500'000 units are 12.05 s, hence 1'205 hundredths in total and 5 left over. Negative times
// keep the sign in each non-zero field. The last case has 10'000'000'000 seconds, which only a
// 64-bit field can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTime,
    ::testing::Values(TimeCase{"zero", 0, 0, 0, 0, 0, 0, 0, 0},
                      TimeCase{"hour_minute_second", 36'610'000'000, 366'100, 3'661, 0, 61, 1, 1, 1},
                      TimeCase{"just_below_a_hundredth", 99'999, 0, 0, 0, 0, 0, 0, 0},
                      TimeCase{"twelve_seconds_five", 120'500'000, 1'205, 12, 5, 0, 12, 0, 0},
                      TimeCase{"one_two_three_four", 37'230'400'000, 372'304, 3'723, 4, 62, 3, 1, 2},
                      TimeCase{"negative_truncates_toward_zero", -36'610'500'000, -366'105, -3'661, -5, -61, -1,
                               -1, -1},
                      TimeCase{"beyond_32_bits_of_seconds", 100'000'000'000'000'000, 1'000'000'000'000,
                               10'000'000'000, 0, 166'666'666, 40, 2'777'777, 46}),
    [](const auto& info) { return std::string(info.param.name); });

class Burst : public enginetest::EngineTest {};

// Which of the frames 1..n a burst copies.
std::vector<int> BurstFrames(TLC& State, int frames) {
  std::vector<int> copied;
  for (int f = 1; f <= frames; ++f)
    if (BurstFrameDue(State)) copied.push_back(f);
  return copied;
}

// An interval of n skips n frames before each copy: with 2 the copies fall on 3, 6 and 9. Twelve
// calls go past the last counted copy, so burst mode is seen to end, except for count 0.
TEST_F(Burst, CountDownAndCountAsTheEventsShow) {
  struct Case {
    int count, interval;
    std::vector<int> copied;
  };
  const Case cases[] = {
      {3, 2, {3, 6, 9}},     // the first copy after the count-down, then every third frame
      {3, 0, {1, 2, 3}},
      {1, 4, {5}},
      {0, 1, {2, 4, 6, 8, 10, 12}},  // no limit
  };
  for (const Case& c : cases) {
    auto* component = NewComponent();
    TLC& lc = component->State();
    component->SetBurstCount(c.count);
    component->SetBurstInterval(c.interval);
    component->SetBurstMode(true);
    EXPECT_EQ(BurstFrames(lc, 12), c.copied) << c.count << "/" << c.interval;
    EXPECT_EQ(component->GetBurstMode(), c.count == 0) << c.count << "/" << c.interval;
    delete component;
  }
}

TEST_F(Burst, SwitchedOffAtTheFrameAfterTheLastCopyAndNegativeValuesIgnored) {
  auto* component = NewComponent();
  TLC& lc = component->State();
  component->SetBurstCount(2);
  component->SetBurstInterval(-1);
  component->SetBurstCount(-5);
  EXPECT_EQ(component->GetBurstCount(), 2);
  EXPECT_EQ(component->GetBurstInterval(), 0);
  component->SetBurstMode(true);
  EXPECT_TRUE(BurstFrameDue(lc));
  EXPECT_TRUE(BurstFrameDue(lc));
  // The last copy leaves burst mode on. It is the following call that finds the count used up,
  // returns false and switches the mode off.
  EXPECT_TRUE(component->GetBurstMode());
  EXPECT_FALSE(BurstFrameDue(lc));
  EXPECT_FALSE(component->GetBurstMode());
  // Switching on again starts a new count.
  component->SetBurstMode(true);
  EXPECT_EQ(BurstFrames(lc, 5), (std::vector<int>{1, 2}));
  delete component;
}

TEST_F(Burst, GraphRestartEndsACountedBurstButNotAFreshOne) {
  auto* component = NewComponent();
  TLC& lc = component->State();
  component->SetBurstCount(5);
  component->SetBurstMode(true);
  EXPECT_TRUE(BurstFrameDue(lc));
  EndCountedBurst(lc);
  EXPECT_FALSE(BurstFrameDue(lc));
  EXPECT_FALSE(component->GetBurstMode());
  component->SetBurstMode(true);
  // Seven frames give five copies, so the new burst has its full count and not the four left from
  // the ended one.
  EXPECT_EQ(BurstFrames(lc, 7).size(), 5u);
  delete component;
}

}  // namespace
