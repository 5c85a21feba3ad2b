// Frame delivery on the main thread. The copied frame is taken over before anything can fail,
// so a failed write neither leaks it nor blocks later requests.
#include "engine/frame_delivery.h"

#include <memory>

#include "engine/clip_player.h"
#include "engine/component_state.h"
#include "engine/flag_guard.h"
#include "engine/lumicor.h"
#include "platform/vcl/jpeg_image.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/bmp_file.h"

namespace lumicor {

// Width and Height are left untouched when the result is false, so a caller must test it first. A
// 3 by 5 picture at zoom 50 gives 1.5 and 2.5, which both round to 2; a 1 by 1 picture at 50
// rounds to 0 and stays unscaled.
bool ZoomedSize(int32_t BaseWidth, int32_t BaseHeight, int32_t Zoom, int32_t* Width, int32_t* Height) {
  if (Zoom == 100 || Zoom <= 0 || BaseWidth <= 0 || BaseHeight <= 0) return false;
  const int64_t w = vcl::Round(BaseWidth * (Zoom / 100.0)), h = vcl::Round(BaseHeight * (Zoom / 100.0));
  if (w < 1 || h < 1 || w > 65500 || h > 65500) return false;
  *Width = static_cast<int32_t>(w);
  *Height = static_cast<int32_t>(h);
  return true;
}

// The whole file is encoded in memory before the target is touched, so a bitmap that cannot be
// encoded leaves a file already standing under a given name as it was.
bool SaveBitmapFile(vcl::TBitmap& Bitmap, TFrameFileTarget& Target) {
  if (Target.Name.empty()) return false;
  const std::vector<win::BYTE> bytes = win::EncodeBmp(Bitmap.Handle());
  if (bytes.empty()) throw vcl::EWriteError("Error writing \"" + Target.Name + "\". no bitmap");
  WriteFrameFile(Target, bytes.data(), bytes.size());
  return true;
}

bool SaveJPEGFile(vcl::TJPEGImage& Image, TFrameFileTarget& Target) {
  if (Target.Name.empty()) return false;
  const std::vector<uint8_t>& bytes = Image.Data();
  WriteFrameFile(Target, bytes.data(), bytes.size());
  return true;
}

namespace {

// Takes over grabbed: temp owns it from SetHandle on and frees it unless the unscaled path passes
// it to the result.
std::unique_ptr<vcl::TBitmap> MakeFrameBitmap(TLC& State, win::HBITMAP grabbed) {
  auto frame = std::make_unique<vcl::TBitmap>();
  int32_t w = 0, h = 0;
  auto temp = std::make_unique<vcl::TBitmap>();
  temp->SetHandle(grabbed);
  // The zoom applies to the recorded video size, not to the bitmap's own: with a VideoWidth of 640
  // and a zoom of 50, a 720 pixel wide copy is drawn 320 wide.
  const int32_t baseW = State.VideoWidth > 0 ? State.VideoWidth : temp->Width();
  const int32_t baseH = State.VideoHeight > 0 ? State.VideoHeight : temp->Height();
  if (!ZoomedSize(baseW, baseH, State.FrameCaptureZoomSize, &w, &h)) {
    // Releasing the handle first leaves the bitmap with one owner; otherwise temp would free it
    // under the returned frame.
    frame->SetHandle(temp->ReleaseHandle());
    return frame;
  }
  frame->SetPixelFormat(vcl::pf24bit);
  frame->SetSize(w, h);
  frame->Canvas()->StretchDraw(win::RECT{0, 0, w, h}, *temp);
  return frame;
}

// An empty name gives a file that already exists on disk with its descriptor open; a given name is
// only normalised, and comes back empty when its folder could not be made.
TFrameFileTarget FileTarget(TLC& State, const std::string& FileName, int Kind) {
  if (FileName.empty()) return CreateAutoFrameFile(State, Kind);
  return TFrameFileTarget(NormalizeFrameFileName(State, FileName, Kind));
}

bool MayDeliver(const TLC& State) { return State.GrabberBlock.load(std::memory_order_acquire) && !State.Delivering; }

}  // namespace

bool DeliverCapturedFrame(TLC& State, TFrameCaptureDest Dest, const std::string& FileName) {
  if (!MayDeliver(State)) return false;
  TProtectedFrameInfo& h = State.FrameHandOver;
  if (!h.GrabBitmap) return false;
  // The field is emptied before the delivery starts, so no handle to a bitmap that DeliverFrame
  // has freed stays behind, even if it raises.
  return DeliverFrame(State, std::exchange(h.GrabBitmap, nullptr), h.GrabFrameNumber, h.GrabFrameTime, Dest, FileName);
}

bool DeliverFrame(TLC& State, win::HBITMAP Frame, int32_t Number, int64_t Time, TFrameCaptureDest Dest,
                  const std::string& FileName) {
  if (!MayDeliver(State)) {
    // Ownership passed with the call, so a refused frame has to be freed here too.
    win::DeleteObject(Frame);
    return false;
  }
  // Stays set while the event handlers run, so a delivery started from inside a handler is turned
  // away by MayDeliver.
  FlagGuard delivering(State.Delivering);
  std::unique_ptr<vcl::TBitmap> frame = MakeFrameBitmap(State, Frame);
  // The handler only borrows the bitmap: frame still owns it and frees it when this method
  // returns.
  const TFrameData data{frame.get(), Number, Time};
  TLumicor* owner = State.Owner;
  auto raise = [&](TFrameCaptureDest dest, const std::string& name) {
    if (owner->OnFrameCaptureCompleted) owner->OnFrameCaptureCompleted(owner, data, dest, name, true);
  };
  switch (Dest) {
    case fc_TBitmap:
      raise(fc_TBitmap, "");
      return false;
    case fc_BmpFile: {
      TFrameFileTarget target = FileTarget(State, FileName, 0);
      if (!SaveBitmapFile(*frame, target)) return false;
      raise(fc_BmpFile, target.Name);
      return true;
    }
    case fc_JpegFile: {
      TFrameFileTarget target = FileTarget(State, FileName, 1);
      // Checked before the compression, which would be wasted work without a name to write to.
      if (target.Name.empty()) return false;
      vcl::TJPEGImage jpeg;
      jpeg.Assign(*frame);
      jpeg.SetPerformance(State.JPEGPerformance == jpBestSpeed ? vcl::jpBestSpeed : vcl::jpBestQuality);
      jpeg.SetCompressionQuality(State.JPEGQuality);
      if (State.JPEGProgressiveDisplay) {
        jpeg.SetProgressiveDisplay(true);
        jpeg.SetProgressiveEncoding(true);
      }
      if (!SaveJPEGFile(jpeg, target)) return false;
      raise(fc_JpegFile, target.Name);
      return true;
    }
  }
  return false;
}

// Only records the request, hence the constant false; the frame arrives later through
// OnFrameCaptureCompleted. A second call before that delivery replaces the destination and name of
// the first.
bool TLumicor::CaptureFrame(TFrameCaptureDest Dest, const std::string& FileName) {
  TProtectedFrameInfo& h = State().FrameHandOver;
  h.GrabDest = Dest;
  h.GrabFileName = FileName;
  if (PlayerPaused(State())) {
    // No sample passes a paused clip: the frame thread's next pass delivers the held one.
    State().StillRequested = true;
    State().FrameLink->EventsPending = true;
  } else {
    h.GrabRequested.store(true, std::memory_order_release);
  }
  return false;
}

}  // namespace lumicor
