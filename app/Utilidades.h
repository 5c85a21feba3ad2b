// Small routines of the application: a delay that keeps processing messages, the
// descrambler of texts the program stores scrambled, the temporary folder.
#pragma once
#include <cstdint>
#include <string>

namespace capapp {

void Delay(uint32_t Milliseconds);
std::string Unscramble(const std::string& Text, uint16_t Key);
// The system's temporary folder, with a trailing "/".
std::string GetTempDir();

}  // namespace capapp
