// Opening a document with the desktop's program for it (xdg-open), started directly with
// the document's absolute path as its one argument: no shell ever sees the name.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace win {

// Results: above 32 when the opener was started.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// verb null or "open". A relative file is taken against `directory` (or the current folder when
// that is empty). Only a regular file is opened; anything else is refused with a line on
// standard error. The opener is reaped when it ends.
intptr_t ShellExecuteA(HWND owner, const char* verb, const char* file, const char* parameters, const char* directory,
                       int show);

}  // namespace win
