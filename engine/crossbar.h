// Crossbar routing: connector names of crossbar pins, the summary of the video and audio
// crossbars, routing the chosen video input with its audio, and the routes through chained
// crossbars.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/pin_interfaces.h"
#include "platform/vcl/string_list.h"

namespace lumicor {

class TLC;

// The name of a physical connector type; '' for a value that names none.
std::string ConnectorName(long type);
// Types below this are video connectors, from it on audio connectors.
constexpr long kFirstAudioConnector = 4096;
// A driver's pin count above this is taken for a broken answer: nothing is walked.
constexpr long kMaxCrossbarPins = 256;
// Crossbars deeper than this are not searched (a chain that long, or a cycle, is no card).
constexpr int32_t kMaxCrossbarDepth = 16;

// One node of a route. Links are not owning: the tree owns every node.
struct TRouting {
  TRouting* Upstream = nullptr;
  TRouting* Downstream = nullptr;
  int32_t VideoInputIndex = 0;
  int32_t VideoOutputIndex = 0;
  int32_t AudioInputIndex = -1;
  int32_t AudioOutputIndex = -1;
  com::ComPtr<dshow::IAMCrossbar> Crossbar;
  int32_t InputPhysicalType = 0;
  int32_t OutputPhysicalType = 0;
  int32_t Depth = 0;
};

class TCrossbarTree {
 public:
  // Searches at once from the capture filter's input pin.
  explicit TCrossbarTree(dshow::IPin* StartPin);
  TCrossbarTree(const TCrossbarTree&) = delete;
  TCrossbarTree& operator=(const TCrossbarTree&) = delete;

  void FollowVideoInput(dshow::IAMCrossbar* VideoCrossbar);
  com::HRESULT ApplyRoute(int32_t Index);

  // Saved route entries: each route from its most upstream crossbar down to depth 0.
  const std::vector<std::unique_ptr<TRouting>>& Routes() const { return routes_; }
  int32_t CurrentIndex() const { return currentIndex_; }

 private:
  com::HRESULT BuildRoutes(dshow::IPin* InputPin, TRouting* Node, int32_t Depth);
  void AddRoute(const TRouting* Node);
  TRouting* NewNode();
  // The first entry of the route that ends at depth 0 with the given input, or -1.
  int32_t RouteEndingAt(int32_t Input, int32_t Type) const;
  bool RoutedAsSaved(size_t First) const;

  com::ComPtr<dshow::IPin> startPin_;
  std::vector<std::unique_ptr<TRouting>> nodes_;  // search nodes, the root first
  std::vector<std::unique_ptr<TRouting>> routes_;
  int32_t currentIndex_ = 0;
};

// Summary of one crossbar: pin counts and the connector name of every pin.
class TCrossbar {
 public:
  void Clear();
  void Refresh(dshow::IAMCrossbar* Crossbar);

  int32_t InputCount = 0;
  int32_t OutputCount = 0;
  com::ComPtr<dshow::IAMCrossbar> Crossbar;
  vcl::TStringList Inputs;   // attached value: related pin in the lower 16 bits
  vcl::TStringList Outputs;  // attached value: routed input in the upper 16 bits
};

// The crossbar state of the component.
struct TCrossbarState {
  TCrossbar VideoCrossbarInfo;
  TCrossbar AudioCrossbarInfo;
  std::unique_ptr<TCrossbarTree> CrossbarTree;
};

// Crossbar pins are numbered per direction; the filter enumerates all inputs, then outputs.
com::ComPtr<dshow::IPin> CrossbarPinAtIndex(dshow::IAMCrossbar* Crossbar, bool IsInput, long Index);
// -1 when the pin is not one of the crossbar's pins of that direction.
long CrossbarIndexOfPin(dshow::IAMCrossbar* Crossbar, dshow::IPin* Pin, bool IsInput);

// The graph builders' step: find the audio crossbar, restore the saved routing, route the
// audio side, refresh both summaries and re-tune the tuner.
void SetupCrossbar(TLC& State);
// False when the index fails the range check (reported, code 40); stores a valid index.
bool RouteVideoCrossbar(TLC& State, int32_t Index);
void RouteAudioCrossbar(TLC& State);
// The close's step: the summaries emptied, the tree freed.
void ClearCrossbarState(TLC& State);
// Kind 0 video, 1 audio.
bool GetCrossbarInfo(const TLC& State, int32_t Kind, int32_t& InputCount, int32_t& OutputCount);

}  // namespace lumicor
