// Unique temporary file names: GetTempFileNameA with the system choosing the number; the
// file is created empty, exclusively and without following a link at its name.
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr DWORD MAX_PATH = 260;

// With unique 0, creates "<path><first three of prefix><hex>.tmp" and writes its name to
// buffer (MAX_PATH bytes); the number used, 0 on failure.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer);

}  // namespace win
