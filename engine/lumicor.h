// The capture component TLumicor: a panel whose client area shows the video; its state
// object TLC (engine/component_state.h) is what every area of the engine works on.
#pragma once
#include <memory>
#include <string>

#include "engine/lumicor_types.h"
#include "platform/com/guid.h"
#include "platform/vcl/controls.h"

namespace lumicor {

class TLC;

class TLumicor : public vcl::TCustomPanel {
 public:
  explicit TLumicor(vcl::TComponent* owner);
  ~TLumicor() override;
  std::string ClassName() const override { return "TLumicor"; }
  void Loaded() override;
  // Forgets ShapeOnFrame when that shape is freed.
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

  // The slots of the extra-filter insertion points (0 to 5, ten slots each).
  bool ClearThirdPartyFilters(int Point);
  bool SetThirdPartyFilter(int Point, int Slot, const com::GUID& ClassId, const std::string& Name, bool Enabled,
                           bool KeepState);

  TLC& State() { return *lc_; }
  bool IsComponentLoaded() const;
  void FinishLoading();

  // Graph commands: run at once, or queued while the loaded component is busy.
  void StopAll();
  void StartPreview();
  void StopPreview();
  void StartCapture();
  void StopCapture();
  // Opens a device or compressor dialog (kinds 0 to 10), now or once the component is no
  // longer busy.
  void ShowDialog(int32_t Kind);
  // Asks for the next frame; it arrives through OnFrameCaptureCompleted. Always false.
  bool CaptureFrame(TFrameCaptureDest Dest, const std::string& FileName);

  // Properties of the life cycle and busy state.
  bool AutoStartPreview() const;
  void SetAutoStartPreview(bool v);
  int32_t BusyCursor() const;
  void SetBusyCursor(int32_t v);
  int32_t NormalCursor() const;
  void SetNormalCursor(int32_t v);
  int32_t VideoDevice() const;
  int32_t AudioDevice() const;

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
  // Kind 0 the video crossbar, 1 the audio crossbar; false when it is not there.
  bool GetCrossbarInfo(int32_t Kind, int32_t& InputCount, int32_t& OutputCount) const;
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
  void Recompress(const std::string& Source, const std::string& Destination);
  void RunPlayer() {}
  void RunPlayerBackward() {}
  void StopPlayer() {}
  void ShowDialogNow(int32_t Kind);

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
  void WMKeyUp(vcl::TMessage& Msg);
  // Shared with a dialog step under way, which may outlive the component.
  std::shared_ptr<TLC> lc_;
};

}  // namespace lumicor
