// Published properties of the capture component: the design-time hints that replace the
// setters of the device-dependent properties in the form designer.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "engine/lumicor_types.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"

namespace lumicor {

class TLumicor;

// Values of the published properties that are not kept in a settings table.
struct TPropertyValues {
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
  std::atomic<int32_t> BurstCount{3};     // read by the frame callback
  std::atomic<int32_t> BurstInterval{0};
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
  std::atomic<bool> ShapeOnFrameEnabled{false};
  std::atomic<bool> TextOnFrameEnabled{false};
};

// Each shows its message and returns true only when the component's window exists, it is
// loaded and it is in the form designer. Video picks "video"/"Video" over "audio"/"Audio".
bool ShowDeviceValueHint(TLumicor& Component, bool Video, const std::string& PropertyName);
bool ShowDeviceIndexHint(TLumicor& Component, bool Video, const std::string& PropertyName);
bool ShowPlatformIndexHint(TLumicor& Component, const std::string& PropertyName);

}  // namespace lumicor
