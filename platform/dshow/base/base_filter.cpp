// CBaseFilter: state changes, clock, graph membership and pin enumeration.
#include "platform/dshow/base/base_filter.h"

#include <cwchar>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/base/enumerators.h"
#include "platform/dshow/control_interfaces.h"

namespace dshow {

// Carries a filter between stopped, paused and running and passes each change to its connected
// pins. Run from stopped goes through Pause, so pins get Active before Run, and Stop reaches them
// through Inactive. State changes, pin lookup and graph membership share the recursive
// filterLock_, while the clock has a lock of its own and state_, start_, graph_ and sink_ are
// atomics that are read without one. EnumPins hands out a snapshot whose callbacks keep the filter
// alive.
CBaseFilter::CBaseFilter(const char* className, REFCLSID clsid) : Object(className), clsid_(clsid) {}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  std::lock_guard lock(filterLock_);
  if (IsStopped()) return S_OK;
  state_.store(State_Stopped, std::memory_order_release);
  HRESULT result = S_OK;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) {
      HRESULT hr = pin->Inactive();
      // A failing pin does not end the loop: the others still go inactive, and the first failure
      // is what the caller gets.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

HRESULT CBaseFilter::Pause() {
  std::lock_guard lock(filterLock_);
  if (IsStopped()) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Undoes the pins before the failing one: if pin 2 fails, connected pins 0 and 1 go
        // inactive, pin 2 gets no Inactive call, and the state is still stopped.
        for (int j = 0; j < i; ++j)
          if (CBasePin* p = GetPin(j); p && p->IsConnected()) p->Inactive();
        return hr;
      }
    }
  }
  state_.store(State_Paused, std::memory_order_release);
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(filterLock_);
  if (IsStopped()) {
    // Pause takes filterLock_ a second time on this thread, which works because the mutex is
    // recursive.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Stored before state_ becomes running, so a thread that reads State() as running also finds
  // this start time.
  start_.store(start, std::memory_order_release);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) {
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  state_.store(State_Running, std::memory_order_release);
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return StateResult();
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(clockLock_);
  clock_ = clock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(clockLock_);
  return clock_.CopyTo(clock);
}

// Returns a counted reference, so the caller's clock outlives a SetSyncSource that replaces
// clock_.
com::ComPtr<IReferenceClock> CBaseFilter::Clock() const {
  std::lock_guard lock(clockLock_);
  return clock_;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** e) {
  if (!e) return E_POINTER;
  com::ComPtr<CBaseFilter> self(this);
  auto load = [self]() {
    std::lock_guard lock(self->filterLock_);
    std::vector<com::ComPtr<IPin>> pins;
    for (int i = 0; i < self->GetPinCount(); ++i)
      if (CBasePin* p = self->GetPin(i)) pins.emplace_back(static_cast<IPin*>(p));
    return pins;
  };
  auto version = [self]() { return self->PinVersion(); };
  auto en = com::Make<SnapshotEnumerator<IEnumPins, IPin*, com::ComPtr<IPin>>>("EnumPins", load, version);
  if (!en) return E_OUTOFMEMORY;
  *e = en.Detach();
  return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  std::lock_guard lock(filterLock_);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p && p->Name() == id) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(filterLock_);
  std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
  // wcsncpy writes no terminator when the name fills the count, so the last slot is set here.
  info->achName[MAX_FILTER_NAME - 1] = L'\0';
  info->pGraph = Graph();
  // The caller gets its own reference on the graph and must release it, though the filter holds
  // none itself.
  if (info->pGraph) info->pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(filterLock_);
  graph_.store(graph, std::memory_order_release);
  IMediaEventSink* sink = nullptr;
  // With a null graph, or one without an event sink, sink_ becomes null and NotifyEvent answers
  // E_NOTIMPL.
  if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))))
    sink->Release();  // weak, like the graph pointer
  sink_.store(sink, std::memory_order_release);
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return E_NOTIMPL;  // the documented answer of a filter without vendor information
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Read without filterLock_, so raising an event does not wait for a state change in progress.
  IMediaEventSink* sink = sink_.load(std::memory_order_acquire);
  if (!sink) return E_NOTIMPL;
  if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(AsBaseFilter());
  return sink->Notify(code, param1, param2);
}

}  // namespace dshow
