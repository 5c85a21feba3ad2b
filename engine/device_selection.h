// Making a video or audio device current: checking the index, loading or discovering the
// device's settings, saving them, and telling the application.
#pragma once
#include <cstdint>

namespace lumicor {

class TLC;

// The indexes the last device change made current.
struct TCurrentDevices {
  int32_t CurrentVideoDevice = 0;
  int32_t CurrentAudioDevice = 0;
};

void ChangeVideoDevice(TLC& State);
void ChangeAudioDevice(TLC& State);
void PrepareVideoDeviceSettings(TLC& State);
void PrepareAudioDeviceSettings(TLC& State);

}  // namespace lumicor
