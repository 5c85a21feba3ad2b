// Filter, pin and graph utilities. Every walk enumerates, resets, and takes one item at a
// time until the answer is not S_OK; references obtained are released on every path.
#include "engine/graph_utils.h"

#include <cwchar>

#include "engine/component_state.h"
#include "engine/process_log.h"
#include "platform/com/class_registry.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/stream_control.h"
#include "platform/win/clock.h"

namespace lumicor {
namespace {

// Shared by every component in the process, so only the first object creation initialises COM.
bool gComInitialized = false;

using dshow::FILTER_INFO;
using dshow::IEnumFilters;
using dshow::IEnumPins;
using dshow::PIN_INFO;
using dshow::PINDIR_INPUT;
using dshow::PINDIR_OUTPUT;

// Calls fn for each pin of the filter until it returns false. False when the pins cannot be
// enumerated.
template <class Fn>
bool ForEachPin(IBaseFilter* filter, Fn fn) {
  // False means that the walk could not start. A filter without pins, or a walk that fn ended
  // early, still gives true, and CountPins passes this result on.
  if (!filter) return false;
  IEnumPins* rawEnum = nullptr;
  if (filter->EnumPins(&rawEnum) != S_OK || !rawEnum) return false;
  auto pins = ComPtr<IEnumPins>::Adopt(rawEnum);
  pins->Reset();
  for (;;) {
    IPin* raw = nullptr;
    com::ULONG fetched = 0;
    // An error ends the walk just as the end of the list does, including an enumerator that went
    // stale because the filter's pins changed.
    if (pins->Next(1, &raw, &fetched) != S_OK || !raw) break;
    // The reference lasts for one pass only. A callback that wants to keep the pin must store it
    // in a ComPtr of its own, as FindPinByDirection does.
    auto pin = ComPtr<IPin>::Adopt(raw);
    if (!fn(pin.Get())) break;
  }
  return true;
}

// Calls fn for each filter of the graph until it returns false.
template <class Fn>
void ForEachFilter(IGraphBuilder* graph, Fn fn) {
  if (!graph) return;
  IEnumFilters* rawEnum = nullptr;
  if (graph->EnumFilters(&rawEnum) != S_OK || !rawEnum) return;
  auto filters = ComPtr<IEnumFilters>::Adopt(rawEnum);
  filters->Reset();
  for (;;) {
    IBaseFilter* raw = nullptr;
    com::ULONG fetched = 0;
    // Changing the graph's filter list makes this enumerator stale and ends the walk, so callbacks
    // should not add or remove filters; RemoveAllFilters removes outside the walk for that reason.
    if (filters->Next(1, &raw, &fetched) != S_OK || !raw) break;
    auto filter = ComPtr<IBaseFilter>::Adopt(raw);
    if (!fn(filter)) break;
  }
}

// Direction and name of a pin; false when its information cannot be read.
bool ReadPinInfo(IPin* pin, PIN_DIRECTION& dir, std::string* name, ComPtr<IBaseFilter>* owner = nullptr) {
  PIN_INFO info;
  if (pin->QueryPinInfo(&info) != S_OK) return false;
  dir = info.dir;
  // The length is bounded by the array size, so a name that fills it without a terminator is still
  // read correctly.
  if (name) *name = com::Narrow(std::wstring(info.achName, wcsnlen(info.achName, dshow::MAX_PIN_NAME)));
  // QueryPinInfo hands out a reference to the filter, which must be released even when the caller
  // did not ask for the owner.
  if (info.pFilter) {
    if (owner) *owner = info.pFilter;
    info.pFilter->Release();
  }
  return true;
}

// An unconnected pin leaves the pointer null, which becomes an empty result, so callers can test
// for a connection and get the peer in one step.
ComPtr<IPin> PeerOf(IPin* pin) {
  IPin* raw = nullptr;
  pin->ConnectedTo(&raw);
  return raw ? ComPtr<IPin>::Adopt(raw) : ComPtr<IPin>();
}

// Asks the capture builder for a pin of any category and media type. The index counts from 0 among
// the matching pins, and success needs both S_OK and a pin.
bool FindBuilderPin(TLC& State, IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected, int index,
                    ComPtr<IPin>& pin) {
  pin = nullptr;
  if (!State.CaptureBuilder) return false;
  IPin* raw = nullptr;
  com::HRESULT hr = State.CaptureBuilder->FindPin(filter, dir, nullptr, nullptr, unconnected ? 1 : 0, index, &raw);
  if (raw) pin = ComPtr<IPin>::Adopt(raw);
  return hr == S_OK && pin;
}

// When creation fails the filter comes back empty. When only adding fails, the caller still holds
// the object, though it is not in the graph.
bool CreateAndAdd(TLC& State, const char* op, const com::CLSID& clsid, const std::string& name,
                  ComPtr<IBaseFilter>& filter) {
  filter = nullptr;
  IBaseFilter* raw = nullptr;
  if (!CreateFilterInstance(State, clsid, dshow::IID_IBaseFilter, lvError, name, reinterpret_cast<void**>(&raw))) {
    WriteProcessLog(nullptr, std::string("ERROR: ") + op + " cocreate instance failed on filter " + name);
    return false;
  }
  filter = ComPtr<IBaseFilter>::Adopt(raw);
  // Only negative results are failures: the graph answers with a positive code when the name was
  // taken and it chose another, and the filter is then in the graph.
  if (!State.FilterGraph ||
      State.FilterGraph->AddFilter(filter.Get(), KeepWideString(State, name)) < 0) {
    WriteProcessLog(nullptr, std::string("ERROR: ") + op + " cannot add filter " + name);
    return false;
  }
  return true;
}

}  // namespace

// ---- text ----------------------------------------------------------------------------------

const wchar_t* KeepWideString(TLC& State, const std::string& Name) {
  // A deque leaves its existing elements in place when it grows, so pointers handed out earlier
  // stay valid. In a vector the strings could move, and short ones keep their characters inside
  // the string object.
  State.KeptNames.push_back(com::Widen(Name));
  return State.KeptNames.back().c_str();
}

// ---- creation ------------------------------------------------------------------------------

bool ComInitialized() { return gComInitialized; }

// Initialises COM on the first call, then creates an in-process object. The result code goes back
// to the caller unlogged; CreateFilterInstance adds the reporting.
com::HRESULT CreateComInstance(const com::CLSID& clsid, const com::IID& iid, void** object) {
  if (!gComInitialized) {
    WriteProcessLog(nullptr, "initializing");
    // Set before messages are pumped, so that a handler that creates an object from there does not
    // start the initialisation again.
    gComInitialized = true;
    com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    ProcessPendingMessages();
    win::Sleep(1);
  }
  com::HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, iid, object);
  win::Sleep(1);
  return hr;
}

bool CreateFilterInstance(TLC& State, const com::CLSID& clsid, const com::IID& iid, int Level,
                          const std::string& Name, void** object) {
  *object = nullptr;
  com::HRESULT hr = CreateComInstance(clsid, iid, object);
  // An object delivered along with a failure code is released and cleared, so callers never have
  // to release anything after a failure.
  if (hr < 0 && *object) {
    static_cast<com::IUnknown*>(*object)->Release();
    *object = nullptr;
  }
  return LogResult(State, hr, Level, 14, "instance: " + Name);
}

// ---- pins ----------------------------------------------------------------------------------

bool FindPinByDirection(IBaseFilter* Filter, PIN_DIRECTION Direction, int Index, ComPtr<IPin>& Pin) {
  // Emptied first, so a failed search cannot leave the caller with a pin from an earlier one.
  Pin = nullptr;
  int count = 0;
  ForEachPin(Filter, [&](IPin* pin) {
    PIN_DIRECTION dir;
    if (pin->QueryDirection(&dir) != S_OK || dir != Direction) return true;
    // Only pins of the wanted direction are counted. With pins in, out, out and output index 1,
    // the first output compares 0 with 1, the second compares 1 with 1, and the third pin is
    // returned.
    if (count++ == Index) {
      Pin = pin;
      return false;
    }
    return true;
  });
  return static_cast<bool>(Pin);
}

// Each name is followed by a line break, the last one too: outputs Video and Audio give
// "Video\r\nAudio\r\n". Pins whose information cannot be read are left out.
std::string GetPinNames(PIN_DIRECTION Direction, IBaseFilter* Filter) {
  std::string text;
  ForEachPin(Filter, [&](IPin* pin) {
    PIN_DIRECTION dir;
    std::string name;
    if (pin->QueryDirection(&dir) == S_OK && dir == Direction && ReadPinInfo(pin, dir, &name)) text += name + "\r\n";
    return true;
  });
  return text;
}

// The comparison is exact and case-sensitive, and the first match in enumeration order wins.
bool FindPinByName(PIN_DIRECTION Direction, IBaseFilter* Filter, const std::string& Name, ComPtr<IPin>& Pin) {
  Pin = nullptr;
  ForEachPin(Filter, [&](IPin* pin) {
    PIN_DIRECTION dir;
    std::string name;
    if (pin->QueryDirection(&dir) != S_OK || dir != Direction || !ReadPinInfo(pin, dir, &name)) return true;
    if (name != Name) return true;
    Pin = pin;
    return false;
  });
  return static_cast<bool>(Pin);
}

void ClearGUID(com::GUID& Guid) { Guid = com::GUID{}; }
void CopyGUID(com::GUID& Destination, const com::GUID& Source) { Destination = Source; }

bool CountPins(IBaseFilter* Filter, int& Inputs, int& Outputs) {
  Inputs = Outputs = 0;
  // Pins that cannot be read are in neither count. If the pins cannot be enumerated at all, the
  // result is false and both counts stay 0.
  return ForEachPin(Filter, [&](IPin* pin) {
    PIN_DIRECTION dir;
    if (!ReadPinInfo(pin, dir, nullptr)) return true;
    (dir == PINDIR_OUTPUT ? Outputs : Inputs)++;
    return true;
  });
}

bool SetPinStreamActive(IPin* Pin, bool On) {
  if (!Pin) return false;
  auto control = Query<dshow::IAMStreamControl>(Pin);
  // A pin without stream control cannot be switched and counts as success; false is returned only
  // for a null pin.
  if (!control) return true;
  const dshow::REFERENCE_TIME never = dshow::kMaxReferenceTime;
  if (On) {
    // A null time means at once, and the largest reference time cancels a pending request.
    // Switching on therefore starts now and drops any planned stop; switching off does the
    // reverse.
    control->StartAt(nullptr, 0);
    control->StopAt(&never, 0, 0);
  } else {
    control->StartAt(&never, 0);
    control->StopAt(nullptr, 0, 0);
  }
  return true;
}

// ---- disconnecting and removing --------------------------------------------------------------

void DisconnectFilterPins(IBaseFilter* Filter) {
  ForEachPin(Filter, [](IPin* pin) {
    // Disconnect breaks only its own side, so both ends are told. The peer goes first, because it
    // can no longer be looked up once this pin has let go.
    if (auto peer = PeerOf(pin)) peer->Disconnect();
    pin->Disconnect();
    return true;
  });
}

void DisconnectAllFilters(IGraphBuilder* Graph) {
  // Disconnecting leaves the list of filters unchanged, so a single walk reaches them all.
  ForEachFilter(Graph, [](const ComPtr<IBaseFilter>& filter) {
    DisconnectFilterPins(filter.Get());
    return true;
  });
}

void RemoveAllFilters(IGraphBuilder* Graph) {
  // Each pass starts the walk again from the first remaining filter.
  for (;;) {
    // Holds a reference, so the filter outlives the walk and stays valid through RemoveFilter.
    ComPtr<IBaseFilter> first;
    ForEachFilter(Graph, [&](const ComPtr<IBaseFilter>& filter) {
      first = filter;
      return false;
    });
    // Reached when the graph is empty, null or cannot be enumerated.
    if (!first) return;
    // A filter that refuses to leave would come first again on every pass: stop there.
    if (Graph->RemoveFilter(first.Get()) < 0) {
      WriteProcessLog(nullptr, "ERROR: RemoveAllFilters a filter refused to leave the graph");
      return;
    }
  }
}

// Removes everything fed by this pin, deepest first. For A to B to C, called with A's output, it
// recurses through B's output, removes C, then B, and finally disconnects A's pin; A itself stays
// in the graph.
void RemoveDownstreamOfPin(IGraphBuilder* Graph, IPin* Pin) {
  if (!Graph || !Pin) return;
  if (auto peer = PeerOf(Pin)) {
    PIN_DIRECTION dir;
    ComPtr<IBaseFilter> downstream;
    if (ReadPinInfo(peer.Get(), dir, nullptr, &downstream) && downstream) {
      ForEachPin(downstream.Get(), [&](IPin* pin) {
        PIN_DIRECTION d;
        // The recursion must come before this pin is disconnected, since it finds the next filter
        // through the connection.
        if (ReadPinInfo(pin, d, nullptr) && d == PINDIR_OUTPUT) RemoveDownstreamOfPin(Graph, pin);
        pin->Disconnect();
        return true;
      });
      Graph->RemoveFilter(downstream.Get());
    }
  }
  // Runs even when there was no peer or its owner could not be read, so the starting pin ends up
  // disconnected either way.
  Pin->Disconnect();
}

// Goes one level only: it removes filters fed directly by this one and leaves those further down
// in the graph. Filters that feed this one stay connected, because their peer pin is an output.
void RemoveConnectedFilters(TLC& State, IBaseFilter* Filter) {
  if (!Filter || !State.FilterGraph) return;
  IGraphBuilder* graph = State.FilterGraph.Get();
  ForEachPin(Filter, [&](IPin* pin) {
    auto peer = PeerOf(pin);
    if (!peer) return true;
    PIN_DIRECTION dir;
    ComPtr<IBaseFilter> owner;
    // A peer that cannot be read ends the whole walk, leaving the remaining pins as they are.
    if (!ReadPinInfo(peer.Get(), dir, nullptr, &owner)) return false;
    if (dir == PINDIR_INPUT) {
      graph->Disconnect(peer.Get());
      graph->Disconnect(pin);
      if (owner) graph->RemoveFilter(owner.Get());
    }
    return true;
  });
}

// ---- adding ------------------------------------------------------------------------------------

bool AddFilterToGraph(TLC& State, IBaseFilter* Filter, const std::string& Name) {
  // Without a graph nothing is added, and the E_FAIL is reported the same way as a rejected
  // filter.
  com::HRESULT hr = State.FilterGraph ? State.FilterGraph->AddFilter(Filter, KeepWideString(State, Name)) : E_FAIL;
  return LogResult(State, hr, lvError, 1, "rejected: " + Name);
}

namespace {
// One pin of a filter just added; a missing pin writes the operation's error line.
struct PinAsk {
  PIN_DIRECTION dir;
  bool unconnected;
  int index;
  const char* missing;  // the reason in the error line
  // Points to the caller's own variable, which must outlive the call.
  ComPtr<IPin>* pin;
};

bool AddFilterGetPins(TLC& State, const char* op, const com::CLSID& clsid, const std::string& name,
                      ComPtr<IBaseFilter>& filter, std::initializer_list<PinAsk> asks) {
  // All requested pins are emptied before anything can fail, so no stale pin survives.
  for (const PinAsk& ask : asks) *ask.pin = nullptr;
  if (!CreateAndAdd(State, op, clsid, name, filter)) return false;
  for (const PinAsk& ask : asks) {
    // Pins are looked up in the order asked, stopping at the first one missing. The filter then
    // stays in the graph and pins already found stay set, so the caller has to clean up.
    if (FindBuilderPin(State, filter.Get(), ask.dir, ask.unconnected, ask.index, *ask.pin)) continue;
    WriteProcessLog(nullptr, std::string("ERROR: ") + op + " " + ask.missing + name);
    return false;
  }
  return true;
}
}  // namespace

// Asks for an input that is still free, ready for the caller to connect.
bool AddFilterGetInput(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                       ComPtr<IPin>& Input) {
  if (!AddFilterGetPins(State, "AddFilterGetInput", clsid, Name, Filter,
                        {{PINDIR_INPUT, true, 0, "cannot find input pin in filter ", &Input}}))
    return false;
  WriteProcessLog(nullptr, "AddFilterGetInput ok: " + Name);
  return true;
}

// Takes the first input and the first output whether connected or not. Success is logged only when
// both were found.
bool AddFilterGetInputOutput(TLC& State, const com::CLSID& clsid, const std::string& Name,
                             ComPtr<IBaseFilter>& Filter, ComPtr<IPin>& Input, ComPtr<IPin>& Output) {
  if (!AddFilterGetPins(State, "AddFilterGetInputOutput", clsid, Name, Filter,
                        {{PINDIR_INPUT, false, 0, "cannot find input pin in filter ", &Input},
                         {PINDIR_OUTPUT, false, 0, "cannot find output pin in filter ", &Output}}))
    return false;
  WriteProcessLog(nullptr, "AddFilterGetInputOutput ok: " + Name);
  return true;
}

bool AddFilterGetInput2Outputs(TLC& State, const com::CLSID& clsid, const std::string& Name,
                               ComPtr<IBaseFilter>& Filter, ComPtr<IPin>& Input, ComPtr<IPin>& Output1,
                               ComPtr<IPin>& Output2) {
  // Nothing is connected between the look-ups, so indexes 0 and 1 give two different free outputs.
  // The result is returned without a success line.
  return AddFilterGetPins(State, "AddFilterGetInput2Outputs", clsid, Name, Filter,
                          {{PINDIR_INPUT, true, 0, "cannot find input pin in filter ", &Input},
                           {PINDIR_OUTPUT, true, 0, "cannot find output pin #1 in filter ", &Output1},
                           {PINDIR_OUTPUT, true, 1, "cannot find output pin #2 in filter ", &Output2}});
}

// ---- terminal filter -----------------------------------------------------------------------------

bool FindTerminalFilter(TLC& State, const com::GUID& MajorType, bool RecordSize, ComPtr<IBaseFilter>& Filter,
                        ComPtr<IPin>& Input) {
  Filter = nullptr;
  Input = nullptr;
  if (!State.FilterGraph || MajorType == com::GUID{}) return false;
  ForEachFilter(State.FilterGraph.Get(), [&](const ComPtr<IBaseFilter>& filter) {
    int inputs = 0, outputs = 0;
    // Exactly one input and no output marks the end of a chain. Tees, transforms and sinks with
    // several inputs are passed over.
    if (!CountPins(filter.Get(), inputs, outputs) || inputs != 1 || outputs != 0) return true;
    ComPtr<IPin> pin;
    if (!FindPinByDirection(filter.Get(), PINDIR_INPUT, 0, pin)) return true;
    dshow::AM_MEDIA_TYPE mt;
    // An unconnected pin has no connection type and fails here, so a filter that is in the graph
    // but not connected is never returned.
    if (pin->ConnectionMediaType(&mt) < 0) return true;
    bool match = mt.majortype == MajorType;
    if (match && RecordSize && MajorType == dshow::MEDIATYPE_Video) {
      if (const dshow::BITMAPINFOHEADER* bmi = dshow::VideoBitmapHeader(mt)) {
        State.VideoWidth = bmi->biWidth;
        // Stored with its sign; a negative height means a top-down picture. If the format has no
        // bitmap header, the recorded size is left alone.
        State.VideoHeight = bmi->biHeight;
      }
    }
    // The format block belongs to this code once the call succeeds. It is freed after the header
    // was read and before either return, so matches and mismatches both release it.
    dshow::FreeMediaType(mt);
    if (!match) return true;
    Filter = filter;
    Input = pin;
    return false;
  });
  return static_cast<bool>(Filter);
}

namespace testing {
// Clears only the flag and leaves COM itself alone, so the next creation goes through the
// first-call path again.
void ResetComInitialized() { gComInitialized = false; }
}  // namespace testing

}  // namespace lumicor
