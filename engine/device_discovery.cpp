// Device binding and interface discovery.
#include "engine/device_discovery.h"

#include "engine/component_state.h"
#include "engine/crossbar.h"
#include "engine/device_lists.h"
#include "engine/format_discovery.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/dshow/device_interfaces.h"

namespace lumicor {
namespace {

using dshow::PINDIR_INPUT;
using dshow::PINDIR_OUTPUT;

// FindInterface on the capture graph builder; an empty pointer when nothing answers.
template <class T>
ComPtr<T> FindOnFilter(TLC& State, const com::GUID* category, const com::GUID* type, dshow::IBaseFilter* filter,
                       com::HRESULT* result = nullptr) {
  // The builder hands back a counted reference in raw, and Adopt takes it over without adding one.
  // It is adopted before hr is looked at, so a reference that comes with a failure code is still
  // released on return. Without a builder or a filter the search counts as E_FAIL and nothing is
  // called.
  T* raw = nullptr;
  com::HRESULT hr = State.CaptureBuilder && filter
                        ? State.CaptureBuilder->FindInterface(category, type, filter, T::kIid, reinterpret_cast<void**>(&raw))
                        : E_FAIL;
  if (result) *result = hr;
  auto found = raw ? ComPtr<T>::Adopt(raw) : ComPtr<T>();
  return hr >= 0 ? found : ComPtr<T>();
}

// Searches the pins of the video capture filter only. A zero major type is passed to the builder
// as null, which matches pins of any type, and unconnected limits the search to pins that are
// still free. The pin is cleared first, so a caller reusing the variable never keeps the result of
// an earlier search.
bool FindCapturePin(TLC& State, const com::GUID& major, dshow::PIN_DIRECTION dir, const com::GUID* category,
                    bool unconnected, ComPtr<IPin>& pin) {
  pin = nullptr;
  if (!State.CaptureBuilder) return false;
  IPin* raw = nullptr;
  com::HRESULT hr = State.CaptureBuilder->FindPin(State.VideoCaptureFilter.Get(), dir, category,
                                                  major == com::GUID{} ? nullptr : &major, unconnected ? 1 : 0, 0, &raw);
  if (raw) pin = ComPtr<IPin>::Adopt(raw);
  return hr == S_OK && pin;
}

// Reports an interface search at level 0 and records whether it was found.
template <class T>
void Found(TLC& State, const ComPtr<T>& found, const char* text) {
  LogResult(State, found ? S_OK : E_FAIL, lvLog, 5, text);
}

// Index is not checked here. Bind calls this only after it has brought the index into range.
const std::string& ShownName(const TDevices* List, int32_t Index) {
  return List->Items[static_cast<size_t>(Index)].Name;
}

}  // namespace

// ---- binding ----------------------------------------------------------------------------------

namespace {
// Shared body of BindDevice and BindDeviceUnchecked. It settles the index, optionally refuses a
// device already in use, gets a filter into Slot and adds it to the graph. The failures after the
// index is settled leave Slot empty, except for an item without a moniker, where it was empty
// already.
bool Bind(TLC& State, const TDevices* List, int32_t& Index, bool* Available, ComPtr<dshow::IBaseFilter>& Slot) {
  if (!List || List->Count() == 0) return false;
  // The corrected index goes back to the caller through the reference: index 5 in a list of 3
  // becomes 0, and the caller's own field then says 0 as well. An empty list has returned above
  // with the index untouched.
  if (Index < 0 || Index >= List->Count()) {
    Index = 0;
    LogIf(State, true, lvWarning, 40, List->Name + " index out of range, index 0 used instead");
  }
  const std::string& name = ShownName(List, Index);
  // A null Available means that the caller does not want the in-use test, as with the compressors.
  // Otherwise the flag tells a busy device (false) from other failures, which leave it true once
  // this point is reached.
  if (Available) {
    *Available = true;
    if (IsDeviceInUse(*List, Index)) {
      *Available = false;
      LogIf(State, true, lvError, 97, "device " + name + " already in use");
      Slot = nullptr;
      return false;
    }
  }
  // A filter already in Slot is used again: it is taken out of the graph and added back below
  // under the current name. The moniker is not consulted in that case, so Slot must be empty when
  // Index has come to mean another device.
  if (Slot) {
    if (State.FilterGraph) State.FilterGraph->RemoveFilter(Slot.Get());
  } else {
    const auto& moniker = List->Items[static_cast<size_t>(Index)].Moniker;
    if (!moniker) return false;
    dshow::IBaseFilter* raw = nullptr;
    com::HRESULT hr = moniker->BindToObject(nullptr, nullptr, dshow::IID_IBaseFilter, reinterpret_cast<void**>(&raw));
    if (raw) Slot = ComPtr<dshow::IBaseFilter>::Adopt(raw);
    // Both tests are needed: the logged result covers a failed call, and the Slot test covers a
    // call that reports success without delivering a filter.
    if (!LogResult(State, hr, lvError, 6, "bind " + name + " device moniker to filter") || !Slot) {
      Slot = nullptr;
      return false;
    }
  }
  // The name in the graph is the index, a space and the shown name, for example "0 USB Camera".
  // IsDeviceInUse builds the same text to find the filter in the components' graphs, so the two
  // must be changed together.
  if (!AddFilterToGraph(State, Slot.Get(), std::to_string(Index) + " " + name)) {
    Slot = nullptr;
    return false;
  }
  return true;
}
}  // namespace

// Writes Available only when the list has items. On an empty or null list the caller's flag keeps
// its earlier value.
bool BindDevice(TLC& State, const TDevices* List, int32_t& Index, bool& Available, ComPtr<dshow::IBaseFilter>& Slot) {
  return Bind(State, List, Index, &Available, Slot);
}

// For filters that may be in several graphs at once, such as compressors; nothing is asked about
// other components.
bool BindDeviceUnchecked(TLC& State, const TDevices* List, int32_t& Index, ComPtr<dshow::IBaseFilter>& Slot) {
  return Bind(State, List, Index, nullptr, Slot);
}

// ---- interface discovery ------------------------------------------------------------------------

std::string GetCrossbarInputsText(TLC& State) {
  // The text has one line per video input, each ended by CR LF. It stays empty without a crossbar,
  // when the pin counts can't be read, or when no output carries video.
  std::string text;
  dshow::IAMCrossbar* xbar = State.VideoCrossbar.Get();
  if (!xbar) return text;
  dshow::LONG outputs = 0, inputs = 0;
  if (xbar->get_PinCounts(&outputs, &inputs) < 0) return text;
  // Connector types number the video connectors below the audio ones, so one comparison separates
  // them. The loop stops at the first video output; a crossbar that routes only audio gives no
  // text.
  bool videoOutput = false;
  for (dshow::LONG o = 0; o < outputs && !videoOutput; ++o) {
    dshow::LONG related = 0, type = 0;
    videoOutput = xbar->get_CrossbarPinInfo(0, o, &related, &type) >= 0 && type < kFirstAudioConnector;
  }
  if (!videoOutput) return text;
  std::vector<dshow::LONG> seen;
  for (dshow::LONG i = 0; i < inputs; ++i) {
    dshow::LONG related = 0, type = 0;
    if (xbar->get_CrossbarPinInfo(1, i, &related, &type) < 0 || type >= kFirstAudioConnector) continue;
    // Repeated connectors are told apart by the number of earlier ones of the same type. With two
    // inputs of one type, the first line is the bare connector name and the second is that name
    // followed by " 1".
    long earlier = std::count(seen.begin(), seen.end(), type);
    seen.push_back(type);
    text += ConnectorName(type);
    if (earlier > 0) text += ' ' + std::to_string(earlier);
    text += "\r\n";
  }
  return text;
}

// Gives the index of the input pin routed to output 0. A missing crossbar and a failed call also
// give 0, so the result alone does not prove that a route exists.
int32_t GetRoutedCrossbarInput(TLC& State) {
  dshow::LONG input = 0;
  if (!State.VideoCrossbar || State.VideoCrossbar->get_IsRoutedTo(0, &input) < 0) return 0;
  return static_cast<int32_t>(input);
}

// Needs a bound VideoCaptureFilter and a capture graph builder. It fills the interface slots in
// State and the matching entries of the current video device, first the pins, then the capture
// pin's media type, then the control interfaces. DiscoverVideoDevice relies on the media type and
// the decoder slot set here.
void DiscoverFilterInterfaces(TLC& State) {
  dshow::IBaseFilter* filter = State.VideoCaptureFilter.Get();
  FindOnFilter<dshow::IAMStreamConfig>(State, &dshow::PIN_CATEGORY_CAPTURE, nullptr, filter);
  ComPtr<IPin> pin;
  // A video port pin counts whether it is connected or not. Only when there is none is a preview
  // pin looked for, and that one must be unconnected. Either makes the overlay entry true.
  bool port = FindCapturePin(State, {}, PINDIR_OUTPUT, &dshow::PIN_CATEGORY_VIDEOPORT, false, pin);
  if (port) WriteProcessLog(nullptr, "WDM video port");
  else port = FindCapturePin(State, {}, PINDIR_OUTPUT, &dshow::PIN_CATEGORY_PREVIEW, true, pin);
  VideoEntry(State, "_IsOverlayAvailable").BoolValue = port;
  bool analogIn = FindCapturePin(State, {}, PINDIR_INPUT, &dshow::PIN_CATEGORY_ANALOGVIDEOIN, false, pin);
  VideoEntry(State, "_IsAnalogVideoIn").BoolValue = analogIn;
  WriteLogYesNo("AnalogVideoIn", analogIn);

  ComPtr<IPin> capture;
  // Interleaved is tried before plain video, and the first type with a free capture pin wins. The
  // choice is kept in CaptureMediaType, which later searches for the driver's VFW dialogs pass to
  // the builder.
  if (FindCapturePin(State, dshow::MEDIATYPE_Interleaved, PINDIR_OUTPUT, &dshow::PIN_CATEGORY_CAPTURE, true, capture)) {
    State.CaptureMediaType = dshow::MEDIATYPE_Interleaved;
    WriteProcessLog(nullptr, "MEDIATYPE_Interleaved");
  } else if (FindCapturePin(State, dshow::MEDIATYPE_Video, PINDIR_OUTPUT, &dshow::PIN_CATEGORY_CAPTURE, true, capture)) {
    State.CaptureMediaType = dshow::MEDIATYPE_Video;
    WriteProcessLog(nullptr, "MEDIATYPE_Video");
  } else {
    // Without a free capture pin of either type the control interfaces are not looked for, and
    // their slots and entries keep what they held before the call.
    return;
  }
  State.FilterPropertySet = Query<dshow::IKsPropertySet>(filter);
  Found(State, State.FilterPropertySet, "find propertyset");
  // The pin's property set and its stream configuration are asked of the capture pin, not of the
  // filter, because formats are set per pin.
  State.PinPropertySet = Query<dshow::IKsPropertySet>(capture.Get());
  Found(State, State.PinPropertySet, "find pinpropertyset");
  State.VideoStreamConfig = Query<dshow::IAMStreamConfig>(capture.Get());
  Found(State, State.VideoStreamConfig, "find video stream conf");

  State.ProcAmp = Query<dshow::IAMVideoProcAmp>(filter);
  VideoEntry(State, "_IsProcampAvail").BoolValue = static_cast<bool>(State.ProcAmp);
  Found(State, State.ProcAmp, "find proc amp");
  State.ExtTransport = Query<dshow::IAMExtTransport>(filter);
  VideoEntry(State, "ExtTransportAvail").BoolValue = static_cast<bool>(State.ExtTransport);
  Found(State, State.ExtTransport, "find ext transport");
  State.TimecodeReader = Query<dshow::IAMTimecodeReader>(filter);
  VideoEntry(State, "TimeCodeReaderAvail").BoolValue = static_cast<bool>(State.TimecodeReader);
  Found(State, State.TimecodeReader, "find time code reader");
  // A crossbar is usually a filter of its own, upstream of the capture filter. Query asks a single
  // object, so the builder's search is used here, and likewise for the tuner, the decoder and TV
  // audio below.
  State.VideoCrossbar = FindOnFilter<dshow::IAMCrossbar>(State, nullptr, nullptr, filter);
  VideoEntry(State, "_IsVideoCrossbarAvail").BoolValue = static_cast<bool>(State.VideoCrossbar);
  Found(State, State.VideoCrossbar, "video crossbar");

  if (State.VideoCrossbar) {
    std::string inputs = GetCrossbarInputsText(State);
    VideoEntry(State, "VideoCrossbarInputs").StrValue = inputs;
    VideoEntry(State, "VideoCrossbarInput").IntValue = GetRoutedCrossbarInput(State);
    WriteProcessLog("video crossbar inputs", inputs);
    // The search for the audio crossbar starts at the video crossbar's filter and goes upstream
    // only, so it looks for a second crossbar further up. The interface pointer is first turned
    // into its filter, which is what the builder takes.
    if (auto xbarFilter = Query<dshow::IBaseFilter>(State.VideoCrossbar.Get()))
      State.AudioCrossbar = FindOnFilter<dshow::IAMCrossbar>(State, &dshow::LOOK_UPSTREAM_ONLY, nullptr, xbarFilter.Get());
    VideoEntry(State, "_IsAudioCrossbarAvail").BoolValue = static_cast<bool>(State.AudioCrossbar);
    WriteLogYesNo("audio crossbar available", static_cast<bool>(State.AudioCrossbar));
  }
  State.TVTuner = FindOnFilter<dshow::IAMTVTuner>(State, nullptr, nullptr, filter);
  VideoEntry(State, "_IsTVTunerAvail").BoolValue = static_cast<bool>(State.TVTuner);
  WriteLogYesNo("tv tuner available", static_cast<bool>(State.TVTuner));
  State.AnalogVideoDecoder = FindOnFilter<dshow::IAMAnalogVideoDecoder>(State, nullptr, nullptr, filter);
  VideoEntry(State, "_IsAnalogVideoDecoderAvail").BoolValue = static_cast<bool>(State.AnalogVideoDecoder);
  WriteLogYesNo("AnalogVideoDecoderAvail available", static_cast<bool>(State.AnalogVideoDecoder));
  State.TVAudio = FindOnFilter<dshow::IAMTVAudio>(State, nullptr, nullptr, filter);
  VideoEntry(State, "_IsTVAudioAvail").BoolValue = static_cast<bool>(State.TVAudio);
  WriteLogYesNo("TVAudioAvail available", static_cast<bool>(State.TVAudio));
}

// ---- discovery --------------------------------------------------------------------------------------

namespace {
// Closes the graph on whichever path the function leaves by, so a device opened only to be
// examined is not held afterwards.
struct CloseAtEnd {
  TLC& state;
  ~CloseAtEnd() { CloseGraph(state); }
};
}  // namespace

// Builds a temporary graph around the selected video device, records in its entries what the
// device offers, and closes the graph again. It returns false for an index outside the list, and
// when the graph or the binding fails.
bool DiscoverVideoDevice(TLC& State) {
  DeviceGlobals& g = Devices();
  if (!g.VideoDevices || State.CurrentVideoDevice < 0 || State.CurrentVideoDevice >= g.VideoDevices->Count())
    return false;
  const TCapDeviceInfo& item = g.VideoDevices->Items[static_cast<size_t>(State.CurrentVideoDevice)];
  std::string name = item.Name;
  WriteProcessLog("~", "BEGIN Discovering " + name);
  CloseAtEnd close{State};
  // The graph is closed before binding because the in-use test looks at each registered component,
  // this one included. A graph that still held the device would make it count as taken.
  CloseGraph(State);
  if (!CreateGraph(State) ||
      !BindDevice(State, g.VideoDevices.get(), State.CurrentVideoDevice, State.VideoDeviceFree, State.VideoCaptureFilter))
    return false;
  VideoEntry(State, "_IsVfw").BoolValue = !item.IsWDM;
  DiscoverFilterInterfaces(State);
  // Must follow DiscoverFilterInterfaces, which chooses CaptureMediaType. A driver without the
  // dialog interface gets false in the three entries below; with it, each dialog is asked for
  // separately.
  auto dialogs = FindOnFilter<dshow::IAMVfwCaptureDialogs>(State, &dshow::PIN_CATEGORY_CAPTURE, &State.CaptureMediaType,
                                                          State.VideoCaptureFilter.Get());
  VideoEntry(State, "_VfwCaptureDialogFormat").BoolValue = dialogs && dialogs->HasDialog(dshow::VfwCaptureDialog_Format) == S_OK;
  VideoEntry(State, "_VfwCaptureDialogSource").BoolValue = dialogs && dialogs->HasDialog(dshow::VfwCaptureDialog_Source) == S_OK;
  VideoEntry(State, "_VfwCaptureDialogDisplay").BoolValue =
      dialogs && dialogs->HasDialog(dshow::VfwCaptureDialog_Display) == S_OK;
  if (State.AnalogVideoDecoder) {
    // Both values start at 0, so a call that fails without writing stores 0. Without a decoder the
    // two entries are not touched.
    dshow::LONG formats = 0, format = 0;
    State.AnalogVideoDecoder->get_AvailableTVFormats(&formats);
    State.AnalogVideoDecoder->get_TVFormat(&format);
    VideoEntry(State, "ANTVFormats").IntValue = static_cast<int32_t>(formats);
    VideoEntry(State, "ANTVFormat").IntValue = static_cast<int32_t>(format);
  }
  // Cleared before the formats are examined and logged after, so the logged value comes from this
  // run and not from an earlier discovery of the device.
  VideoEntry(State, "_IsDigitalVideoIn").BoolValue = false;
  DiscoverFormats(State);
  WriteLogYesNo("Digital video in", VideoEntry(State, "_IsDigitalVideoIn").BoolValue);
  WriteProcessLog("~", "END Discovering " + name);
  return true;
}

// The audio counterpart of DiscoverVideoDevice, with the same closing before and after. It looks
// only for the stream configuration, a crossbar and the names of the input pins.
bool DiscoverAudioDevice(TLC& State) {
  DeviceGlobals& g = Devices();
  if (!g.AudioDevices || State.CurrentAudioDevice < 0 || State.CurrentAudioDevice >= g.AudioDevices->Count())
    return false;
  std::string name = g.AudioDevices->Items[static_cast<size_t>(State.CurrentAudioDevice)].Name;
  WriteProcessLog("~", "BEGIN Discovering " + name);
  CloseAtEnd close{State};
  CloseGraph(State);
  if (!CreateGraph(State) ||
      !BindDevice(State, g.AudioDevices.get(), State.CurrentAudioDevice, State.AudioDeviceFree, State.AudioCaptureFilter))
    return false;
  State.AudioStreamConfig = FindOnFilter<dshow::IAMStreamConfig>(State, &dshow::PIN_CATEGORY_CAPTURE,
                                                                 &dshow::MEDIATYPE_Audio, State.AudioCaptureFilter.Get());
  // Kept only in a local: the entry records that the audio device has a crossbar, while
  // State.AudioCrossbar is left to the search made from the video side.
  auto crossbar = FindOnFilter<dshow::IAMCrossbar>(State, nullptr, nullptr, State.AudioCaptureFilter.Get());
  AudioEntry(State, "AIsAudioCrossbarAvail").BoolValue = static_cast<bool>(crossbar);
  WriteLogYesNo("audio crossbar available on audio device", static_cast<bool>(crossbar));
  std::string inputs = GetPinNames(PINDIR_INPUT, State.AudioCaptureFilter.Get());
  AudioEntry(State, "AudioInputs").StrValue = inputs;
  AudioEntry(State, "AudioInput").IntValue = 0;
  WriteProcessLog("Audio pin list", inputs);
  WriteProcessLog("~", "END Discovering " + name);
  return true;
}

// ---- time code ----------------------------------------------------------------------------------------

bool ReadTimecode(TLC& State) {
  // Without a reader the function returns at once and the four fields keep their values. With a
  // reader they are always written, either decoded or as -1.
  dshow::IAMTimecodeReader* reader = State.TimecodeReader.Get();
  if (!reader) return false;
  dshow::TIMECODE_SAMPLE sample{};
  sample.dwFlags = 4121;
  sample.timecode.dwFrames = 0;
  TFrameInfo& info = State.FrameProgress;
  bool ok = reader->GetTimecode(&sample) >= 0;
  const uint32_t bcd = sample.timecode.dwFrames;
  auto byte = [bcd](int shift) { return static_cast<int32_t>((bcd >> shift) & 0xFF); };
  // A byte of 0xFF in frames or seconds marks a reading without a valid time code; hours and
  // minutes are not tested.
  if (ok && byte(0) != 0xFF && byte(8) != 0xFF) {
    // Each byte holds two decimal digits, one per half. The value 0x01234512 gives 1 hour, 23
    // minutes, 45 seconds and 12 frames; for the byte 0x45 that is 4 * 10 + 5.
    auto decimal = [](int32_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    info.TimeCodeHours = decimal(byte(24));
    info.TimeCodeMinutes = decimal(byte(16));
    info.TimeCodeSeconds = decimal(byte(8));
    info.TimeCodeFrames = decimal(byte(0));
    return true;
  }
  info.TimeCodeHours = info.TimeCodeMinutes = info.TimeCodeSeconds = info.TimeCodeFrames = -1;
  return false;
}

// Stores the returned number as it is, without the digit decoding of ReadTimecode. When there is
// no reader or the call fails, the last track number stays.
void ReadTrackNumber(TLC& State) {
  if (!State.TimecodeReader) return;
  dshow::TIMECODE_SAMPLE sample{};
  sample.dwFlags = 5047;
  if (State.TimecodeReader->GetTimecode(&sample) >= 0)
    State.FrameProgress.TrackNumber = static_cast<int32_t>(sample.timecode.dwFrames);
}

}  // namespace lumicor
