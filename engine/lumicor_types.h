// Types shared by the capture component and its users: enumerations, frame records and
// the event types.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

namespace vcl {
class TBitmap;
}

namespace lumicor {

using vcl::TObject;
using HDC = void*;

enum TFrameCaptureDest { fc_TBitmap, fc_BmpFile, fc_JpegFile };
enum TAutoFileName { fn_Sequential, fn_DateTime };
enum TCompressionMode { cm_NoCompression, cm_CompressOnTheFly, cm_CompressAfterCapture };
enum TCompressionType { ct_Video, ct_Audio, ct_AudioVideo };
enum TTextOnFrameAlign { tf_Left, tf_Center, tf_Right };
enum TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum TAudioFormat {
  af_default,
  af_8000_8b_1ch, af_8000_8b_2ch, af_8000_16b_1ch, af_8000_16b_2ch,
  af_11025_8b_1ch, af_11025_8b_2ch, af_11025_16b_1ch, af_11025_16b_2ch,
  af_22050_8b_1ch, af_22050_8b_2ch, af_22050_16b_1ch, af_22050_16b_2ch,
  af_44100_8b_1ch, af_44100_8b_2ch, af_44100_16b_1ch, af_44100_16b_2ch,
};

// What OnFrameProgress and OnDrawOverFrame receive.
struct TFrameInfo {
  int32_t FrameNumber = 0;
  int32_t DroppedFrames = 0;
  int32_t TotalMinutes = 0;
  int32_t Hours = 0;
  int32_t Minutes = 0;
  int32_t Seconds = 0;
  int32_t Hundredths = 0;
  int32_t TimeCodeHours = -1;  // DV time code; -1 when it cannot be read
  int32_t TimeCodeMinutes = -1;
  int32_t TimeCodeSeconds = -1;
  int32_t TimeCodeFrames = -1;
  int32_t TrackNumber = 0;  // DV absolute track number
  int64_t ElapsedTime = 0;  // 100 ns units
  int64_t TotalSeconds = 0;
  int64_t TotalHundredths = 0;
};

// What OnFrameCaptureCompleted receives; the bitmap lives only during the event.
struct TFrameData {
  vcl::TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t FrameTime = 0;  // ElapsedTime of the frame
};

using vcl::TColor;
using TNotifyEvent = vcl::TNotifyEvent;
using TOnFrameProgress = std::function<void(TObject* Sender, const TFrameInfo& FrameInfo)>;
using TOnCaptureReadyToStart = std::function<void(TObject* Sender, bool& OkToStart)>;
using TOnCaptureCompleted = std::function<void(TObject* Sender, const std::string& FileName, bool Success)>;
using TOnColorKeyChange = std::function<void(TObject* Sender, TColor ColorKey)>;
using TOnProcessCompleted = std::function<void(TObject* Sender, bool Success)>;
using TOnDrawOverFrame = std::function<void(TObject* Sender, const TFrameInfo& FrameInfo, HDC Dc)>;
using TOnErrorLog = std::function<void(TObject* Sender, int ErrorCode, const std::string& ErrorMsg)>;
using TOnFrameCaptureCompleted = std::function<void(TObject* Sender, const TFrameData& FrameData,
                                                    TFrameCaptureDest DestType, const std::string& FileName,
                                                    bool Success)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TOnPlayerFileNotFound = std::function<void(TObject* Sender, const std::string& FileName)>;
using TOnResizeVideo = std::function<void(TObject* Sender, int SourceWidth, int SourceHeight)>;

// Result codes as the graph reports them: success is not negative.
using com::E_FAIL;
using com::HRESULT;
using com::S_FALSE;
using com::S_OK;

}  // namespace lumicor
