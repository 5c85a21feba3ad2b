// Device values set at the base graph build and read back at the graph's close.
#include "engine/device_values.h"

#include "engine/component_state.h"
#include "engine/settings_store.h"

namespace lumicor {
namespace {

using dshow::LONG;

TSaveInfo& At(TVideoRegSave& Table, TVideoEntryName Name) { return Table[Name.Index]; }

void ReadTuner(dshow::IAMTVTuner* Tuner, TVideoRegSave& Table) {
  LONG channel = 0, video = 0, audio = 0, input = 0;
  // A getter that fails leaves its entries alone, so the values already in the table survive.
  if (Tuner->get_Channel(&channel, &video, &audio) >= 0) {
    At(Table, "TVChannel").IntValue = static_cast<int32_t>(channel);
    At(Table, "TVVideoSubChannel").IntValue = static_cast<int32_t>(video);
    At(Table, "TVAudioSubChannel").IntValue = static_cast<int32_t>(audio);
  }
  if (Tuner->get_ConnectInput(&input) >= 0) At(Table, "TVConnectInput").IntValue = static_cast<int32_t>(input);
  At(Table, "TVInputType").StrValue = SaveTunerInputTypes(Tuner);
  // ApplyStoredDeviceValues looks for this mark before it writes tuner values back while settings
  // are stored in the registry.
  At(Table, "TVINFOAVAIL").BoolValue = true;
}

void ReadDecoder(dshow::IAMAnalogVideoDecoder* Decoder, TVideoRegSave& Table) {
  At(Table, "ANALOGVIDEODECODERAVAIL").BoolValue = true;
  LONG locking = 0, enable = 0;
  if (Decoder->get_VCRHorizontalLocking(&locking) >= 0)
    At(Table, "ANVVCRHorzLocking").IntValue = static_cast<int32_t>(locking);
  if (Decoder->get_OutputEnable(&enable) >= 0) At(Table, "ANVOutputEnable").IntValue = static_cast<int32_t>(enable);
}

void ReadInto(TLC& State, TVideoRegSave& Table, const std::string& Key) {
  if (State.TVTuner) ReadTuner(State.TVTuner.Get(), Table);
  if (State.AnalogVideoDecoder) ReadDecoder(State.AnalogVideoDecoder.Get(), Table);
  if (State.VideoCrossbar) {
    At(Table, "VIDEOCROSSBARAVAIL").BoolValue = true;
    At(Table, "AMVideoCrossbar").StrValue = SaveCrossbarRouting(State.VideoCrossbar.Get());
  }
  if (State.AudioCrossbar) {
    At(Table, "AUDIOCROSSBARAVAIL").BoolValue = true;
    At(Table, "AMAudioCrossbar").StrValue = SaveCrossbarRouting(State.AudioCrossbar.Get());
  }
  if (State.ProcAmp) {
    TProcAmpFlags& flags = State.ProcAmpFlags;
    // The flags belong to one device key. When they were gathered for another device they start
    // afresh, so its flags are not applied to this one.
    if (flags.Key != Key) flags = TProcAmpFlags{Key, {}};
    ReadProcAmpSettings(State.ProcAmp.Get(), Table, flags);
  }
}

bool HasDeviceValues(const TLC& State) {
  return State.TVTuner || State.AnalogVideoDecoder || State.VideoCrossbar || State.AudioCrossbar || State.ProcAmp;
}

}  // namespace

// The key is kept at binding time because the current device may change while the graph is still
// up.
void RecordBoundVideoDevice(TLC& State) { State.BoundVideoKey = GetVideoDeviceRegKey(State); }

void ApplyStoredDeviceValues(TLC& State) {
  TVideoRegSave& table = State.VideoRegSave;
  const bool stored = State.StoreDeviceSettingsInRegistry;
  if (State.ProcAmp && stored)
    ApplyProcAmpSettings(State.ProcAmp.Get(), table, State.ProcAmpFlags, GetVideoDeviceRegKey(State));
  // While settings are stored, the tuner is written only if an earlier read-back marked its values
  // as available. With storing off the mark is ignored and the table's values go out as they are;
  // the decoder below follows the same rule.
  if (auto* tuner = State.TVTuner.Get(); tuner && (At(table, "TVINFOAVAIL").BoolValue || !stored)) {
    RestoreTunerInputTypes(tuner, At(table, "TVInputType").StrValue);
    tuner->put_ConnectInput(At(table, "TVConnectInput").IntValue);
    tuner->put_Channel(At(table, "TVChannel").IntValue, At(table, "TVVideoSubChannel").IntValue,
                       At(table, "TVAudioSubChannel").IntValue);
  }
  if (auto* decoder = State.AnalogVideoDecoder.Get();
      decoder && (At(table, "ANALOGVIDEODECODERAVAIL").BoolValue || !stored)) {
    decoder->put_TVFormat(At(table, "ANTVFormat").IntValue);
    // The stored locking is written, then switched off again: the decoder ends unlocked.
    decoder->put_VCRHorizontalLocking(At(table, "ANVVCRHorzLocking").IntValue);
    decoder->put_VCRHorizontalLocking(0);
    decoder->put_OutputEnable(At(table, "ANVOutputEnable").IntValue);
  }
}

void ReadBackDeviceValues(TLC& State) {
  // Copied and cleared before any return, so a later close cannot reuse the key of an earlier
  // graph.
  const std::string bound = State.BoundVideoKey;
  State.BoundVideoKey.clear();
  // The values come from the live interfaces, so this must run before the graph's close releases
  // them; afterwards there is nothing to read.
  if (!HasDeviceValues(State)) return;
  const std::string current = GetVideoDeviceRegKey(State);
  // With no recorded key the current device is assumed. This path updates only the table in memory
  // and saves nothing itself.
  if (bound.empty() || bound == current) {
    ReadInto(State, State.VideoRegSave, current);
    return;
  }
  // Another device was made current while this graph was up: its table is not ours.
  TVideoRegSave table;
  // Say the graph was bound with A and B is now current: A's stored table is loaded, the live
  // values are laid over it and it is saved under A. Loading first keeps the entries that ReadInto
  // does not touch, since the whole table is written back.
  InitVideoRegSave(table);
  LoadVideoRegSaveFrom(table, bound);
  ReadInto(State, table, bound);
  SaveVideoRegSaveTo(table, bound);
}

}  // namespace lumicor
