// Audio inputs of the audio capture device: enabling the input pin that records and setting
// its mix level.
#pragma once
#include <string>

namespace lumicor {

class TLC;

// On the input pin of that name of the audio capture filter in the graph.
void EnableAudioInputPin(TLC& State, const std::string& PinName);
// Level: 0.0 silent .. 1.0 full.
void SetAudioInputMixLevel(TLC& State, const std::string& PinName, double Level);

}  // namespace lumicor
