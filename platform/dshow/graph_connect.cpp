// Intelligent connect and Render: direct connection first, then through registered
// filters in merit order, each inserted filter added under its registered name and taken
// out again when the path through it fails.
#include "platform/com/class_registry.h"
#include "platform/dshow/filter_graph_impl.h"
#include "platform/dshow/pin_walk.h"

namespace dshow {
namespace {

// Finds a path by depth-first search: add a candidate filter, connect it, go on from its outputs
// with one less level allowed, and undo the step if nothing works out. Connect searches for a
// given input pin, while Render accepts any filter that ends the stream. Both take the graph lock
// and check that the pins are free and the graph is stopped before the search starts, and the
// recursive steps rely on that.
constexpr int kMaxInserted = 3;  // filters between two pins, and the depth of a render

bool OffersAcceptedType(const RegisteredFilter& entry, const std::vector<std::pair<GUID, GUID>>& types) {
  if (types.empty()) return true;  // the pin lists nothing; let the filter judge
  for (const auto& [major, sub] : types)
    if (entry.AcceptsInput(major, sub)) return true;
  return false;
}

// Keeps the search from putting a filter directly behind another of its own class, which could use
// up the depth on copies. A pin with no owner or no class id counts as different.
bool SameClass(IPin* pin, REFCLSID clsid) {
  CLSID own;
  com::ComPtr<IBaseFilter> owner = OwnerOf(pin);
  return owner && SUCCEEDED(owner->GetClassID(&own)) && own == clsid;
}

// Returns a list of held references, so connecting pins while walking it does not disturb the
// walk.
std::vector<com::ComPtr<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<com::ComPtr<IPin>> pins;
  for (auto& p : PinsOf(filter, dir))
    if (!PeerOf(p.Get())) pins.push_back(p);
  return pins;
}

}  // namespace

com::ComPtr<IBaseFilter> FilterGraph::AddRegisteredFilter(const RegisteredFilter& entry) {
  com::ComPtr<IBaseFilter> filter;
  if (FAILED(com::CoCreateInstance(entry.clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   filter.ReleaseAndGetVoidAddressOf())))
    return nullptr;
  // When adding fails, the smart pointer drops the new filter and the caller just moves on to the
  // next entry.
  if (FAILED(AddFilter(filter.Get(), entry.name.c_str()))) return nullptr;
  return filter;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
  std::lock_guard lock(lock_);
  HRESULT hr = CheckPinPair(out, in);
  if (FAILED(hr)) return hr;
  if (PeerOf(out) || PeerOf(in)) return VFW_E_ALREADY_CONNECTED;
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  return Forced(false, [&] { return ConnectThrough(out, in, kMaxInserted); });
}

void FilterGraph::SetConnectFaults(const ConnectFaults& faults) {
  std::lock_guard lock(lock_);
  connectFaults_ = faults;
}

HRESULT SetConnectFaults(com::IUnknown* graph, const ConnectFaults& faults) {
  CLSID clsid;
  com::ComPtr<IMediaFilter> filter;
  // The class id must be checked before the cast below: other objects also have IMediaFilter, and
  // casting one of those to FilterGraph would be invalid.
  if (!graph || FAILED(com::QueryTo(graph, &filter)) || FAILED(filter->GetClassID(&clsid)) ||
      !(clsid == CLSID_FilterGraph))
    return E_INVALIDARG;
  static_cast<FilterGraph*>(filter.Get())->SetConnectFaults(faults);
  return S_OK;
}

HRESULT FilterGraph::ConnectThrough(IPin* out, IPin* in, int depth) {
  // The direct attempt comes before the depth test, so at depth 0 the last link can still be made:
  // three inserted filters use depths 3, 2 and 1, and the third reaches the target at 0.
  HRESULT direct = out->Connect(in, nullptr);
  if (SUCCEEDED(direct)) return S_OK;
  if (depth == 0) return VFW_E_CANNOT_CONNECT;
  auto types = PinTypes(out);
  for (const RegisteredFilter& entry : InsertableFilters()) {
    if (!OffersAcceptedType(entry, types) || SameClass(out, entry.clsid)) continue;
    com::ComPtr<IBaseFilter> middle = AddRegisteredFilter(entry);
    if (!middle) continue;
    for (auto& middleIn : FreePins(middle.Get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(middleIn.Get(), nullptr))) continue;
      // Outputs may only appear once the input is connected.
      for (auto& middleOut : FreePins(middle.Get(), PINDIR_OUTPUT))
        if (SUCCEEDED(ConnectThrough(middleOut.Get(), in, depth - 1))) return S_OK;
      // Each end keeps its own record of the connection, so both are disconnected. The output must
      // be free again before the next candidate is tried.
      out->Disconnect();
      middleIn->Disconnect();
      // Only the first input that connects is explored; other inputs of the same filter are not
      // tried after it fails.
      break;
    }
    RemoveFilter(middle.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* out) {
  if (!out) return E_POINTER;
  std::lock_guard lock(lock_);
  if (!PinInGraph(out)) return VFW_E_NOT_IN_GRAPH;
  if (!IsDirection(out, PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
  if (PeerOf(out)) return VFW_E_ALREADY_CONNECTED;
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  return RenderFrom(out, kMaxInserted);
}

// S_OK when every stream from the pin ends in a renderer, VFW_S_PARTIAL_RENDER when some do.
HRESULT FilterGraph::RenderFrom(IPin* out, int depth) {
  // Tested before anything is added, so a chain holds at most three filters with the renderer
  // included.
  if (depth == 0) return VFW_E_CANNOT_RENDER;
  auto types = PinTypes(out);
  for (const RegisteredFilter& entry : InsertableFilters()) {
    if (!OffersAcceptedType(entry, types) || SameClass(out, entry.clsid)) continue;
    com::ComPtr<IBaseFilter> next = AddRegisteredFilter(entry);
    if (!next) continue;
    for (auto& nextIn : FreePins(next.Get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(nextIn.Get(), nullptr))) continue;
      // Read after connecting, since a filter may create its outputs only then.
      auto outputs = FreePins(next.Get(), PINDIR_OUTPUT);
      if (outputs.empty()) return S_OK;  // a renderer
      size_t rendered = 0;
      bool partial = false;
      for (auto& o : outputs) {
        HRESULT hr = RenderFrom(o.Get(), depth - 1);
        if (SUCCEEDED(hr)) ++rendered;
        // A partial result is also a success code, so it is counted as rendered; the flag keeps it
        // from being reported as S_OK.
        partial = partial || hr == VFW_S_PARTIAL_RENDER;
      }
      if (rendered == outputs.size()) return partial ? VFW_S_PARTIAL_RENDER : S_OK;
      // With two outputs and one rendered, the branch is kept and reported as partial. Only when
      // none renders is the filter taken out and the next one tried.
      if (rendered > 0) return VFW_S_PARTIAL_RENDER;
      out->Disconnect();
      nextIn->Disconnect();
      break;
    }
    RemoveFilter(next.Get());
  }
  return VFW_E_CANNOT_RENDER;
}

}  // namespace dshow
