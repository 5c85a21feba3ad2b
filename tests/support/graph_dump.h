// A graph as text for topology checks: one line per connection, "filter.pin -> filter.pin",
// sorted, so a test compares the edges a builder made without depending on the order of filters.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/wide_text.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/pin_walk.h"

namespace testsupport {

inline std::string FilterName(dshow::IBaseFilter* filter) {
  dshow::FILTER_INFO info;
  if (!filter || filter->QueryFilterInfo(&info) != com::S_OK) return "?";
  if (info.pGraph) info.pGraph->Release();
  return com::Narrow(info.achName);
}

inline std::string PinName(dshow::IPin* pin) {
  dshow::PIN_INFO info;
  if (!pin || pin->QueryPinInfo(&info) != com::S_OK) return "?";
  if (info.pFilter) info.pFilter->Release();
  return com::Narrow(info.achName);
}

// The filters of the graph by name, sorted.
inline std::vector<std::string> GraphFilters(dshow::IFilterGraph* graph) {
  std::vector<std::string> names;
  com::ComPtr<dshow::IEnumFilters> filters;
  if (!graph || graph->EnumFilters(filters.ReleaseAndGetAddressOf()) != com::S_OK) return names;
  dshow::IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == com::S_OK) {
    auto filter = com::ComPtr<dshow::IBaseFilter>::Adopt(f);
    names.push_back(FilterName(filter.Get()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every connection, from the output side: "Source.Capture -> Smart Tee.Input".
inline std::vector<std::string> GraphEdges(dshow::IFilterGraph* graph) {
  std::vector<std::string> edges;
  com::ComPtr<dshow::IEnumFilters> filters;
  if (!graph || graph->EnumFilters(filters.ReleaseAndGetAddressOf()) != com::S_OK) return edges;
  dshow::IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == com::S_OK) {
    auto filter = com::ComPtr<dshow::IBaseFilter>::Adopt(f);
    for (auto& out : dshow::PinsOf(filter.Get(), dshow::PINDIR_OUTPUT)) {
      auto peer = dshow::PeerOf(out.Get());
      if (!peer) continue;
      edges.push_back(FilterName(filter.Get()) + "." + PinName(out.Get()) + " -> " +
                      FilterName(dshow::OwnerOf(peer.Get()).Get()) + "." + PinName(peer.Get()));
    }
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

// The whole graph, edges then filters left unconnected, for a failure message.
inline std::string DumpGraph(dshow::IFilterGraph* graph) {
  std::string text;
  for (auto& e : GraphEdges(graph)) text += e + "\n";
  for (auto& n : GraphFilters(graph)) text += "[" + n + "]\n";
  return text;
}

}  // namespace testsupport
