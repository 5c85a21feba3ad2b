// TTimer: ticks arrive only through the message pump, never while its own handler runs.
#pragma once
#include <atomic>

#include "platform/vcl/classes.h"
#include "platform/win/types.h"

namespace vcl {

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  std::string ClassName() const override { return "TTimer"; }
  void DefineProperties(PropList& list) override;

  bool Enabled() const { return enabled_; }
  // Enabling a running timer does not restart its interval.
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  // True while the timer is set to tick (readable from any thread).
  bool Running() const { return running_.load(); }

  TNotifyEvent OnTimer;

 private:
  void UpdateTimer();
  void Tick();
  win::HWND window_ = nullptr;
  bool enabled_ = true;
  uint32_t interval_ = 1000;
  bool inTick_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace vcl
