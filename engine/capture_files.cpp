// Capture files; the copy and recompression steps come with the capture graphs.
#include "engine/capture_files.h"

namespace lumicor {

void FinishCaptureFile(TLC&) {}

}  // namespace lumicor
