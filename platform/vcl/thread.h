// TThread: a worker thread with Terminate, FreeOnTerminate, Priority and Synchronize, which
// hands a call to the main thread's pump and waits for it (or for Terminate before it ran).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vcl {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
 public:
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Resume() { Start(); }
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  // Joins the thread (not for FreeOnTerminate threads).
  void WaitFor();

  bool FreeOnTerminate = false;
  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority priority);

 protected:
  virtual void Execute() = 0;
  // Runs `method` on the main thread at its next pump and waits; returns false when the
  // thread was terminated before the call ran (the call is then dropped). An exception of
  // the call is raised again here.
  bool Synchronize(const std::function<void()>& method);
  // The same, also given up once *cancel holds before the call ran.
  bool Synchronize(const std::function<void()>& method, const std::atomic<bool>* cancel);

 private:
  void Run();
  void ApplyPriority();
  std::mutex startMutex_;  // Run waits until Start has stored the thread
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  TThreadPriority priority_ = tpNormal;
  std::shared_ptr<void> syncCall_;  // the thread's own; Synchronize is called from it alone
};

}  // namespace vcl
