// Analog television standards: their names and bits, and the text of the standards a
// decoder supports.
#pragma once
#include <cstdint>
#include <string>

namespace lumicor {

// The bit of the standard of that exact name; an unknown name is logged and gives NTSC M.
int32_t AnalogStandardFromName(const std::string& Name);
// One line per named standard whose bit is set, in table order; PAL G has no name.
std::string GetAnalogStandardsText(int32_t Mask);

}  // namespace lumicor
