// Binding a listed device into the graph, and finding out what a capture device offers:
// its pins, control interfaces, VFW dialogs, TV formats, crossbar inputs and audio inputs.
#pragma once
#include <string>

#include "platform/dshow/filter_interfaces.h"

namespace lumicor {

class TLC;
class TDevices;

bool BindDevice(TLC& State, const TDevices* List, int32_t& Index, bool& Available,
                com::ComPtr<dshow::IBaseFilter>& Slot);
bool BindDeviceUnchecked(TLC& State, const TDevices* List, int32_t& Index, com::ComPtr<dshow::IBaseFilter>& Slot);
void DiscoverFilterInterfaces(TLC& State);
std::string GetCrossbarInputsText(TLC& State);
int32_t GetRoutedCrossbarInput(TLC& State);
bool DiscoverVideoDevice(TLC& State);
bool DiscoverAudioDevice(TLC& State);
// Safe on the streaming thread: reads only the time code reader slot and writes four fields.
bool ReadTimecode(TLC& State);
void ReadTrackNumber(TLC& State);

}  // namespace lumicor
