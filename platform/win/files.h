// File-system helpers of the window layer: the temporary folder.
#pragma once
#include "platform/win/types.h"

namespace win {

// TMPDIR (or /tmp) with a trailing "/"; the length written, or the size needed when the
// buffer is too small.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);

}  // namespace win
