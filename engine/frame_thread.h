// The frame thread: every pass it has the main thread handle pending graph events and poll
// the frame progress, through synchronised calls; it touches no graph object itself.
#pragma once
#include <memory>

#include "engine/lumicor.h"
#include "platform/vcl/thread.h"

namespace lumicor {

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
