// Audio inputs. The input pins' mixer control comes with the audio capture devices; until a
// pin offers it, enabling an input or setting its level leaves the device as it is.
#include "engine/audio_inputs.h"

namespace lumicor {

void EnableAudioInputPin(TLC&, const std::string&) {}

void SetAudioInputMixLevel(TLC&, const std::string&, double) {}

}  // namespace lumicor
