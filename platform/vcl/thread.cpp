// Worker threads and synchronised calls.
#include "platform/vcl/thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win/window.h"

namespace vcl {
namespace {

class SyncCall : public win::PendingCall {
 public:
  // Made ready for one more call; only while no queue holds it.
  void Prepare(const std::function<void()>* method) {
    std::lock_guard lock(m_);
    method_ = method;
    running_ = done_ = cancelled_ = false;
    error_ = nullptr;
  }
  void Run() override {
    {
      std::lock_guard lock(m_);
      if (cancelled_) return;
      running_ = true;
    }
    std::exception_ptr error;
    try {
      (*method_)();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(m_);
    error_ = error;
    done_ = true;
    cv_.notify_all();
  }
  // Waits until the call ran; gives up once a stop flag holds and the call has not started.
  bool Wait(const std::atomic<bool>& stop, const std::atomic<bool>* cancel) {
    std::unique_lock lock(m_);
    for (;;) {
      if (cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return done_; })) break;
      if ((stop.load() || (cancel && cancel->load())) && !running_) {
        cancelled_ = true;
        return false;
      }
    }
    if (error_) std::rethrow_exception(error_);
    return true;
  }

 private:
  const std::function<void()>* method_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

}  // namespace

// A thread never starts from this constructor: its Execute belongs to a derived class that
// is not built yet. A derived class that wants to run at once calls Start() itself.
TThread::TThread(bool) {}

TThread::~TThread() {
  terminated_ = true;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TThread::Start() {
  if (started_.exchange(true)) return;
  std::lock_guard lock(startMutex_);
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  { std::lock_guard lock(startMutex_); }
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    // An exception ends the thread; nobody is there to receive it.
  }
  finished_ = true;
  if (FreeOnTerminate) {
    thread_.detach();
    delete this;
  }
}

void TThread::Terminate() { terminated_ = true; }

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::SetPriority(TThreadPriority priority) {
  priority_ = priority;
  if (started_) ApplyPriority();
}

void TThread::ApplyPriority() {
  if (priority_ != tpTimeCritical && priority_ != tpHighest) return;
  // Real-time scheduling needs privileges; without them the thread keeps normal priority.
  sched_param param{};
  param.sched_priority = priority_ == tpTimeCritical ? sched_get_priority_max(SCHED_RR) : 1;
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

bool TThread::Synchronize(const std::function<void()>& method) { return Synchronize(method, nullptr); }

bool TThread::Synchronize(const std::function<void()>& method, const std::atomic<bool>* cancel) {
  if (win::IsMainThread()) {
    method();
    return true;
  }
  // The last call is used again once the main thread has let go of it: a thread that
  // synchronises once a frame allocates nothing for it.
  auto call = std::static_pointer_cast<SyncCall>(syncCall_);
  if (!call || call.use_count() != 2) {
    call = std::make_shared<SyncCall>();
    syncCall_ = call;
  }
  call->Prepare(&method);
  if (!win::QueueMainThreadCall(call)) return false;
  return call->Wait(terminated_, cancel);
}

}  // namespace vcl
