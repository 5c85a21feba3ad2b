// The frame thread: every pass it has the main thread handle pending graph events and poll
// the frame progress, through synchronised calls; it touches no graph object itself.
#pragma once
#include <atomic>
#include <memory>

#include "engine/lumicor_types.h"
#include "platform/vcl/thread.h"

namespace lumicor {

class TLC;

// What the frame thread shares with the main thread. The flags are atomic; State is read
// and cleared on the main thread only, so a late handed call finds no component.
struct FrameThreadLink {
  explicit FrameThreadLink(TLC* state) : State(state) {}
  std::atomic<bool> EventsPending{false};
  std::atomic<bool> PollEnabled{false};
  TLC* State;
};
// One per frame thread: set when the thread is asked to end, which also drops its handed calls.
struct FrameThreadTicket {
  std::atomic<bool> Terminate{false};
};

// The frame thread of the component and the flags of the graph events it hands over.
struct TFrameThreadState {
  explicit TFrameThreadState(TLC* state) : FrameLink(std::make_shared<FrameThreadLink>(state)) {}
  // A frame thread that is still ending finds no component behind its link.
  ~TFrameThreadState() { FrameLink->State = nullptr; }
  TFrameThreadState(const TFrameThreadState&) = delete;
  TFrameThreadState& operator=(const TFrameThreadState&) = delete;
  // Flags shared with the frame thread; the current thread's ticket ends it.
  std::shared_ptr<FrameThreadLink> FrameLink;
  std::shared_ptr<FrameThreadTicket> FrameTicket;  // null when no frame thread runs
  bool HandlingEvents = false;
  bool DeviceWasLost = false;
  bool DriveFull = false;
};

class TFrameThread : public vcl::TThread {
 public:
  TFrameThread(std::shared_ptr<FrameThreadLink> link, std::shared_ptr<FrameThreadTicket> ticket, int intervalMs);
  ~TFrameThread() override;

 protected:
  void Execute() override;

 private:
  void CallEventHandler();
  void CallProgressHandler();
  std::shared_ptr<FrameThreadLink> link_;
  std::shared_ptr<FrameThreadTicket> ticket_;
  int intervalMs_;
};

// Starts a frame thread that frees itself when it ends.
void StartFrameThread(TLC& State, int intervalMs);

}  // namespace lumicor
