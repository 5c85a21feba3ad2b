// Binding a listed device into the graph, and finding out what a capture device offers:
// its pins, control interfaces, VFW dialogs, TV formats, crossbar inputs and audio inputs.
#pragma once
#include <string>

#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/types.h"

namespace lumicor {

class TLC;
class TDevices;

// The bound device filters, the interfaces found on them and whether each device was free.
struct TDeviceFilters {
  com::ComPtr<dshow::IBaseFilter> VideoCaptureFilter;
  com::ComPtr<dshow::IBaseFilter> AudioCaptureFilter;
  com::ComPtr<dshow::IBaseFilter> VideoCompressorFilter;
  com::ComPtr<dshow::IBaseFilter> AudioCompressorFilter;
  bool VideoDeviceFree = true;
  bool AudioDeviceFree = true;
  com::GUID CaptureMediaType = dshow::MEDIATYPE_Video;
  com::ComPtr<dshow::IKsPropertySet> FilterPropertySet;
  com::ComPtr<dshow::IKsPropertySet> PinPropertySet;
  com::ComPtr<dshow::IAMStreamConfig> VideoStreamConfig;
  com::ComPtr<dshow::IAMStreamConfig> AudioStreamConfig;
  com::ComPtr<dshow::IAMVideoProcAmp> ProcAmp;
  com::ComPtr<dshow::IAMExtTransport> ExtTransport;
  com::ComPtr<dshow::IAMTimecodeReader> TimecodeReader;
  com::ComPtr<dshow::IAMCrossbar> VideoCrossbar;
  com::ComPtr<dshow::IAMCrossbar> AudioCrossbar;
  com::ComPtr<dshow::IAMTVTuner> TVTuner;
  com::ComPtr<dshow::IAMTVAudio> TVAudio;
  com::ComPtr<dshow::IAMAnalogVideoDecoder> AnalogVideoDecoder;
};

bool BindDevice(TLC& State, const TDevices* List, int32_t& Index, bool& Available,
                com::ComPtr<dshow::IBaseFilter>& Slot);
bool BindDeviceUnchecked(TLC& State, const TDevices* List, int32_t& Index, com::ComPtr<dshow::IBaseFilter>& Slot);
void DiscoverFilterInterfaces(TLC& State);
std::string GetCrossbarInputsText(TLC& State);
int32_t GetRoutedCrossbarInput(TLC& State);
bool DiscoverVideoDevice(TLC& State);
bool DiscoverAudioDevice(TLC& State);
// Safe on the streaming thread: reads only the time code reader slot and writes four fields.
bool ReadTimecode(TLC& State);
void ReadTrackNumber(TLC& State);

}  // namespace lumicor
