// Making a video or audio device current: checking the index, loading or discovering the
// device's settings, saving them, and telling the application.
#pragma once

namespace lumicor {

class TLC;

void ChangeVideoDevice(TLC& State);
void ChangeAudioDevice(TLC& State);
void PrepareVideoDeviceSettings(TLC& State);
void PrepareAudioDeviceSettings(TLC& State);

}  // namespace lumicor
