// What the two capture graph builders share: the capture files made ready before the graph
// (names, slow-drive warnings, pre-allocation), the start with its handshake, and the end of
// a start that did not happen.
#pragma once
#include <cstdint>
#include <string>

#include "engine/graph_utils.h"

namespace lumicor {

// The local values of one capture graph build.
struct TCaptureBuild {
  bool FilesPrepared = false;
  bool OkToStart = true;
  int64_t RememberedCounter = 0;
  // The file captured into is the final file and this build made it: the only file the end
  // path may delete, whatever the writer put into it meanwhile.
  bool IntoFileCreated = false;
  // Blocked while OnCaptureReadyToStart decides.
  ComPtr<IPin> TeeCaptureOutput;
  ComPtr<IPin> MuxAudioInput;
};

// Steps before the graph grows: the two names, the slow-drive warnings, the pre-allocation
// with its events, a pending recompression. False ends the build.
bool PrepareCaptureBuild(TLC& State, TCaptureBuild& Build);
// The AVI multiplexer and its file writer for the file captured into, held by the component;
// also records whether this build creates that file.
bool SetCaptureOutputFile(TLC& State, TCaptureBuild& Build);
// Runs the graph, through the handshake when OnCaptureReadyToStart is assigned.
void StartCaptureGraph(TLC& State, TCaptureBuild& Build);
// The end of the build: OnCaptureStarted when the capture runs, otherwise the graph closed,
// the mode idle, the counter and files given back and the failure reported with FailureText.
bool EndCaptureBuild(TLC& State, TCaptureBuild& Build, const std::string& FailureText);

}  // namespace lumicor
