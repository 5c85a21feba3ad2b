// The one platform clock behind tick counts, Sleep, timers and the reference clock.
// Real mode follows CLOCK_MONOTONIC (optionally scaled by VCAP_CLOCK_SCALE); stepped mode
// moves only when a test advances it, or when the main thread sleeps.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "platform/win/types.h"

namespace win {

DWORD GetTickCount();
void Sleep(DWORD ms);

namespace clock {

// Platform time in nanoseconds; only differences are meaningful.
int64_t NowNs();
inline int64_t NowMs() { return NowNs() / 1000000; }

// Real time, running `scale` times faster than the wall clock.
void UseReal(double scale = 1.0);
// Time stands still until Advance(); a Sleep on the main thread advances it by its length,
// other threads' sleeps wait until the clock has reached their deadline.
void UseStepped();
bool IsStepped();
double Scale();
void Advance(int64_t ms);
// Shifts GetTickCount (for wrap-around tests); the tick count never reads 0 unless set so.
void SetTickOffset(uint32_t offsetMs);
uint32_t TickOffset();

// The scales VCAP_CLOCK_SCALE accepts; any other value is refused with a message on standard
// error and the clock runs at the wall clock's pace.
inline constexpr double kMinScale = 0.001;
inline constexpr double kMaxScale = 1000.0;

// A channel through which one waiter is woken alone to re-check its stop condition.
class Wakeup {
 public:
  void Notify();

 private:
  friend bool WaitUntil(int64_t, const std::function<bool()>&, Wakeup*);
  uint64_t count_ = 0;  // guarded by the clock's lock
  std::condition_variable cv_;
};

// Waits until platform time reaches deadlineNs or `stop` returns true. `stop` is checked when
// the wait begins and whenever the waiter is woken: through `wakeup`, by NotifyWaiters, or
// when the clock changes mode; a stepped clock wakes only the waiters it has brought to their
// deadline. Every wait still looks again after a second of real time. Returns true when the
// deadline was reached.
bool WaitUntil(int64_t deadlineNs, const std::function<bool()>& stop = {}, Wakeup* wakeup = nullptr);
// Wakes every waiter so it re-checks its stop condition.
void NotifyWaiters();

// The thread whose sleeps drive a stepped clock (the thread that runs the message loop).
void SetDriverThread();
bool IsDriverThread();

}  // namespace clock
}  // namespace win
