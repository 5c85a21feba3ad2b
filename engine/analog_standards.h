// Analog television standards: their names and bits, and the text of the standards a
// decoder supports; the picture controls carried from one graph of a device to the next.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/settings_store.h"
#include "platform/dshow/device_interfaces.h"

namespace lumicor {

// The bit of the standard of that exact name; an unknown name is logged and gives NTSC M.
int32_t AnalogStandardFromName(const std::string& Name);
// One line per named standard whose bit is set, in table order; PAL G has no name.
std::string GetAnalogStandardsText(int32_t Mask);

inline constexpr int32_t kProcAmpCount = 10;
// The flags each picture value was read back with, in memory only, for the device key they
// came from; 0 where none was read.
struct TProcAmpFlags {
  std::string Key;
  std::array<int32_t, kProcAmpCount> Flags{};
};

// Index 0..9 in table order; any other index gives index 0's property and entry.
void GetProcAmpEntry(int32_t Index, dshow::LONG& Property, size_t& Entry);
// Values the device answers with S_OK go into the table, their flags into Flags.
void ReadProcAmpSettings(dshow::IAMVideoProcAmp* ProcAmp, TVideoRegSave& Table, TProcAmpFlags& Flags);
// Set values are restored with the flags read back with them (when read for Key), else
// under manual control: an automatic flag would make the device keep its own value.
void ApplyProcAmpSettings(dshow::IAMVideoProcAmp* ProcAmp, const TVideoRegSave& Table, const TProcAmpFlags& Flags,
                          const std::string& Key);

}  // namespace lumicor
