// The main capture window's start-up and shutdown.
#include "app/MainCap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/Utilidades.h"
#include "app/form_resources.h"
#include "app/scramble_step.h"
#include "app/splash_form.h"
#include "app/stored_texts.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/home.h"
#include "platform/win/msgbox.h"

namespace capapp {
namespace {

// Brings the capture window up in a fixed order and stops the component when it closes. The
// constructor registers fields and handlers by name and then reads the form. FormCreate opens the
// settings file, settles the folders, applies the stored choices, builds the popup menu and starts
// the preview. The settings file and DxGrabber are shared by these steps, so both must exist
// before any choice is applied. A missing video device, reported through VideoDevicePresent, ends
// the start-up before the component is configured.
constexpr int kLaunchTokenDefault = 79153;
using vcl::TObject;

// The program's arguments, as the main block received them.
std::vector<std::string>& Arguments() {
  // A function-local static is built on first use, so the list is ready whenever
  // SetProgramArguments fills it.
  static std::vector<std::string> args;
  return args;
}

std::string ProgramFolder() {
  std::string exe = vcl::Application ? vcl::Application->ExeName() : std::string();
  // The trailing delimiter lets PrepareCaptureFolder append a folder name directly to ExeDir.
  return vcl::IncludeTrailingPathDelimiter(vcl::ExtractFilePath(exe));
}

// A folder of the user's own, for when the program's folder cannot hold the captures.
std::string PrivateCaptureFolder() {
  std::string dir = win::home::Path() + "/TEMPORAL";
  // A folder left by an earlier run is accepted; any other failure throws, which sends
  // PrepareCaptureFolder on to the system's temporary folder.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw vcl::EInOutError("cannot create " + dir);
  // The mode given to mkdir applies only to a newly made folder, so it is set again for one that
  // already existed.
  chmod(dir.c_str(), 0700);
  return dir + "/";
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  // Drops the program name: with argc 3, argv[1] and argv[2] are kept. With argc 0 the range is
  // empty instead of starting past its end.
  Arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string LaunchToken() {
  const char* env = std::getenv("VCAP_LAUNCH_TOKEN");
  // A variable that is set but empty counts as unset and gives the default number as text.
  return env && *env ? std::string(env) : std::to_string(kLaunchTokenDefault);
}

// Fields and handlers are registered before ReadResource, so that the names are known when the
// form is read. A component of another class than its field leaves that field null, because
// dynamic_cast fails; hence the null checks on menu items later.
TCapForm::TCapForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  BindField("Panel1", [this](vcl::TComponent* c) { Panel1 = dynamic_cast<vcl::TPanel*>(c); });
  BindField("DxGrabber", [this](vcl::TComponent* c) { DxGrabber = dynamic_cast<lumicor::TLumicor*>(c); });
  BindField("TrayIcon1", [this](vcl::TComponent* c) { TrayIcon1 = dynamic_cast<vcl::TTrayIcon*>(c); });
  BindField("PopVideoMenu", [this](vcl::TComponent* c) { PopVideoMenu = dynamic_cast<vcl::TPopupMenu*>(c); });
  BindField("MnuCaptureFrame", [this](vcl::TComponent* c) { MnuCaptureFrame = dynamic_cast<vcl::TMenuItem*>(c); });
  BindField("MnuStartCapture", [this](vcl::TComponent* c) { MnuStartCapture = dynamic_cast<vcl::TMenuItem*>(c); });
  BindField("MnuStopCapture", [this](vcl::TComponent* c) { MnuStopCapture = dynamic_cast<vcl::TMenuItem*>(c); });
  BindField("MnuAudioOn", [this](vcl::TComponent* c) { MnuAudioOn = dynamic_cast<vcl::TMenuItem*>(c); });
  BindField("MnuAudioOff", [this](vcl::TComponent* c) { MnuAudioOff = dynamic_cast<vcl::TMenuItem*>(c); });
  BindMenuFields();
  PublishHandlers();
  PublishMenuHandlers();
  ReadResource(kMainCapForm, "MainCap.dfm");
}

TCapForm::~TCapForm() {
  // The hook must not outlive the form it calls.
  if (vcl::Application) vcl::Application->OnMessage = nullptr;
}

void TCapForm::PublishHandlers() {
  using Notify = vcl::TNotifyEvent;
  PublishMethod("FormCreate", Notify([this](TObject* s) { FormCreate(s); }));
  // The close event carries an action by reference, so it needs its own event type; FormClose
  // leaves the action as it came.
  PublishMethod("FormClose", vcl::TCloseEvent([this](TObject* s, vcl::TCloseAction& a) { FormClose(s, a); }));
  PublishMethod("DXGrabberNoVideoDevices", Notify([this](TObject* s) { DXGrabberNoVideoDevices(s); }));
  PublishMethod("DXGrabberChangeVideoDevice", Notify([this](TObject* s) { DXGrabberChangeVideoDevice(s); }));
  // The handlers of the remote control and the popup menu come with those features.
  for (const char* name : {"DXGrabberDblClick", "DXGrabberPreviewStarted", "MnuCaptureFrameClick", "MnuStartCaptureClick",
                           "MnuStopCaptureClick", "MnuCompressionSettingsClick", "MnuAudioOnClick", "MnuFullScreenClick",
                           "MnuStayOnTopClick", "MnuTVTunerClick", "MnuDevicePropertiesClick", "MnuAboutClick",
                           "MnuCloseClick"})
    PublishMethod(name, Notify([](TObject*) {}));
  // This event has five parameters and cannot share the empty TNotifyEvent handler above.
  PublishMethod("DXGrabberFrameCaptureCompleted",
                lumicor::TOnFrameCaptureCompleted(
                    [](TObject*, const lumicor::TFrameData&, lumicor::TFrameCaptureDest, const std::string&, bool) {}));
  PublishRemoteHandlers();
}

// Only clears the flag, which starts as true. FormCreate reads it once, so the event has an effect
// on start-up only if it arrives before that test.
void TCapForm::DXGrabberNoVideoDevices(TObject*) { VideoDevicePresent = false; }

std::string TCapForm::CaptionText() const {
  // The key must be the one the build step scrambled the text with; both use kTextKey.
  return Unscramble(std::string(kCaptionText), kTextKey);
}

void TCapForm::DXGrabberChangeVideoDevice(TObject* Sender) { UpdatePopMenu(Sender); }

// Tries three places in turn: TEMPORAL beside the program, TEMPORAL in the user's home, then the
// system's temporary folder. With ExeDir "/opt/vcap/" the first is "/opt/vcap/TEMPORAL/". ExeDir,
// SystemTempDir and SettingsFile must be set before the call.
void TCapForm::PrepareCaptureFolder() {
  try {
    CaptureDir = ExeDir + "TEMPORAL/";
    // Thrown only to reach the handler below, so a failed creation and an exception from the calls
    // take the same way out.
    if (!vcl::DirectoryExists(CaptureDir) && !vcl::CreateDir(CaptureDir)) throw vcl::EInOutError("read-only");
  } catch (const std::exception&) {
    // The program's folder is usually not writable: use a folder of the user's own.
    try {
      CaptureDir = PrivateCaptureFolder();
    } catch (const std::exception&) {
      CaptureDir = SystemTempDir;
    }
  }
  SettingsFile->WriteString("Directories", "Temp", CaptureDir);
}

int TCapForm::ReadIndex(const std::string& section, const std::string& key, int replacement) {
  // -1 stands for a missing entry, so a stored negative number is treated as missing too. The
  // replacement is written back: without a TimeLimit entry, the call from FormCreate stores 10 and
  // returns 10.
  int value = SettingsFile->ReadInteger(section, key, -1);
  if (value < 0) {
    value = replacement;
    SettingsFile->WriteInteger(section, key, value);
  }
  return value;
}

void TCapForm::FormCreate(TObject*) {
  // The title set by the main program is kept here and put back once the preview has been started.
  std::string keptTitle = vcl::Application->Title();
  vcl::Application->SetTitle("Version 1.0 (beta)\r");
  Busy = false;
  TimeLimit = 10;
  // UpdatePopMenu sets the default cursor again on both of its ways out; the branch without a
  // device does so itself.
  vcl::Screen().SetCursor(vcl::crAppStart);
  SetWidth(420);
  SetHeight(346);
  // Must come before the first write below and before ReadIndex, which both go through this
  // pointer.
  SettingsFile = std::make_unique<TSettingsFile>("Vistamod_WDM.ini");
  SystemTempDir = GetTempDir();
  ExeDir = ProgramFolder();
  SettingsFile->WriteString("Directories", "Main", ExeDir);
  PrepareCaptureFolder();
  TimeLimit = ReadIndex("Video Recording Time Limit in seconds", "TimeLimit", 10);
  FileSizeLimit = ReadIndex("Video Recording File Size Limit in Mega Bytes", "FileSizeLimit", 100);
  SetCaption(CaptionText());
  // Without a device nothing is applied to the component and no preview starts. Terminate only
  // asks the message loop to end, so the return is needed to skip the rest.
  if (!VideoDevicePresent) {
    TSplashForm::ShowSplash();
    vcl::Screen().SetCursor(vcl::crDefault);
    win::MessageBoxA(Handle(), "No Video Device Detected in Your System.", "Information",
                     win::MB_OK | win::MB_ICONINFORMATION);
    vcl::Application->Terminate();
    return;
  }
  // The stored choices go to the component before the menu is built, because UpdatePopMenu takes
  // most of its ticks from the component's current values.
  ApplyStoredChoices();
  ApplyAudioChoices();
  UpdatePopMenu(this);
  // The hook captures this form, which is why the destructor clears it.
  vcl::Application->OnMessage = [this](win::MSG& Msg, bool& Handled) { OnAppMessage(Msg, Handled); };
  StartAfterSplash();
  vcl::Application->SetTitle(keptTitle);
}

void TCapForm::ApplyStoredChoices() {
  lumicor::TLumicor& c = *DxGrabber;
  VideoDeviceIndex = ReadIndex("Video Capture Device", "Index", c.VideoDevice());
  c.SetVideoDevice(VideoDeviceIndex);
  // Only remembered here, not set on the component; the MnuTempCapSize submenu shows it as its
  // ticked entry.
  RecordingSizeIndex = ReadIndex("Video Recording Picture Size", "Index", c.GetVideoSize());
  // Read without ReadIndex because -1 is a valid choice here: it means no compression and must not
  // be replaced.
  VideoCompressorIndex = SettingsFile->ReadInteger("Video Compressor", "Index", 0);
  c.SetCompressionMode(VideoCompressorIndex < 0 ? lumicor::cm_NoCompression : lumicor::cm_CompressOnTheFly);
  VideoCompressorName = SettingsFile->ReadString("Video Compressor", "Name", "-");
  // "-" marks a missing name. It and an empty name are replaced by the component's name for the
  // index, which is then stored.
  if (VideoCompressorName == "-" || VideoCompressorName.empty()) {
    VideoCompressorName = c.GetVideoCompressorName(VideoCompressorIndex);
    SettingsFile->WriteString("Video Compressor", "Name", VideoCompressorName);
  }
  c.SetFrameRate(SettingsFile->ReadInteger("Video Frame Rate", "Value", 30));
  std::string storage = CaptureDir;
  // The component gets the path without its final slash, while CaptureDir keeps it:
  // "/opt/vcap/TEMPORAL/" is passed as "/opt/vcap/TEMPORAL".
  if (!storage.empty() && storage.back() == '/') storage.pop_back();
  c.SetStoragePath(storage);
  c.SetPreallocCapFileSizeInMB(FileSizeLimit);
  c.SetCompressionType(lumicor::ct_Video);
  c.SetVideoCompressor(VideoCompressorIndex);
  if (MnuCaptureFrame) MnuCaptureFrame->SetShortCutText("Space");
  if (MnuStartCapture) MnuStartCapture->SetShortCutText("Home");
  if (MnuStopCapture) MnuStopCapture->SetShortCutText("Esc");
}

// Each index is read, with the component's current value as the replacement, and applied before
// the next one is read.
void TCapForm::ApplyAudioChoices() {
  lumicor::TLumicor& c = *DxGrabber;
  const std::string section = "Audio Capture Device";
  AudioDeviceIndex = ReadIndex(section, "Index", c.AudioDevice());
  c.SetAudioDevice(AudioDeviceIndex);
  AudioInputIndex = ReadIndex(section, "Input", c.GetAudioInput());
  c.SetAudioInput(AudioInputIndex);
  AudioCompressorIndex = ReadIndex(section, "Compressor", c.GetAudioCompressor());
  c.SetAudioCompressor(AudioCompressorIndex);
  AudioFormatIndex = ReadIndex(section, "Format", static_cast<int>(c.GetAudioFormat()));
  if (AudioFormatIndex > static_cast<int>(lumicor::af_44100_16b_2ch)) {
    // Past the last format (a hand edit): treated as missing, so no unknown format is applied.
    AudioFormatIndex = static_cast<int>(c.GetAudioFormat());
    SettingsFile->WriteInteger(section, "Format", AudioFormatIndex);
  }
  c.SetAudioFormat(static_cast<lumicor::TAudioFormat>(AudioFormatIndex));
  bool audio = SettingsFile->ReadBool("Audio Capture", "Value", false);
  // One stored flag drives both capturing and playing the sound, as in MnuAudioOnClick.
  c.SetCaptureAudio(audio);
  c.SetRenderAudio(audio);
  // The tick must match the stored flag, since MnuAudioOnClick takes its value from the tick on
  // MnuAudioOn.
  if (audio && MnuAudioOn) MnuAudioOn->SetChecked(true);
  if (!audio && MnuAudioOff) MnuAudioOff->SetChecked(true);
}

// Started by the parent with the launch token, the module skips its splash window; the
// preview starts either way, and the splash goes once it has (also when it raised).
void TCapForm::StartAfterSplash() {
  // Only the first argument counts, compared as text: "79153" matches the default token, "079153"
  // does not.
  bool launchedByParent = !Arguments().empty() && Arguments()[0] == LaunchToken();
  std::unique_ptr<TSplashForm> splash;
  if (!launchedByParent) splash = TSplashForm::ShowSplash();
  DxGrabber->StartPreview();
}

void TCapForm::FormClose(TObject*, vcl::TCloseAction&) {
  // A capture in progress is ended before the preview, and StopAll comes last.
  if (Busy) DxGrabber->StopCapture();
  Busy = false;
  DxGrabber->StopPreview();
  DxGrabber->StopAll();
}

}  // namespace capapp
