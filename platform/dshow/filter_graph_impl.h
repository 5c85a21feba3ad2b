// The filter graph manager's class, shared by its source files (not a public header).
#pragma once
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/dshow/connect_faults.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/graph_events.h"
#include "platform/dshow/media_seeking.h"

namespace dshow {

// Keeps a list of owned filters and the one run state, clock and event store that they share. The
// interfaces in the base list are views of a single object, so a filter added through
// IGraphBuilder is the one that IMediaControl runs and IBasicAudio adjusts. Fault switches sit
// beside the real state: Forced wraps a connection attempt and decides from connectFaults_ whether
// the attempt is made and which result the caller sees. Plain flags and counters are atomics,
// while connectFaults_ is read under lock_.
class FilterGraph : public com::Object<IGraphBuilder, IMediaControl, IMediaEventEx, IMediaFilter, IBasicAudio,
                                       IMediaEventSink, IGraphTestControl, IMediaSeeking> {
 public:
  FilterGraph();
  ~FilterGraph() override;

  // IFilterGraph / IGraphBuilder
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** e) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;

  // IMediaSeeking: answered by the member filter that can seek (graph_seeking.cpp)
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IMediaControl and IMediaFilter (Stop and Pause serve both)
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeoutMs, OAFilterState* state) override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;
  // Overloads the IMediaControl form above; the type of the state pointer, FILTER_STATE or
  // OAFilterState, tells the two apart.
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaEvent / IMediaEventEx
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override;
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IBasicAudio: forwarded to the filters that offer it
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // IMediaEventSink
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IGraphTestControl
  HRESULT FireEvent(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetRunFailure(HRESULT hr) override;
  HRESULT SetStateNeverSettles(BOOL on) override;
  // Reads the atomic without taking lock_, so a test can poll it while another thread holds the
  // graph.
  LONG FreeEventParamsCalls() override { return freeEventParamsCalls_.load(); }

 private:
  // The ComPtr gives the graph a counted reference to each filter. The filter's pointer back to
  // the graph is not counted; if both were, the cycle would keep graph and filters alive for good.
  struct Member {
    com::ComPtr<IBaseFilter> filter;
    std::wstring name;
  };

  // IFilterGraph is reached through the IGraphBuilder base. The pointer comes back without an
  // added reference, so whoever keeps it must not release it.
  IFilterGraph* Self() { return static_cast<IGraphBuilder*>(this); }
  bool Contains(IBaseFilter* filter);
  bool NameTaken(const std::wstring& name);
  std::wstring UniqueName(const std::wstring& base);
  std::wstring DefaultName(IBaseFilter* filter);
  bool PinInGraph(IPin* pin);
  HRESULT CheckPinPair(IPin* out, IPin* in);
  // Members ordered so that each comes before the filters upstream of it.
  std::vector<com::ComPtr<IBaseFilter>> DownstreamFirst();
  std::set<LONG_PTR> Renderers();
  REFERENCE_TIME ClockNow();
  HRESULT LeaveStopped();
  HRESULT PauseFilters();
  void StopFilters();
  void DistributeClock();
  template <class Call>
  HRESULT ForEachBasicAudio(Call call);

  com::ComPtr<IMediaSeeking> Seeker();
  HRESULT ConnectThrough(IPin* out, IPin* in, int depth);
 public:
  void SetConnectFaults(const ConnectFaults& faults);
  // The result a connection gives under the fault switch; real() makes it.
  template <class Real>
  HRESULT Forced(bool direct, Real real);

 private:
  HRESULT RenderFrom(IPin* out, int depth);
  com::ComPtr<IBaseFilter> AddRegisteredFilter(const RegisteredFilter& entry);

  // Recursive because Forced holds it while real() runs, and graph methods called from there on
  // the same thread may lock again. Streaming threads must not wait for it: Stop would be joining
  // a thread that is itself waiting for Stop.
  std::recursive_mutex lock_;
  std::vector<Member> members_;
  std::atomic<long> version_{0};
  std::atomic<FILTER_STATE> state_{State_Stopped};
  com::ComPtr<IReferenceClock> clock_;
  // Needed beside clock_, since a null clock can also be a choice: the application may ask the
  // graph to run without one.
  bool clockSet_ = false;  // chosen, by the application or by default
  REFERENCE_TIME start_ = 0;
  // In 100 ns units, stream time is clock time minus the start given to Run. With a start of
  // 50000000 and a clock at 80000000, it is 30000000, or 3 s.
  REFERENCE_TIME pausedAt_ = 0;  // stream time when a running graph paused
  bool resumeFromPause_ = false;
  GraphEvents events_;
  // S_OK means no fault is set.
  std::atomic<HRESULT> runFailure_{S_OK};
  std::atomic<bool> neverSettles_{false};
  std::atomic<LONG> freeEventParamsCalls_{0};
  // Holds a switch and a result for each of the two kinds of connection. A result has no effect
  // while its switch is off.
  ConnectFaults connectFaults_;  // under lock_
};

// Defined in the header because each source file that passes its own callable needs the body to
// instantiate it.
template <class Real>
HRESULT FilterGraph::Forced(bool direct, Real real) {
  // Held until return, so the switches cannot change between the choice below and the end of
  // real().
  std::lock_guard lock(lock_);
  bool force = direct ? connectFaults_.forceConnectDirect : connectFaults_.forceConnect;
  HRESULT forced = direct ? connectFaults_.connectDirect : connectFaults_.connect;
  if (!force) return real();
  // A forced failure returns before real() is called, so the pins are left as they were.
  if (FAILED(forced)) return forced;
  HRESULT hr = real();
  // A genuine failure wins over a forced success. With S_FALSE forced, a real S_OK becomes
  // S_FALSE, but a real E_FAIL stays E_FAIL, so a caller is never told that a failed connection
  // was made.
  return FAILED(hr) ? hr : forced;
}

}  // namespace dshow
