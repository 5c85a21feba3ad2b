// The filters of an analog capture card's driver that feed its capture filter: crossbars
// (IAMCrossbar, routing kept in the device state), the TV tuner (IAMTVTuner) and TV audio
// (IAMTVAudio). AddAnalogCompanions puts them into a graph and wires them: the first crossbar's
// video output into the analog input, each further crossbar's outputs into the inputs of the
// same connector type of the one before it, the tuner into the tuner inputs (its sound through
// TV audio when the card has it).
#pragma once
#include "platform/devices/catalogue.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

// S_OK when the filters were added and connected, S_FALSE when the analog input is already
// connected (or the card has nothing to add).
HRESULT AddAnalogCompanions(dshow::IFilterGraph* graph, dshow::IPin* analogInput, const ListedDevice& device);

}  // namespace devices
