// The device catalogue: the capture devices and compressors the system device enumerator
// shows, per category, with what each device's filter offers and the faults it is made to
// show. It starts as the built-in catalogue, or as the file named by VCAP_DEVICES (watched,
// re-read when it changes); tests add and remove devices. Every change posts WM_DEVICECHANGE
// to the process's top-level windows.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/media_type.h"

namespace devices {

using dshow::AM_MEDIA_TYPE;
using dshow::BYTE;
using dshow::DWORD;
using dshow::GUID;
using dshow::HRESULT;
using dshow::LONG;
using dshow::REFERENCE_TIME;
using dshow::REFIID;
using dshow::WORD;

enum class Category { VideoInput, AudioInput, VideoCompressor, AudioCompressor };
constexpr int kCategoryCount = 4;

enum class Kind { Webcam, AnalogCard, VfwCamera, DvCamcorder, AudioCapture, VideoCompressor, AudioCompressor };

struct FrameSize {
  LONG width = 0;
  LONG height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// One stream capability of a video pin: a subtype with the sizes and frame rates it takes.
// Sizes are either listed (the first is the capability's own size) or a range from
// minSize to maxSize in steps; the caps record reports minSize/maxSize as given, so a
// catalogue can describe a driver that reports odd bounds.
struct VideoCapability {
  GUID subtype = dshow::MEDIASUBTYPE_YUY2;
  GUID formatType = dshow::FORMAT_VideoInfo;  // VideoInfo or VideoInfo2
  std::vector<FrameSize> sizes;
  FrameSize ownSize;  // when sizes is empty
  FrameSize minSize;  // reported; derived from sizes when both are 0
  FrameSize maxSize;
  LONG stepX = 0;  // output granularity; 0: any size in the range
  LONG stepY = 0;
  std::vector<double> frameRates;  // frames per second, the first is the default; empty: none reported
};

struct ProcAmpSetting {
  LONG min = 0;
  LONG max = 255;
  LONG step = 1;
  LONG defaultValue = 128;
  LONG value = 128;
  LONG capsFlags = dshow::VideoProcAmp_Flags_Manual;  // Auto and/or Manual
  LONG flags = dshow::VideoProcAmp_Flags_Manual;      // current control
};

struct CrossbarPin {
  LONG type = 0;               // PhysicalConnectorType
  LONG related = -1;           // the pin of the same direction that belongs with it
  std::vector<LONG> canRoute;  // outputs only: inputs it can take; empty: every input of its kind
  LONG routedTo = -1;          // outputs only
};

// Inputs first, then outputs, in pin order. The first crossbar feeds the capture filter's
// analog input; each further one feeds the video and audio inputs of the one before it.
struct Crossbar {
  std::vector<CrossbarPin> inputs;
  std::vector<CrossbarPin> outputs;
};

struct Tuner {
  std::vector<dshow::TunerInputType> inputs{dshow::TunerInputCable, dshow::TunerInputAntenna};
  LONG connectedInput = 0;
  LONG channel = 4;
  LONG videoSubChannel = dshow::AMTUNER_SUBCHAN_DEFAULT;
  LONG audioSubChannel = dshow::AMTUNER_SUBCHAN_DEFAULT;
  LONG minChannel = 1;
  LONG maxChannel = 125;
  LONG countryCode = 1;
  LONG tvFormats = dshow::AnalogVideo_NTSC_M;  // standards it can receive
};

struct TvAudio {
  LONG hardwareModes = dshow::AMTVAUDIO_MODE_MONO | dshow::AMTVAUDIO_MODE_STEREO;
  LONG mode = dshow::AMTVAUDIO_MODE_STEREO;
};

struct AnalogDecoder {
  LONG availableFormats = dshow::AnalogVideo_NTSC_M;
  LONG tvFormat = dshow::AnalogVideo_NTSC_M;
  LONG vcrLocking = 0;
  LONG outputEnable = 1;
  LONG horizontalLocked = 1;
};

struct VfwDialogs {
  bool format = true;
  bool source = true;
  bool display = false;
};

struct Timecode {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
};

struct DvTransport {
  bool pal = true;  // 25 frames of 720x576, else 29.97 of 720x480
  Timecode start;   // of the tape at the first frame
  LONG mode = dshow::ED_MODE_PLAY;
};

struct AudioInputLine {
  std::string name;
  bool mixer = true;  // the pin offers IAMAudioInputMixer
  double toneHz = 440.0;
  bool enabled = false;
  double mixLevel = 1.0;
};

struct PcmFormat {
  dshow::DWORD samplesPerSec = 44100;
  dshow::WORD bitsPerSample = 16;
  dshow::WORD channels = 2;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

struct CompressorOffer {
  GUID filterClsid;                                  // what IPersist::GetClassID answers
  GUID outputSubtype;                                // what the output pin offers
  std::vector<BYTE> state{1, 0, 0, 0, 75, 0, 0, 0};  // IPersistStream bytes
  bool vfwDialogs = false;  // IAMVfwCompressDialogs with the same state behind ICM_GETSTATE/SETSTATE
};

// The broken variants a catalogue entry can be switched to.
struct Faults {
  bool unreadableBag = false;        // BindToStorage fails
  bool noFriendlyName = false;       // the bag has no "FriendlyName"
  HRESULT bindFailure = 0;           // BindToObject answers this failure
  bool noCapturePin = false;         // the filter has no capture output pin
  std::vector<int> capsFailIndexes;  // GetStreamCaps fails for these
  std::vector<int> capsNullIndexes;  // GetStreamCaps answers S_FALSE with no media type
  HRESULT capsCountFailure = 0;      // GetNumberOfCapabilities fails
  bool refuseQueryAccept = false;    // QueryAccept refuses every type
  HRESULT setFormatFailure = 0;      // SetFormat answers this failure
  HRESULT getFormatFailure = 0;      // GetFormat answers this failure
  bool shortFormatBlock = false;     // GetFormat's format block is cut below its header
  int dropEvery = 0;                 // every n-th frame is dropped (and counted)
  int stallAfterFrames = 0;          // the stream stops delivering after n frames
  bool timecodeFails = false;        // GetTimecode fails
  bool timecodeInvalid = false;      // time code bytes read 0xFF
};

struct Device {
  Kind kind = Kind::Webcam;
  std::string friendlyName;
  std::string displayName;
  std::optional<std::string> clsid;  // the bag's "CLSID" text; none: no value

  // Video capture devices.
  std::vector<VideoCapability> formats;
  int reportedCaps = -1;  // capabilities GetNumberOfCapabilities reports (-1: all)
  bool previewPin = false;
  bool videoPortPin = false;
  std::map<LONG, ProcAmpSetting> procAmp;  // by VideoProcAmpProperty; absent: unsupported
  std::vector<Crossbar> crossbars;
  std::optional<Tuner> tuner;
  std::optional<TvAudio> tvAudio;
  std::optional<AnalogDecoder> decoder;
  VfwDialogs vfwDialogs;
  std::optional<DvTransport> dv;

  // Audio capture devices.
  std::vector<AudioInputLine> audioInputs;
  PcmFormat audioFormat;  // what GetFormat gives before a SetFormat

  // Compressors.
  std::optional<CompressorOffer> compressor;

  Faults faults;
};

// What the enumerator lists: each category's devices in order, and its own faults.
struct CatalogueData {
  std::vector<Device> categories[kCategoryCount];
  HRESULT enumeratorCreationFailure = 0;  // CoCreateInstance of the system device enumerator
  HRESULT classEnumeratorFailure = 0;     // CreateClassEnumerator

  std::vector<Device>& In(Category c) { return categories[static_cast<int>(c)]; }
  const std::vector<Device>& In(Category c) const { return categories[static_cast<int>(c)]; }
};

class DeviceState;

// A listed device: its description as listed and the state it shares with its filters.
struct ListedDevice {
  std::shared_ptr<const Device> device;
  std::shared_ptr<DeviceState> state;
};

// The built-in catalogue: a webcam, an analog capture card, a VFW camera, a DV camcorder, an
// audio device with input lines, and the compressors.
CatalogueData BuiltInCatalogue();
// The built-in description of a kind (what a catalogue file's entry of that kind starts from).
Device BuiltInDevice(Kind kind);

// The devices listed now in a category, in order.
std::vector<ListedDevice> ListDevices(Category category);
// The device of that display name in the category, if listed now.
std::optional<ListedDevice> FindDevice(Category category, const std::string& displayName);
HRESULT EnumeratorCreationFailure();
HRESULT ClassEnumeratorFailure();

// Plugs a device in (appended to its category) and posts WM_DEVICECHANGE. A device whose
// display name is already listed in the category is refused (false).
bool AddDevice(Category category, Device device);
// Unplugs it: running filters of the device report EC_DEVICE_LOST; WM_DEVICECHANGE is posted.
bool RemoveDevice(Category category, const std::string& displayName);
// Replaces the whole catalogue; devices that went away are unplugged, new ones plugged in,
// one WM_DEVICECHANGE per change.
void ReplaceCatalogue(CatalogueData data);
// Back to the catalogue of the process's start: the VCAP_DEVICES file, else the built-in one.
void ResetCatalogue();
// The enumerator's own switches (tests).
void SetEnumeratorFaults(HRESULT creationFailure, HRESULT classEnumeratorFailure);

// The calls a device's interfaces recorded (oldest first), e.g. "Route 0 1",
// "put_TVFormat 0x10", "Line put_MixLevel 0.5"; empty for an unknown device.
std::vector<std::string> DeviceCalls(Category category, const std::string& displayName);
// How many filters were bound from the device's monikers.
int BindCount(Category category, const std::string& displayName);

const char* CategoryName(Category category);
const char* KindName(Kind kind);

}  // namespace devices
