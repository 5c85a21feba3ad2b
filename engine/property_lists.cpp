// The capture component's public lists, from which an application builds its menus: device,
// compressor, format, size, input and standard texts, names by index, counts and the
// capability tests of the current video device.
#include "engine/analog_standards.h"
#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/settings_store.h"
#include "platform/vcl/string_list.h"
#include "platform/vcl/sysutils.h"

namespace lumicor {
namespace {

// One name per line, each followed by CR LF; empty while the list does not exist.
std::string NamesText(const TDevices* list) {
  std::string text;
  if (!list) return text;
  for (const auto& item : list->Items) text += item.Name + "\r\n";
  return text;
}

std::string NameAt(const TDevices* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return {};
  return list->Items[static_cast<size_t>(index)].Name;
}

}  // namespace

std::string TLumicor::GetVideoDevices() const { return NamesText(Devices().VideoDevices.get()); }
std::string TLumicor::GetAudioDevices() const { return NamesText(Devices().AudioDevices.get()); }
std::string TLumicor::GetVideoCompressors() const { return NamesText(Devices().VideoCompressors.get()); }
std::string TLumicor::GetAudioCompressors() const { return NamesText(Devices().AudioCompressors.get()); }

std::string TLumicor::GetVideoDeviceName(int32_t Index) const { return NameAt(Devices().VideoDevices.get(), Index); }
std::string TLumicor::GetAudioDeviceName(int32_t Index) const { return NameAt(Devices().AudioDevices.get(), Index); }
std::string TLumicor::GetVideoCompressorName(int32_t Index) const {
  return NameAt(Devices().VideoCompressors.get(), Index);
}

int32_t TLumicor::GetVideoDevicesCount() const {
  const auto& list = Devices().VideoDevices;
  return list ? list->Count() : 0;
}

std::string TLumicor::GetAudioFormats() const { return AudioFormatNames(); }

// Line n is the choice for VideoSize n; line 0, the device's default format, reads "default".
std::string TLumicor::GetVideoSizes() const {
  const TLC& lc = *lc_;
  if (!lc.ComponentLoaded || IsDesigning() || GetVideoDevicesCount() == 0 || lc.VideoSizes.Count() == 0) return {};
  vcl::TStringList lines;
  for (const std::string& line : lc.VideoSizes) lines.Add(vcl::Trim(line));
  lines.SetString(0, "default");
  return lines.Text();
}

std::string TLumicor::GetVideoCrossbarInputs() const { return VideoEntry(*lc_, "VideoCrossbarInputs").StrValue; }

std::string TLumicor::GetAudioInputs() const { return AudioEntry(*lc_, "AudioInputs").StrValue; }

int32_t TLumicor::GetAudioInputsCount() const {
  vcl::TStringList inputs;
  inputs.SetText(GetAudioInputs());
  return inputs.Count();
}

std::string TLumicor::GetAnalogVideoStandards() const {
  return GetAnalogStandardsText(VideoEntry(*lc_, "ANTVFormats").IntValue);
}

bool TLumicor::IsOverlayAvailable() const { return VideoEntry(*lc_, "_IsOverlayAvailable").BoolValue; }
bool TLumicor::IsDigitalVideoIn() const { return IsDVDevice(*lc_); }
bool TLumicor::IsTVTunerAvail() const { return VideoEntry(*lc_, "_IsTVTunerAvail").BoolValue; }

}  // namespace lumicor
