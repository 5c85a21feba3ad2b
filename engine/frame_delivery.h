// Frame capture and delivery: the request, the copied frame made into a TBitmap (scaled by
// FrameCaptureZoomSize) and handed over or saved as a BMP or JPEG file, with the event.
#pragma once
#include <string>

#include "engine/frame_files.h"
#include "engine/lumicor_types.h"
#include "platform/win/gdi.h"

namespace vcl {
class TBitmap;
class TJPEGImage;
}  // namespace vcl

namespace lumicor {

class TLC;

// Main thread; true when a file was written. The copied frame is GrabBitmap of FrameHandOver.
bool DeliverCapturedFrame(TLC& State, TFrameCaptureDest Dest, const std::string& FileName);
// The same for a frame held elsewhere: Frame, a DIB section, is taken over (and freed) here.
bool DeliverFrame(TLC& State, win::HBITMAP Frame, int32_t Number, int64_t Time, TFrameCaptureDest Dest,
                  const std::string& FileName);
// An empty name writes nothing and gives false; a failed write raises.
bool SaveBitmapFile(vcl::TBitmap& Bitmap, TFrameFileTarget& Target);
bool SaveJPEGFile(vcl::TJPEGImage& Image, TFrameFileTarget& Target);
// The delivered size for a zoom: half-to-even rounding; the copied frame's own size when no
// video size is recorded; unscaled (false) for a zoom of 100, 0 or less, or below one pixel.
bool ZoomedSize(int32_t BaseWidth, int32_t BaseHeight, int32_t Zoom, int32_t* Width, int32_t* Height);

}  // namespace lumicor
