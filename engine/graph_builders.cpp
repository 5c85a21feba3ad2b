// What the graph builders share: the builders RestartGraph calls, pin look-ups through the
// capture graph builder and the DV splitter's frame discarding.
#include "engine/graph_builders.h"

#include "engine/component_state.h"
#include "platform/dshow/filters/dv_splitter.h"

namespace lumicor {

GraphBuilders& Builders() {
  static GraphBuilders builders;
  return builders;
}

bool FindUnconnectedOutput(TLC& State, dshow::IBaseFilter* Filter, const com::GUID* Category,
                           const com::GUID* MajorType, com::ComPtr<dshow::IPin>& Pin) {
  Pin = nullptr;
  if (!State.CaptureBuilder || !Filter) return false;
  dshow::IPin* raw = nullptr;
  com::HRESULT hr = State.CaptureBuilder->FindPin(Filter, dshow::PINDIR_OUTPUT, Category, MajorType, 1, 0, &raw);
  if (raw) Pin = com::ComPtr<dshow::IPin>::Adopt(raw);
  if (hr != com::S_OK) Pin = nullptr;
  return static_cast<bool>(Pin);
}

void SetDVSplitterDiscard(TLC& State, dshow::IBaseFilter* Splitter) {
  if (auto splitter = Query<dshow::filters::IDVSplitter>(Splitter))
    splitter->DiscardAlternateVideoFrames(State.DVReduceFrameRate ? 1 : 0);
}

// Until the capture builders land a capture start builds no graph.
bool BuildCaptureGraph(TLC&) { return false; }
bool BuildDVNativeCaptureGraph(TLC&) { return false; }

}  // namespace lumicor
