// Making a video or audio device current: loading or discovering its settings.
#pragma once

namespace lumicor {

class TLC;

void ChangeVideoDevice(TLC& State);
void ChangeAudioDevice(TLC& State);

}  // namespace lumicor
