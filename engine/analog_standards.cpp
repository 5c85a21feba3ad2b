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

// Table order is the order of the lines in GetAnalogStandardsText. Each row holds one distinct
// bit; 0x8 and 0x40 have no row, so a mask of only those gives an empty text.
constexpr std::array<StandardName, 19> kStandards = {{
    {"NTSC M", 0x1},       {"NTSC M J", 0x2},    {"NTSC 433", 0x4},     {"PAL B", 0x10},           {"PAL D", 0x20},
    {"PAL H", 0x80},       {"PAL I", 0x100},     {"PAL M", 0x200},      {"PAL N", 0x400},          {"PAL 60", 0x800},
    {"SECAM B", 0x1000},   {"SECAM D", 0x2000},  {"SECAM G", 0x4000},   {"SECAM H", 0x8000},       {"SECAM K", 0x10000},
    {"SECAM K1", 0x20000}, {"SECAM L", 0x40000}, {"SECAM L1", 0x80000}, {"PAL N COMBO", 0x100000},
}};

struct ProcAmpEntry {
  dshow::LONG Property;
  size_t Entry;
};

// A row's position is also the index of its flags in TProcAmpFlags, so reading and applying must
// walk the same table. Raising kProcAmpCount without adding a row leaves a zeroed one, naming
// property 0 and entry 0.
constexpr std::array<ProcAmpEntry, kProcAmpCount> kProcAmp = {{
    {dshow::VideoProcAmp_Brightness, TVideoEntryName("ProcAmp_Brightness").Index},
    {dshow::VideoProcAmp_Contrast, TVideoEntryName("ProcAmp_Contrast").Index},
    {dshow::VideoProcAmp_Hue, TVideoEntryName("ProcAmp_Hue").Index},
    {dshow::VideoProcAmp_Saturation, TVideoEntryName("ProcAmp_Saturation").Index},
    {dshow::VideoProcAmp_Sharpness, TVideoEntryName("ProcAmp_Sharpness").Index},
    {dshow::VideoProcAmp_Gamma, TVideoEntryName("ProcAmp_Gamma").Index},
    {dshow::VideoProcAmp_WhiteBalance, TVideoEntryName("ProcAmp_WhiteBalance").Index},
    {dshow::VideoProcAmp_Gain, TVideoEntryName("ProcAmp_Gain").Index},
    {dshow::VideoProcAmp_ColorEnable, TVideoEntryName("ProcAmp_ColorEnable").Index},
    {dshow::VideoProcAmp_BacklightCompensation, TVideoEntryName("ProcAmp_BacklightComp").Index},
}};

}  // namespace

void GetProcAmpEntry(int32_t Index, dshow::LONG& Property, size_t& EntryIndex) {
  // The range is tested while Index is still signed, so -1 selects row 0 instead of turning into a
  // huge size_t.
  const ProcAmpEntry& e = kProcAmp[Index >= 0 && Index < kProcAmpCount ? static_cast<size_t>(Index) : 0];
  Property = e.Property;
  EntryIndex = e.Entry;
}

// Flags.Key is not written here; the caller has to set it to the device's key, or
// ApplyProcAmpSettings will ignore these flags.
void ReadProcAmpSettings(dshow::IAMVideoProcAmp* ProcAmp, TVideoRegSave& Table, TProcAmpFlags& Flags) {
  if (!ProcAmp) return;
  for (int32_t i = 0; i < kProcAmpCount; ++i) {
    dshow::LONG property = 0, value = 0, flags = 0;
    size_t entry = 0;
    GetProcAmpEntry(i, property, entry);
    // A control that the device does not answer for keeps the value and flags it had before.
    if (ProcAmp->Get(property, &value, &flags) != S_OK) continue;
    Table[entry].IntValue = static_cast<int32_t>(value);
    Flags.Flags[static_cast<size_t>(i)] = static_cast<int32_t>(flags);
  }
}

void ApplyProcAmpSettings(dshow::IAMVideoProcAmp* ProcAmp, const TVideoRegSave& Table, const TProcAmpFlags& Flags,
                          const std::string& Key) {
  if (!ProcAmp) return;
  // An empty Key never matches, not even an empty Flags.Key, so flags of an unidentified device
  // are not reused.
  const bool known = !Key.empty() && Flags.Key == Key;
  for (int32_t i = 0; i < kProcAmpCount; ++i) {
    dshow::LONG property = 0;
    size_t entry = 0;
    GetProcAmpEntry(i, property, entry);
    const int32_t value = Table[entry].IntValue;
    // A value never stored is skipped, which leaves the device's own setting alone.
    if (value == kNotSet) continue;
    int32_t flags = known ? Flags.Flags[static_cast<size_t>(i)] : 0;
    // Zero covers both flags read for another device and a control that was never read.
    if (flags == 0) flags = dshow::VideoProcAmp_Flags_Manual;
    ProcAmp->Set(property, value, flags);
  }
}

// The comparison is case-sensitive, so "pal b" is logged as invalid. The result 0x1 alone does not
// tell a caller whether the name was unknown or really "NTSC M".
int32_t AnalogStandardFromName(const std::string& Name) {
  for (const auto& s : kStandards)
    if (s.Name == Name) return s.Bit;
  WriteProcessLog(nullptr, "ERROR: invalid tv format");
  return 0x1;
}

// Each line ends in CR LF, the last one too: 0x30 gives "PAL B\r\nPAL D\r\n", and 0 gives an empty
// string.
std::string GetAnalogStandardsText(int32_t Mask) {
  std::string text;
  for (const auto& s : kStandards)
    if (Mask & s.Bit) text.append(s.Name).append("\r\n");
  return text;
}

}  // namespace lumicor
