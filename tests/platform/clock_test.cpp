// Waits on the platform clock: a waiter ends on its deadline or as soon as what wakes it says its
// stop condition holds, never by polling, and a stepped clock wakes exactly those it made due.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/clock.h"

namespace {

using namespace win;
using Steady = std::chrono::steady_clock;

struct WakeCase {
  const char* name;
  void (*wake)(clock::Wakeup&);
};

class ClockWakeups : public ::testing::TestWithParam<WakeCase> {
 protected:
  void TearDown() override { clock::UseReal(); }
};

// The deadline is a minute away: only the wake-up can end the wait in time.
TEST_P(ClockWakeups, EndAWaitAsSoonAsItsStopConditionHolds) {
  clock::UseReal();
  clock::Wakeup wakeup;
  std::atomic<bool> stop{false};
  std::atomic<bool> result{true};
  auto started = Steady::now();
  std::thread waiter([&] { result = clock::WaitUntil(clock::NowNs() + 60'000'000'000, [&] { return stop.load(); }, &wakeup); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  GetParam().wake(wakeup);
  waiter.join();
  EXPECT_FALSE(result) << "ended by its stop condition, not its deadline";
  EXPECT_LT(Steady::now() - started, std::chrono::milliseconds(500)) << "not the one-second safety look";
}

INSTANTIATE_TEST_SUITE_P(Wakers, ClockWakeups,
                         ::testing::Values(WakeCase{"ItsOwnWakeup", [](clock::Wakeup& w) { w.Notify(); }},
                                           WakeCase{"EveryWaiter", [](clock::Wakeup&) { clock::NotifyWaiters(); }},
                                           WakeCase{"AClockModeChange", [](clock::Wakeup&) { clock::UseStepped(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockWaits, ASteppedClockReleasesAWaiterWhenItReachesItsDeadlineAndNotBefore) {
  clock::UseStepped();
  int64_t deadline = clock::NowNs() + 50'000'000;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(clock::WaitUntil(deadline));
    done = true;
  });
  clock::Advance(49);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done) << "one millisecond short";
  auto stepped = Steady::now();
  clock::Advance(1);
  waiter.join();
  EXPECT_LT(Steady::now() - stepped, std::chrono::milliseconds(500));
  clock::UseReal();
}

TEST(ClockWaits, ARealDeadlineEndsTheWaitOnTime) {
  clock::UseReal();
  auto started = Steady::now();
  EXPECT_TRUE(clock::WaitUntil(clock::NowNs() + 30'000'000, [] { return false; }));
  auto took = Steady::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(30));
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

}  // namespace
