// The device values carried from one graph of a video device to the next: set on the device
// when the base graph is built, read back into the settings when the graph is closed.
#pragma once
#include <string>

#include "engine/analog_standards.h"

namespace lumicor {

class TLC;

struct TDeviceValues {
  // The settings key of the video device the graph was bound with; "" when none.
  std::string BoundVideoKey;
  TProcAmpFlags ProcAmpFlags;
};

// Binding the video device into a graph records whose values the graph's close reads back.
void RecordBoundVideoDevice(TLC& State);
// The base graph's steps: picture values, tuner and decoder from the video settings table.
void ApplyStoredDeviceValues(TLC& State);
// The close's step: tuner, decoder, crossbars and picture values into the table of the device
// the graph was bound with, saved under its own key when it is no longer the current one.
void ReadBackDeviceValues(TLC& State);

}  // namespace lumicor
