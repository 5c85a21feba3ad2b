// Device settings kept in the registry under "\Software\Lumicor\": the video and audio
// settings tables of the current devices, value lists, filter state, the version check.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace dshow {
class IAMTVTuner;
class IAMCrossbar;
}  // namespace dshow

namespace lumicor {

class TLC;

// An integer entry that holds no value; also what a value list gives for an invalid element.
constexpr int32_t kNotSet = 2147483647;

enum TSaveKind : int32_t { sk_Integer = 0, sk_String = 1, sk_Boolean = 2, sk_Double = 3 };

struct TSaveInfo {
  std::string Name;
  int32_t Kind = sk_Integer;
  int32_t IntValue = 0;
  std::string StrValue;
  bool BoolValue = false;
  double FloatValue = 0;
};

using TVideoRegSave = std::array<TSaveInfo, 49>;
using TAudioRegSave = std::array<TSaveInfo, 10>;

// The settings tables of the current video and audio device.
struct TDeviceSettingsTables {
  TVideoRegSave VideoRegSave;
  TAudioRegSave AudioRegSave;
};

// One row of a table's layout: its value name, kind and default (strings default to empty,
// Booleans to false).
struct TSaveDefault {
  std::string_view Name;
  TSaveKind Kind;
  int32_t IntDefault = 0;
  double FloatDefault = 0;
};

inline constexpr std::array<TSaveDefault, 49> kVideoRegSaveLayout = {{
    {"DummyBEGIN", sk_Integer, kNotSet},
    {"_DeviceDiscovered", sk_Boolean},
    {"_IsVfw", sk_Boolean},
    {"_IsAnalogVideoIn", sk_Boolean},
    {"_IsDigitalVideoIn", sk_Boolean},
    {"_IsOverlayAvailable", sk_Boolean},
    {"_IsTVTunerAvail", sk_Boolean},
    {"_IsTVAudioAvail", sk_Boolean},
    {"_IsAnalogVideoDecoderAvail", sk_Boolean},
    {"_IsAudioCrossbarAvail", sk_Boolean},
    {"_IsVideoCrossbarAvail", sk_Boolean},
    {"_IsProcampAvail", sk_Boolean},
    {"_VfwCaptureDialogFormat", sk_Boolean},
    {"_VfwCaptureDialogSource", sk_Boolean},
    {"_VfwCaptureDialogDisplay", sk_Boolean},
    {"VideoCrossbarInputs", sk_String},
    {"ExtTransportAvail", sk_Boolean},
    {"TimeCodeReaderAvail", sk_Boolean},
    {"TVINFOAVAIL", sk_Boolean},
    {"ANTVFormats", sk_Integer, 0},
    {"ANALOGVIDEODECODERAVAIL", sk_Boolean},
    {"VIDEOCROSSBARAVAIL", sk_Boolean},
    {"AUDIOCROSSBARAVAIL", sk_Boolean},
    {"DummyMAYNOTBESAVED", sk_Integer, kNotSet},
    {"VideoSize", sk_Integer, 0},
    {"VideoCrossbarInput", sk_Integer, 0},
    {"VideoSubtype", sk_Integer, 0},
    {"FrameRate", sk_Double, 0, 25.0},
    {"TVChannel", sk_Integer, 0},
    {"TVVideoSubChannel", sk_Integer, kNotSet},
    {"TVAudioSubChannel", sk_Integer, kNotSet},
    {"TVConnectInput", sk_Integer, kNotSet},
    {"TVInputType", sk_String},
    {"ANTVFormat", sk_Integer, 0},
    {"ANVVCRHorzLocking", sk_Integer, kNotSet},
    {"ANVOutputEnable", sk_Integer, kNotSet},
    {"AMVideoCrossbar", sk_String},
    {"AMAudioCrossbar", sk_String},
    {"ProcAmp_Brightness", sk_Integer, kNotSet},
    {"ProcAmp_Contrast", sk_Integer, kNotSet},
    {"ProcAmp_Hue", sk_Integer, kNotSet},
    {"ProcAmp_Saturation", sk_Integer, kNotSet},
    {"ProcAmp_Sharpness", sk_Integer, kNotSet},
    {"ProcAmp_Gamma", sk_Integer, kNotSet},
    {"ProcAmp_WhiteBalance", sk_Integer, kNotSet},
    {"ProcAmp_Gain", sk_Integer, kNotSet},
    {"ProcAmp_ColorEnable", sk_Integer, kNotSet},
    {"ProcAmp_BacklightComp", sk_Integer, kNotSet},
    {"DummyEND", sk_Integer, kNotSet},
}};

inline constexpr std::array<TSaveDefault, 10> kAudioRegSaveLayout = {{
    {"DummyBEGIN", sk_Integer, kNotSet},
    {"_DeviceDiscovered", sk_Boolean},
    {"AudioInputs", sk_String},
    {"DummyMAYNOTBESAVED", sk_Integer, kNotSet},
    {"AIsAudioCrossbarAvail", sk_Boolean},
    {"AudioVolume", sk_Integer, 0},
    {"AudioInputLevel", sk_Integer, -5000},
    {"AudioBalance", sk_Integer, 0},
    {"AudioInput", sk_Integer, 0},
    {"DummyEND", sk_Integer, kNotSet},
}};

// Entries from the "DummyMAYNOTBESAVED" marker on are loaded only when
// StoreDeviceSettingsInRegistry is set.
inline constexpr size_t kVideoMayNotBeSaved = 23;
inline constexpr size_t kAudioMayNotBeSaved = 3;

namespace detail {
template <size_t N>
consteval size_t EntryIndex(const std::array<TSaveDefault, N>& layout, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (layout[i].Name == name) return i;
  throw "no settings entry of that name";  // a misspelt name does not compile
}
}  // namespace detail

// An entry name checked against the layout at compile time: VideoEntry(State, "FrameRate").
struct TVideoEntryName {
  consteval TVideoEntryName(const char* name) : Index(detail::EntryIndex(kVideoRegSaveLayout, name)) {}
  size_t Index;
};
struct TAudioEntryName {
  consteval TAudioEntryName(const char* name) : Index(detail::EntryIndex(kAudioRegSaveLayout, name)) {}
  size_t Index;
};

TSaveInfo& VideoEntry(TLC& State, TVideoEntryName Name);
const TSaveInfo& VideoEntry(const TLC& State, TVideoEntryName Name);
TSaveInfo& AudioEntry(TLC& State, TAudioEntryName Name);
const TSaveInfo& AudioEntry(const TLC& State, TAudioEntryName Name);
// Whether the current video device is a DV device, as its discovery recorded.
bool IsDVDevice(const TLC& State);

// Tables: names, kinds and defaults; load from and save to the current device's key.
void InitVideoRegSave(TVideoRegSave& Table);
void InitAudioRegSave(TAudioRegSave& Table);
// Fills the video settings table with its entries and their defaults (the constructor's step).
void InitVideoSettingsTable(TLC& State);
// A missing key leaves the table as it is; a value missing or of another type or size keeps
// its entry.
void LoadVideoRegSave(TLC& State);
void LoadAudioRegSave(TLC& State);
// Nothing happens until the table's "_DeviceDiscovered" is set; then every entry is written,
// the key created when missing. A failing write raises vcl::ERegistryException.
void SaveVideoRegSave(TLC& State);
void SaveAudioRegSave(TLC& State);

// Absolute key paths; "" when there is no device or compressor at the index.
std::string GetVideoDeviceRegKey(const TLC& State);
std::string GetAudioDeviceRegKey(const TLC& State);
std::string GetVideoCompressorRegKey(const TLC& State);
std::string GetThirdPartyFilterRegKey(const com::GUID& ClassId);

// Value lists: "N!v1!v2!...!vN!".
void EncodeValueList(const std::vector<int32_t>& Values, std::string& Text);
// The longest list a device may ask for; a larger count decodes nothing.
inline constexpr int32_t kMaxValueListCount = 4096;
// False, with Values untouched, when the count is invalid or differs from N (or N lies
// outside 0..kMaxValueListCount). Otherwise Values gets N elements, an invalid one as
// kNotSet, and the result is false when any was invalid. Text after the N-th value is ignored.
bool DecodeValueList(std::vector<int32_t>& Values, int32_t N, const std::string& Text);
// Takes the next token off the front of Text; kNotSet (Text unchanged) when Text is empty or
// has no token before a "!".
int32_t NextListValue(std::string& Text);

// The tuner's input types and the crossbar's routing as value lists; "" when there is no
// device or it does not answer the count (or, for the crossbar, one routing).
std::string SaveTunerInputTypes(dshow::IAMTVTuner* Tuner);
void RestoreTunerInputTypes(dshow::IAMTVTuner* Tuner, const std::string& Text);
std::string SaveCrossbarRouting(dshow::IAMCrossbar* Crossbar);
void RestoreCrossbarRouting(dshow::IAMCrossbar* Crossbar, const std::string& Text);

// A filter's private state: its IPersistStream bytes ("WDMStateSize", "WDMState") and a VFW
// compressor's driver state ("VfwState"). True when either path succeeded.
bool LoadFilterState(com::IUnknown* Filter, const std::string& Key);
bool SaveFilterState(com::IUnknown* Filter, const std::string& Key);
// The largest filter state taken from the registry or a driver.
inline constexpr int32_t kMaxFilterStateSize = 16 * 1024 * 1024;

// Deletes the settings tree when its version key is missing, then creates the version key.
void CheckSettingsVersion();
// Deletes "\Software\Lumicor\" with everything below it.
void DeleteSettingsKey();

inline constexpr const char* kSettingsBaseKey = "\\Software\\Lumicor\\";
inline constexpr const char* kSettingsVersionName = "6.0_24_01_2003";

}  // namespace lumicor
