// Capture files: automatic names, the pre-allocated file, finishing a capture's file.
#pragma once
#include <string>

namespace lumicor {

class TLC;

// The final capture file and the file the graph captures into.
struct TCaptureFiles {
  std::string FinalCaptureFile;
  std::string CaptureIntoFile;
};

// Copies a pre-allocated capture or recompresses it into the final file.
void FinishCaptureFile(TLC& State);

}  // namespace lumicor
