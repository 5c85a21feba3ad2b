// The frame thread and its hand-over to the main thread.
#include "engine/component_state.h"
#include "engine/frame_thread.h"

#include <atomic>
#include <exception>

#include "engine/frame_progress.h"
#include "engine/graph_lifecycle.h"
#include "engine/process_log.h"
#include "platform/win/clock.h"

namespace lumicor {
namespace {
std::atomic<int> gLiveFrameThreads{0};
}  // namespace

int LiveFrameThreads() { return gLiveFrameThreads.load(); }

bool WaitForFrameThreads(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (gLiveFrameThreads.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    win::clock::NotifyWaiters();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TFrameThread::TFrameThread(std::shared_ptr<FrameThreadLink> link, std::shared_ptr<FrameThreadTicket> ticket,
                           int intervalMs)
    : vcl::TThread(true), link_(std::move(link)), ticket_(std::move(ticket)), intervalMs_(intervalMs) {
  ++gLiveFrameThreads;
}

TFrameThread::~TFrameThread() { --gLiveFrameThreads; }

void TFrameThread::Execute() {
  const std::atomic<bool>* stop = &ticket_->Terminate;
  while (!stop->load()) {
    if (link_->EventsPending.exchange(false)) Synchronize([this] { CallEventHandler(); }, stop);
    if (stop->load()) break;
    if (link_->PollEnabled.load()) Synchronize([this] { CallProgressHandler(); }, stop);
    int64_t deadline = win::clock::NowNs() + static_cast<int64_t>(intervalMs_) * 1000000;
    win::clock::WaitUntil(deadline, [stop] { return stop->load(); });
  }
}

// The handed calls run on the main thread; a thread that was asked to end, or whose
// component is gone, finds nothing to do. An exception stays on the main thread's side.
void TFrameThread::CallEventHandler() {
  if (ticket_->Terminate.load() || !link_->State) return;
  try {
    HandlePendingEvents(*link_->State);
  } catch (const std::exception& e) {
    WriteProcessLog(nullptr, std::string("pending events: ") + e.what());
  }
}

void TFrameThread::CallProgressHandler() {
  if (ticket_->Terminate.load() || !link_->State) return;
  try {
    PollFrameProgress(*link_->State);
  } catch (const std::exception& e) {
    WriteProcessLog(nullptr, std::string("frame progress: ") + e.what());
  }
}

void StartFrameThread(TLC& State, int intervalMs) {
  State.FrameTicket = std::make_shared<FrameThreadTicket>();
  auto thread = std::make_unique<TFrameThread>(State.FrameLink, State.FrameTicket, intervalMs);
  thread->FreeOnTerminate = true;
  thread->SetPriority(vcl::tpTimeCritical);
  thread.release()->Start();  // the thread owns itself from here
}

}  // namespace lumicor
