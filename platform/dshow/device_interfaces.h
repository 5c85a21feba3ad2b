// Interfaces of capture devices and their companions: the TV tuner (IAMTuner, IAMTVTuner),
// the crossbar (IAMCrossbar), TV audio, the analog video decoder, picture controls
// (IAMVideoProcAmp), VFW capture and compressor dialogs, DV transport and time code, audio
// input mixers, and the companion filters a WDM capture device brings into a graph.
// Method lists and numbers are the platform's own, so that device implementations and the
// engine agree on them.
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"
#include "platform/win/types.h"

namespace dshow {

using HANDLE = void*;

inline constexpr IID IID_IAMTunerNotification = MakeGuid("211A8760-03AC-11D1-8D13-00AA00BD8339");
inline constexpr IID IID_IAMTuner = MakeGuid("211A8761-03AC-11D1-8D13-00AA00BD8339");
inline constexpr IID IID_IAMTVTuner = MakeGuid("211A8766-03AC-11D1-8D13-00AA00BD8339");
inline constexpr IID IID_IAMCrossbar = MakeGuid("C6E13380-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVfwCompressDialogs = MakeGuid("D8D715A3-6E5E-11D0-B3F0-00AA003761C5");
inline constexpr IID IID_IAMVfwCaptureDialogs = MakeGuid("D8D715A0-6E5E-11D0-B3F0-00AA003761C5");
inline constexpr IID IID_IAMTVAudio = MakeGuid("83EC1C30-23D1-11D1-99E6-00A0C9560266");
inline constexpr IID IID_IAMAnalogVideoDecoder = MakeGuid("C6E13350-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVideoProcAmp = MakeGuid("C6E13360-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMExtTransport = MakeGuid("A03CD5F0-3045-11CF-8C44-00AA006B6814");
inline constexpr IID IID_IAMTimecodeReader = MakeGuid("9B496CE1-811B-11CF-8C77-00AA006B6814");
inline constexpr IID IID_IAMAudioInputMixer = MakeGuid("54C39221-8380-11D0-B3F0-00AA003761C5");
inline constexpr IID IID_IDeviceCompanionFilters = MakeGuid("5D8E1B52-7C31-4E0A-9A7D-2F4B6C0E9B13");

// ---------------------------------------------------------------------------------------------
// Tuner

enum TunerInputType : int32_t { TunerInputCable = 0, TunerInputAntenna = 1 };

enum AMTunerModeType : int32_t {
  AMTUNER_MODE_DEFAULT = 0x0000,
  AMTUNER_MODE_TV = 0x0001,
  AMTUNER_MODE_FM_RADIO = 0x0002,
  AMTUNER_MODE_AM_RADIO = 0x0004,
  AMTUNER_MODE_DSS = 0x0008,
};

enum AMTunerEventType : int32_t { AMTUNER_EVENT_CHANGED = 0x0001 };

// SignalPresent answers.
constexpr LONG AMTUNER_HASNOSIGNALSTRENGTH = -1;
constexpr LONG AMTUNER_NOSIGNAL = 0;
constexpr LONG AMTUNER_SIGNALPRESENT = 1;

// Sub-channel arguments of put_Channel.
constexpr LONG AMTUNER_SUBCHAN_NO_TUNE = -2;
constexpr LONG AMTUNER_SUBCHAN_DEFAULT = -1;

class IAMTunerNotification : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMTunerNotification;
  virtual HRESULT OnEvent(AMTunerEventType event) = 0;
};

class IAMTuner : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMTuner;
  virtual HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) = 0;
  virtual HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) = 0;
  virtual HRESULT ChannelMinMax(LONG* channelMin, LONG* channelMax) = 0;
  virtual HRESULT put_CountryCode(LONG countryCode) = 0;
  virtual HRESULT get_CountryCode(LONG* countryCode) = 0;
  virtual HRESULT put_TuningSpace(LONG tuningSpace) = 0;
  virtual HRESULT get_TuningSpace(LONG* tuningSpace) = 0;
  virtual HRESULT Logon(HANDLE currentUser) = 0;
  virtual HRESULT Logout() = 0;
  virtual HRESULT SignalPresent(LONG* signalStrength) = 0;
  virtual HRESULT put_Mode(AMTunerModeType mode) = 0;
  virtual HRESULT get_Mode(AMTunerModeType* mode) = 0;
  // Bit mask of AMTunerModeType values.
  virtual HRESULT GetAvailableModes(LONG* modes) = 0;
  // events: bit mask of AMTunerEventType values.
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG events) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) = 0;
};

class IAMTVTuner : public IAMTuner {
 public:
  using BaseInterface = IAMTuner;
  static constexpr const IID& kIid = IID_IAMTVTuner;
  // Bit mask of the analog video standards.
  virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
  virtual HRESULT get_TVFormat(LONG* standard) = 0;
  virtual HRESULT AutoTune(LONG channel, LONG* foundSignal) = 0;
  virtual HRESULT StoreAutoTune() = 0;
  virtual HRESULT get_NumInputConnections(LONG* inputs) = 0;
  virtual HRESULT put_InputType(LONG index, TunerInputType type) = 0;
  virtual HRESULT get_InputType(LONG index, TunerInputType* type) = 0;
  virtual HRESULT put_ConnectInput(LONG index) = 0;
  virtual HRESULT get_ConnectInput(LONG* index) = 0;
  virtual HRESULT get_VideoFrequency(LONG* frequency) = 0;
  virtual HRESULT get_AudioFrequency(LONG* frequency) = 0;
};

// ---------------------------------------------------------------------------------------------
// Crossbar

enum PhysicalConnectorType : int32_t {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_RGB = 4,
  PhysConn_Video_YRYBY = 5,
  PhysConn_Video_SerialDigital = 6,
  PhysConn_Video_ParallelDigital = 7,
  PhysConn_Video_SCSI = 8,
  PhysConn_Video_AUX = 9,
  PhysConn_Video_1394 = 10,
  PhysConn_Video_USB = 11,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Video_VideoEncoder = 13,
  PhysConn_Video_SCART = 14,
  PhysConn_Video_Black = 15,
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line = 0x1001,
  PhysConn_Audio_Mic = 0x1002,
  PhysConn_Audio_AESDigital = 0x1003,
  PhysConn_Audio_SPDIFDigital = 0x1004,
  PhysConn_Audio_SCSI = 0x1005,
  PhysConn_Audio_AUX = 0x1006,
  PhysConn_Audio_1394 = 0x1007,
  PhysConn_Audio_USB = 0x1008,
  PhysConn_Audio_AudioDecoder = 0x1009,
};

class IAMCrossbar : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMCrossbar;
  virtual HRESULT get_PinCounts(LONG* outputPinCount, LONG* inputPinCount) = 0;
  // S_OK when the output can be routed to the input, S_FALSE when not.
  virtual HRESULT CanRoute(LONG outputPinIndex, LONG inputPinIndex) = 0;
  virtual HRESULT Route(LONG outputPinIndex, LONG inputPinIndex) = 0;
  // -1 for an output that is not routed.
  virtual HRESULT get_IsRoutedTo(LONG outputPinIndex, LONG* inputPinIndex) = 0;
  // relatedPinIndex: the pin of the same direction that belongs with this one (the audio pin
  // of a video input); physicalType: a PhysicalConnectorType.
  virtual HRESULT get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG* relatedPinIndex, LONG* physicalType) = 0;
};

// ---------------------------------------------------------------------------------------------
// VFW compressor dialogs and driver state

enum VfwCompressDialogs : int32_t {
  VfwCompressDialog_Config = 0x01,
  VfwCompressDialog_About = 0x02,
  VfwCompressDialog_QueryConfig = 0x04,  // S_OK when the dialog exists, nothing shown
  VfwCompressDialog_QueryAbout = 0x08,
};

// Driver messages: with a null buffer ICM_GETSTATE answers the size of the state; with a
// buffer and its size it copies the state. ICM_SETSTATE takes a buffer and its size.
constexpr int ICM_GETSTATE = 0x5000;
constexpr int ICM_SETSTATE = 0x5001;

class IAMVfwCompressDialogs : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMVfwCompressDialogs;
  virtual HRESULT ShowDialog(int dialog, win::HWND hwnd) = 0;
  // state null: *stateSize receives the size needed.
  virtual HRESULT GetState(void* state, int* stateSize) = 0;
  virtual HRESULT SetState(void* state, int stateSize) = 0;
  // Hands the message to the driver and returns the driver's answer as it stands.
  virtual HRESULT SendDriverMessage(int message, LONG_PTR param1, LONG_PTR param2) = 0;
};

// ---------------------------------------------------------------------------------------------
// Analog video standards (bits of a mask) and the analog video decoder

enum AnalogVideoStandard : int32_t {
  AnalogVideo_None = 0x00000000,
  AnalogVideo_NTSC_M = 0x00000001,
  AnalogVideo_NTSC_M_J = 0x00000002,
  AnalogVideo_NTSC_433 = 0x00000004,
  AnalogVideo_PAL_B = 0x00000010,
  AnalogVideo_PAL_D = 0x00000020,
  AnalogVideo_PAL_G = 0x00000040,
  AnalogVideo_PAL_H = 0x00000080,
  AnalogVideo_PAL_I = 0x00000100,
  AnalogVideo_PAL_M = 0x00000200,
  AnalogVideo_PAL_N = 0x00000400,
  AnalogVideo_PAL_60 = 0x00000800,
  AnalogVideo_SECAM_B = 0x00001000,
  AnalogVideo_SECAM_D = 0x00002000,
  AnalogVideo_SECAM_G = 0x00004000,
  AnalogVideo_SECAM_H = 0x00008000,
  AnalogVideo_SECAM_K = 0x00010000,
  AnalogVideo_SECAM_K1 = 0x00020000,
  AnalogVideo_SECAM_L = 0x00040000,
  AnalogVideo_SECAM_L1 = 0x00080000,
  AnalogVideo_PAL_N_COMBO = 0x00100000,
};

class IAMAnalogVideoDecoder : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMAnalogVideoDecoder;
  // Bit mask of AnalogVideoStandard values the decoder can decode.
  virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
  // One available standard; E_INVALIDARG for 0, several bits or one the decoder lacks.
  virtual HRESULT put_TVFormat(LONG standard) = 0;
  virtual HRESULT get_TVFormat(LONG* standard) = 0;
  virtual HRESULT get_HorizontalLocked(LONG* locked) = 0;
  virtual HRESULT put_VCRHorizontalLocking(LONG vcrLocking) = 0;
  virtual HRESULT get_VCRHorizontalLocking(LONG* vcrLocking) = 0;
  virtual HRESULT get_NumberOfLines(LONG* lines) = 0;
  virtual HRESULT put_OutputEnable(LONG enable) = 0;
  virtual HRESULT get_OutputEnable(LONG* enable) = 0;
};

// ---------------------------------------------------------------------------------------------
// TV audio

enum TVAudioMode : int32_t {
  AMTVAUDIO_MODE_MONO = 0x0001,
  AMTVAUDIO_MODE_STEREO = 0x0002,
  AMTVAUDIO_MODE_LANG_A = 0x0010,
  AMTVAUDIO_MODE_LANG_B = 0x0020,
  AMTVAUDIO_MODE_LANG_C = 0x0040,
};

class IAMTVAudio : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMTVAudio;
  // Bit masks of TVAudioMode values.
  virtual HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) = 0;
  virtual HRESULT GetAvailableTVAudioModes(LONG* modes) = 0;
  virtual HRESULT get_TVAudioMode(LONG* mode) = 0;
  // E_INVALIDARG for a mode the hardware lacks.
  virtual HRESULT put_TVAudioMode(LONG mode) = 0;
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG events) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) = 0;
};

// ---------------------------------------------------------------------------------------------
// Picture controls

enum VideoProcAmpProperty : int32_t {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
};
constexpr int kVideoProcAmpPropertyCount = 10;

enum VideoProcAmpFlags : int32_t {
  VideoProcAmp_Flags_Auto = 0x0001,
  VideoProcAmp_Flags_Manual = 0x0002,
};

class IAMVideoProcAmp : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMVideoProcAmp;
  // capsFlags: the VideoProcAmpFlags the property supports. E_PROP_ID_UNSUPPORTED for a
  // property the device lacks (also from Get and Set).
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                           LONG* capsFlags) = 0;
  // With VideoProcAmp_Flags_Auto the device sets the value itself and ignores the one given;
  // E_INVALIDARG for a value outside the range or off its steps in manual control.
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// ---------------------------------------------------------------------------------------------
// VFW capture driver dialogs

enum VfwCaptureDialogs : int32_t {
  VfwCaptureDialog_Source = 0x01,
  VfwCaptureDialog_Format = 0x02,
  VfwCaptureDialog_Display = 0x04,
};

class IAMVfwCaptureDialogs : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMVfwCaptureDialogs;
  // S_OK when the driver has that dialog, S_FALSE when not.
  virtual HRESULT HasDialog(int dialog) = 0;
  // Modal; returns when the dialog is closed. E_INVALIDARG for a dialog the driver lacks.
  virtual HRESULT ShowDialog(int dialog, win::HWND hwnd) = 0;
  virtual HRESULT SendDriverMessage(int dialog, int message, LONG_PTR param1, LONG_PTR param2) = 0;
};

// ---------------------------------------------------------------------------------------------
// DV transport and time code

// Transport modes and states. The numbers are this layer's; callers use the names.
constexpr LONG ED_MODE_PLAY = 0x1050;
constexpr LONG ED_MODE_STOP = 0x1051;
constexpr LONG ED_MODE_FREEZE = 0x1052;
constexpr LONG ED_MODE_FF = 0x1054;
constexpr LONG ED_MODE_REW = 0x1055;
constexpr LONG ED_MODE_RECORD = 0x1056;
constexpr LONG ED_MEDIA_NOT_PRESENT = 0x1072;
constexpr LONG ED_MEDIA_VHS = 0x1073;
constexpr LONG ED_MEDIA_DVC = 0x1074;

// GetTimecode commands (TIMECODE_SAMPLE.dwFlags).
constexpr DWORD ED_DEVCMD_TIMECODE_READ = 4121;  // dwFrames := BCD hh mm ss ff, high byte first
constexpr DWORD ED_DEVCMD_ATN_READ = 5047;       // dwFrames := absolute track number

class IAMExtTransport : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMExtTransport;
  virtual HRESULT put_MediaState(LONG state) = 0;
  virtual HRESULT get_MediaState(LONG* state) = 0;
  // E_INVALIDARG for a mode the transport does not know.
  virtual HRESULT put_Mode(LONG mode) = 0;
  virtual HRESULT get_Mode(LONG* mode) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
};

struct TIMECODE {
  WORD wFrameRate = 0;
  WORD wFrameFract = 0;
  DWORD dwFrames = 0;
};

struct TIMECODE_SAMPLE {
  LONGLONG qwTick = 0;
  TIMECODE timecode;
  DWORD dwUser = 0;
  DWORD dwFlags = 0;  // the command
};

class IAMTimecodeReader : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMTimecodeReader;
  virtual HRESULT GetTCRMode(LONG param, LONG* value) = 0;
  virtual HRESULT SetTCRMode(LONG param, LONG value) = 0;
  virtual HRESULT put_VITCLine(LONG line) = 0;
  virtual HRESULT get_VITCLine(LONG* line) = 0;
  // Answers the command in sample->dwFlags; callable from any thread.
  virtual HRESULT GetTimecode(TIMECODE_SAMPLE* sample) = 0;
};

// ---------------------------------------------------------------------------------------------
// Audio input mixer (on an input pin of an audio capture filter)

class IAMAudioInputMixer : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMAudioInputMixer;
  virtual HRESULT put_Enable(BOOL enable) = 0;
  virtual HRESULT get_Enable(BOOL* enable) = 0;
  // 0.0 silent .. 1.0 full; E_INVALIDARG outside.
  virtual HRESULT put_MixLevel(double level) = 0;
  virtual HRESULT get_MixLevel(double* level) = 0;
};

// ---------------------------------------------------------------------------------------------
// Companion filters of a WDM capture device

// A capture device whose analog inputs are fed by filters of its own driver (crossbars, a TV
// tuner, TV audio). The capture graph builder asks it the first time a search needs what lies
// upstream; the device adds those filters to the graph it is in and connects them to its
// analog input pins. S_OK when it added them now, S_FALSE when they are already connected.
class IDeviceCompanionFilters : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IDeviceCompanionFilters;
  virtual HRESULT AddCompanionFilters(IFilterGraph* graph) = 0;
};

}  // namespace dshow
