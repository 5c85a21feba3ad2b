// The base graph every mode starts from (the bound devices with their stored values, frame
// rate and format applied) and the smaller graph the device dialogs need.
#include <string>

#include "engine/component_state.h"
#include "engine/device_discovery.h"
#include "engine/device_lists.h"
#include "engine/device_values.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/video_windows.h"

namespace lumicor {
namespace {

bool ModeWantsAudio(const TLC& State) {
  if (State.Mode == md_Previewing) return State.RenderAudio;
  if (State.Mode == md_Capturing) return State.RenderAudio || State.CaptureAudio;
  return false;
}

void BindAudioDevice(TLC& State) {
  const TDevices* list = Devices().AudioDevices.get();
  if (LogIf(State, !list || list->Count() == 0, lvWarning, 30, "no audio device found")) {
    State.AudioDeviceFree = false;
    return;
  }
  if (!BindDevice(State, list, State.CurrentAudioDevice, State.AudioDeviceFree, State.AudioCaptureFilter)) {
    // The availability flag stays as the binding left it: a free device that failed to bind
    // still counts as available, and the audio step of the mode graph then fails.
    State.AudioCaptureFilter = nullptr;
    return;
  }
  dshow::IAMStreamConfig* config = nullptr;
  State.CaptureBuilder->FindInterface(&dshow::PIN_CATEGORY_CAPTURE, nullptr, State.AudioCaptureFilter.Get(),
                                      dshow::IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
  State.AudioStreamConfig = config ? com::ComPtr<dshow::IAMStreamConfig>::Adopt(config) : nullptr;
}

}  // namespace

bool BuildBaseGraph(TLC& State, bool WithAudio) {
  WriteProcessLog(nullptr, "BASEGR BEGIN");
  if (!CreateGraph(State)) return false;
  if (!BindDevice(State, Devices().VideoDevices.get(), State.CurrentVideoDevice, State.VideoDeviceFree,
                  State.VideoCaptureFilter))
    return false;
  DiscoverFilterInterfaces(State);
  ApplyStoredDeviceValues(State);
  if (WithAudio && ModeWantsAudio(State)) BindAudioDevice(State);
  LogIf(State, false, lvLog, 13, "t audio device");
  ConfigureVideoFrameRate(State);
  ConfigureVideoFormat(State, true);
  ConfigureVideoFormat(State, false);
  WriteProcessLog(nullptr, "Subtypes:");
  WriteProcessLog(nullptr, State.VideoSubtypes.Text());
  WriteProcessLog(nullptr, "analog standards:");
  WriteProcessLog(nullptr, "sizes");
  WriteProcessLog(nullptr, State.VideoSizes.Text());
  WriteProcessLog(nullptr, "BASEGR END");
  return true;
}

bool BuildDialogGraph(TLC& State) {
  if (!BuildBaseGraph(State, false)) return false;
  const TDevices* list = Devices().VideoDevices.get();
  const int32_t index = State.CurrentVideoDevice;
  const bool wdm = list && index >= 0 && index < list->Count() && list->Items[static_cast<size_t>(index)].IsWDM;
  if (!wdm) return true;
  return RenderPreviewPin(State) && SetupGraphControl(State) && SetGraphState(State, 2);
}

}  // namespace lumicor
