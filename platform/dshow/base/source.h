// Source filters: CSource owns one CSourceStream per output pin; each stream runs its own
// thread from the moment the filter goes active until it stops. The thread delivers only
// while the filter runs (a stream that can cue also while it is paused, so a renderer has
// its picture); FillBuffer makes each sample and may pace itself against the clock with
// WaitForStreamTime. Stop returns after the thread has been joined.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/win/clock.h"

namespace dshow {

class CSource;

class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const char* className, CSource* filter, const wchar_t* name);
  ~CSourceStream() override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // Wakes the thread so it sees a state change at once.
  void Wake();

 protected:
  // S_OK: deliver the sample; S_FALSE: end of stream; VFW_E_WRONG_STATE: the state changed
  // while waiting (the sample is dropped); other failures end the stream with EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Called on the streaming thread before its first sample of an active period.
  virtual void OnThreadStart() {}
  // A stream read from storage delivers while paused too; a live one waits for the run.
  virtual bool CuesWhenPaused() const { return false; }
  // After downstream took a sample (returned S_OK from Receive).
  virtual void OnDelivered(IMediaSample*) {}
  // Waits until the clock reaches stream time t (100 ns units); false when the stream
  // should stop delivering first (stop requested, or the filter no longer runs).
  bool WaitForStreamTime(REFERENCE_TIME t);
  bool ShouldDeliver() const;

 private:
  void ThreadMain();
  bool MayDeliver() const;
  void WaitForWork();
  void JoinThread();

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex wakeLock_;
  std::condition_variable wake_;
  win::clock::Wakeup paced_;  // wakes this stream alone out of its wait for a frame's time
};

class CSource : public CBaseFilter {
 public:
  CSource(const char* className, REFCLSID clsid);
  ~CSource() override;

  int GetPinCount() override { return static_cast<int>(streams_.size()); }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

 protected:
  // The source owns its streams; call from the derived constructor.
  template <class Stream, class... Args>
  Stream* AddStream(Args&&... args) {
    auto stream = std::make_unique<Stream>(std::forward<Args>(args)...);
    Stream* raw = stream.get();
    streams_.push_back(std::move(stream));
    IncrementPinVersion();
    return raw;
  }
  void WakeStreams();

 private:
  std::vector<std::unique_ptr<CSourceStream>> streams_;
};

}  // namespace dshow
