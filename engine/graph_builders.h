// The builders of the preview, capture and DV capture graphs, called by RestartGraph.
#pragma once
#include <functional>

namespace lumicor {

class TLC;

// Creates the graph, binds the devices and applies their settings; false when no usable
// graph is left.
bool BuildBaseGraph(TLC& State, bool WithAudio);
// Each adds its mode's filters to the base graph, sets up control, runs the graph, reports
// its own failures and closes the graph when it fails; true when the graph runs.
bool BuildPreviewGraph(TLC& State);
bool BuildCaptureGraph(TLC& State);
bool BuildDVNativeCaptureGraph(TLC& State);

// The builders in use; a test may put graphs of its own behind RestartGraph.
struct GraphBuilders {
  std::function<bool(TLC&, bool)> Base;
  std::function<bool(TLC&)> Preview;
  std::function<bool(TLC&)> Capture;
  std::function<bool(TLC&)> DVNativeCapture;
};
GraphBuilders& Builders();

}  // namespace lumicor
