// Source streams: one thread per output pin, paced delivery, synchronous stop.
#include "platform/dshow/base/source.h"

#include <chrono>

#include "platform/dshow/control_interfaces.h"
#include "platform/win/clock.h"

namespace dshow {

// Runs a thread per stream that takes an empty buffer, has FillBuffer fill it and delivers it
// downstream. Active commits the allocator before starting the thread, and Inactive returns only
// after it has ended. CSource passes state changes on by waking its streams, whose threads then
// read the filter's state afresh. Only stop_ makes a thread leave; the end of the stream or an
// error merely idles it until then.
CSourceStream::CSourceStream(const char* className, CSource* filter, const wchar_t* name)
    : CBaseOutputPin(className, filter, name) {}

// The join does not set stop_, so Inactive must have run before a stream with a live thread is
// destroyed.
CSourceStream::~CSourceStream() { JoinThread(); }

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Assigning to a std::thread that is still joinable ends the program. The old thread must also
  // be gone before stop_ is cleared, or it would carry on.
  JoinThread();
  stop_.store(false);
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    // Undoes the commit, so a failed start leaves no committed allocator behind.
    CBaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  // Set before the wake and the decommit, so a thread released by either finds the order to leave.
  stop_.store(true);
  Wake();
  // Decommitting first releases a thread waiting for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  JoinThread();
  return hr;
}

HRESULT CSourceStream::Run(REFERENCE_TIME start) {
  HRESULT hr = CBaseOutputPin::Run(start);
  Wake();
  return hr;
}

void CSourceStream::Wake() {
  { std::lock_guard lock(wakeLock_); }
  wake_.notify_all();
  paced_.Notify();
}

void CSourceStream::JoinThread() {
  if (thread_.joinable()) thread_.join();
}

bool CSourceStream::ShouldDeliver() const { return !stop_.load() && Filter()->State() == State_Running; }

bool CSourceStream::MayDeliver() const {
  FILTER_STATE state = Filter()->State();
  return state == State_Running || (state == State_Paused && CuesWhenPaused());
}

void CSourceStream::WaitForWork() {
  std::unique_lock lock(wakeLock_);
  // A wake sent between the caller's state test and this wait is missed; the 20 ms limit bounds
  // that delay.
  wake_.wait_for(lock, std::chrono::milliseconds(20));
}

bool CSourceStream::WaitForStreamTime(REFERENCE_TIME t) {
  if (!ShouldDeliver()) return false;
  REFERENCE_TIME target = Filter()->StreamStartTime() + t;
  int64_t deadlineNs = target * 100;  // without a clock, reference time is platform time
  if (com::ComPtr<IReferenceClock> clock = Filter()->Clock()) {
    REFERENCE_TIME now = 0;
    // The two clocks may have different origins, so only the remaining distance is carried over: a
    // target of 60,000,000 with the clock at 58,000,000 leaves 2,000,000 units, 200 ms from now.
    if (SUCCEEDED(clock->GetTime(&now))) deadlineNs = win::clock::NowNs() + (target - now) * 100;
  }
  if (!win::clock::WaitUntil(deadlineNs, [this] { return !ShouldDeliver(); }, &paced_)) return false;
  return ShouldDeliver();
}

void CSourceStream::ThreadMain() {
  bool ended = false;  // end of stream or an error: nothing more until the next start
  bool started = false;
  while (!stop_.load()) {
    if (ended || !MayDeliver()) {
      WaitForWork();
      continue;
    }
    if (!started) {
      // Runs once per thread, when delivery is first allowed and before the first buffer is
      // requested.
      OnThreadStart();
      started = true;
    }
    com::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    // VFW_E_TIMEOUT is a failure code too, so it must be caught before the FAILED test ends the
    // stream.
    if (hr == VFW_E_TIMEOUT) continue;
    if (FAILED(hr)) {
      ended = true;  // decommitted: the filter is stopping
      continue;
    }
    hr = FillBuffer(sample.Get());
    if (hr == S_FALSE) {
      // The unused buffer goes back to the allocator before the call downstream, which may take
      // long.
      sample.Reset();
      DeliverEndOfStream();
      ended = true;
      continue;
    }
    // Not an error: the sample is dropped and the loop waits until delivery is allowed again.
    if (hr == VFW_E_WRONG_STATE) continue;
    if (FAILED(hr)) {
      sample.Reset();
      Filter()->NotifyEvent(EC_ERRORABORT, hr, 0);
      ended = true;
      continue;
    }
    hr = Deliver(sample.Get());
    if (hr == S_OK) OnDelivered(sample.Get());
    sample.Reset();
    if (hr != S_OK) ended = true;  // downstream stopped or flushing
  }
}

CSource::CSource(const char* className, REFCLSID clsid) : CBaseFilter(className, clsid) {}

CSource::~CSource() {
  // The threads use the streams and this filter, so each is joined before the members are
  // destroyed.
  for (auto& s : streams_) s->Inactive();
}

CBasePin* CSource::GetPin(int n) {
  if (n < 0 || n >= GetPinCount()) return nullptr;
  return streams_[static_cast<size_t>(n)].get();
}

HRESULT CSource::Stop() {
  // The new state must be in place before the wake, since the woken threads read it to decide
  // whether to deliver.
  HRESULT hr = CBaseFilter::Stop();
  WakeStreams();
  return hr;
}

HRESULT CSource::Pause() {
  HRESULT hr = CBaseFilter::Pause();
  WakeStreams();
  return hr;
}

HRESULT CSource::Run(REFERENCE_TIME start) {
  HRESULT hr = CBaseFilter::Run(start);
  WakeStreams();
  return hr;
}

void CSource::WakeStreams() {
  for (auto& s : streams_) s->Wake();
}

}  // namespace dshow
