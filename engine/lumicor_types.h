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

struct TFrameInfo {
  int64_t FrameNumber = 0;
  int64_t DroppedFrames = 0;
  int32_t TotalMin = 0;
  int32_t Hours = 0, Minutes = 0, Seconds = 0, Hundredths = 0;
  int32_t DVTimeCode_Hours = -1, DVTimeCode_Minutes = -1, DVTimeCode_Seconds = -1, DVTimeCode_Frames = -1;
  int32_t DVTimeCode_TrackNumber = 0;
  int64_t FrameTime = 0;  // elapsed time in 100 ns units
  int64_t ElapsedSeconds = 0;
  int64_t ElapsedHundredths = 0;
};

struct TFrameData {
  vcl::TBitmap* Bitmap = nullptr;
  int64_t FrameNumber = 0;
  int64_t FrameTime = 0;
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
