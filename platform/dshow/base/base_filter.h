// CBaseFilter: state (stopped, paused, running), reference clock, membership of a graph
// (weak pointers to the graph and its event sink), pin enumeration and the filter lock.
// A derived filter owns its pins and lists them through GetPinCount/GetPin.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/object.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

class CBasePin;

class CBaseFilter : public com::Object<IBaseFilter> {
 public:
  CBaseFilter(const char* className, REFCLSID clsid);

  HRESULT GetClassID(CLSID* clsid) override;
  // State changes reach the connected pins (Active/Inactive/Run). Stop sets the state
  // first, so a streaming thread sees it before its pin is made inactive.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** e) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  bool IsStopped() const { return State() == State_Stopped; }
  // Reference time of stream time 0 (from the last Run).
  REFERENCE_TIME StreamStartTime() const { return start_.load(std::memory_order_acquire); }
  com::ComPtr<IReferenceClock> Clock() const;
  // Raises a graph event; EC_COMPLETE without a second parameter names this filter.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  IFilterGraph* Graph() const { return graph_.load(std::memory_order_acquire); }
  std::recursive_mutex& FilterLock() { return filterLock_; }
  // Pin enumerators go out of sync when the set of pins changes.
  long PinVersion() const { return pinVersion_.load(); }
  void IncrementPinVersion() { ++pinVersion_; }
  IBaseFilter* AsBaseFilter() { return this; }

 protected:
  // GetState's answer while settled; a live source answers VFW_S_CANT_CUE when paused.
  virtual HRESULT StateResult() { return S_OK; }

 private:
  std::recursive_mutex filterLock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};
  mutable std::mutex clockLock_;
  com::ComPtr<IReferenceClock> clock_;
  std::atomic<IFilterGraph*> graph_{nullptr};
  std::atomic<IMediaEventSink*> sink_{nullptr};
  std::wstring name_;
  CLSID clsid_;
  std::atomic<long> pinVersion_{0};
};

}  // namespace dshow
