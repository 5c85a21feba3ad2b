// The main capture window: streams its form with the capture component, reads and writes
// the settings file, prepares the capture folder, hands the stored choices to the
// component and stops everything when it closes.
#pragma once
#include <memory>
#include <string>

#include "engine/lumicor.h"
#include "platform/vcl/forms.h"
#include "app/settings_file.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/tray_icon.h"

namespace capapp {

// The fixed number that, given as the first command-line argument, skips the splash window.
// VCAP_LAUNCH_TOKEN replaces it.
std::string LaunchToken();
// The command line as the program received it.
void SetProgramArguments(int argc, char** argv);

class TCapForm : public vcl::TForm {
 public:
  explicit TCapForm(vcl::TComponent* owner);
  ~TCapForm() override;
  std::string ClassName() const override { return "TCapForm"; }

  void FormCreate(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void DXGrabberNoVideoDevices(vcl::TObject* Sender);
  void DXGrabberChangeVideoDevice(vcl::TObject* Sender);
  void UpdatePopMenu(vcl::TObject* Sender);

  // Remote control and capture commands (remote_control.cpp).
  void OnAppMessage(win::MSG& Msg, bool& Handled);
  void RequestCapture();
  void CaptureFrameToClipboard();
  void RecordTimedVideo();
  void WaitWhileBusy(uint32_t Milliseconds);
  void MnuCaptureFrameClick(vcl::TObject* Sender);
  void MnuStartCaptureClick(vcl::TObject* Sender);
  void MnuStopCaptureClick(vcl::TObject* Sender);
  void DXGrabberFrameCaptureCompleted(vcl::TObject* Sender, const lumicor::TFrameData& FrameData,
                                      lumicor::TFrameCaptureDest DestType, const std::string& FileName, bool Success);
  // The window caption the program keeps scrambled, descrambled.
  std::string CaptionText() const;

  vcl::TPanel* Panel1 = nullptr;
  lumicor::TLumicor* DxGrabber = nullptr;
  vcl::TTrayIcon* TrayIcon1 = nullptr;
  vcl::TPopupMenu* PopVideoMenu = nullptr;
  vcl::TMenuItem* MnuCaptureFrame = nullptr;
  vcl::TMenuItem* MnuStartCapture = nullptr;
  vcl::TMenuItem* MnuStopCapture = nullptr;
  vcl::TMenuItem* MnuAudioOn = nullptr;
  vcl::TMenuItem* MnuAudioOff = nullptr;

  // Application state.
  bool VideoDevicePresent = true;
  std::string ExeDir;
  std::string CaptureDir;
  std::string SystemTempDir;
  bool Busy = false;
  int TimeLimit = 10;
  int FileSizeLimit = 0;
  int RecordingSizeIndex = 0;
  int VideoDeviceIndex = 0;
  int VideoCompressorIndex = 0;
  std::string VideoCompressorName;
  int AudioDeviceIndex = 0;
  int AudioInputIndex = 0;
  int AudioCompressorIndex = 0;
  int AudioFormatIndex = 0;
  // Lives until the process ends, as the settings stay open for the whole run.
  std::unique_ptr<TSettingsFile> SettingsFile;

 private:
  void PublishHandlers();
  void PrepareCaptureFolder();
  int ReadIndex(const std::string& section, const std::string& key, int replacement);
  void ApplyStoredChoices();
  void ApplyAudioChoices();
  void StartAfterSplash();
  void ShowSplash();
  void PublishRemoteHandlers();
  void SetRecordingFrame(vcl::TColor color);
};

}  // namespace capapp
