// Bitmap files: a DIB section written as a .bmp file in its own format (16-bit 555 or
// bit fields with their masks, 24 or 32 bits; rows in the order memory holds them).
#pragma once
#include <string>
#include <vector>

#include "platform/win/gdi.h"

namespace win {

// The file's bytes; empty for a handle that is no bitmap.
std::vector<BYTE> EncodeBmp(HBITMAP bitmap);
// Creates or replaces the file (never following a link at its name); false on failure.
bool WriteBmpFile(const std::string& path, HBITMAP bitmap);

}  // namespace win
