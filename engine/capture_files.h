// Capture files: the final file and the file the graph writes, finishing a capture's file by
// copying or recompressing it, and re-rendering a file into a new AVI file.
#pragma once
#include <string>

#include "platform/dshow/filter_interfaces.h"

namespace lumicor {

class TLC;

// The final capture file and the file the graph captures into. The automatic-name counters
// are in engine/auto_file_names.h.
struct TCaptureFiles {
  std::string FinalCaptureFile;
  std::string CaptureIntoFile;
  bool RecompressPending = false;
  // The automatic final file this component created (empty, exclusively) for the coming
  // capture; the only file a refused or cancelled start may remove.
  std::string CreatedCaptureFile;
  // The re-rendering graph's own multiplexer, held while it is built and run.
  com::ComPtr<dshow::IBaseFilter> RenderMux;
};

// Sets both names before a capture; False (after the log line) when the folder cannot be
// made, the prefix or extension would lead out of the folder, or the two names are one file.
bool PrepareCaptureFiles(TLC& State);
// End path of a capture start that failed or was cancelled: removes the final file only
// when this component created it and the capture left it empty.
void DiscardCreatedCaptureFile(TLC& State);
// Copies a pre-allocated capture or recompresses it into the final file.
void FinishCaptureFile(TLC& State);
// Reads Source through a graph of its own into a new AVI file Destination. True only when the
// graph ran and reported completion within its bound.
bool RenderFileToAvi(TLC& State, const std::string& Source, const std::string& Destination, bool Compress);
// Operation 5: re-renders Source into Destination through the selected compressors.
void Recompress(TLC& State, const std::string& Source, const std::string& Destination);

bool AudioStreamWanted(TLC& State);
bool VideoCompressionActive(TLC& State);
bool AudioCompressionActive(TLC& State);

// Whether two names lead to the same file (canonical paths; a missing file by its name).
bool SameFile(const std::string& A, const std::string& B);

}  // namespace lumicor
