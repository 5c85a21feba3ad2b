// Capture files: automatic names, the pre-allocated file, finishing a capture's file.
#pragma once

namespace lumicor {

class TLC;

// Copies a pre-allocated capture or recompresses it into the final file.
void FinishCaptureFile(TLC& State);

}  // namespace lumicor
