// Platform clock: real (scaled CLOCK_MONOTONIC) or stepped by tests.
#include "platform/win/clock.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace win::clock {
namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ScaleFromEnvironment() {
  const char* s = std::getenv("VCAP_CLOCK_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  return (end && *end == 0 && v > 0) ? v : 1.0;
}

struct ClockState {
  std::mutex m;
  std::condition_variable cv;
  bool stepped = false;
  double scale = ScaleFromEnvironment();
  int64_t realBase = MonotonicNs();  // monotonic time at the last mode change
  int64_t platformBase = MonotonicNs();  // platform time at the last mode change
  int64_t steppedNow = 0;
  uint32_t tickOffset = 0;
  std::thread::id driver;
};

ClockState& S() {
  static ClockState* state = new ClockState;  // outlives every thread that may still read it
  return *state;
}

int64_t NowLocked(const ClockState& s) {
  if (s.stepped) return s.steppedNow;
  return s.platformBase + static_cast<int64_t>(static_cast<double>(MonotonicNs() - s.realBase) * s.scale);
}

}  // namespace

int64_t NowNs() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  return NowLocked(s);
}

void UseReal(double scale) {
  ClockState& s = S();
  {
    std::lock_guard lock(s.m);
    int64_t now = NowLocked(s);
    s.stepped = false;
    s.scale = scale > 0 ? scale : 1.0;
    s.realBase = MonotonicNs();
    s.platformBase = now;
  }
  s.cv.notify_all();
}

void UseStepped() {
  ClockState& s = S();
  {
    std::lock_guard lock(s.m);
    s.steppedNow = NowLocked(s);
    s.stepped = true;
  }
  s.cv.notify_all();
}

bool IsStepped() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  return s.stepped;
}

double Scale() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  return s.scale;
}

void Advance(int64_t ms) {
  ClockState& s = S();
  {
    std::lock_guard lock(s.m);
    if (!s.stepped || ms <= 0) return;
    s.steppedNow += ms * 1000000;
  }
  s.cv.notify_all();
}

void SetTickOffset(uint32_t offsetMs) {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  s.tickOffset = offsetMs;
}

bool WaitUntil(int64_t deadlineNs, const std::function<bool()>& stop) {
  ClockState& s = S();
  std::unique_lock lock(s.m);
  for (;;) {
    int64_t now = NowLocked(s);
    if (now >= deadlineNs) return true;
    if (stop) {
      lock.unlock();
      bool stopped = stop();
      lock.lock();
      if (stopped) return false;
      now = NowLocked(s);
      if (now >= deadlineNs) return true;
    }
    // Re-check at least every 20 ms of real time so stop conditions are seen.
    int64_t realWait = 20000000;
    if (!s.stepped) {
      int64_t need = static_cast<int64_t>(static_cast<double>(deadlineNs - now) / s.scale);
      realWait = std::max<int64_t>(1000, std::min(realWait, need));
    }
    s.cv.wait_for(lock, std::chrono::nanoseconds(realWait));
  }
}

void NotifyWaiters() { S().cv.notify_all(); }

void SetDriverThread() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  s.driver = std::this_thread::get_id();
}

bool IsDriverThread() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  return s.driver == std::this_thread::get_id();
}

uint32_t TickOffset() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  return s.tickOffset;
}

}  // namespace win::clock

namespace win {

DWORD GetTickCount() {
  // Tick 0 means "never" to some callers, so the count starts well above it.
  constexpr uint32_t kBootOffset = 1000000;
  uint64_t ms = static_cast<uint64_t>(clock::NowNs() / 1000000);
  return static_cast<DWORD>(ms + kBootOffset + clock::TickOffset());
}

void Sleep(DWORD ms) {
  if (clock::IsStepped()) {
    if (clock::IsDriverThread()) {
      clock::Advance(ms);
      std::this_thread::yield();
      return;
    }
    clock::WaitUntil(clock::NowNs() + static_cast<int64_t>(ms) * 1000000);
    return;
  }
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  clock::WaitUntil(clock::NowNs() + static_cast<int64_t>(ms) * 1000000);
}

}  // namespace win
