// The Smart Tee. Both outputs pass the input's own buffers (read-only downstream); the preview
// output wraps each buffer in a sample without times, kept in a small pool made once, and
// hands it to its thread through a one-slot queue: a newer frame replaces one still waiting.
#include "platform/dshow/filters/smart_tee.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filters/tee_output.h"
#include "platform/dshow/filters/tee_stream_gate.h"

namespace dshow::filters {
namespace {

// Splits one sample stream into a direct path and a decoupled one. SmartTee::Receive, reached once
// the input pin's base class has accepted a sample, offers it to the preview pin first and then
// delivers it to the capture pin on the same thread. The preview pin wraps the sample in a free
// TimelessSample and leaves it in slot_, where ThreadMain picks it up. m_ guards slot_,
// endOfStream_ and stop_ and is not held during a delivery. Active starts that thread, and
// Inactive joins it before clearing what still waits.
constexpr int kPreviewWrappers = 3;

// A view of an upstream sample that reports no times. It goes back to its pool, and lets go
// of the upstream sample, when the last reference downstream goes.
class TimelessSample : public com::Object<IMediaSample2> {
 public:
  TimelessSample() : Object("TimelessSample") { SetReferenceCount(0); }

  bool TryAcquire(IMediaSample* inner) {
    bool expected = false;
    // The atomic exchange lets one caller claim a free wrapper; a wrapper in use is left
    // untouched.
    if (!inUse_.compare_exchange_strong(expected, true)) return false;
    inner_ = inner;
    // This one reference belongs to the caller, so Offer adopts the pointer instead of adding
    // another.
    SetReferenceCount(1);
    return true;
  }

  HRESULT GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
  LONG GetSize() override { return inner_->GetSize(); }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  // The setters refuse because the wrapped sample is also the one the capture branch sees; a
  // change made here would show there.
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
  HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  HRESULT IsPreroll() override { return inner_->IsPreroll(); }
  HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
  LONG GetActualDataLength() override { return inner_->GetActualDataLength(); }
  HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override { return inner_->GetMediaType(type); }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
  HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetProperties(DWORD size, BYTE* properties) override {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p;
    com::ComPtr<IMediaSample2> inner2;
    if (SUCCEEDED(com::QueryTo(inner_.Get(), &inner2))) inner2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p));
    // Clearing both flags keeps this bulk query in step with GetTime, which reports that no time
    // is set.
    p.dwSampleFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    p.tStart = p.tStop = 0;
    // A caller with a smaller structure gets just the leading fields; with a larger one, the bytes
    // past sizeof p stay as they were.
    std::memcpy(properties, &p, std::min<size_t>(size, sizeof p));
    return S_OK;
  }
  HRESULT SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }

 protected:
  void OnFinalRelease() override {
    // The upstream sample must go before the flag is cleared. In the other order a new TryAcquire
    // could store its sample first and this Reset would throw it away.
    inner_.Reset();
    inUse_.store(false, std::memory_order_release);
  }

 private:
  com::ComPtr<IMediaSample> inner_;
  std::atomic<bool> inUse_{false};
};

class SmartTee;

class TeeInputPin : public CBaseInputPin {
 public:
  TeeInputPin(SmartTee* tee);
  HRESULT CheckMediaType(const CMediaType& mt) override { return mt.IsValid() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  // Not owned: the pin is a member of the filter it points to.
  SmartTee* tee_;
};

class ControlledOutputPin : public com::Extends<TeeOutputPin, IAMStreamControl> {
 public:
  ControlledOutputPin(SmartTee* tee, const wchar_t* name);

  HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override { return gate_.StartAt(start, cookie); }
  HRESULT StopAt(const REFERENCE_TIME* stop, BOOL, DWORD cookie) override { return gate_.StopAt(stop, cookie); }
  HRESULT GetInfo(AM_STREAM_INFO* info) override { return gate_.GetInfo(info); }
  bool Flowing() const { return gate_.Flowing(); }

 private:
  // The gate just answers whether the stream flows; SmartTee::Receive asks it before each
  // delivery.
  TeeStreamGate gate_;
};

class PreviewOutputPin : public ControlledOutputPin {
 public:
  PreviewOutputPin(SmartTee* tee) : ControlledOutputPin(tee, L"Preview") {}
  // Destroying a std::thread that is still joinable ends the process, so the thread is joined here
  // even if Inactive was not called.
  ~PreviewOutputPin() override { StopThread(); }

  HRESULT Active() override;
  HRESULT Inactive() override;
  // From the input's streaming thread; never waits for the preview branch.
  void Offer(IMediaSample* sample);
  void OfferEndOfStream();
  void Clear();

  // Atomic because the streaming thread and the preview thread both count, while the counters
  // interface reads without taking m_.
  std::atomic<LONG> delivered{0};
  std::atomic<LONG> dropped{0};

 private:
  void ThreadMain();
  void StopThread();

  // Three lets a newer frame replace a waiting one during a delivery: one wrapper is being
  // delivered, one waits in slot_, and the third takes the new frame before the waiting one is
  // released.
  std::array<TimelessSample, kPreviewWrappers> wrappers_;
  std::mutex m_;
  std::condition_variable cv_;
  com::ComPtr<IMediaSample> slot_;
  bool endOfStream_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class SmartTee : public com::Extends<CBaseFilter, ISmartTeeCounters> {
 public:
  SmartTee() : Extends("SmartTee", CLSID_SmartTee), input_(this), capture_(this, L"Capture"), preview_(this) {
    IncrementPinVersion();
  }

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0:
        return &input_;
      case 1:
        return &capture_;
      case 2:
        return &preview_;
    }
    return nullptr;
  }

  LONG CaptureDelivered() override { return captureDelivered_.load(); }
  LONG PreviewDelivered() override { return preview_.delivered.load(); }
  LONG PreviewDropped() override { return preview_.dropped.load(); }
  LONG Blocked() override { return blocked_.load(); }

  TeeInputPin& Input() { return input_; }

  // The preview goes first because Offer returns quickly, while the capture delivery may block in
  // the downstream filter. Blocked samples count per output, so one sample that finds both
  // connected outputs blocked adds two.
  HRESULT Receive(IMediaSample* sample) {
    if (preview_.IsConnected()) {
      if (preview_.Flowing())
        preview_.Offer(sample);
      else
        ++blocked_;
    }
    if (!capture_.IsConnected()) return S_OK;
    if (!capture_.Flowing()) {
      ++blocked_;
      return S_OK;
    }
    HRESULT hr = capture_.DeliverShared(sample);
    if (hr == S_OK) ++captureDelivered_;
    // Only failures go back upstream. A success code such as S_FALSE becomes S_OK, so a capture
    // branch that wants no more samples does not end the stream for the preview, but it is not
    // counted as delivered.
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT EndOfStream() {
    if (capture_.IsConnected()) capture_.DeliverEndOfStream();
    // Just a flag is set here; the preview thread sends the end of stream after any frame still in
    // the slot.
    if (preview_.IsConnected()) preview_.OfferEndOfStream();
    return S_OK;
  }
  HRESULT BeginFlush() {
    // The waiting frame and any pending end of stream are dropped first, so the preview thread
    // does not pick them up once the flush has begun downstream.
    preview_.Clear();
    for (ControlledOutputPin* out : Outputs())
      if (out->IsConnected()) out->DeliverBeginFlush();
    return S_OK;
  }
  HRESULT EndFlush() {
    for (ControlledOutputPin* out : Outputs())
      if (out->IsConnected()) out->DeliverEndFlush();
    return S_OK;
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    for (ControlledOutputPin* out : Outputs())
      if (out->IsConnected()) out->DeliverNewSegment(start, stop, rate);
    return S_OK;
  }

 private:
  std::array<ControlledOutputPin*, 2> Outputs() { return {&capture_, &preview_}; }

  // Declared before the outputs because their constructors take the address of this pin through
  // Input().
  TeeInputPin input_;
  ControlledOutputPin capture_;
  PreviewOutputPin preview_;
  std::atomic<LONG> captureDelivered_{0};
  std::atomic<LONG> blocked_{0};
};

TeeInputPin::TeeInputPin(SmartTee* tee) : CBaseInputPin("SmartTeeInput", tee, L"Input"), tee_(tee) {}

// Anything but S_OK from the base class, S_FALSE included, is returned before an output sees the
// sample.
HRESULT TeeInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  return hr == S_OK ? tee_->Receive(sample) : hr;
}

HRESULT TeeInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  return hr == S_OK ? tee_->EndOfStream() : hr;
}

HRESULT TeeInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return tee_->BeginFlush();
}

HRESULT TeeInputPin::EndFlush() {
  CBaseInputPin::EndFlush();
  return tee_->EndFlush();
}

HRESULT TeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return tee_->NewSegment(start, stop, rate);
}

ControlledOutputPin::ControlledOutputPin(SmartTee* tee, const wchar_t* name)
    : Extends("SmartTeeOutput", tee, &tee->Input(), name), gate_(tee) {}

HRESULT PreviewOutputPin::Active() {
  HRESULT hr = ControlledOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Assigning to a running std::thread would end the process, so an earlier thread is joined
  // first. StopThread leaves stop_ set, which is why the flags are reset after it.
  StopThread();
  {
    std::lock_guard lock(m_);
    stop_ = false;
    endOfStream_ = false;
  }
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    // Undoes the base class activation, which may have committed this output's own allocator.
    ControlledOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT PreviewOutputPin::Inactive() {
  // The join comes before Clear so that nothing can take the slot meanwhile. stop_ stays true
  // afterwards, which makes later offers return at once.
  StopThread();
  Clear();
  return ControlledOutputPin::Inactive();
}

void PreviewOutputPin::StopThread() {
  {
    std::lock_guard lock(m_);
    // Set under the lock so the thread cannot check the condition, miss the change and then sleep
    // through the notification. The lock is released before the join because ThreadMain needs it
    // to leave its loop.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Takes a free wrapper before touching the slot. If none is free the new frame is dropped and the
// older one keeps waiting; otherwise the new frame takes its place and the older one counts as
// dropped.
void PreviewOutputPin::Offer(IMediaSample* sample) {
  com::ComPtr<IMediaSample> replaced;  // released outside the lock
  std::lock_guard lock(m_);
  if (stop_) return;
  for (TimelessSample& w : wrappers_) {
    if (!w.TryAcquire(sample)) continue;
    replaced = std::move(slot_);
    slot_ = com::ComPtr<IMediaSample>::Adopt(&w);
    if (replaced) ++dropped;
    cv_.notify_one();
    return;
  }
  ++dropped;  // every wrapper is still downstream: the preview branch is behind
}

void PreviewOutputPin::OfferEndOfStream() {
  {
    std::lock_guard lock(m_);
    endOfStream_ = true;
  }
  cv_.notify_one();
}

void PreviewOutputPin::Clear() {
  // Declared before the lock, so it is destroyed after the unlock and the upstream sample is
  // released without holding m_.
  com::ComPtr<IMediaSample> pending;
  std::lock_guard lock(m_);
  pending = std::move(slot_);
  if (pending) ++dropped;  // it never reached the preview
  endOfStream_ = false;
}

void PreviewOutputPin::ThreadMain() {
  std::unique_lock lock(m_);
  while (!stop_) {
    // A timeout with nothing to do falls through both branches and waits again.
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_ || slot_ || endOfStream_; });
    if (stop_) break;
    if (slot_) {
      // Emptying the slot before the unlock lets Offer queue the next frame during this delivery
      // without counting a drop.
      com::ComPtr<IMediaSample> sample = std::move(slot_);
      lock.unlock();
      if (Deliver(sample.Get()) == S_OK)
        ++delivered;
      else
        ++dropped;
      // Let go before locking again, since the last release runs the wrapper's cleanup and may
      // return the buffer upstream.
      sample.Reset();
      lock.lock();
    } else if (endOfStream_) {
      // Cleared before the unlock, so it is sent once and an end of stream offered during the
      // delivery is not lost.
      endOfStream_ = false;
      lock.unlock();
      DeliverEndOfStream();
      lock.lock();
    }
  }
}

// SmartTee lives in an unnamed namespace, so other files reach it through this factory and its
// class identifier.
const com::BuiltInClass kSmartTeeClass(CLSID_SmartTee, "SmartTee", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<SmartTee>(riid, ppv);
});

}  // namespace
}  // namespace dshow::filters
