// The capture component TLumicor: a panel whose client area shows the video, and its
// state object TLC, which every area of the engine works on.
#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/lumicor_types.h"
#include "engine/settings_store.h"
#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/string_list.h"
#include "platform/vcl/timer.h"

namespace lumicor {

class TLumicor;
class TLC;

// What the frame thread shares with the main thread. The flags are atomic; State is read
// and cleared on the main thread only, so a late handed call finds no component.
struct FrameThreadLink {
  explicit FrameThreadLink(TLC* state) : State(state) {}
  std::atomic<bool> EventsPending{false};
  std::atomic<bool> PollEnabled{false};
  TLC* State;
};
// One per frame thread: set when the thread is asked to end, which also drops its handed calls.
struct FrameThreadTicket {
  std::atomic<bool> Terminate{false};
};

// A queued operation: its number and the one argument its step reads.
struct TQueuedOp {
  int32_t Op = 0;
  bool ByteArg = false;
  int32_t IntArg = 0;
  double DoubleArg = 0;
  std::string Text1;
  std::string Text2;
};

enum TMode { md_Idle = 0, md_Previewing = 1, md_Capturing = 2, md_Playing = 3, md_Recompressing = 4 };

// State of one component. Groups that later areas fill are marked with their area.
class TLC {
 public:
  explicit TLC(TLumicor* owner);
  ~TLC();
  TLC(const TLC&) = delete;
  TLC& operator=(const TLC&) = delete;
  TLumicor* const Owner;

  // life cycle
  bool ComponentLoaded = false;
  bool SetupDone = false;
  bool Destroying = false;  // set first by the destructor: commands and events stop

  // property values kept outside the settings tables
  bool AutoStartPreview = true;
  bool AutoConnectRelatedPins = true;
  bool AutoSize = true;
  bool OpenDMLFormat = true;
  bool CaptureAudio = true;
  bool FrameGrabberEnabled = true;
  bool MaintainImageRatio = true;
  bool PlayerAutoStart = true;
  bool RefreshPreviewOnParamChange = true;
  bool StoreDeviceSettingsInRegistry = true;
  bool TextOnFrameTransparent = true;
  bool RenderAudio = false;
  bool DVUseExternalAudio = false;
  bool DVReduceFrameRate = false;
  bool DVNativeInterleavedToAVI = false;
  TAudioFormat AudioFormat = af_default;
  TAutoFileName AutoFileName = fn_Sequential;
  std::string AutoFilePrefix = "lc";
  TFrameCaptureDest BurstType = fc_TBitmap;
  int32_t BurstCount = 3;
  int32_t BurstInterval = 0;
  int32_t BusyCursor = -11;
  int32_t NormalCursor = 0;
  std::string CaptureFileExt = "avi";
  TCompressionMode CompressionMode = cm_NoCompression;
  TCompressionType CompressionType = ct_Video;
  int32_t FrameBuffers = 3;
  int32_t FrameCaptureZoomSize = 100;
  int32_t PreviewZoomSize = 100;
  TJPEGPerformance JPEGPerformance = jpBestQuality;
  int32_t JPEGQuality = 100;
  int32_t PlayerFastSeekMultiplier = 4;
  double PlayerFrameRate = 1.0;
  int32_t PreallocCapFileSizeInMB = 100;
  std::string StoragePath;
  int32_t TextOnFrame_Left = 0;
  int32_t TextOnFrame_Top = 0;
  int32_t TextOnFrame_Right = 320;
  TColor TextOnFrameBkColor = 0xFFFFFF;
  std::unique_ptr<vcl::TFont> TextOnFrameFont;
  std::string TextOnFrameString = "this text can be written on video frames";
  int32_t VideoDevice = 0;
  int32_t AudioDevice = 0;
  int32_t VideoCompressor = 0;
  int32_t AudioCompressor = 0;
  bool ColorKeyEnabled = false;
  bool DVRgb219 = false;
  bool FullScreenPreview = false;
  bool OverlayEnabled = false;
  bool JPEGProgressiveDisplay = false;
  bool PreallocCapFileEnabled = false;
  bool PreallocCapFileRecreate = false;
  std::string CaptureFileName;
  std::string PlayerFileName;
  std::string PreallocCapFileName;
  bool StoragePathChanged = false;  // the folder is created at the next read
  TTextOnFrameAlign TextOnFrameAlign = tf_Left;
  vcl::TControl* ShapeOnFrame = nullptr;  // not owned: a control of the form
  // Read by the frame callback on the streaming thread.
  std::atomic<bool> BurstMode{false};
  std::atomic<int32_t> BurstCountdown{0};  // frames still to skip before the next burst frame
  std::atomic<bool> ShapeOnFrameEnabled{false};
  std::atomic<bool> TextOnFrameEnabled{false};

  // device settings tables of the current devices
  TVideoRegSave VideoRegSave;
  TAudioRegSave AudioRegSave;

  // current devices: the indexes the last device change made current
  int32_t CurrentVideoDevice = 0;
  int32_t CurrentAudioDevice = 0;

  // busy state and queue
  bool ComponentBusy = false;
  int32_t BusyLevels = 0;  // this component's entries minus exits, released at destruction
  std::deque<std::unique_ptr<TQueuedOp>> OpQueue;

  // mode
  TMode Mode = md_Idle;
  bool RestartingGraph = false;

  // graph objects and frame thread: graph life cycle
  int32_t MediaState = 0;
  com::ComPtr<dshow::ICaptureGraphBuilder2> CaptureBuilder;
  com::ComPtr<dshow::IGraphBuilder> FilterGraph;
  com::ComPtr<dshow::IMediaControl> MediaControl;
  com::ComPtr<dshow::IMediaEventEx> MediaEvent;
  com::ComPtr<dshow::IReferenceClock> ReferenceClock;
  com::ComPtr<dshow::IAMDroppedFrames> DroppedFramesControl;
  com::ComPtr<dshow::IBasicAudio> BasicAudio;
  // Flags shared with the frame thread; the current thread's ticket ends it.
  std::shared_ptr<FrameThreadLink> FrameLink;
  std::shared_ptr<FrameThreadTicket> FrameTicket;  // null when no frame thread runs
  bool HandlingEvents = false;
  bool DeviceWasLost = false;
  bool DriveFull = false;
  // Closes and builds of this component's graph under way; commands queue meanwhile.
  int32_t GraphDepth = 0;

  // device filters and interfaces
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

  // video formats: the sizes list (sorted, a line only once) and the subtypes list (in
  // discovery order) that VideoSize and VideoSubtype index; line 0 is the default of each
  vcl::TStringList VideoSizes = [] {
    vcl::TStringList sizes;
    sizes.SetDuplicates(vcl::dupIgnore);
    sizes.SetSorted(true);
    return sizes;
  }();
  vcl::TStringList VideoSubtypes;

  // frame hand-over
  TFrameInfo FrameInfo;
  bool CaptureStarted = false;
  int32_t BurstRemaining = 0;

  // capture files
  std::string FinalCaptureFile;
  std::string CaptureIntoFile;

  // renderers: the size of the video the renderer shows (-1 until known)
  int32_t VideoWidth = -1;
  int32_t VideoHeight = -1;

  // kept names handed to the graph, freed at each close
  std::deque<std::wstring> KeptNames;

  // the component's timer (steps the clip player)
  std::unique_ptr<vcl::TTimer> Timer;
};

class TLumicor : public vcl::TCustomPanel {
 public:
  explicit TLumicor(vcl::TComponent* owner);
  ~TLumicor() override;
  std::string ClassName() const override { return "TLumicor"; }
  void Loaded() override;

  TLC& State() { return *lc_; }
  bool IsComponentLoaded() const { return lc_->ComponentLoaded; }
  void FinishLoading();

  // Graph commands: run at once, or queued while the loaded component is busy.
  void StopAll();
  void StartPreview();
  void StopPreview();
  void StartCapture();
  void StopCapture();

  // Properties of the life cycle and busy state.
  bool AutoStartPreview() const { return lc_->AutoStartPreview; }
  void SetAutoStartPreview(bool v) { lc_->AutoStartPreview = v; }
  int32_t BusyCursor() const { return lc_->BusyCursor; }
  void SetBusyCursor(int32_t v) { lc_->BusyCursor = v; }
  int32_t NormalCursor() const { return lc_->NormalCursor; }
  void SetNormalCursor(int32_t v) { lc_->NormalCursor = v; }
  int32_t VideoDevice() const { return lc_->VideoDevice; }
  int32_t AudioDevice() const { return lc_->AudioDevice; }

  // Published properties, in the order of their type information.
  void DefineProperties(vcl::PropList& list) override;
  int32_t GetAnalogVideoStandard() const;
  void SetAnalogVideoStandard(int32_t Value);
  int32_t GetAudioBalance() const;
  void SetAudioBalance(int32_t Value);
  int32_t GetAudioInput() const;
  void SetAudioInput(int32_t Value);
  int32_t GetAudioInputLevel() const;
  void SetAudioInputLevel(int32_t Value);
  int32_t GetAudioVolume() const;
  void SetAudioVolume(int32_t Value);
  int32_t GetAudioCompressor() const;
  void SetAudioCompressor(int32_t Value);
  void SetAudioDevice(int32_t Value);
  TAudioFormat GetAudioFormat() const;
  void SetAudioFormat(TAudioFormat Value);
  TAutoFileName GetAutoFileName() const;
  void SetAutoFileName(TAutoFileName Value);
  std::string GetAutoFilePrefix() const;
  void SetAutoFilePrefix(const std::string& Value);
  bool GetAutoConnectRelatedPins() const;
  void SetAutoConnectRelatedPins(bool Value);
  bool GetAutoSize() const;
  void SetAutoSize(bool Value);
  bool GetOpenDMLFormat() const;
  void SetOpenDMLFormat(bool Value);
  int32_t GetBurstCount() const;
  void SetBurstCount(int32_t Value);
  int32_t GetBurstInterval() const;
  void SetBurstInterval(int32_t Value);
  bool GetBurstMode() const;
  void SetBurstMode(bool Value);
  TFrameCaptureDest GetBurstType() const;
  void SetBurstType(TFrameCaptureDest Value);
  bool GetCaptureAudio() const;
  void SetCaptureAudio(bool Value);
  std::string GetCaptureFileExt() const;
  void SetCaptureFileExt(const std::string& Value);
  std::string GetCaptureFileName() const;
  void SetCaptureFileName(const std::string& Value);
  bool GetColorKeyEnabled() const;
  void SetColorKeyEnabled(bool Value);
  TCompressionMode GetCompressionMode() const;
  void SetCompressionMode(TCompressionMode Value);
  TCompressionType GetCompressionType() const;
  void SetCompressionType(TCompressionType Value);
  bool GetDVNativeInterleavedToAVI() const;
  void SetDVNativeInterleavedToAVI(bool Value);
  bool GetDVRgb219() const;
  void SetDVRgb219(bool Value);
  bool GetDVReduceFrameRate() const;
  void SetDVReduceFrameRate(bool Value);
  bool GetDVUseExternalAudio() const;
  void SetDVUseExternalAudio(bool Value);
  int32_t GetFrameBuffers() const;
  void SetFrameBuffers(int32_t Value);
  int32_t GetFrameCaptureZoomSize() const;
  void SetFrameCaptureZoomSize(int32_t Value);
  bool GetFrameGrabberEnabled() const;
  void SetFrameGrabberEnabled(bool Value);
  double GetFrameRate() const;
  void SetFrameRate(double Value);
  bool GetFullScreenPreview() const;
  void SetFullScreenPreview(bool Value);
  TJPEGPerformance GetJPEGPerformance() const;
  void SetJPEGPerformance(TJPEGPerformance Value);
  bool GetJPEGProgressiveDisplay() const;
  void SetJPEGProgressiveDisplay(bool Value);
  int32_t GetJPEGQuality() const;
  void SetJPEGQuality(int32_t Value);
  bool GetMaintainImageRatio() const;
  void SetMaintainImageRatio(bool Value);
  bool GetOverlayEnabled() const;
  void SetOverlayEnabled(bool Value);
  bool GetPlayerAutoStart() const;
  void SetPlayerAutoStart(bool Value);
  int32_t GetPlayerFastSeekMultiplier() const;
  void SetPlayerFastSeekMultiplier(int32_t Value);
  std::string GetPlayerFileName() const;
  void SetPlayerFileName(const std::string& Value);
  double GetPlayerFrameRate() const;
  void SetPlayerFrameRate(double Value);
  bool GetPreallocCapFileEnabled() const;
  void SetPreallocCapFileEnabled(bool Value);
  std::string GetPreallocCapFileName() const;
  void SetPreallocCapFileName(const std::string& Value);
  int32_t GetPreallocCapFileSizeInMB() const;
  void SetPreallocCapFileSizeInMB(int32_t Value);
  bool GetPreallocCapFileRecreate() const;
  void SetPreallocCapFileRecreate(bool Value);
  int32_t GetPreviewZoomSize() const;
  void SetPreviewZoomSize(int32_t Value);
  bool GetRefreshPreviewOnParamChange() const;
  void SetRefreshPreviewOnParamChange(bool Value);
  bool GetRenderAudio() const;
  void SetRenderAudio(bool Value);
  // Reading it after a change creates the folder.
  std::string GetStoragePath();
  void SetStoragePath(const std::string& Value);
  bool GetStoreDeviceSettingsInRegistry() const;
  void SetStoreDeviceSettingsInRegistry(bool Value);
  vcl::TControl* GetShapeOnFrame() const;
  void SetShapeOnFrame(vcl::TControl* Value);
  bool GetShapeOnFrameEnabled() const;
  void SetShapeOnFrameEnabled(bool Value);
  bool GetTextOnFrameEnabled() const;
  void SetTextOnFrameEnabled(bool Value);
  int32_t GetTextOnFrame_Left() const;
  void SetTextOnFrame_Left(int32_t Value);
  int32_t GetTextOnFrame_Top() const;
  void SetTextOnFrame_Top(int32_t Value);
  int32_t GetTextOnFrame_Right() const;
  void SetTextOnFrame_Right(int32_t Value);
  TColor GetTextOnFrameBkColor() const;
  void SetTextOnFrameBkColor(TColor Value);
  TTextOnFrameAlign GetTextOnFrameAlign() const;
  void SetTextOnFrameAlign(TTextOnFrameAlign Value);
  vcl::TFont* GetTextOnFrameFont() const;
  void SetTextOnFrameFont(const vcl::TFont& Value);  // copied into the component's own font
  std::string GetTextOnFrameString() const;
  void SetTextOnFrameString(const std::string& Value);
  bool GetTextOnFrameTransparent() const;
  void SetTextOnFrameTransparent(bool Value);
  int32_t GetVideoCompressor() const;
  void SetVideoCompressor(int32_t Value);
  int32_t GetVideoCrossbarInput() const;
  void SetVideoCrossbarInput(int32_t Value);
  void SetVideoDevice(int32_t Value);
  int32_t GetVideoSize() const;
  void SetVideoSize(int32_t Value);
  int32_t GetVideoSubtype() const;
  void SetVideoSubtype(int32_t Value);
  uintptr_t GetVideoWindowHandle() const;
  void SetVisible(bool Value) override;

  // Lists an application builds its choices from: one name per line, each ended by CR LF.
  std::string GetVideoDevices() const;
  std::string GetAudioDevices() const;
  std::string GetVideoCompressors() const;
  std::string GetAudioCompressors() const;
  std::string GetAudioFormats() const;
  std::string GetVideoSizes() const;
  std::string GetVideoCrossbarInputs() const;
  std::string GetAudioInputs() const;
  int32_t GetAudioInputsCount() const;
  std::string GetAnalogVideoStandards() const;
  // Empty when Index is outside the list or the list does not exist.
  std::string GetVideoDeviceName(int32_t Index) const;
  std::string GetAudioDeviceName(int32_t Index) const;
  std::string GetVideoCompressorName(int32_t Index) const;
  int32_t GetVideoDevicesCount() const;
  bool IsOverlayAvailable() const;
  bool IsDigitalVideoIn() const;
  bool IsTVTunerAvail() const;

  // Events, in field order.
  TNotifyEvent OnChangeAudioDevice;
  TNotifyEvent OnChangeVideoDevice;
  TOnFrameProgress OnFrameProgress;
  TOnCaptureReadyToStart OnCaptureReadyToStart;
  TOnCaptureCompleted OnCaptureCompleted;
  TNotifyEvent OnCaptureStarted;
  TOnColorKeyChange OnColorKeyChange;
  TNotifyEvent OnComponentLoaded;
  TOnProcessCompleted OnCopyPreallocDataCompleted;
  TNotifyEvent OnCopyPreallocDataStarted;
  TNotifyEvent OnCreatePreallocFileStarted;
  TOnProcessCompleted OnCreatePreallocFileCompleted;
  TNotifyEvent OnDeviceArrival;
  TNotifyEvent OnDeviceRemoval;
  TNotifyEvent OnDeviceLost;
  TNotifyEvent OnDiskFull;
  TOnDrawOverFrame OnDrawOverFrame;
  TOnErrorLog OnErrorLog;
  TOnFrameCaptureCompleted OnFrameCaptureCompleted;
  TKeyPressEvent OnFullScreenKeyPress;
  TNotifyEvent OnNoVideoDevices;
  TNotifyEvent OnPlayerEndOfStream;
  TOnPlayerFileNotFound OnPlayerFileNotFound;
  TNotifyEvent OnPlayerStarted;
  TNotifyEvent OnPreviewStarted;
  TOnProcessCompleted OnRecompressCompleted;
  TNotifyEvent OnRecompressStarted;
  TOnResizeVideo OnResizeVideo;

  // Immediate steps of the graph commands (mode changes).
  void StopAllNow();
  void StartPreviewNow();
  void StopPreviewNow();
  void StartCaptureNow();
  void StopCaptureNow();

  // Steps of the queued operations that belong to later areas of the engine.
  void ClosePlayer() {}
  void RunPlayerFastForward() {}
  void RunPlayerFastBackward() {}
  void OpenPlayer() {}
  void PausePlayer() {}
  void Recompress(const std::string&, const std::string&) {}
  void RunPlayer() {}
  void RunPlayerBackward() {}
  void StopPlayer() {}
  void ShowDialogNow(int32_t) {}

  // Apply steps of the routed property setters (queued operations 8 to 21).
  void ApplyFrameRate(double Rate);
  void ApplyAnalogVideoStandard(int32_t Index);
  void ApplyAudioCompressor(int32_t Index);
  void ApplyAudioDevice(int32_t Index);
  void ApplyDVReduceFrameRate(bool Value);
  void ApplyDVUseExternalAudio(bool Value);
  void ApplyRenderAudio(bool Value);
  void ApplyVideoCompressor(int32_t Index);
  void ApplyVideoCrossbarInput(int32_t Index);
  void ApplyVideoDevice(int32_t Index);
  void ApplyVideoSize(int32_t Index);
  void ApplyVideoSubtype(int32_t Index);
  void ApplyFrameGrabberEnabled(bool Value);
  void ApplyColorKeyEnabled(bool Value);

 private:
  void InitRunTime();
  void RegisterMessageHandlers();
  std::unique_ptr<TLC> lc_;
};

}  // namespace lumicor
