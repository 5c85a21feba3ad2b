// Filter graph manager: membership and names, state changes, clock, events, basic audio.
#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "platform/com/class_registry.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/enumerators.h"
#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/filter_graph_impl.h"
#include "platform/dshow/pin_walk.h"
#include "platform/dshow/reference_clock.h"
#include "platform/win/clock.h"

namespace dshow {
namespace {

// Guards gNewGraphFaults, since graphs may be built on one thread while another replaces the
// defaults.
std::mutex gFaultsLock;
// Defaults copied into a graph when it is built. Changing them later leaves existing graphs alone;
// those are altered through SetRunFailure and SetStateNeverSettles.
GraphFaults gNewGraphFaults;

const com::BuiltInClass kFilterGraphClass(CLSID_FilterGraph, "Filter Graph", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<FilterGraph>(riid, ppv);
});

}  // namespace

HRESULT CreateFilterGraph(IGraphBuilder** graph) {
  return com::CreateInstanceOf<FilterGraph>(IID_IGraphBuilder, reinterpret_cast<void**>(graph));
}

void SetNewGraphFaults(const GraphFaults& faults) {
  std::lock_guard lock(gFaultsLock);
  gNewGraphFaults = faults;
}

FilterGraph::FilterGraph() : Object("FilterGraph") {
  std::lock_guard lock(gFaultsLock);
  runFailure_.store(gNewGraphFaults.runFailure);
  neverSettles_.store(gNewGraphFaults.stateNeverSettles);
}

// Tears down in order: stop streaming, break connections, then detach the filters. Stop runs first
// because pins must not be disconnected while samples still flow.
FilterGraph::~FilterGraph() {
  Stop();
  std::lock_guard lock(lock_);
  for (auto& m : members_)
    for (auto& pin : PinsOf(m.filter.Get())) {
      // Disconnect acts on one end of a connection, so both the peer and the pin are told.
      if (auto peer = PeerOf(pin.Get())) peer->Disconnect();
      pin->Disconnect();
    }
  for (auto& m : members_) {
    m.filter->SetSyncSource(nullptr);
    // A null graph tells the filter it has left. This must come before the graph goes away, or the
    // filter could go on calling a dead one.
    m.filter->JoinFilterGraph(nullptr, nullptr);
  }
  members_.clear();
}

// ---- membership ----------------------------------------------------------------------

bool FilterGraph::Contains(IBaseFilter* filter) {
  // The raw pointer comparison is a quick first test. IsSameObject then catches the same COM
  // object reached through a different interface pointer.
  for (auto& m : members_)
    if (m.filter.Get() == filter || com::IsSameObject(m.filter.Get(), filter)) return true;
  return false;
}

bool FilterGraph::NameTaken(const std::wstring& name) {
  for (auto& m : members_)
    if (m.name == name) return true;
  return false;
}

// Appends a space and a four-digit number, trying 0001 to 9999 until one is free: with "Filter"
// taken, the result is "Filter 0001". An empty string means that all the numbers are in use.
std::wstring FilterGraph::UniqueName(const std::wstring& base) {
  for (int n = 1; n <= 9999; ++n) {
    wchar_t suffix[8];
    std::swprintf(suffix, 8, L" %04d", n);
    // Shortens the base so that stem, suffix and terminating null fit in MAX_FILTER_NAME. The
    // suffix takes five characters, so the stem may hold MAX_FILTER_NAME - 6.
    std::wstring stem = base.substr(0, MAX_FILTER_NAME - 1 - std::wcslen(suffix));
    std::wstring candidate = stem + suffix;
    if (!NameTaken(candidate)) return candidate;
  }
  return L"";
}

std::wstring FilterGraph::DefaultName(IBaseFilter* filter) {
  CLSID clsid;
  std::string name;
  if (SUCCEEDED(filter->GetClassID(&clsid))) name = com::RegisteredClassName(clsid);
  return name.empty() ? std::wstring(L"Filter") : com::Widen(name);
}

// Adds a filter under a name no other member has. A taken name is replaced by a numbered one,
// reported as VFW_S_DUPLICATE_NAME if the caller chose the name and as plain S_OK if the graph
// did.
HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard lock(lock_);
  if (Contains(filter)) return E_INVALIDARG;
  std::wstring base = name ? std::wstring(name).substr(0, MAX_FILTER_NAME - 1) : DefaultName(filter);
  std::wstring unique = base;
  HRESULT result = S_OK;
  if (NameTaken(base)) {
    unique = UniqueName(base);
    if (unique.empty()) return VFW_E_DUPLICATE_NAME;
    if (name) result = VFW_S_DUPLICATE_NAME;
  }
  // Joining comes before the list is changed, so a filter that refuses leaves membership and
  // version as they were.
  HRESULT hr = filter->JoinFilterGraph(Self(), unique.c_str());
  if (FAILED(hr)) return hr;
  members_.push_back(Member{filter, unique});
  // Enumerators read this counter to notice that their snapshot of the members is out of date, so
  // it moves with each add and remove.
  ++version_;
  // A late joiner gets the clock the other members already have; without one it waits for the next
  // DistributeClock.
  if (clock_) filter->SetSyncSource(clock_.Get());
  return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard lock(lock_);
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) {
    return m.filter.Get() == filter || com::IsSameObject(m.filter.Get(), filter);
  });
  // Membership is tested before state, so an unknown filter gives VFW_E_NOT_FOUND even while the
  // graph runs.
  if (it == members_.end()) return VFW_E_NOT_FOUND;
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Holds a reference across the erase, because the filter is still called afterwards.
  com::ComPtr<IBaseFilter> keep = it->filter;
  for (auto& pin : PinsOf(keep.Get())) {
    if (auto peer = PeerOf(pin.Get())) peer->Disconnect();
    pin->Disconnect();
  }
  members_.erase(it);
  ++version_;
  keep->SetSyncSource(nullptr);
  keep->JoinFilterGraph(nullptr, nullptr);
  // If the removed filter supplied the clock, the remaining members must let go of it. Clearing
  // clockSet_ makes the next Run or Pause from stopped choose a new one.
  if (clock_ && com::IsSameObject(clock_.Get(), keep.Get())) {
    clock_.Reset();
    clockSet_ = false;
    DistributeClock();
  }
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** e) {
  if (!e) return E_POINTER;
  // Both lambdas hold this reference, so the graph outlives the caller's own release for as long
  // as an enumerator exists.
  com::ComPtr<FilterGraph> self(this);
  auto load = [self]() {
    std::lock_guard lock(self->lock_);
    std::vector<com::ComPtr<IBaseFilter>> filters;
    for (auto& m : self->members_) filters.push_back(m.filter);
    return filters;
  };
  auto version = [self]() { return self->version_.load(); };
  auto en =
      com::Make<SnapshotEnumerator<IEnumFilters, IBaseFilter*, com::ComPtr<IBaseFilter>>>("EnumFilters", load, version);
  if (!en) return E_OUTOFMEMORY;
  *e = en.Detach();
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard lock(lock_);
  for (auto& m : members_)
    if (m.name == name) return m.filter.CopyTo(filter);
  return VFW_E_NOT_FOUND;
}

bool FilterGraph::PinInGraph(IPin* pin) {
  com::ComPtr<IBaseFilter> owner = OwnerOf(pin);
  return owner && Contains(owner.Get());
}

// Both pins must belong to member filters and be given in output, input order. Membership is
// checked first, so a foreign pin gives VFW_E_NOT_IN_GRAPH whatever its direction.
HRESULT FilterGraph::CheckPinPair(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  if (!PinInGraph(out) || !PinInGraph(in)) return VFW_E_NOT_IN_GRAPH;
  if (!IsDirection(out, PINDIR_OUTPUT) || !IsDirection(in, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  std::lock_guard lock(lock_);
  HRESULT hr = CheckPinPair(out, in);
  if (FAILED(hr)) return hr;
  return Forced(true, [&] { return out->Connect(in, pmt); });
}

// Breaks the connection and makes it again with a freshly negotiated media type. If that fails,
// the old type is tried again, but the caller still gets the error of the fresh attempt.
HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(lock_);
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  com::ComPtr<IPin> peer = PeerOf(pin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  com::ComPtr<IPin> out(pin), in(peer);
  // The caller may pass either end. Connect is called on the output pin, so the two are swapped
  // when an input came in.
  if (IsDirection(pin, PINDIR_INPUT)) out.Swap(in);
  AM_MEDIA_TYPE old;
  // Read before disconnecting, since a pin has no connection type afterwards. A failure here
  // leaves the connection untouched.
  HRESULT hr = out->ConnectionMediaType(&old);
  if (FAILED(hr)) return hr;
  out->Disconnect();
  in->Disconnect();
  hr = out->Connect(in.Get(), nullptr);
  if (FAILED(hr)) out->Connect(in.Get(), &old);  // put the previous connection back
  FreeMediaType(old);
  return hr;
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(lock_);
  return pin->Disconnect();
}

// ---- order, clock, state -------------------------------------------------------------

std::vector<com::ComPtr<IBaseFilter>> FilterGraph::DownstreamFirst() {
  std::vector<com::ComPtr<IBaseFilter>> order;
  std::vector<std::vector<IBaseFilter*>> downstream(members_.size());
  for (size_t i = 0; i < members_.size(); ++i)
    for (auto& pin : PinsOf(members_[i].filter.Get(), PINDIR_OUTPUT))
      if (auto peer = PeerOf(pin.Get()))
        if (auto owner = OwnerOf(peer.Get())) downstream[i].push_back(owner.Get());
  std::vector<bool> placed(members_.size(), false);
  auto isPlaced = [&](IBaseFilter* f) {
    for (size_t j = 0; j < members_.size(); ++j)
      if (members_[j].filter.Get() == f) return bool(placed[j]);
    return true;  // not a member: nothing to wait for
  };
  for (size_t round = 0; order.size() < members_.size(); ++round) {
    bool progress = false;
    for (size_t i = 0; i < members_.size(); ++i) {
      if (placed[i]) continue;
      // Ordinary graphs finish within as many rounds as there are members. Two filters feeding
      // each other stay unplaced in rounds 0 to 2, and round 3 takes both.
      bool ready = round > members_.size();  // a cycle: take the rest as listed
      if (!ready) {
        ready = true;
        for (IBaseFilter* d : downstream[i]) ready = ready && isPlaced(d);
      }
      if (ready) {
        placed[i] = true;
        order.push_back(members_[i].filter);
        progress = true;
      }
    }
    if (!progress && round > members_.size()) break;
  }
  return order;
}

// Collects the filters that end a stream: some input is connected and there is no output pin at
// all, connected or not. The filter pointer serves as the key handed to events_.
std::set<LONG_PTR> FilterGraph::Renderers() {
  std::set<LONG_PTR> renderers;
  for (auto& m : members_) {
    bool connectedInput = false, output = false;
    for (auto& pin : PinsOf(m.filter.Get())) {
      if (IsDirection(pin.Get(), PINDIR_OUTPUT))
        output = true;
      else if (PeerOf(pin.Get()))
        connectedInput = true;
    }
    if (connectedInput && !output) renderers.insert(reinterpret_cast<LONG_PTR>(m.filter.Get()));
  }
  return renderers;
}

// Current time in 100 ns units. Without a clock, or if the clock fails, the platform's nanosecond
// count is divided by 100.
REFERENCE_TIME FilterGraph::ClockNow() {
  REFERENCE_TIME now = 0;
  if (clock_ && SUCCEEDED(clock_->GetTime(&now))) return now;
  return win::clock::NowNs() / 100;
}

void FilterGraph::DistributeClock() {
  for (auto& m : members_) m.filter->SetSyncSource(clock_.Get());
}

// Pauses downstream filters first, so that receivers are ready before a source begins to deliver.
// It returns at the first failure and leaves the filters already paused as they are; LeaveStopped
// undoes that.
HRESULT FilterGraph::PauseFilters() {
  for (auto& f : DownstreamFirst()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The run's reports start over before any filter streams: a sink fed by an unpaced source
// may report its completion while the others are still pausing.
HRESULT FilterGraph::LeaveStopped() {
  events_.StartRun(Renderers(), true);
  HRESULT hr = PauseFilters();
  if (FAILED(hr)) StopFilters();
  return hr;
}

// File sinks stop last: a multiplexer writes its index through them when it stops.
void FilterGraph::StopFilters() {
  auto order = DownstreamFirst();
  // Stable, so each group keeps its downstream-first order. For source to multiplexer to file
  // sink, the order sink, multiplexer, source becomes multiplexer, source, sink.
  std::stable_partition(order.begin(), order.end(), [](const com::ComPtr<IBaseFilter>& f) {
    com::ComPtr<IFileSinkFilter> sink;
    return FAILED(com::QueryTo(f.Get(), &sink));
  });
  for (auto& f : order) f->Stop();
}

// Takes the first filter offering IReferenceClock, searching downstream first so that a renderer's
// clock wins over a source's. The system clock is used when no filter offers one.
HRESULT FilterGraph::SetDefaultSyncSource() {
  std::lock_guard lock(lock_);
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  com::ComPtr<IReferenceClock> chosen;
  for (auto& f : DownstreamFirst())
    if (SUCCEEDED(com::QueryTo(f.Get(), &chosen))) break;
  if (!chosen) {
    HRESULT hr = CreateSystemClock(chosen.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  // Takes lock_ a second time on the same thread, as Run and Pause also do through their calls, so
  // lock_ must be recursive.
  return SetSyncSource(chosen.Get());
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(lock_);
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  clock_ = clock;
  // Set even for a null clock: the caller has then chosen to have none, and Run and Pause do not
  // replace that choice with a default.
  clockSet_ = true;
  DistributeClock();
  return S_OK;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(lock_);
  return clock_.CopyTo(clock);
}

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

HRESULT FilterGraph::Run() { return Run(kMaxReferenceTime); }

// start: the reference time of stream time 0; kMaxReferenceTime lets the graph choose.
HRESULT FilterGraph::Run(REFERENCE_TIME start) {
  std::lock_guard lock(lock_);
  // Checked before the state, so an injected failure is returned even by a graph that is already
  // running. Success codes have no effect.
  if (HRESULT fault = runFailure_.load(); FAILED(fault)) return fault;
  FILTER_STATE was = state_.load();
  if (was == State_Running) return S_OK;
  // Filters go through paused on the way to running. A graph that is already paused skips this
  // step.
  if (was == State_Stopped) {
    if (!clockSet_) SetDefaultSyncSource();
    HRESULT hr = LeaveStopped();
    if (FAILED(hr)) return hr;
  }
  REFERENCE_TIME now = ClockNow();
  // Resuming moves the start so that stream time continues where it paused. Started at 1000 and
  // paused at 1500, pausedAt_ is 500; running again at 9000 gives a start of 8500, so stream time
  // is 500 once more. An explicit start overrides this.
  if (start == kMaxReferenceTime) start = resumeFromPause_ ? now - pausedAt_ : now;
  start_ = start;
  events_.StartRun(Renderers(), false);
  for (auto& f : DownstreamFirst()) {
    HRESULT hr = f->Run(start_);
    if (FAILED(hr)) {
      // One failure stops all the filters, so the graph is not left partly running.
      StopFilters();
      state_.store(State_Stopped);
      resumeFromPause_ = false;
      return hr;
    }
  }
  state_.store(State_Running);
  resumeFromPause_ = false;
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  std::lock_guard lock(lock_);
  FILTER_STATE was = state_.load();
  if (was == State_Paused) return S_OK;
  if (was == State_Stopped) {
    if (!clockSet_) SetDefaultSyncSource();
    HRESULT hr = LeaveStopped();
    if (FAILED(hr)) return hr;
    // Nothing has streamed yet, so there is no position to resume; the next Run starts from the
    // current time.
    resumeFromPause_ = false;
  } else {
    PauseFilters();
    // Keeps stream time, not clock time, so the length of the pause does not matter.
    pausedAt_ = ClockNow() - start_;
    resumeFromPause_ = true;
  }
  state_.store(State_Paused);
  events_.Queue(EC_PAUSED, S_OK, 0);
  return S_OK;
}

// Renderers stop first, sources last: a source's Stop joins its streaming thread, so no
// thread is inside any filter when this returns.
HRESULT FilterGraph::Stop() {
  std::lock_guard lock(lock_);
  // A second Stop changes nothing and reports no further event.
  if (state_.load() == State_Stopped) return S_OK;
  StopFilters();
  state_.store(State_Stopped);
  resumeFromPause_ = false;
  events_.Stopped();
  return S_OK;
}

// A paused live source cannot cue: its renderers get nothing until the run, so the graph
// says so at once instead of waiting for them. Otherwise each filter on its way gets what is
// left of the time-out; no lock is held meanwhile, so the streams can bring their samples.
HRESULT FilterGraph::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_.load();
  if (neverSettles_.load()) {
    LONG wait = static_cast<LONG>(timeoutMs);
    // The predicate never holds, so the full time-out passes. INFINITE becomes -1 in the cast and
    // skips the wait.
    if (wait > 0) WaitOnPlatformClock(wait, [] { return false; });
    return VFW_S_STATE_INTERMEDIATE;
  }
  std::vector<com::ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard lock(lock_);
    // The copied references keep the filters alive after the lock is released, even if one is
    // removed from the graph meanwhile.
    for (auto& m : members_) filters.push_back(m.filter);
  }
  std::vector<IBaseFilter*> waiting;
  for (auto& f : filters) {
    FILTER_STATE fs;
    // A zero time-out only polls. This pass finds failures and filters that cannot cue before any
    // time is spent waiting on others.
    HRESULT hr = f->GetState(0, &fs);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_CANT_CUE) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) waiting.push_back(f.Get());
  }
  const bool forever = timeoutMs == INFINITE;
  // One deadline is shared by all the waits. With 100 ms, if the first filter takes 70, the second
  // gets 30; once time is up, the rest are polled with 0.
  const int64_t deadline = win::clock::NowMs() + (forever ? 0 : static_cast<int64_t>(timeoutMs));
  for (IBaseFilter* f : waiting) {
    const int64_t left = forever ? -1 : std::max<int64_t>(deadline - win::clock::NowMs(), 0);
    FILTER_STATE fs;
    HRESULT hr = f->GetState(left < 0 ? INFINITE : static_cast<DWORD>(left), &fs);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT FilterGraph::GetState(LONG timeoutMs, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE fs;
  // A LONG of -1 converts to INFINITE, so automation callers can also wait without limit.
  HRESULT hr = GetState(static_cast<DWORD>(timeoutMs), &fs);
  *state = fs;
  return hr;
}

// ---- events --------------------------------------------------------------------------

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  return events_.Get(code, param1, param2, timeoutMs);
}

HRESULT FilterGraph::WaitForCompletion(LONG timeoutMs, LONG* code) {
  // The state is read without lock_, so a thread waiting here does not keep another from calling
  // Stop.
  return events_.WaitForCompletion(timeoutMs, code, state_.load() == State_Running);
}

HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  ++freeEventParamsCalls_;  // no event of this layer carries allocated parameters
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
  events_.SetNotifyWindow(hwnd, msg, instanceData);
  return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
  // AM_MEDIAEVENT_NONOTIFY is the one accepted bit; any other is refused and the current flags
  // stay.
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  events_.SetNotifyFlags(flags);
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  *flags = events_.NotifyFlags();
  return S_OK;
}

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Filters report through FromFilter, whereas FireEvent puts its event straight into the queue.
  events_.FromFilter(code, param1, param2);
  return S_OK;
}

HRESULT FilterGraph::FireEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  events_.Queue(code, param1, param2);
  return S_OK;
}

HRESULT FilterGraph::SetRunFailure(HRESULT hr) {
  runFailure_.store(hr);
  return S_OK;
}

HRESULT FilterGraph::SetStateNeverSettles(BOOL on) {
  neverSettles_.store(on != 0);
  return S_OK;
}

// ---- basic audio ---------------------------------------------------------------------

template <class Call>
HRESULT FilterGraph::ForEachBasicAudio(Call call) {
  std::vector<com::ComPtr<IBasicAudio>> targets;
  {
    // The lock covers just the collecting; the calls run without it on references held in targets.
    std::lock_guard lock(lock_);
    for (auto& m : members_) {
      com::ComPtr<IBasicAudio> audio;
      if (SUCCEEDED(com::QueryTo(m.filter.Get(), &audio))) targets.push_back(audio);
    }
  }
  if (targets.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (auto& a : targets) {
    HRESULT hr = call(a.Get());
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::put_Volume(LONG volume) {
  // Both limits are accepted, so -10000 and 0 pass while 1 is refused before any filter sees it.
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  return ForEachBasicAudio([volume](IBasicAudio* a) { return a->put_Volume(volume); });
}

HRESULT FilterGraph::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  bool done = false;
  // The first filter answers for the graph; done makes the later ones return S_OK without being
  // asked. It is set before the call, so a failure there is returned and no other filter is tried.
  return ForEachBasicAudio([&](IBasicAudio* a) { return done ? S_OK : (done = true, a->get_Volume(volume)); });
}

HRESULT FilterGraph::put_Balance(LONG balance) {
  if (balance < -10000 || balance > 10000) return E_INVALIDARG;
  return ForEachBasicAudio([balance](IBasicAudio* a) { return a->put_Balance(balance); });
}

HRESULT FilterGraph::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  bool done = false;
  // Same scheme as get_Volume: the value comes from the first audio filter in member order.
  return ForEachBasicAudio([&](IBasicAudio* a) { return done ? S_OK : (done = true, a->get_Balance(balance)); });
}

}  // namespace dshow
