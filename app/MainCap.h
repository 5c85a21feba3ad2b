// The main capture window: streams its form with the capture component, reads and writes
// the settings file, prepares the capture folder, hands the stored choices to the
// component and stops everything when it closes.
#pragma once
#include <functional>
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
  // The rest of the popup menu (app/popup_menu.cpp).
  vcl::TMenuItem *MnuCaptureVideo = nullptr, *MnuTimeLimit = nullptr, *MnuTempCapSize = nullptr,
                 *MnuVideoCompressors = nullptr, *MnuCompressionSettings = nullptr, *Audio1 = nullptr,
                 *MnuFullScreen = nullptr, *MnuStayOnTop = nullptr, *MnuSettings = nullptr, *MnuDevices = nullptr,
                 *MnuVideoFormats = nullptr, *MnuVideoInputs = nullptr, *MnuVideoSizes = nullptr,
                 *MnuFrameRate = nullptr, *MnuTVTuner = nullptr, *MnuAudio = nullptr, *MnuAudioDevice = nullptr,
                 *MnuAudioInput = nullptr, *MnuAudioFormat = nullptr, *MnuAudioCompressor = nullptr,
                 *MnuDeviceProperties = nullptr, *MnuAbout = nullptr, *MnuClose = nullptr;

  // Handlers of the built menu items; Sender is the clicked item, whose tag is the value.
  void OnSelectDevice(vcl::TObject* Sender);
  void OnSelectFormat(vcl::TObject* Sender);
  void OnSelectInput(vcl::TObject* Sender);
  void OnSelectSize(vcl::TObject* Sender);
  void OnSelectTempCapSize(vcl::TObject* Sender);
  void OnSelectVideoCompressor(vcl::TObject* Sender);
  void OnSelectAudioDevice(vcl::TObject* Sender);
  void OnSelectAudioInput(vcl::TObject* Sender);
  void OnSelectAudioCompressor(vcl::TObject* Sender);
  void OnSelectAudioFormat(vcl::TObject* Sender);
  void TimeLimitAdj(vcl::TObject* Sender);
  void FrameRateAdj(vcl::TObject* Sender);
  // Window commands.
  void MnuFullScreenClick(vcl::TObject* Sender);
  void DXGrabberDblClick(vcl::TObject* Sender);
  void MnuStayOnTopClick(vcl::TObject* Sender);
  void MnuDevicePropertiesClick(vcl::TObject* Sender);
  void MnuFormatClick(vcl::TObject* Sender);
  void MnuTVTunerClick(vcl::TObject* Sender);
  void MnuCompressionSettingsClick(vcl::TObject* Sender);
  void MnuAudioOnClick(vcl::TObject* Sender);
  void MnuAboutClick(vcl::TObject* Sender);
  void MnuCloseClick(vcl::TObject* Sender);
  void DXGrabberPreviewStarted(vcl::TObject* Sender);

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
  void BindMenuFields();
  void PublishMenuHandlers();
  using ItemHandler = void (TCapForm::*)(vcl::TObject*);
  void FillList(vcl::TMenuItem* menu, const std::string& lines, int current, ItemHandler handler, bool noCompression,
                const std::function<std::string(int, const std::string&)>& captionOf = {});
  vcl::TMenuItem* AddItem(vcl::TMenuItem* menu, const std::string& caption, int tag, bool checked,
                          ItemHandler handler);
  void PrepareCaptureFolder();
  int ReadIndex(const std::string& section, const std::string& key, int replacement);
  void ApplyStoredChoices();
  void ApplyAudioChoices();
  void StartAfterSplash();
  void PublishRemoteHandlers();
  void SetRecordingFrame(vcl::TColor color);
  void CaptureFrameFramedRed(lumicor::TFrameCaptureDest dest, int waitMs, bool fullScreen);
};

}  // namespace capapp
