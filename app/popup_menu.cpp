// The main window's popup menu: the submenus built from the component's lists, the handlers
// of their items (each sets one property and keeps most choices in the settings file), and the
// window commands of the fixed items.
#include <cmath>

#include "app/MainCap.h"
#include "app/Utilidades.h"
#include "app/about_box.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/window.h"

namespace capapp {
namespace {

using vcl::TMenuItem;
using vcl::TObject;

// The lines of a list text, each ended by CR LF (a last line may lack it).
std::vector<std::string> ListLines(const std::string& text) {
  // Cuts at CR or LF and counts a CR LF pair once, so "A\r\nB\r\n" gives two lines. An empty line
  // in the middle is kept as an entry, because FillList uses the position of a line as its index.
  // An empty text gives no lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps onto the LF of a pair; otherwise the next round would find it at once and add an empty
    // line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// The tag of the clicked item, read once: the handler may free the item by rebuilding.
int TagOf(TObject* sender) {
  auto* item = dynamic_cast<vcl::TComponent*>(sender);
  // A null sender, or one that is no component, gives 0.
  return item ? static_cast<int>(item->Tag()) : 0;
}

// Each rate is also the tag of its item, so FrameRateAdj receives the rate itself and not a
// position in this table.
constexpr int kFrameRates[] = {10, 15, 20, 25, 30};
constexpr int kHourTimeLimit = 3600;
// The steps run from 5 to 55 seconds, but the last place is offered as "60 min" and carries
// kHourTimeLimit as its tag.
constexpr int kLastTimeStep = 55;

}  // namespace

// Pairs each component name with the member that receives it, so a new menu field needs only one
// more row. The constructor must call this before it reads the form.
void TCapForm::BindMenuFields() {
  static const std::pair<const char*, TMenuItem* TCapForm::*> kFields[] = {
      {"MnuCaptureVideo", &TCapForm::MnuCaptureVideo},
      {"MnuTimeLimit", &TCapForm::MnuTimeLimit},
      {"MnuTempCapSize", &TCapForm::MnuTempCapSize},
      {"MnuVideoCompressors", &TCapForm::MnuVideoCompressors},
      {"MnuCompressionSettings", &TCapForm::MnuCompressionSettings},
      {"Audio1", &TCapForm::Audio1},
      {"MnuFullScreen", &TCapForm::MnuFullScreen},
      {"MnuStayOnTop", &TCapForm::MnuStayOnTop},
      {"MnuSettings", &TCapForm::MnuSettings},
      {"MnuDevices", &TCapForm::MnuDevices},
      {"MnuVideoFormats", &TCapForm::MnuVideoFormats},
      {"MnuVideoInputs", &TCapForm::MnuVideoInputs},
      {"MnuVideoSizes", &TCapForm::MnuVideoSizes},
      {"MnuFrameRate", &TCapForm::MnuFrameRate},
      {"MnuTVTuner", &TCapForm::MnuTVTuner},
      {"MnuAudio", &TCapForm::MnuAudio},
      {"MnuAudioDevice", &TCapForm::MnuAudioDevice},
      {"MnuAudioInput", &TCapForm::MnuAudioInput},
      {"MnuAudioFormat", &TCapForm::MnuAudioFormat},
      {"MnuAudioCompressor", &TCapForm::MnuAudioCompressor},
      {"MnuDeviceProperties", &TCapForm::MnuDeviceProperties},
      {"MnuAbout", &TCapForm::MnuAbout},
      {"MnuClose", &TCapForm::MnuClose},
  };
  // The lambda copies the member pointer and so does not depend on the loop variable after this
  // round.
  for (const auto& [name, field] : kFields)
    BindField(name, [this, field](vcl::TComponent* c) { this->*field = dynamic_cast<TMenuItem*>(c); });
}

// Works like BindMenuFields, with member functions. Several of these names were already published
// with empty handlers by PublishHandlers, which the constructor calls first; keep that order.
void TCapForm::PublishMenuHandlers() {
  static const std::pair<const char*, ItemHandler> kHandlers[] = {
      {"MnuFullScreenClick", &TCapForm::MnuFullScreenClick},
      {"DXGrabberDblClick", &TCapForm::DXGrabberDblClick},
      {"MnuStayOnTopClick", &TCapForm::MnuStayOnTopClick},
      {"MnuDevicePropertiesClick", &TCapForm::MnuDevicePropertiesClick},
      {"MnuFormatClick", &TCapForm::MnuFormatClick},
      {"MnuTVTunerClick", &TCapForm::MnuTVTunerClick},
      {"MnuCompressionSettingsClick", &TCapForm::MnuCompressionSettingsClick},
      {"MnuAudioOnClick", &TCapForm::MnuAudioOnClick},
      {"MnuAboutClick", &TCapForm::MnuAboutClick},
      {"MnuCloseClick", &TCapForm::MnuCloseClick},
      {"DXGrabberPreviewStarted", &TCapForm::DXGrabberPreviewStarted},
  };
  for (const auto& [name, handler] : kHandlers)
    PublishMethod(name, vcl::TNotifyEvent([this, handler](TObject* s) { (this->*handler)(s); }));
}

// ---- building ------------------------------------------------------------------------------

TMenuItem* TCapForm::AddItem(TMenuItem* menu, const std::string& caption, int tag, bool checked, ItemHandler handler) {
  // The menu is the owner of the new item, so the caller must not delete the returned pointer.
  auto* item = new TMenuItem(menu);
  item->SetCaption(caption);
  // The tag is the only thing that tells the handler which value was chosen: a list index, a rate,
  // a number of seconds, or -1 for no compression.
  item->SetTag(tag);
  item->SetChecked(checked);
  item->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
  menu->Add(item);
  return item;
}

// Adds one item per line, with the line's index as its tag, and ticks the one equal to current. A
// current value outside the list ticks nothing. captionOf, when given, replaces the line as the
// caption but leaves the tag alone. Old items are not removed here, so the caller clears the menu
// first.
void TCapForm::FillList(TMenuItem* menu, const std::string& text, int current, ItemHandler handler, bool noCompression,
                        const std::function<std::string(int, const std::string&)>& captionOf) {
  if (!menu) return;
  std::vector<std::string> lines = ListLines(text);
  // An empty list leaves the submenu empty and disabled, "No Compression" included.
  menu->SetEnabled(!lines.empty());
  if (lines.empty()) return;
  // Comes before the list entries without shifting their tags: the first compressor still has tag
  // 0, and -1 belongs to this item alone.
  if (noCompression) AddItem(menu, "No Compression", -1, current == -1, handler);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    AddItem(menu, captionOf ? captionOf(i, lines[static_cast<size_t>(i)]) : lines[static_cast<size_t>(i)], i,
            i == current, handler);
}

// Rebuilds the submenus from the component's present lists and values. Most selection handlers
// call it last, so that the ticks show what the component now reports and lists that depend on the
// choice are renewed.
void TCapForm::UpdatePopMenu(TObject*) {
  lumicor::TLumicor& c = *DxGrabber;
  vcl::Screen().SetCursor(vcl::crHourGlass);
  // Without a device the existing items stay as they are and the tray icon is not activated; only
  // the cursor has to be put back.
  if (c.GetVideoDevicesCount() <= 0) {
    vcl::Screen().SetCursor(vcl::crDefault);
    return;
  }
  // FillList only appends, so without this step each rebuild would add the entries again. It may
  // remove the very item whose click is being handled, so nothing may use Sender after a rebuild.
  for (TMenuItem* m : {MnuDevices, MnuVideoFormats, MnuVideoInputs, MnuVideoSizes, MnuTempCapSize, MnuVideoCompressors,
                       MnuAudioDevice, MnuAudioInput, MnuAudioCompressor, MnuAudioFormat})
    if (m) m->Clear();
  // The captions come from the component's name for each index, not from the text of the list
  // line.
  FillList(MnuDevices, c.GetVideoDevices(), c.VideoDevice(), &TCapForm::OnSelectDevice, false,
           [&c](int i, const std::string&) { return c.GetVideoDeviceName(i); });
  FillList(MnuVideoFormats, c.GetAnalogVideoStandards(), c.GetAnalogVideoStandard(), &TCapForm::OnSelectFormat, false);
  FillList(MnuVideoInputs, c.GetVideoCrossbarInputs(), c.GetVideoCrossbarInput(), &TCapForm::OnSelectInput, false);
  FillList(MnuVideoSizes, c.GetVideoSizes(), c.GetVideoSize(), &TCapForm::OnSelectSize, false);
  // Offers the same sizes as the submenu above but ticks the size kept for recording, which may
  // differ from the current video size.
  FillList(MnuTempCapSize, c.GetVideoSizes(), RecordingSizeIndex, &TCapForm::OnSelectTempCapSize, false);
  std::string compressors = c.GetVideoCompressors();
  // A negative stored index ticks "No Compression", whatever compressor the component still
  // reports.
  FillList(MnuVideoCompressors, compressors, VideoCompressorIndex < 0 ? -1 : c.GetVideoCompressor(),
           &TCapForm::OnSelectVideoCompressor, true);
  // Without compressors there is nothing to set up either; the lists are built once per run.
  if (ListLines(compressors).empty() && MnuCompressionSettings) MnuCompressionSettings->SetEnabled(false);
  if (MnuFrameRate) {
    MnuFrameRate->Clear();
    // A rate outside the table leaves no item ticked; 12, for example, matches none of the five.
    for (int rate : kFrameRates)
      AddItem(MnuFrameRate, std::to_string(rate), rate, c.GetFrameRate() == rate, &TCapForm::FrameRateAdj);
  }
  if (MnuTimeLimit) {
    MnuTimeLimit->Clear();
    // Maps the hour back to its place in the loop: a TimeLimit of 3600 gives 55, so "60 min" is
    // ticked. A limit of 10 stays 10 and ticks "10 Sec.".
    int marked = TimeLimit == kHourTimeLimit ? kLastTimeStep : TimeLimit;
    for (int step = 5; step <= kLastTimeStep; step += 5) {
      bool last = step == kLastTimeStep;
      AddItem(MnuTimeLimit, last ? "60 min" : std::to_string(step) + " Sec.", last ? kHourTimeLimit : step,
              step == marked, &TCapForm::TimeLimitAdj);
    }
  }
  // MnuTVTunerClick asks the component again, since this state is only as fresh as the last
  // rebuild.
  if (MnuTVTuner) MnuTVTuner->SetEnabled(c.IsTVTunerAvail());
  FillList(MnuAudioDevice, c.GetAudioDevices(), c.AudioDevice(), &TCapForm::OnSelectAudioDevice, false,
           [&c](int i, const std::string&) { return c.GetAudioDeviceName(i); });
  FillList(MnuAudioInput, c.GetAudioInputs(), c.GetAudioInput(), &TCapForm::OnSelectAudioInput, false);
  FillList(MnuAudioCompressor, c.GetAudioCompressors(), AudioCompressorIndex < 0 ? -1 : c.GetAudioCompressor(),
           &TCapForm::OnSelectAudioCompressor, true);
  FillList(MnuAudioFormat, c.GetAudioFormats(), static_cast<int>(c.GetAudioFormat()), &TCapForm::OnSelectAudioFormat,
           false);
  vcl::Screen().SetCursor(vcl::crDefault);
  // Reached only after a full build, so the icon does not become active before the menu has its
  // entries.
  if (TrayIcon1) TrayIcon1->SetActive(true);
}

// ---- handlers of the built items -------------------------------------------------------------

void TCapForm::OnSelectDevice(TObject* Sender) {
  // The tag is read before the wait, during which the menu may be rebuilt and the clicked item
  // freed. No rebuild is requested here, because DXGrabberChangeVideoDevice does it.
  const int T = TagOf(Sender);
  VideoDeviceIndex = T;
  DxGrabber->SetVideoDevice(T);
  SettingsFile->WriteInteger("Video Capture Device", "Index", VideoDeviceIndex);
  // The device change and its menu rebuild run during the wait.
  Delay(1000);
  // Read only after the wait, so that the size belongs to the new device; it replaces the
  // recording size chosen for the previous one.
  RecordingSizeIndex = DxGrabber->GetVideoSize();
  SettingsFile->WriteInteger("Video Recording Picture Size", "Index", RecordingSizeIndex);
}

// The chosen standard goes to the component only and is not written to the settings file; the same
// holds for OnSelectInput and OnSelectSize.
void TCapForm::OnSelectFormat(TObject* Sender) {
  const int T = TagOf(Sender);
  DxGrabber->SetAnalogVideoStandard(T);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectInput(TObject* Sender) {
  const int T = TagOf(Sender);
  DxGrabber->SetVideoCrossbarInput(T);
  UpdatePopMenu(this);
}

// Changes the component's video size and leaves RecordingSizeIndex alone, which
// OnSelectTempCapSize sets.
void TCapForm::OnSelectSize(TObject* Sender) {
  const int T = TagOf(Sender);
  DxGrabber->SetVideoSize(T);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectTempCapSize(TObject* Sender) {
  const int T = TagOf(Sender);
  // A negative tag would mean the component's current size; the items built by UpdatePopMenu for
  // this list carry 0 and up.
  RecordingSizeIndex = T < 0 ? DxGrabber->GetVideoSize() : T;
  SettingsFile->WriteInteger("Video Recording Picture Size", "Index", RecordingSizeIndex);
  UpdatePopMenu(this);
}

// Tag -1 selects cm_NoCompression and is stored as the index, which ApplyStoredChoices reads back
// as no compression. Any other tag is the compressor's index and turns on compression during
// capture.
void TCapForm::OnSelectVideoCompressor(TObject* Sender) {
  const int T = TagOf(Sender);
  VideoCompressorIndex = T;
  DxGrabber->SetCompressionMode(T < 0 ? lumicor::cm_NoCompression : lumicor::cm_CompressOnTheFly);
  SettingsFile->WriteInteger("Video Compressor", "Index", VideoCompressorIndex);
  DxGrabber->SetVideoCompressor(T);
  // No name belongs to -1, so an empty one is stored; ApplyStoredChoices looks up a name again
  // when it finds that.
  VideoCompressorName = T < 0 ? std::string() : DxGrabber->GetVideoCompressorName(T);
  SettingsFile->WriteString("Video Compressor", "Name", VideoCompressorName);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectAudioDevice(TObject* Sender) {
  const int T = TagOf(Sender);
  AudioDeviceIndex = T;
  DxGrabber->SetAudioDevice(T);
  SettingsFile->WriteInteger("Audio Capture Device", "Index", AudioDeviceIndex);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectAudioInput(TObject* Sender) {
  const int T = TagOf(Sender);
  AudioInputIndex = T;
  DxGrabber->SetAudioInput(T);
  SettingsFile->WriteInteger("Audio Capture Device", "Input", AudioInputIndex);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectAudioCompressor(TObject* Sender) {
  const int T = TagOf(Sender);
  AudioCompressorIndex = T;
  DxGrabber->SetAudioCompressor(T);
  SettingsFile->WriteInteger("Audio Capture Device", "Compressor", AudioCompressorIndex);
  UpdatePopMenu(this);
}

void TCapForm::OnSelectAudioFormat(TObject* Sender) {
  const int T = TagOf(Sender);
  AudioFormatIndex = T;
  // The cast relies on the component listing its formats in the order of the enumeration, since
  // the tag is the line's position.
  DxGrabber->SetAudioFormat(static_cast<lumicor::TAudioFormat>(T));
  SettingsFile->WriteInteger("Audio Capture Device", "Format", AudioFormatIndex);
  UpdatePopMenu(this);
}

// The tag is already in seconds, 3600 for "60 min". The limit is kept in this form and the
// settings file; the component is not told.
void TCapForm::TimeLimitAdj(TObject* Sender) {
  const int T = TagOf(Sender);
  TimeLimit = T;
  SettingsFile->WriteInteger("Video Recording Time Limit in seconds", "TimeLimit", TimeLimit);
  UpdatePopMenu(this);
}

void TCapForm::FrameRateAdj(TObject* Sender) {
  const int T = TagOf(Sender);
  DxGrabber->SetFrameRate(static_cast<double>(T));
  // The file holds a whole number, which ApplyStoredChoices reads back as an integer.
  SettingsFile->WriteInteger("Video Frame Rate", "Value", static_cast<int>(vcl::Round(static_cast<double>(T))));
  UpdatePopMenu(this);
}

// ---- window commands ---------------------------------------------------------------------------

void TCapForm::MnuFullScreenClick(TObject* Sender) {
  // Full screen and the topmost state do not go together.
  if (MnuStayOnTop && MnuStayOnTop->Checked()) MnuStayOnTopClick(Sender);
  // Toggles from the component's own state, so a menu click and a double click on the picture stay
  // in agreement.
  DxGrabber->SetFullScreenPreview(!DxGrabber->GetFullScreenPreview());
}

void TCapForm::DXGrabberDblClick(TObject* Sender) { MnuFullScreenClick(Sender); }

// The tick serves as the record of the current state and is flipped only when SetWindowPos
// succeeds, so a refused change leaves it matching the window. The zero position and size are
// ignored because of the no-move and no-size flags.
void TCapForm::MnuStayOnTopClick(TObject*) {
  if (!MnuStayOnTop) return;
  win::HWND after = MnuStayOnTop->Checked() ? win::HWND_NOTOPMOST : win::HWND_TOPMOST;
  if (win::SetWindowPos(Handle(), after, 0, 0, 0, 0, win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_SHOWWINDOW))
    MnuStayOnTop->SetChecked(!MnuStayOnTop->Checked());
}

void TCapForm::MnuDevicePropertiesClick(TObject*) {
  DxGrabber->ShowDialog(0);
  // The rebuild follows the dialog so that the menu shows the values the component reports
  // afterwards.
  UpdatePopMenu(this);
}

void TCapForm::MnuFormatClick(TObject* Sender) { MnuDevicePropertiesClick(Sender); }

void TCapForm::MnuTVTunerClick(TObject*) {
  if (DxGrabber->IsTVTunerAvail())
    DxGrabber->ShowDialog(8);
  else if (MnuTVTuner)
    MnuTVTuner->SetEnabled(false);
}

void TCapForm::MnuCompressionSettingsClick(TObject*) { DxGrabber->ShowDialog(1); }

void TCapForm::MnuAudioOnClick(TObject*) {
  // Takes the tick as it stands and does not flip it; without the menu item the sound counts as
  // off.
  bool on = MnuAudioOn && MnuAudioOn->Checked();
  DxGrabber->SetCaptureAudio(on);
  DxGrabber->SetRenderAudio(on);
  SettingsFile->WriteBool("Audio Capture", "Value", on);
}

void TCapForm::MnuAboutClick(TObject*) {
  // Full screen is left before the modal box opens and is not restored afterwards.
  if (DxGrabber->GetFullScreenPreview()) DxGrabber->SetFullScreenPreview(false);
  // The box lives for this call only: ShowModal returns when it is closed, and the pointer then
  // destroys it.
  auto box = std::make_unique<TAboutBox>(this);
  box->ShowModal();
}

void TCapForm::MnuCloseClick(TObject*) { Close(); }

void TCapForm::DXGrabberPreviewStarted(TObject*) {
  if (!DxGrabber->IsOverlayAvailable()) return;
  try {
    DxGrabber->SetOverlayEnabled(true);
  } catch (const std::exception&) {
    // An overlay that cannot be turned on is switched off again and the exception ends here, so
    // the preview that has just started is not disturbed by it.
    DxGrabber->SetOverlayEnabled(false);
  }
}

}  // namespace capapp
