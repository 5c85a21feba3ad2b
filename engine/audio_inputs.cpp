// Audio inputs: the mixer control of the audio capture filter's input pins.
#include "engine/audio_inputs.h"

#include "engine/component_state.h"
#include "engine/graph_utils.h"

namespace lumicor {
namespace {

// The mixer of the input pin of that name; the first pin wins when names repeat.
com::ComPtr<dshow::IAMAudioInputMixer> InputMixer(TLC& State, const std::string& PinName) {
  com::ComPtr<dshow::IPin> pin;
  if (!State.AudioCaptureFilter ||
      !FindPinByName(dshow::PINDIR_INPUT, State.AudioCaptureFilter.Get(), PinName, pin))
    return {};
  return Query<dshow::IAMAudioInputMixer>(pin.Get());
}

}  // namespace

void EnableAudioInputPin(TLC& State, const std::string& PinName) {
  if (auto mixer = InputMixer(State, PinName)) mixer->put_Enable(1);
}

void SetAudioInputMixLevel(TLC& State, const std::string& PinName, double Level) {
  if (auto mixer = InputMixer(State, PinName)) mixer->put_MixLevel(Level);
}

}  // namespace lumicor
