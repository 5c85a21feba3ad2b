// The event queue of a filter graph: events from filters (any thread) and from the graph,
// the notify window each queued event is posted to, the completion a graph waits for
// (EC_COMPLETE once every renderer reported it, or an abort).
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include "platform/dshow/control_interfaces.h"
#include "platform/win/clock.h"
#include "platform/win/types.h"

namespace dshow {

// Waits up to timeoutMs of platform time (negative: no limit) for done(); true when done.
// Sleeps until `wakeup` says done() may have changed or the time is up; on the thread that
// drives a stepped clock it steps the clock in 1 ms sleeps instead, so time moves on.
bool WaitOnPlatformClock(LONG timeoutMs, const std::function<bool()>& done, win::clock::Wakeup* wakeup = nullptr);

class GraphEvents {
 public:
  // From a filter: EC_COMPLETE counts towards the renderers' completion, others queue.
  void FromFilter(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Queues as is (graph events and test injection).
  void Queue(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs);
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code, bool running);
  void SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData);
  void SetNotifyFlags(LONG flags);
  LONG NotifyFlags();

  // The renderers of a run; from stopped the reports start over.
  void StartRun(const std::set<LONG_PTR>& renderers, bool fromStopped);
  void Stopped();
  // A new segment: the renderers report their completion again.
  void StartOver();

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  void QueueLocked(LONG code, LONG_PTR param1, LONG_PTR param2);

  std::mutex m_;
  std::deque<Event> queue_;
  win::HWND hwnd_ = nullptr;
  win::UINT msg_ = 0;
  LONG_PTR instance_ = 0;
  LONG flags_ = 0;
  std::set<LONG_PTR> renderers_;
  std::set<LONG_PTR> completed_;
  LONG completion_ = 0;  // the code that ended the run, 0 while it goes on
  win::clock::Wakeup changed_;  // a queued event or a completion
};

}  // namespace dshow
