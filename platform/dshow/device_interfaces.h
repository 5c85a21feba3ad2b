// Interfaces of capture devices and their companions: the TV tuner (IAMTuner, IAMTVTuner),
// the crossbar (IAMCrossbar) and a VFW compressor's dialogs and driver state
// (IAMVfwCompressDialogs). Method lists and numbers are the platform's own, so that device
// implementations and the engine agree on them.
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

}  // namespace dshow
