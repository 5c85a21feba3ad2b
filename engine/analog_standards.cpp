// Analog television standards by name.
#include "engine/analog_standards.h"

#include <array>
#include <string_view>

#include "engine/process_log.h"

namespace lumicor {
namespace {

struct StandardName {
  std::string_view Name;
  int32_t Bit;
};

constexpr std::array<StandardName, 19> kStandards = {{
    {"NTSC M", 0x1},       {"NTSC M J", 0x2},    {"NTSC 433", 0x4},     {"PAL B", 0x10},           {"PAL D", 0x20},
    {"PAL H", 0x80},       {"PAL I", 0x100},     {"PAL M", 0x200},      {"PAL N", 0x400},          {"PAL 60", 0x800},
    {"SECAM B", 0x1000},   {"SECAM D", 0x2000},  {"SECAM G", 0x4000},   {"SECAM H", 0x8000},       {"SECAM K", 0x10000},
    {"SECAM K1", 0x20000}, {"SECAM L", 0x40000}, {"SECAM L1", 0x80000}, {"PAL N COMBO", 0x100000},
}};

}  // namespace

int32_t AnalogStandardFromName(const std::string& Name) {
  for (const auto& s : kStandards)
    if (s.Name == Name) return s.Bit;
  WriteProcessLog(nullptr, "ERROR: invalid tv format");
  return 0x1;
}

std::string GetAnalogStandardsText(int32_t Mask) {
  std::string text;
  for (const auto& s : kStandards)
    if (Mask & s.Bit) text.append(s.Name).append("\r\n");
  return text;
}

}  // namespace lumicor
