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
#include "platform/vcl/controls.h"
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
  void ApplyFrameRate(double) {}
  void ApplyAnalogVideoStandard(int32_t) {}
  void ApplyAudioCompressor(int32_t) {}
  void ApplyAudioDevice(int32_t) {}
  void ApplyDVReduceFrameRate(bool) {}
  void ApplyDVUseExternalAudio(bool) {}
  void ApplyRenderAudio(bool) {}
  void ApplyVideoCompressor(int32_t) {}
  void ApplyVideoCrossbarInput(int32_t) {}
  void ApplyVideoDevice(int32_t) {}
  void ApplyVideoSize(int32_t) {}
  void ApplyVideoSubtype(int32_t) {}
  void ApplyFrameGrabberEnabled(bool) {}
  void ApplyColorKeyEnabled(bool) {}
  void ShowDialogNow(int32_t) {}

 private:
  void InitRunTime();
  void RegisterMessageHandlers();
  std::unique_ptr<TLC> lc_;
};

}  // namespace lumicor
