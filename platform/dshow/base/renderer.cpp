// Renderer base: receiving while paused or running, end of stream to EC_COMPLETE, and the
// schedule of a presenting renderer (samples at their clock time, a held picture in pause).
#include "platform/dshow/base/renderer.h"

#include <chrono>
#include <cstdint>

#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/graph_events.h"

namespace dshow {

// Consumes samples on the thread that delivers them, blocking it through a pause or until a
// sample's time has come. The pin runs the base checks and forwards to the renderer, which either
// just holds the sample or follows the schedule. State changes and flushes reach blocked threads
// through WakeReceivers, after which each waiter tests the state again. End of stream is
// remembered under m_ and reported once the filter runs, from EndOfStream or Run.
CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, const wchar_t* name)
    : CBaseInputPin("RendererInputPin", renderer, name), renderer_(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType& mt) { return renderer_->CheckMediaType(mt); }

// Also runs when a sample announces a new type; the base Receive then holds the filter lock, and
// the renderer learns the type before it gets that sample.
HRESULT CRendererInputPin::SetMediaType(const CMediaType& mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  return FAILED(hr) ? hr : renderer_->SetMediaType(mt);
}

HRESULT CRendererInputPin::BreakConnect() {
  renderer_->OnBreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return renderer_->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return renderer_->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  // The flush flag must be up before the wake, or a woken thread would see nothing changed and
  // wait again.
  HRESULT hr = CBaseInputPin::BeginFlush();
  renderer_->WakeReceivers();
  return hr;
}

HRESULT CRendererInputPin::EndFlush() {
  // The end-of-stream and cue state is reset while the pin still refuses input, so no new sample
  // or end of stream can set it just before it is cleared.
  renderer_->FlushEnded();
  return CBaseInputPin::EndFlush();
}

CBaseRenderer::CBaseRenderer(const char* className, REFCLSID clsid, const wchar_t* pinName)
    : CBaseFilter(className, clsid), pin_(std::make_unique<CRendererInputPin>(this, pinName)) {}

// makePin receives a renderer whose derived part is not built yet: it may keep the pointer but
// must not rely on derived overrides.
CBaseRenderer::CBaseRenderer(const char* className, REFCLSID clsid, const PinMaker& makePin)
    : CBaseFilter(className, clsid), pin_(makePin(this)) {}

CBaseRenderer::~CBaseRenderer() = default;

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

HRESULT CBaseRenderer::Stop() {
  // The state changes first, so that threads woken below find the filter stopped and return.
  HRESULT hr = CBaseFilter::Stop();
  {
    std::lock_guard lock(m_);
    endOfStream_ = false;
    completeSent_ = false;
    cued_ = false;
  }
  WakeReceivers();
  return hr;
}

HRESULT CBaseRenderer::Pause() {
  {
    // Coming from running, the picture on show is the paused one; from stopped, the first
    // sample that arrives becomes it.
    std::lock_guard lock(m_);
    // Must read the state before the base Pause changes it. A repeated Pause leaves cued_ alone,
    // so a picture already shown still counts.
    if (State() != State_Paused) cued_ = State() == State_Running || endOfStream_;
  }
  HRESULT hr = CBaseFilter::Pause();
  WakeReceivers();
  return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  HRESULT hr = CBaseFilter::Run(start);
  WakeReceivers();
  // An end of stream that came during the pause was held back until now.
  if (SUCCEEDED(hr)) SendCompleteIfDue();
  return hr;
}

HRESULT CBaseRenderer::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  if (!schedules_ || *state != State_Paused || !pin_->IsConnected()) return S_OK;
  // A timeout above INT32_MAX, INFINITE among them, does not fit a LONG and is passed as -1; 5000
  // passes unchanged.
  const LONG wait = timeoutMs > static_cast<DWORD>(INT32_MAX) ? -1 : static_cast<LONG>(timeoutMs);
  bool ready = WaitOnPlatformClock(wait, [this] { return cued_.load() || State() != State_Paused; }, &cuedWake_);
  return ready ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// Taking m_ for a moment ensures that a thread which tested its condition under m_ has entered its
// wait, so the notification is not lost. The other two wakeups serve waits made without m_.
void CBaseRenderer::WakeReceivers() {
  { std::lock_guard lock(m_); }
  stateChanged_.notify_all();
  due_.Notify();
  cuedWake_.Notify();
}

// A flush throws the held picture away: a paused renderer waits for the next one, and the
// new segment may end again.
void CBaseRenderer::FlushEnded() {
  {
    std::lock_guard lock(m_);
    endOfStream_ = false;
    completeSent_ = false;
    if (State() == State_Paused) cued_ = false;
  }
  WakeReceivers();
}

void CBaseRenderer::MarkCued() {
  cued_ = true;
  cuedWake_.Notify();
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  if (schedules_) return ReceiveScheduled(sample);
  {
    // Paused: hold the sample until the graph runs or stops.
    std::unique_lock lock(m_);
    while (State() == State_Paused && !pin_->IsFlushing()) stateChanged_.wait_for(lock, std::chrono::milliseconds(20));
  }
  // Running, stopping and flushing all end the wait above, so the state is read again to tell them
  // apart.
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (pin_->IsFlushing()) return S_FALSE;
  return DoRenderSample(sample);
}

// Holds for one slice of at most 20 ms and does not say why it ended; the loop in ReceiveScheduled
// tests every condition again.
void CBaseRenderer::HoldWhilePaused() {
  std::unique_lock lock(m_);
  stateChanged_.wait_for(lock, std::chrono::milliseconds(20),
                         [this] { return State() != State_Paused || pin_->IsFlushing(); });
}

HRESULT CBaseRenderer::ReceiveScheduled(IMediaSample* sample) {
  // A decoder's lead-in before the asked position is never shown.
  if (sample->IsPreroll() == S_OK) return S_OK;
  bool shown = false;
  for (;;) {
    FILTER_STATE state = State();
    if (state == State_Stopped) return VFW_E_WRONG_STATE;
    if (pin_->IsFlushing()) return S_FALSE;
    if (state == State_Paused) {
      // After a pause from running, cued_ is already true: the older picture stays, and this
      // sample waits unseen until the filter runs.
      if (!shown && !cued_.load()) {
        HRESULT hr = DoRenderSample(sample);
        shown = true;
        // Marked even when rendering failed, so GetState does not go on waiting for this sample.
        MarkCued();
        if (FAILED(hr)) return hr;
      }
      HoldWhilePaused();
      continue;
    }
    // False means a pause, stop or flush broke the wait; the next round finds out which.
    if (!WaitUntilDue(sample)) continue;
    // The picture held through a pause is on show already.
    return shown ? S_OK : DoRenderSample(sample);
  }
}

bool CBaseRenderer::WaitUntilDue(IMediaSample* sample) {
  auto running = [this] { return State() == State_Running && !pin_->IsFlushing(); };
  REFERENCE_TIME start = 0, stop = 0;
  com::ComPtr<IReferenceClock> clock = Clock();
  // Without a time stamp or a clock there is nothing to wait for, and the sample is due at once.
  if (FAILED(sample->GetTime(&start, &stop)) || !clock) return running();
  REFERENCE_TIME now = 0;
  if (FAILED(clock->GetTime(&now))) return running();
  const REFERENCE_TIME due = StreamStartTime() + start;
  // Reference times count 100 ns units, hence the factor 100. With a stream start of 50,000,000, a
  // sample start of 10,000,000 and the clock at 59,000,000, 1,000,000 units remain, or 100 ms. A
  // late sample skips the wait and is still rendered.
  if (due > now) win::clock::WaitUntil(win::clock::NowNs() + (due - now) * 100, [&] { return !running(); }, &due_);
  return running();
}

HRESULT CBaseRenderer::EndOfStream() {
  {
    std::lock_guard lock(m_);
    endOfStream_ = true;
  }
  // The end counts as a cue, so a paused GetState does not wait for a sample that will not come.
  MarkCued();
  SendCompleteIfDue();
  return S_OK;
}

void CBaseRenderer::SendCompleteIfDue() {
  {
    std::lock_guard lock(m_);
    // Test and mark share one lock, so EndOfStream and Run on different threads cannot both send
    // the event.
    if (!endOfStream_ || completeSent_ || State() != State_Running) return;
    completeSent_ = true;
  }
  // Sent after m_ is released, so a handler that calls back into the renderer cannot deadlock on
  // it.
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

}  // namespace dshow
