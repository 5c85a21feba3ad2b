// Current device selection.
#include "engine/device_selection.h"

#include "engine/component_state.h"
#include "engine/device_discovery.h"
#include "engine/device_lists.h"
#include "engine/format_discovery.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/tolerant_registry.h"

namespace lumicor {
namespace {

// Sets an out-of-range request to 0, with the reports the device change gives.
void CheckRequestedIndex(TLC& State, int32_t& Requested, const TDevices* List, const char* pastEndText) {
  // Requested refers to the caller's field, so the corrected index is what the caller reads next.
  // With 3 devices, -1 gives the error alone, since the 0 it becomes passes the next test; 5 gives
  // only the warning.
  if (LogIf(State, Requested < 0, lvError, 40, "index out of range")) Requested = 0;
  // A missing list counts as empty. Even index 0 is then reported as past the end, so callers must
  // still test the list before using the index.
  int count = List ? List->Count() : 0;
  if (LogIf(State, Requested >= count, lvWarning, 40, pastEndText)) Requested = 0;
}

bool KeyExists(const std::string& key) {
  if (key.empty()) return false;
  TRegistry2 registry;
  return registry.KeyExists(key);
}

}  // namespace

void ChangeVideoDevice(TLC& State) {
  DeviceGlobals& g = Devices();
  CheckRequestedIndex(State, State.VideoDevice, g.VideoDevices.get(), "video device index out of range");
  TLumicor& c = *State.Owner;
  if (!g.VideoDevices || g.VideoDevices->Count() == 0) {
    if (c.OnNoVideoDevices && !State.Destroying) c.OnNoVideoDevices(&c);
    return;
  }
  State.CurrentVideoDevice = State.VideoDevice;
  PrepareVideoDeviceSettings(State);
  // Still false here means discovery failed: the device stays current and its table has been
  // saved, but no size is parsed and OnChangeVideoDevice is not called.
  if (!VideoEntry(State, "_DeviceDiscovered").BoolValue) return;
  int32_t size = VideoEntry(State, "VideoSize").IntValue;
  // Index 0 leaves the width and height as they are; with 4 sizes, only indexes 1 to 3 are parsed.
  if (size > 0 && size < State.VideoSizes.Count())
    ParseVideoSize(State.VideoSizes[size], State.VideoWidth, State.VideoHeight);
  WriteProcessLog(nullptr, "call change video device");
  if (c.OnChangeVideoDevice && !State.Destroying) c.OnChangeVideoDevice(&c);
  WriteProcessLog(nullptr, "end call change video device");
}

void ChangeAudioDevice(TLC& State) {
  DeviceGlobals& g = Devices();
  CheckRequestedIndex(State, State.AudioDevice, g.AudioDevices.get(), "Audio device index out of range");
  if (!g.AudioDevices || g.AudioDevices->Count() == 0) return;
  State.CurrentAudioDevice = State.AudioDevice;
  PrepareAudioDeviceSettings(State);
  if (!AudioEntry(State, "_DeviceDiscovered").BoolValue) return;
  TLumicor& c = *State.Owner;
  WriteProcessLog(nullptr, "call change Audio device");
  if (c.OnChangeAudioDevice && !State.Destroying) c.OnChangeAudioDevice(&c);
  WriteProcessLog(nullptr, "end call change Audio device");
}

void PrepareVideoDeviceSettings(TLC& State) {
  BusySection busy(State);
  // Initialising comes first so that a device with no stored key does not carry on with the
  // previous device's values.
  InitVideoRegSave(State.VideoRegSave);
  if (KeyExists(GetVideoDeviceRegKey(State))) LoadVideoRegSave(State);
  TSaveInfo& discovered = VideoEntry(State, "_DeviceDiscovered");
  if (discovered.BoolValue)
    LoadFormatsFromRegistry(State);
  else if (DiscoverVideoDevice(State))
    discovered.BoolValue = true;
  // Saved after a failed discovery too; the flag is then still false, so the next selection tries
  // again.
  SaveVideoRegSave(State);
}

void PrepareAudioDeviceSettings(TLC& State) {
  BusySection busy(State);
  InitAudioRegSave(State.AudioRegSave);
  if (KeyExists(GetAudioDeviceRegKey(State))) LoadAudioRegSave(State);
  TSaveInfo& discovered = AudioEntry(State, "_DeviceDiscovered");
  // The flag is tested first, so a device already discovered is not probed again.
  if (!discovered.BoolValue && DiscoverAudioDevice(State)) discovered.BoolValue = true;
  SaveAudioRegSave(State);
}

}  // namespace lumicor
