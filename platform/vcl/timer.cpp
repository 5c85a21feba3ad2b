// TTimer over the window layer's timers.
#include "platform/vcl/timer.h"

#include <exception>

#include "platform/vcl/application_hooks.h"
#include "platform/vcl/controls.h"
#include "platform/win/window.h"

namespace vcl {

// Turns the window layer's timer messages into OnTimer calls. Each TTimer owns a window whose
// procedure captures the object and passes WM_TIMER to Tick; an exception from the handler goes to
// HandleApplicationException instead of out through the window procedure. The constructor sets no
// timer: the first SetEnabled(true) or a changed interval does, through UpdateTimer, which also
// keeps running_ in step.
TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  win::WindowDesc desc;
  desc.className = "TPUtilWindow";
  desc.proc = [this](win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg == win::WM_TIMER) {
      try {
        Tick();
      } catch (...) {
        HandleApplicationException(std::current_exception());
      }
      return 0;
    }
    return win::DefWindowProc(hwnd, msg, w, l);
  };
  window_ = win::CreateWindowDesc(desc);
}

TTimer::~TTimer() {
  enabled_ = false;
  UpdateTimer();
  win::DestroyWindow(window_);
}

void TTimer::DefineProperties(PropList& list) {
  TComponent::DefineProperties(list);
  auto self = [](TPersistent* o) { return static_cast<TTimer*>(o); };
  list.Add(BoolProp(
      "Enabled", [self](TPersistent* o) { return self(o)->Enabled(); },
      [self](TPersistent* o, bool v) { self(o)->SetEnabled(v); }, true));
  list.Add(IntegerProp(
      "Interval", [self](TPersistent* o) { return self(o)->Interval(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetInterval(static_cast<uint32_t>(v)); }, 1000));
  list.Add(EventProp<TNotifyEvent>("OnTimer", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnTimer; }));
}

void TTimer::SetEnabled(bool enabled) {
  // A new timer is enabled_ but not yet running_, so SetEnabled(true) must get past this line to
  // arm it; once it runs, the same call returns here.
  if (enabled == enabled_ && (running_ || !enabled)) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  win::KillTimer(window_, 1);
  running_ = false;
  if (enabled_ && interval_ > 0) {
    win::SetTimer(window_, 1, interval_, {});
    running_ = true;
  }
}

void TTimer::Tick() {
  if (inTick_ || !enabled_ || !OnTimer) return;
  // Clears inTick_ even when the handler throws; otherwise every later tick would be dropped.
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(inTick_);
  OnTimer(this);
}

}  // namespace vcl
