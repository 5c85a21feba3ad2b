// Graph builders. The device graphs are built by the preview and capture area; until a
// builder is installed a build reports that it made no graph.
#include "engine/graph_builders.h"

namespace lumicor {

GraphBuilders& Builders() {
  static GraphBuilders builders;
  return builders;
}

bool BuildBaseGraph(TLC& State, bool WithAudio) { return Builders().Base && Builders().Base(State, WithAudio); }
bool BuildPreviewGraph(TLC& State) { return Builders().Preview && Builders().Preview(State); }
bool BuildCaptureGraph(TLC& State) { return Builders().Capture && Builders().Capture(State); }
bool BuildDVNativeCaptureGraph(TLC& State) {
  return Builders().DVNativeCapture && Builders().DVNativeCapture(State);
}

}  // namespace lumicor
