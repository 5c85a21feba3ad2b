// Small routines of the application: a delay that keeps processing messages, the
// descrambler of texts the program stores scrambled, the temporary folder.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win/types.h"

namespace capapp {

void Delay(uint32_t Milliseconds);
std::string Unscramble(const std::string& Text, uint16_t Key);
// The system's temporary folder, with a trailing "/".
std::string GetTempDir();
// Opens FileName with the program the desktop has for it; its folder is the working folder.
void ShellOpenFile(win::HWND Wnd, const std::string& FileName);

}  // namespace capapp
