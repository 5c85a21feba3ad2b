// Graph event queue, notify-window posting and run completion.
#include "platform/dshow/graph_events.h"

#include <cstdint>

#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace dshow {

// Queues events for the application and decides when a run has ended. Filters report in through
// FromFilter, which merges the renderers' completions into one, and QueueLocked records the
// outcome, wakes waiters and posts to the notify window. Readers wait here with a condition that
// locks the queue's mutex itself, so this must be called without that mutex held.
bool WaitOnPlatformClock(LONG timeoutMs, const std::function<bool()>& done, win::clock::Wakeup* wakeup) {
  // Negative means no time limit; 50 ms becomes 50000000 ns from now.
  int64_t deadline = timeoutMs < 0 ? INT64_MAX : win::clock::NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  if (done()) return true;
  if (win::clock::IsStepped() && win::clock::IsDriverThread()) {
    for (;;) {
      // Tested before the deadline, so a condition met right on time still counts.
      if (done()) return true;
      if (win::clock::NowNs() >= deadline) return false;
      win::Sleep(1);
    }
  }
  bool timedOut = win::clock::WaitUntil(deadline, done, wakeup);
  // Checks once more only after a time-out. Calling done again after a success would make Get take
  // a second event.
  return !timedOut || done();
}

void GraphEvents::FromFilter(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(m_);
  if (code != EC_COMPLETE || renderers_.empty()) {
    QueueLocked(code, param1, param2);
    return;
  }
  if (!renderers_.count(param2)) return;  // not a renderer of this run
  // A set, so repeats count once: with renderers A and B, the reports A, A, B complete the run at
  // B.
  completed_.insert(param2);
  if (completed_.size() == renderers_.size() && completion_ == 0) QueueLocked(EC_COMPLETE, S_OK, 0);
}

void GraphEvents::Queue(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(m_);
  QueueLocked(code, param1, param2);
}

void GraphEvents::QueueLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // The first ending wins. It is recorded before the flag test below, so WaitForCompletion works
  // even with notification off.
  if ((code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) && completion_ == 0) {
    completion_ = code;
    changed_.Notify();
  }
  if (flags_ & AM_MEDIAEVENT_NONOTIFY) return;
  queue_.push_back(Event{code, param1, param2});
  changed_.Notify();
  if (hwnd_) win::PostMessageA(hwnd_, msg_, 0, instance_);
}

HRESULT GraphEvents::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  if (!code || !param1 || !param2) return E_POINTER;
  // Tests and removes under one lock, so two waiting threads cannot get the same event.
  auto take = [&] {
    std::lock_guard lock(m_);
    if (queue_.empty()) return false;
    const Event& e = queue_.front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    queue_.pop_front();
    return true;
  };
  if (WaitOnPlatformClock(timeoutMs, take, &changed_)) return S_OK;
  *code = 0;
  *param1 = 0;
  *param2 = 0;
  return E_ABORT;
}

HRESULT GraphEvents::WaitForCompletion(LONG timeoutMs, LONG* code, bool running) {
  if (!code) return E_POINTER;
  *code = 0;
  if (!running) return VFW_E_WRONG_STATE;
  // Only reads the outcome, so later waits in the same run see it too.
  auto done = [&] {
    std::lock_guard lock(m_);
    *code = completion_;
    return completion_ != 0;
  };
  return WaitOnPlatformClock(timeoutMs, done, &changed_) ? S_OK : E_ABORT;
}

void GraphEvents::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
  std::lock_guard lock(m_);
  hwnd_ = reinterpret_cast<win::HWND>(hwnd);
  msg_ = static_cast<win::UINT>(msg);
  instance_ = instanceData;
}

void GraphEvents::SetNotifyFlags(LONG flags) {
  std::lock_guard lock(m_);
  flags_ = flags;
  // Events queued earlier are dropped as well.
  if (flags_ & AM_MEDIAEVENT_NONOTIFY) queue_.clear();
}

LONG GraphEvents::NotifyFlags() {
  std::lock_guard lock(m_);
  return flags_;
}

void GraphEvents::StartRun(const std::set<LONG_PTR>& renderers, bool fromStopped) {
  std::lock_guard lock(m_);
  renderers_ = renderers;
  // Resuming from pause keeps earlier completions, so a renderer that finished before the pause
  // still counts.
  if (fromStopped) {
    completed_.clear();
    completion_ = 0;
  }
}

void GraphEvents::Stopped() { StartOver(); }

void GraphEvents::StartOver() {
  std::lock_guard lock(m_);
  completed_.clear();
  completion_ = 0;
}

}  // namespace dshow
