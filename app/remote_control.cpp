// Remote control of the capture window: the application's message hook, the parent's
// messages and the keys, and the capture commands they start (a frame to the clipboard or to a
// JPEG file, a frame request to the parent, the timed recording).
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/MainCap.h"
#include "app/Utilidades.h"
#include "platform/vcl/clipboard.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace capapp {
namespace {

using vcl::TObject;

constexpr win::UINT MsgCaptureFrame = win::WM_USER + 30;     // 1054
constexpr win::UINT MsgRecordVideo = win::WM_USER + 31;      // 1055
constexpr win::UINT MsgCloseCapture = win::WM_USER + 40;     // 1064
constexpr win::UINT MsgCaptureRequest = win::WM_USER + 591;  // 1615
constexpr win::WPARAM kSwallowedSysCommand = 0x401;
constexpr const char* kParentClass = "TMainForm";

// The parent sends a 32-bit value: only its low half counts, as a signed number.
int32_t SignedParam(win::WPARAM w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }

// One second more than the limit, in 64 bits and kept inside what the wait takes.
uint32_t RecordingWaitMs(int timeLimit) {
  int64_t ms = (static_cast<int64_t>(timeLimit) + 1) * 1000;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

}  // namespace

void TCapForm::PublishRemoteHandlers() {
  using Notify = vcl::TNotifyEvent;
  PublishMethod("MnuCaptureFrameClick", Notify([this](TObject* s) { MnuCaptureFrameClick(s); }));
  PublishMethod("MnuStartCaptureClick", Notify([this](TObject* s) { MnuStartCaptureClick(s); }));
  PublishMethod("MnuStopCaptureClick", Notify([this](TObject* s) { MnuStopCaptureClick(s); }));
  PublishMethod("DXGrabberFrameCaptureCompleted",
                lumicor::TOnFrameCaptureCompleted([this](TObject* s, const lumicor::TFrameData& d,
                                                         lumicor::TFrameCaptureDest t, const std::string& f, bool ok) {
                  DXGrabberFrameCaptureCompleted(s, d, t, f, ok);
                }));
}

void TCapForm::SetRecordingFrame(vcl::TColor color) {
  if (Panel1) Panel1->SetColor(color);
}

void TCapForm::OnAppMessage(win::MSG& Msg, bool& Handled) {
  // Once the window closes, what is still queued is taken but starts nothing on the closing form.
  auto run = [this](void (TCapForm::*command)()) {
    if (!Closing()) (this->*command)();
  };
  switch (Msg.message) {
    case win::WM_SYSCOMMAND:
      if (Msg.wParam == kSwallowedSysCommand) Handled = true;
      break;
    case win::WM_MBUTTONDOWN:
      Handled = true;
      run(&TCapForm::RequestCapture);
      break;
    case MsgCaptureFrame:
      Handled = true;
      run(&TCapForm::CaptureFrameToClipboard);
      break;
    case MsgRecordVideo:
      Handled = true;
      if (SignedParam(Msg.wParam) > 0) run(&TCapForm::RecordTimedVideo);
      break;
    case MsgCloseCapture:
      Handled = true;
      Close();
      break;
    case win::WM_KEYDOWN:
      switch (Msg.wParam) {
        case win::VK_SPACE:
        case win::VK_RETURN:
          Handled = true;
          run(&TCapForm::RequestCapture);
          break;
        case win::VK_HOME:
          Handled = true;
          if (!Busy) run(&TCapForm::RecordTimedVideo);
          break;
        case win::VK_ESCAPE:
        case win::VK_END:
          Handled = true;
          if (Busy) DxGrabber->StopCapture();
          Busy = false;
          break;
        case win::VK_F1:
          Handled = true;
          // Only the program's own help file, never one planted in the current folder.
          ShellOpenFile(nullptr, HelpFile().empty() || HelpFile()[0] == '/' ? HelpFile() : ExeDir + HelpFile());
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void TCapForm::RequestCapture() {
  if (win::HWND parent = win::FindWindowA(kParentClass, nullptr)) {
    win::BringWindowToTop(parent);
    win::PostMessageA(parent, MsgCaptureRequest, 0, 0);
    return;
  }
  MnuCaptureFrameClick(this);
}

void TCapForm::CaptureFrameToClipboard() {
  Busy = true;
  DxGrabber->SetAutoFilePrefix("Pf_");
  const bool fullScreen = DxGrabber->GetFullScreenPreview();
  if (fullScreen) {
    DxGrabber->SetFullScreenPreview(false);
    Hide();
  }
  CaptureFrameFramedRed(lumicor::fc_TBitmap, 1000, fullScreen);
}

void TCapForm::MnuCaptureFrameClick(TObject*) {
  DxGrabber->SetAutoFilePrefix("Pf_");
  Busy = true;
  const bool fullScreen = DxGrabber->GetFullScreenPreview();
  if (fullScreen) DxGrabber->SetFullScreenPreview(false);
  CaptureFrameFramedRed(lumicor::fc_JpegFile, 500, fullScreen);
}

// The frame is red while the component delivers the next frame; a failure ends quietly with
// full screen left off.
void TCapForm::CaptureFrameFramedRed(lumicor::TFrameCaptureDest dest, int waitMs, bool fullScreen) {
  try {
    SetRecordingFrame(vcl::clRed);
    DxGrabber->CaptureFrame(dest, "");
    Delay(waitMs);
    SetRecordingFrame(vcl::clBtnFace);
    Busy = false;
    if (fullScreen) DxGrabber->SetFullScreenPreview(true);
  } catch (...) {
    SetRecordingFrame(vcl::clBtnFace);
    Busy = false;
  }
}

void TCapForm::DXGrabberFrameCaptureCompleted(TObject*, const lumicor::TFrameData& FrameData,
                                              lumicor::TFrameCaptureDest DestType, const std::string&, bool) {
  if (DestType != lumicor::fc_TBitmap || !FrameData.Bitmap) return;
  // A clipboard that cannot take the frame leaves it as it was; the frame delivery goes on.
  vcl::Clipboard().Clear();
  vcl::Clipboard().Assign(*FrameData.Bitmap);
}

void TCapForm::RecordTimedVideo() {
  SetCaption("Please Wait..");
  Busy = true;
  const int32_t keptSize = DxGrabber->GetVideoSize();
  DxGrabber->SetAutoFilePrefix("Vf_");
  auto finalSteps = [this] {
    SetCaption(CaptionText());
    SetRecordingFrame(vcl::clBtnFace);
    Busy = false;
  };
  try {
    DxGrabber->SetVideoSize(RecordingSizeIndex);
    DxGrabber->SetFrameGrabberEnabled(false);
    vcl::Screen().SetCursor(vcl::crAppStart);
    DxGrabber->SetVisible(true);
    SetCaption("Recording...    -    Time Limit = " + std::to_string(TimeLimit) + " Sec.");
    DxGrabber->StartCapture();
    SetRecordingFrame(vcl::clRed);
    vcl::Screen().SetCursor(vcl::crDefault);
    if (TimeLimit > 0) WaitWhileBusy(RecordingWaitMs(TimeLimit));
    DxGrabber->StopCapture();
    DxGrabber->SetVideoSize(keptSize);
    DxGrabber->SetFrameGrabberEnabled(true);
    // A window that closed during the wait keeps no graph: no new preview on it.
    if (!Closing()) DxGrabber->StartPreview();
  } catch (...) {
    finalSteps();
    throw;
  }
  finalSteps();
}

// Sleeps in the pump between messages instead of spinning; the elapsed time is taken modulo
// 2^32, so a tick count that wraps during the wait does not end it.
void TCapForm::WaitWhileBusy(uint32_t Milliseconds) {
  const uint32_t start = win::GetTickCount();
  while (Busy && !vcl::Application->Terminated()) {
    uint32_t elapsed = win::GetTickCount() - start;
    if (elapsed >= Milliseconds) break;
    vcl::Application->ProcessMessages();
    if (!Busy || vcl::Application->Terminated()) break;
    elapsed = win::GetTickCount() - start;
    if (elapsed < Milliseconds) win::WaitMessageFor(Milliseconds - elapsed);
  }
}

void TCapForm::MnuStartCaptureClick(TObject*) { RecordTimedVideo(); }

void TCapForm::MnuStopCaptureClick(TObject*) {
  try {
    DxGrabber->StopCapture();
  } catch (...) {
    SetRecordingFrame(vcl::clBtnFace);
    Busy = false;
    throw;
  }
  SetRecordingFrame(vcl::clBtnFace);
  Busy = false;
}

}  // namespace capapp
