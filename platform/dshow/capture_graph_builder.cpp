// Capture graph builder: graph membership, FindPin and FindInterface.
#include "platform/dshow/capture_graph_builder.h"

#include <deque>
#include <mutex>
#include <set>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/dshow/capture_file_output.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/pin_walk.h"
#include "platform/dshow/uuids.h"

namespace dshow {
namespace {

// Implements the capture graph builder on one filter graph, which is either handed in once or
// created on first demand. Pin searches filter a list of candidate pins. Interface searches ask a
// filter and its pins, then walk the connections breadth first, upstream or downstream. File
// output and rendering are passed on to other functions together with the graph. A lock guards the
// fault settings, which each new builder copies while it is constructed.
std::mutex gFaultsLock;
CaptureGraphBuilderFaults gNewFaults;

// A null object counts as "not found", so callers can pass on a pointer without testing it first.
bool QueryInto(com::IUnknown* object, REFIID riid, void** ppv) {
  return object && SUCCEEDED(object->QueryInterface(riid, ppv));
}

// The filter itself, then its pins.
bool QueryFilterAndPins(IBaseFilter* filter, REFIID riid, void** ppv) {
  if (QueryInto(filter, riid, ppv)) return true;
  for (auto& pin : PinsOf(filter))
    if (QueryInto(pin.Get(), riid, ppv)) return true;
  return false;
}

// A WDM capture device brings the filters that feed its analog inputs into the graph the
// first time a search has to look upstream of it.
void AddDeviceCompanions(IBaseFilter* filter) {
  // A filter without this interface, or one that is in no graph yet, is left alone. The result of
  // AddCompanionFilters is dropped because the search that follows goes ahead either way.
  com::ComPtr<IDeviceCompanionFilters> device;
  if (FAILED(com::QueryTo(filter, &device))) return;
  FILTER_INFO info;
  if (FAILED(filter->QueryFilterInfo(&info)) || !info.pGraph) return;
  // QueryFilterInfo hands out a counted reference to the graph. Adopt takes that reference over
  // without adding another, so it is released on return.
  com::ComPtr<IFilterGraph> graph = com::ComPtr<IFilterGraph>::Adopt(info.pGraph);
  device->AddCompanionFilters(graph.Get());
}

// Breadth first from start (excluded), across pins of direction `across`: nearest first.
bool SearchAlong(IBaseFilter* start, PIN_DIRECTION across, REFIID riid, void** ppv) {
  // Seeding the set with start keeps start from being queried again. The set also ends the walk
  // when connections form a loop or two paths lead to the same filter: for A to B, A to C and both
  // to D, D is queried once, after B and C.
  std::set<IBaseFilter*> seen{start};
  std::deque<com::ComPtr<IBaseFilter>> next{start};
  while (!next.empty()) {
    com::ComPtr<IBaseFilter> f = next.front();
    next.pop_front();
    for (auto& pin : PinsOf(f.Get(), across)) {
      com::ComPtr<IPin> peer = PeerOf(pin.Get());
      // An unconnected pin has no peer and so yields no neighbour.
      com::ComPtr<IBaseFilter> neighbour = peer ? OwnerOf(peer.Get()) : nullptr;
      if (!neighbour || !seen.insert(neighbour.Get()).second) continue;
      if (QueryFilterAndPins(neighbour.Get(), riid, ppv)) return true;
      next.push_back(neighbour);
    }
  }
  return false;
}

// A null category or type matches any pin. With unconnected false, connected and free pins both
// pass; a pin that reports no category fails as soon as one is asked for.
bool PinMatches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected) {
  if (!IsDirection(pin, dir)) return false;
  if (unconnected && PeerOf(pin)) return false;
  if (category) {
    GUID c;
    if (!PinCategory(pin, &c) || !(c == *category)) return false;
  }
  return !type || PinOffersMajorType(pin, *type);
}

class CaptureGraphBuilder : public com::Object<ICaptureGraphBuilder2> {
 public:
  CaptureGraphBuilder() : Object("CaptureGraphBuilder") {
    std::lock_guard lock(gFaultsLock);
    // Copied once here, so faults set later leave this builder unchanged.
    setFiltergraphFailure_ = gNewFaults.setFiltergraphFailure;
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (FAILED(setFiltergraphFailure_)) return setFiltergraphFailure_;
    if (!graph) return E_POINTER;
    // The graph can be set only once. A graph that GetFiltergraph created counts too, so
    // SetFiltergraph must come before any call that creates one.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    return S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = nullptr;
    // The created graph is kept in graph_, so later calls return the same one.
    if (!graph_) {
      HRESULT hr = com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph_.ReleaseAndGetVoidAddressOf());
      if (FAILED(hr)) return hr;
    }
    return graph_.CopyTo(graph);
  }

  HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) override {
    com::ComPtr<IGraphBuilder> graph;
    HRESULT hr = GetFiltergraph(graph.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : SetAviOutputFile(graph.Get(), type, file, mux, sink);
  }
  HRESULT RenderStream(const GUID* category, const GUID* type, com::IUnknown* source, IBaseFilter* intermediate,
                       IBaseFilter* sink) override {
    // Unlike SetOutputFileName, this does not create a graph: a source to render would not be in a
    // new one.
    if (!graph_) return E_UNEXPECTED;
    return RenderStreamInto(graph_.Get(), this, category, type, source, intermediate, sink);
  }
  HRESULT AllocCapFile(LPCOLESTR file, ULONGLONG size) override { return AllocateCaptureFile(file, size); }

  HRESULT FindPin(com::IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
                  int index, IPin** pin) override {
    if (!pin || !source) return E_POINTER;
    *pin = nullptr;
    std::vector<com::ComPtr<IPin>> candidates;
    com::ComPtr<IPin> single;
    com::ComPtr<IBaseFilter> filter;
    // A source that is itself a pin is the sole candidate, so only index 0 can succeed for it.
    if (SUCCEEDED(com::QueryTo(source, &single)))
      candidates.push_back(single);
    else if (SUCCEEDED(com::QueryTo(source, &filter)))
      candidates = PinsOf(filter.Get());
    else
      return E_NOINTERFACE;
    int found = 0;
    for (auto& p : candidates) {
      if (!PinMatches(p.Get(), dir, category, type, unconnected)) continue;
      // The index counts matching pins only, from zero. If the first and third of three pins
      // match, index 1 skips the first (found becomes 1) and returns the third. A negative or too
      // large index ends in E_FAIL.
      if (found++ == index) return p.CopyTo(pin);
    }
    return E_FAIL;
  }

  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!filter) return E_POINTER;
    // This has to precede the search, since filters that are not yet connected cannot be reached
    // by walking the pins.
    if (!category || *category == GUID_NULL || *category == LOOK_UPSTREAM_ONLY) AddDeviceCompanions(filter);
    if (!category || *category == GUID_NULL) {
      if (QueryFilterAndPins(filter, riid, ppv)) return S_OK;
      if (SearchAlong(filter, PINDIR_INPUT, riid, ppv)) return S_OK;
      return SearchAlong(filter, PINDIR_OUTPUT, riid, ppv) ? S_OK : E_NOINTERFACE;
    }
    // The one-way searches leave out the filter itself and its pins; type is not used here either.
    if (*category == LOOK_UPSTREAM_ONLY) return SearchAlong(filter, PINDIR_INPUT, riid, ppv) ? S_OK : E_NOINTERFACE;
    if (*category == LOOK_DOWNSTREAM_ONLY) return SearchAlong(filter, PINDIR_OUTPUT, riid, ppv) ? S_OK : E_NOINTERFACE;
    return FindThroughCategoryPin(*category, type, filter, riid, ppv);
  }

 private:
  // The filter must have an output pin of the category: the filter, then that pin, then
  // what lies downstream of the pin.
  HRESULT FindThroughCategoryPin(const GUID& category, const GUID* type, IBaseFilter* filter, REFIID riid, void** ppv) {
    com::ComPtr<IPin> pin;
    // Takes the first matching output pin, connected or not. E_FAIL means there is no such pin,
    // while E_NOINTERFACE below means nothing along the path offered the interface.
    if (FAILED(FindPin(filter, PINDIR_OUTPUT, &category, type, FALSE, 0, pin.ReleaseAndGetAddressOf()))) return E_FAIL;
    if (QueryInto(filter, riid, ppv) || QueryInto(pin.Get(), riid, ppv)) return S_OK;
    com::ComPtr<IPin> peer = PeerOf(pin.Get());
    com::ComPtr<IBaseFilter> next = peer ? OwnerOf(peer.Get()) : nullptr;
    if (!next) return E_NOINTERFACE;
    // SearchAlong leaves out its starting filter, so the direct neighbour is asked here first.
    if (QueryFilterAndPins(next.Get(), riid, ppv)) return S_OK;
    return SearchAlong(next.Get(), PINDIR_OUTPUT, riid, ppv) ? S_OK : E_NOINTERFACE;
  }

  com::ComPtr<IGraphBuilder> graph_;
  HRESULT setFiltergraphFailure_ = S_OK;
};

// Creation by class id and CreateCaptureGraphBuilder both run the same constructor, so the faults
// apply to both.
const com::BuiltInClass kCaptureGraphBuilderClass(CLSID_CaptureGraphBuilder2, "Capture Graph Builder 2",
                                                  [](REFIID riid, void** ppv) {
                                                    return com::CreateInstanceOf<CaptureGraphBuilder>(riid, ppv);
                                                  });

}  // namespace

HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** builder) {
  return com::CreateInstanceOf<CaptureGraphBuilder>(IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(builder));
}

void SetNewCaptureGraphBuilderFaults(const CaptureGraphBuilderFaults& faults) {
  std::lock_guard lock(gFaultsLock);
  gNewFaults = faults;
}

}  // namespace dshow
