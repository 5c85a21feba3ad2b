// Crossbar routing: connector names, the crossbar summaries, routing the video input with its
// audio, and the route tree through chained crossbars.
#include "engine/crossbar.h"

#include "engine/component_state.h"
#include "engine/graph_utils.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"

namespace lumicor {
namespace {

using dshow::IAMCrossbar;
using dshow::LONG;

// A search that grows past this many nodes is a malformed pin graph, not a card.
constexpr size_t kMaxRouteNodes = 1024;

// Both ends are allowed: 0 and 256 pass, while 257 or a negative count makes ReadPinCounts treat
// the whole answer as unreadable.
bool ValidPinCount(LONG n) { return n >= 0 && n <= kMaxCrossbarPins; }

// The counts of a crossbar whose answer can be walked.
bool ReadPinCounts(IAMCrossbar* Crossbar, LONG& Outputs, LONG& Inputs) {
  // Both counts end at 0 when either is out of range, so a caller that loops over them without
  // looking at the result walks nothing.
  Outputs = Inputs = 0;
  if (!Crossbar || Crossbar->get_PinCounts(&Outputs, &Inputs) < 0) return false;
  if (ValidPinCount(Outputs) && ValidPinCount(Inputs)) return true;
  Outputs = Inputs = 0;
  return false;
}

// Related is preset to -1, the value ApplyRoute tests for before it touches the audio side.
bool PinInfo(IAMCrossbar* Crossbar, bool IsInput, LONG Index, LONG& Related, LONG& Type) {
  Related = -1;
  Type = 0;
  return Crossbar->get_CrossbarPinInfo(IsInput ? 1 : 0, Index, &Related, &Type) >= 0;
}

// Readable separates a pin that could not be queried from one whose filter is simply no crossbar;
// both give a null result, but BuildRoutes ends the branch differently for each.
com::ComPtr<IAMCrossbar> CrossbarOfPin(dshow::IPin* Pin, dshow::PIN_DIRECTION& Direction, bool& Readable) {
  dshow::PIN_INFO info;
  Readable = Pin->QueryPinInfo(&info) >= 0;
  if (!Readable) return {};
  // QueryPinInfo hands out a counted reference to the filter, so it is adopted here and released
  // on return.
  auto owner = com::ComPtr<dshow::IBaseFilter>::Adopt(info.pFilter);
  Direction = info.dir;
  return Query<IAMCrossbar>(owner.Get());
}

}  // namespace

// Video types index their table directly (3 gives "SVideo"); audio types are first reduced by
// 4096, so 4101 gives entry 5, "Audio SCSI". Zero, negative values, the gap from 16 to 4095 and
// anything above 4105 give an empty string.
std::string ConnectorName(long type) {
  static const char* const kVideo[] = {"",        "Tuner",          "Composite",        "SVideo", "RGB",
                                       "YRYBY",   "Serial Digital", "Parallel Digital", "SCSI",   "AUX",
                                       "1394",    "USB",            "Video Decoder",    "Video Encoder",
                                       "SCART",   "black"};
  static const char* const kAudio[] = {"Audio Tuner", "Audio Line", "Audio Mic",  "Audio AES Digital",
                                       "Audio SPDIF Digital", "Audio SCSI", "Audio AUX", "Audio 1394",
                                       "Audio USB", "Audio Decoder"};
  if (type >= 1 && type <= 15) return kVideo[type];
  if (type >= kFirstAudioConnector && type <= kFirstAudioConnector + 9) return kAudio[type - kFirstAudioConnector];
  return "";
}

// ---- pins by index ----------------------------------------------------------------------------

com::ComPtr<dshow::IPin> CrossbarPinAtIndex(IAMCrossbar* Crossbar, bool IsInput, long Index) {
  LONG outputs = 0, inputs = 0;
  // The index is checked against the count of its own direction, because inputs and outputs are
  // each numbered from 0.
  if (!ReadPinCounts(Crossbar, outputs, inputs) || Index < 0 || Index >= (IsInput ? inputs : outputs)) return {};
  com::ComPtr<dshow::IPin> pin;
  FindPinByDirection(Query<dshow::IBaseFilter>(Crossbar).Get(), IsInput ? dshow::PINDIR_INPUT : dshow::PINDIR_OUTPUT,
                     static_cast<int>(Index), pin);
  return pin;
}

// Inverse of CrossbarPinAtIndex: it asks the filter for each pin of the direction in turn and
// compares interface pointers. The walk stops early if the filter has fewer pins than the crossbar
// reports.
long CrossbarIndexOfPin(IAMCrossbar* Crossbar, dshow::IPin* Pin, bool IsInput) {
  LONG outputs = 0, inputs = 0;
  if (!Pin || !ReadPinCounts(Crossbar, outputs, inputs)) return -1;
  auto filter = Query<dshow::IBaseFilter>(Crossbar);
  const LONG count = IsInput ? inputs : outputs;
  for (LONG k = 0; k < count; ++k) {
    com::ComPtr<dshow::IPin> pin;
    if (!FindPinByDirection(filter.Get(), IsInput ? dshow::PINDIR_INPUT : dshow::PINDIR_OUTPUT, static_cast<int>(k),
                            pin))
      break;
    if (pin.Get() == Pin) return k;
  }
  return -1;
}

// ---- summary ------------------------------------------------------------------------------------

void TCrossbar::Clear() {
  Crossbar = nullptr;
  InputCount = OutputCount = 0;
  Inputs.Clear();
  Outputs.Clear();
}

void TCrossbar::Refresh(IAMCrossbar* Xbar) {
  InputCount = OutputCount = 0;
  Inputs.Clear();
  Outputs.Clear();
  // The reference is kept even if the counts below cannot be read; GetCrossbarInfo then still
  // returns true, with both counts 0.
  Crossbar = Xbar;
  LONG outputs = 0, inputs = 0;
  if (!Xbar || !ReadPinCounts(Xbar, outputs, inputs)) return;
  InputCount = static_cast<int32_t>(inputs);
  OutputCount = static_cast<int32_t>(outputs);
  auto fill = [&](vcl::TStringList& list, bool isInput, LONG count) {
    for (LONG i = 0; i < count; ++i) {
      LONG related = 0, type = 0;
      if (PinInfo(Xbar, isInput, i, related, type))
        list.AddObject(ConnectorName(type), static_cast<intptr_t>(related & 0xFFFF));
    }
  };
  fill(Inputs, true, inputs);
  fill(Outputs, false, outputs);
  // Outputs were filled with their related pin like the inputs; this pass replaces that value with
  // the routed input in the upper half. Input 3 is stored as 0x30000, and an output with no known
  // route as 0xFFFF0000.
  for (LONG k = 0; k < outputs && k < Outputs.Count(); ++k) {
    LONG routed = -1;
    if (Xbar->get_IsRoutedTo(k, &routed) < 0) routed = -1;
    Outputs.SetObject(static_cast<int>(k), static_cast<intptr_t>((static_cast<uint32_t>(routed) & 0xFFFFu) << 16));
  }
}

// ---- route tree ---------------------------------------------------------------------------------

TCrossbarTree::TCrossbarTree(dshow::IPin* StartPin) : startPin_(StartPin) {
  if (!StartPin) return;
  // The result is not needed: a search that finds nothing leaves routes_ empty, and
  // FollowVideoInput then has no route to apply.
  BuildRoutes(StartPin, NewNode(), 0);
}

TRouting* TCrossbarTree::NewNode() {
  // Nodes are held by pointer so that the raw Upstream and Downstream links stay valid when the
  // vector grows.
  nodes_.push_back(std::make_unique<TRouting>());
  return nodes_.back().get();
}

// Depth-first search upstream from an input pin. S_FALSE tells the calling level that no further
// crossbar feeds its input, so the route ends there and is to be saved; S_OK and errors save
// nothing at that level. At depth 0 the same finding is E_FAIL, since there is no crossbar to
// record.
com::HRESULT TCrossbarTree::BuildRoutes(dshow::IPin* InputPin, TRouting* Node, int32_t Depth) {
  if (!InputPin || !Node) return com::E_NOTIMPL;
  dshow::IPin* rawPeer = nullptr;
  if (InputPin->ConnectedTo(&rawPeer) < 0 || !rawPeer) return Depth == 0 ? E_FAIL : S_FALSE;
  auto peer = com::ComPtr<dshow::IPin>::Adopt(rawPeer);
  dshow::PIN_DIRECTION dir = dshow::PINDIR_INPUT;
  bool readable = false;
  auto xbar = CrossbarOfPin(peer.Get(), dir, readable);
  if (!readable || dir != dshow::PINDIR_OUTPUT) return S_OK;
  if (!xbar) return Depth == 0 ? E_FAIL : S_FALSE;
  // A chain this deep or this wide is a cycle or a broken driver: the branch ends unsaved.
  if (Depth >= kMaxCrossbarDepth || nodes_.size() >= kMaxRouteNodes) return S_OK;
  LONG output = CrossbarIndexOfPin(xbar.Get(), peer.Get(), false);
  LONG outputs = 0, inputs = 0;
  LONG outRelated = -1, outType = 0;
  if (output < 0 || !ReadPinCounts(xbar.Get(), outputs, inputs) || !PinInfo(xbar.Get(), false, output, outRelated, outType))
    return S_OK;
  for (LONG input = 0; input < inputs; ++input) {
    LONG inRelated = -1, inType = 0;
    if (!PinInfo(xbar.Get(), true, input, inRelated, inType) || inType >= kFirstAudioConnector) continue;
    // CanRoute answers S_FALSE for an impossible pairing, which is a success code, so a test for
    // >= 0 would accept every input.
    if (xbar->CanRoute(output, input) != S_OK) continue;
    if (nodes_.size() >= kMaxRouteNodes) break;
    TRouting* next = NewNode();
    // The same Node is refilled for each input of this crossbar, which is why AddRoute must save
    // copies rather than the search nodes. The fields have to be set before the recursion, because
    // a deeper level follows Downstream through this node when it saves a route.
    Node->Upstream = next;
    next->Downstream = Node;
    Node->Crossbar = xbar;
    Node->VideoInputIndex = static_cast<int32_t>(input);
    Node->VideoOutputIndex = static_cast<int32_t>(output);
    Node->AudioInputIndex = static_cast<int32_t>(inRelated);
    Node->AudioOutputIndex = static_cast<int32_t>(outRelated);
    Node->InputPhysicalType = static_cast<int32_t>(inType);
    Node->OutputPhysicalType = static_cast<int32_t>(outType);
    Node->Depth = Depth;
    auto pin = CrossbarPinAtIndex(xbar.Get(), true, input);
    if (BuildRoutes(pin.Get(), next, Depth + 1) == S_FALSE) {
      Node->Upstream = nullptr;
      AddRoute(Node);
    }
  }
  return S_OK;
}

// Copies the chain from its most upstream node down to depth 0 and relinks the copies to each
// other. A node of Depth 2 adds three neighbouring entries with depths 2, 1 and 0; the other
// methods rely on this layout to find where a route ends.
void TCrossbarTree::AddRoute(const TRouting* Node) {
  TRouting* previous = nullptr;
  const int32_t depth = Node ? Node->Depth : -1;
  for (int32_t k = 0; Node && k <= depth && k <= kMaxCrossbarDepth; ++k, Node = Node->Downstream) {
    auto copy = std::make_unique<TRouting>(*Node);
    copy->Upstream = previous;
    copy->Downstream = nullptr;
    if (previous) previous->Downstream = copy.get();
    previous = copy.get();
    routes_.push_back(std::move(copy));
  }
}

// Checks the crossbars above depth 0 only, as RouteEndingAt has already matched the last entry's
// input. A route of Depth 0 has none above it and counts as followed.
bool TCrossbarTree::RoutedAsSaved(size_t First) const {
  const TRouting& head = *routes_[First];
  for (size_t k = First; k < First + static_cast<size_t>(head.Depth) && k < routes_.size(); ++k) {
    LONG routed = -1;
    const TRouting& entry = *routes_[k];
    if (entry.Crossbar->get_IsRoutedTo(entry.VideoOutputIndex, &routed) < 0 || routed != entry.VideoInputIndex)
      return false;
  }
  return true;
}

int32_t TCrossbarTree::RouteEndingAt(int32_t Input, int32_t Type) const {
  int32_t sameType = -1, any = -1;
  // Steps from route head to route head: a head of Depth 1 at entry 0 owns entries 0 and 1, so the
  // next head is entry 2.
  for (size_t first = 0; first < routes_.size(); first += static_cast<size_t>(routes_[first]->Depth) + 1) {
    size_t last = first + static_cast<size_t>(routes_[first]->Depth);
    if (last >= routes_.size() || routes_[last]->VideoInputIndex != Input) continue;
    // The route the upstream crossbars already follow keeps the user's choice there too.
    if (RoutedAsSaved(first)) return static_cast<int32_t>(first);
    // Second choice is the first route whose most upstream input has the wanted connector type,
    // third choice the first route that ends in the input at all.
    if (sameType < 0 && routes_[first]->InputPhysicalType == Type) sameType = static_cast<int32_t>(first);
    if (any < 0) any = static_cast<int32_t>(first);
  }
  return sameType >= 0 ? sameType : any;
}

void TCrossbarTree::FollowVideoInput(IAMCrossbar* VideoCrossbar) {
  if (!VideoCrossbar) return;
  LONG routed = -1, related = 0, type = 0;
  // Output 0 is taken as the video output, the same one RouteVideoCrossbar switches.
  if (VideoCrossbar->get_IsRoutedTo(0, &routed) < 0 || !PinInfo(VideoCrossbar, true, routed, related, type)) return;
  // The route that ends in the routed input; a route of the same type only when none does,
  // else choosing an input would be routed back to the first input of its type.
  int32_t index = RouteEndingAt(static_cast<int32_t>(routed), static_cast<int32_t>(type));
  // This looks at every entry, not only heads. A match inside a route still works, since
  // ApplyRoute runs from that entry down to depth 0.
  for (size_t i = 0; index < 0 && i < routes_.size(); ++i)
    if (routes_[i]->InputPhysicalType == type) index = static_cast<int32_t>(i);
  if (index >= 0) ApplyRoute(index);
}

// Routes each crossbar from the given entry down to depth 0. The entry's Depth gives the length:
// entry 1 with Depth 1 covers entries 1 and 2. S_OK means at least one audio pair was routed; a
// route with video alone returns E_FAIL although its video was switched.
com::HRESULT TCrossbarTree::ApplyRoute(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= routes_.size()) return E_FAIL;
  bool audio = false;
  size_t end = static_cast<size_t>(Index) + static_cast<size_t>(routes_[static_cast<size_t>(Index)]->Depth) + 1;
  for (size_t k = static_cast<size_t>(Index); k < end && k < routes_.size(); ++k) {
    const TRouting& entry = *routes_[k];
    // If the video cannot be switched, the audio of that crossbar is left as it was, and the
    // remaining crossbars are still tried.
    if (entry.Crossbar->Route(entry.VideoOutputIndex, entry.VideoInputIndex) < 0) continue;
    if (entry.AudioInputIndex != -1 && entry.AudioOutputIndex != -1)
      audio |= entry.Crossbar->Route(entry.AudioOutputIndex, entry.AudioInputIndex) >= 0;
  }
  currentIndex_ = Index;
  return audio ? S_OK : E_FAIL;
}

// ---- the component's crossbars ------------------------------------------------------------------

bool GetCrossbarInfo(const TLC& State, int32_t Kind, int32_t& InputCount, int32_t& OutputCount) {
  const TCrossbar& info = Kind == 0 ? State.VideoCrossbarInfo : State.AudioCrossbarInfo;
  InputCount = info.InputCount;
  OutputCount = info.OutputCount;
  return static_cast<bool>(info.Crossbar);
}

// Works on the video crossbar, whose own audio output is made to follow its video. It takes the
// first output of each sort, reads which input feeds the video one, and routes that input's
// related pin to the audio output. Without both outputs hr stays E_FAIL and is passed to the log.
void RouteAudioCrossbar(TLC& State) {
  IAMCrossbar* xbar = State.VideoCrossbar.Get();
  LONG outputs = 0, inputs = 0;
  if (!xbar || !ReadPinCounts(xbar, outputs, inputs) || outputs == 0) return;
  LONG audioOut = -1, videoOut = -1;
  for (LONG o = 0; o < outputs && (audioOut < 0 || videoOut < 0); ++o) {
    LONG related = 0, type = 0;
    if (!PinInfo(xbar, false, o, related, type)) continue;
    if (type >= kFirstAudioConnector && audioOut < 0) audioOut = o;
    if (type < kFirstAudioConnector && videoOut < 0) videoOut = o;
  }
  com::HRESULT hr = E_FAIL;
  if (audioOut >= 0 && videoOut >= 0) {
    LONG routed = -1, related = -1, type = 0;
    if (xbar->get_IsRoutedTo(videoOut, &routed) < 0 || !PinInfo(xbar, true, routed, related, type)) return;
    hr = xbar->Route(audioOut, related);
  }
  LogResult(State, hr, lvWarning, 15, "cannot route audio crossbar");
}

bool RouteVideoCrossbar(TLC& State, int32_t Index) {
  int32_t inputs = 0, outputs = 0;
  if (!State.VideoCrossbar || !GetCrossbarInfo(State, 0, inputs, outputs)) return true;
  if (LogIf(State, Index >= inputs, lvError, 40, "Video crossbar input index out of range")) return false;
  // The choice is stored before the hardware is switched, so it is kept even when the driver
  // refuses the route; that case is logged but still returns true.
  VideoEntry(State, "VideoCrossbarInput").IntValue = Index;
  if (State.VideoCrossbar->Route(0, Index) < 0) {
    LogIf(State, true, lvError, 39, "Cannot route video crossbar input");
    return true;
  }
  // The summary is read again because the attached values of its outputs hold the routed input,
  // which has just changed.
  State.VideoCrossbarInfo.Refresh(State.VideoCrossbar.Get());
  if (State.CrossbarTree) State.CrossbarTree->FollowVideoInput(State.VideoCrossbar.Get());
  else RouteAudioCrossbar(State);
  return true;
}

namespace {

// The capture filter's input fed by the video crossbar, else its first input.
com::ComPtr<dshow::IPin> CaptureInputPin(TLC& State) {
  com::ComPtr<dshow::IPin> first, pin;
  auto xbarFilter = Query<dshow::IBaseFilter>(State.VideoCrossbar.Get());
  for (int i = 0; FindPinByDirection(State.VideoCaptureFilter.Get(), dshow::PINDIR_INPUT, i, pin); ++i) {
    if (!first) first = pin;
    dshow::IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) < 0 || !peer) continue;
    auto owned = com::ComPtr<dshow::IPin>::Adopt(peer);
    dshow::PIN_DIRECTION dir;
    bool readable = false;
    auto xbar = CrossbarOfPin(owned.Get(), dir, readable);
    // Both sides are compared as IBaseFilter pointers, so the test is whether they are the same
    // filter.
    if (xbar && Query<dshow::IBaseFilter>(xbar.Get()).Get() == xbarFilter.Get()) return pin;
  }
  return first;
}

void RetuneTuner(TLC& State) {
  if (!State.TVTuner) return;
  LONG channel = 0, video = 0, audio = 0;
  // The channel just read is written back unchanged, which makes the tuner tune again after the
  // routing below it was set up.
  if (State.TVTuner->get_Channel(&channel, &video, &audio) >= 0) State.TVTuner->put_Channel(channel, video, audio);
}

}  // namespace

// The order matters: the saved routing is restored first, because FollowVideoInput and
// RouteAudioCrossbar read the routed input from the crossbar, and the summaries are refreshed once
// all routing is done.
void SetupCrossbar(TLC& State) {
  if (!State.VideoCrossbar) return;
  State.AudioCrossbar = nullptr;
  auto xbarFilter = Query<dshow::IBaseFilter>(State.VideoCrossbar.Get());
  IAMCrossbar* raw = nullptr;
  // The search starts at the video crossbar's filter and looks upstream only, so it finds a second
  // crossbar feeding the first. A pointer set by a failing call is released instead of adopted.
  if (State.CaptureBuilder && xbarFilter &&
      State.CaptureBuilder->FindInterface(&dshow::LOOK_UPSTREAM_ONLY, nullptr, xbarFilter.Get(), dshow::IID_IAMCrossbar,
                                          reinterpret_cast<void**>(&raw)) >= 0 &&
      raw)
    State.AudioCrossbar = com::ComPtr<IAMCrossbar>::Adopt(raw);
  else if (raw)
    raw->Release();
  State.CrossbarTree.reset();
  // The tree is built only when a second crossbar exists; a single crossbar needs no route search
  // and is served by RouteAudioCrossbar.
  if (State.AudioCrossbar && State.AutoConnectRelatedPins) {
    if (auto pin = CaptureInputPin(State)) State.CrossbarTree = std::make_unique<TCrossbarTree>(pin.Get());
  }
  RestoreCrossbarRouting(State.VideoCrossbar.Get(), VideoEntry(State, "AMVideoCrossbar").StrValue);
  if (State.AutoConnectRelatedPins) {
    if (State.CrossbarTree) State.CrossbarTree->FollowVideoInput(State.VideoCrossbar.Get());
    else RouteAudioCrossbar(State);
  }
  State.VideoCrossbarInfo.Refresh(State.VideoCrossbar.Get());
  State.AudioCrossbarInfo.Refresh(State.AudioCrossbar.Get());
  RetuneTuner(State);
}

// Clearing drops the summaries' crossbar references too, so GetCrossbarInfo returns false until
// the next Refresh with a crossbar.
void ClearCrossbarState(TLC& State) {
  State.VideoCrossbarInfo.Clear();
  State.AudioCrossbarInfo.Clear();
}

}  // namespace lumicor
