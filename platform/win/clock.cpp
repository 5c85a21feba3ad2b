// Platform clock: real (scaled CLOCK_MONOTONIC) or stepped by tests.
#include "platform/win/clock.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstdio>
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
  if (end && *end == 0 && v >= kMinScale && v <= kMaxScale) return v;
  // Past the bound the scaled time overflows; below it the clock all but stops.
  std::fprintf(stderr, "vcap: VCAP_CLOCK_SCALE=%s refused: give a number from %g to %g; the clock runs at scale 1\n", s,
               kMinScale, kMaxScale);
  return 1.0;
}

// One waiting thread: what wakes it, and when it is due. It lives on the waiter's stack and
// is linked in while it waits, so a wait (one per frame of a live source) allocates nothing.
struct Waiter {
  std::condition_variable* cv;
  uint64_t* count;
  int64_t deadlineNs;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

struct ClockState {
  std::mutex m;
  bool stepped = false;
  double scale = ScaleFromEnvironment();
  int64_t realBase = MonotonicNs();  // monotonic time at the last mode change
  int64_t platformBase = MonotonicNs();  // platform time at the last mode change
  int64_t steppedNow = 0;
  uint32_t tickOffset = 0;
  std::thread::id driver;
  Waiter* waiters = nullptr;  // the waiting threads, newest first
};

ClockState& S() {
  static ClockState* state = new ClockState;  // outlives every thread that may still read it
  return *state;
}

int64_t NowLocked(const ClockState& s) {
  if (s.stepped) return s.steppedNow;
  return s.platformBase + static_cast<int64_t>(static_cast<double>(MonotonicNs() - s.realBase) * s.scale);
}

void WakeLocked(Waiter& w) {
  ++*w.count;
  w.cv->notify_all();
}

void WakeAllLocked(ClockState& s) {
  for (Waiter* w = s.waiters; w; w = w->next) WakeLocked(*w);
}

// A stepped clock that moved wakes only those it brought to their deadline.
void WakeDueLocked(ClockState& s) {
  int64_t now = NowLocked(s);
  for (Waiter* w = s.waiters; w; w = w->next)
    if (w->deadlineNs <= now) WakeLocked(*w);
}

// Both run with the clock's lock held.
void LinkLocked(ClockState& s, Waiter& w) {
  w.next = s.waiters;
  if (w.next) w.next->prev = &w;
  s.waiters = &w;
}
void UnlinkLocked(ClockState& s, Waiter& w) {
  (w.prev ? w.prev->next : s.waiters) = w.next;
  if (w.next) w.next->prev = w.prev;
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
    WakeAllLocked(s);
  }
}

void UseStepped() {
  ClockState& s = S();
  {
    std::lock_guard lock(s.m);
    s.steppedNow = NowLocked(s);
    s.stepped = true;
    WakeAllLocked(s);
  }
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
    WakeDueLocked(s);
  }
}

void SetTickOffset(uint32_t offsetMs) {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  s.tickOffset = offsetMs;
}

void Wakeup::Notify() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  ++count_;
  cv_.notify_all();
}

bool WaitUntil(int64_t deadlineNs, const std::function<bool()>& stop, Wakeup* wakeup) {
  ClockState& s = S();
  std::condition_variable ownCv;
  uint64_t ownCount = 0;
  std::unique_lock lock(s.m);
  Waiter own{wakeup ? &wakeup->cv_ : &ownCv, wakeup ? &wakeup->count_ : &ownCount, deadlineNs};
  Waiter* self = &own;
  LinkLocked(s, own);
  struct Unlist {
    ClockState& s;
    Waiter& w;
    ~Unlist() { UnlinkLocked(s, w); }  // runs with the lock held (declared after it)
  } unlist{s, own};
  for (;;) {
    if (NowLocked(s) >= deadlineNs) return true;
    uint64_t seen = *self->count;
    if (stop) {
      lock.unlock();
      bool stopped = stop();
      lock.lock();
      if (stopped) return false;
      if (NowLocked(s) >= deadlineNs) return true;
      if (*self->count != seen) continue;  // woken while stop() ran: look again
    }
    // The bound of every wait: a second of real time.
    int64_t realWait = 1000000000;
    if (!s.stepped) {
      double need = static_cast<double>(deadlineNs - NowLocked(s)) / s.scale;
      realWait = std::max<int64_t>(1000, static_cast<int64_t>(std::min<double>(static_cast<double>(realWait), need)));
    }
    self->cv->wait_for(lock, std::chrono::nanoseconds(realWait), [&] { return *self->count != seen; });
  }
}

void NotifyWaiters() {
  ClockState& s = S();
  std::lock_guard lock(s.m);
  WakeAllLocked(s);
}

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
