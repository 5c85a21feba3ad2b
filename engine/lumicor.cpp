// The capture component's life cycle: construction with its defaults, the first-instance
// set-up, loading, the deferred set-up, destruction, and the five graph commands.
#include "engine/lumicor.h"

#include <unistd.h>

#include "engine/component_state.h"
#include "engine/text_overlay.h"

#include "engine/device_dialogs.h"
#include "engine/device_lists.h"
#include "engine/device_selection.h"
#include "engine/grabber_loading.h"
#include "engine/graph_lifecycle.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/unit_lifecycle.h"
#include "engine/video_windows.h"

namespace lumicor {

namespace {

std::string CurrentDirectory() {
  char buf[4096];
  // A failed call, such as one where the path does not fit the 4096 bytes with its terminator,
  // gives an empty string, which the constructor then stores as StoragePath.
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

vcl::ClassRegistration<TLumicor> gLumicorClass("TLumicor");

}  // namespace

bool TLumicor::IsComponentLoaded() const { return lc_->ComponentLoaded; }
bool TLumicor::AutoStartPreview() const { return lc_->AutoStartPreview; }
void TLumicor::SetAutoStartPreview(bool v) { lc_->AutoStartPreview = v; }
int32_t TLumicor::BusyCursor() const { return lc_->BusyCursor; }
void TLumicor::SetBusyCursor(int32_t v) { lc_->BusyCursor = v; }
int32_t TLumicor::NormalCursor() const { return lc_->NormalCursor; }
void TLumicor::SetNormalCursor(int32_t v) { lc_->NormalCursor = v; }
int32_t TLumicor::VideoDevice() const { return lc_->VideoDevice; }
int32_t TLumicor::AudioDevice() const { return lc_->AudioDevice; }

TLumicor::TLumicor(vcl::TComponent* owner) : vcl::TCustomPanel(owner), lc_(std::make_shared<TLC>(this)) {
  SetCaption(Name());
  InitVideoSettingsTable(*lc_);
  SetBounds(Left(), Top(), 200, 160);
  lc_->StoragePath = CurrentDirectory();
  lc_->TextOnFrameFont = std::make_unique<vcl::TFont>();
  lc_->TextOnFrameFont->Assign(*Font());
  lc_->TextOnFrameFont->SetColor(vcl::clAqua);
  // Attached after the font has its first values, so Assign and SetColor above do not call
  // RefreshOverlay on a half-built component.
  lc_->TextOnFrameFont->OnChange = [this](vcl::TObject*) { RefreshOverlay(*lc_); };
  // Busy from the start: commands that arrive before the set-up is done must find the component
  // busy. Design mode clears the flag a few lines below, run time goes through SetBusy.
  lc_->ComponentBusy = true;
  RegisterMessageHandlers();
  ResetRunCounters(*lc_, true);
  CloseGraph(*lc_);
  // In the designer the component counts as loaded and idle at once. It gets no timer and is not
  // registered with the devices manager, which is why the destructor skips its teardown there too.
  if (IsDesigning()) {
    lc_->ComponentLoaded = true;
    lc_->ComponentBusy = false;
    return;
  }
  InitRunTime();
}

void TLumicor::ShowDialog(int32_t Kind) {
  // The first closure is the immediate path, the second stores the operation code with Kind for
  // later. Both paths are meant to end in ShowDialogNow.
  RunOrQueue(*lc_, [this, Kind] { ShowDialogNow(Kind); },
             [this, Kind] { QueueOpIntByte(*lc_, op_ShowDialogNow, Kind, true); });
}

void TLumicor::ShowDialogNow(int32_t Kind) {
  // The step holds the state: the component may be freed while a dialog is open.
  std::shared_ptr<TLC> held = lc_;
  // The qualifier picks the free function; without it the member of the same name would hide it.
  lumicor::ShowDialogNow(held, Kind);
}

void TLumicor::InitRunTime() {
  // Paired with the SetBusy(false) in FinishLoading, so the component stays busy between
  // construction and the end of loading.
  SetBusy(*lc_, true);
  SetFullRepaint(false);
  EnsureUnitGlobals();
  ClearInsertionPoints(*lc_);
  // No owner is given, because the unique_ptr owns the timer; a component owner would free it a
  // second time.
  lc_->Timer = std::make_unique<vcl::TTimer>(nullptr);
  lc_->Timer->SetEnabled(false);
  WriteProcessLog("+", "component initialized");
  if (auto& manager = Devices().DevicesManager) manager->Register(this);
}

void TLumicor::RegisterMessageHandlers() {
  using Inherited = const std::function<void()>&;
  // The inherited handler goes first for paint and size, so the video window is fitted to a panel
  // that has already dealt with the message.
  SetMessageHandler(win::WM_PAINT, [this](vcl::TMessage&, Inherited inherited) {
    inherited();
    ResizeVideoWindow(*lc_);
  });
  SetMessageHandler(win::WM_SIZE, [this](vcl::TMessage&, Inherited inherited) {
    inherited();
    ResizeVideoWindow(*lc_);
  });
  SetMessageHandler(win::WM_KEYUP, [this](vcl::TMessage& msg, Inherited inherited) {
    inherited();
    WMKeyUp(msg);
  });
  SetMessageHandler(WM_GRAPHNOTIFY, [this](vcl::TMessage&, Inherited inherited) {
    HandleGraphEvent(*lc_);
    inherited();
  });
}

// The released key's virtual-key code, cut to its low byte, is the character the handler sees
// and may change; Escape then leaves full screen.
void TLumicor::WMKeyUp(vcl::TMessage& Msg) {
  char key = static_cast<char>(Msg.WParam & 0xFF);
  if (OnFullScreenKeyPress && !lc_->Destroying) OnFullScreenKeyPress(this, key);
  // Tests the character after the handler has seen it: a handler that sets key to 0 on Escape
  // keeps full screen.
  if (key == 27) SetFullScreenPreview(false);
}

TLumicor::~TLumicor() {
  TLC& lc = *lc_;
  if (!IsDesigning()) {
    // Nothing that runs during the close may reach a component half torn down.
    lc.Destroying = true;
    if (auto& manager = Devices().DevicesManager) manager->Unregister(this);
    // The timer is stopped before the graph closes but freed only after the queue is emptied, so
    // code run in between still finds the object.
    if (lc.Timer) lc.Timer->SetEnabled(false);
    lc.Mode = md_Idle;
    CloseGraph(lc);
    FreeQueuedOps(lc);
    lc.Timer.reset();
    ReleaseBusyLevels(lc);
  }
}

void TLumicor::Loaded() {
  vcl::TCustomPanel::Loaded();
  // A component built in design mode already has this flag set, so it stops here, as does a second
  // call.
  if (lc_->ComponentLoaded) return;
  lc_->ComponentLoaded = true;
  if (!IsDesigning()) FinishLoading();
}

void TLumicor::FinishLoading() {
  TLC& lc = *lc_;
  // SetupDone, not ComponentLoaded, guards the set-up, because Loaded has already set
  // ComponentLoaded when it calls this.
  if (lc.SetupDone) return;
  lc.ComponentLoaded = true;
  DeviceGlobals& g = Devices();
  // Leaves SetupDone false, so a later call can still do the whole set-up once the device list
  // exists.
  if (!g.VideoDevices) {
    WriteProcessLog(nullptr, std::string(32, '>') + " VIDEO DEVICES NOT ASSIGNED");
    return;
  }
  // A stored index may come from a machine with more devices: index 3 with two devices present
  // becomes 0.
  if (lc.VideoDevice >= g.VideoDevices->Count()) lc.VideoDevice = 0;
  if (g.AudioDevices && lc.AudioDevice >= g.AudioDevices->Count()) lc.AudioDevice = 0;
  WriteProcessLog(nullptr, "begin LOADED");
  TestVideoMixingRenderer(lc);
  SetCaption("");
  SetBusy(lc, false);
  if (lc.Destroying) return;
  ChangeVideoDevice(lc);
  ChangeAudioDevice(lc);
  // Set before the preview and the event, so a handler that calls FinishLoading again returns at
  // once.
  lc.SetupDone = true;
  WriteProcessLog(nullptr, "end LOADED");
  if (lc.AutoStartPreview) StartPreviewNow();
  if (OnComponentLoaded) OnComponentLoaded(this);
}

void TLumicor::StopAll() { RunOrQueue(*lc_, op_StopAllNow, [this] { StopAllNow(); }); }
void TLumicor::StartPreview() { RunOrQueue(*lc_, op_StartPreviewNow, [this] { StartPreviewNow(); }); }
void TLumicor::StopPreview() { RunOrQueue(*lc_, op_StopPreviewNow, [this] { StopPreviewNow(); }); }
void TLumicor::StartCapture() { RunOrQueue(*lc_, op_StartCaptureNow, [this] { StartCaptureNow(); }); }
void TLumicor::StopCapture() { RunOrQueue(*lc_, op_StopCaptureNow, [this] { StopCaptureNow(); }); }

bool TLumicor::ClearThirdPartyFilters(int Point) { return lumicor::ClearThirdPartyFilters(*lc_, Point); }

bool TLumicor::SetThirdPartyFilter(int Point, int Slot, const com::GUID& ClassId, const std::string& Name,
                                   bool Enabled, bool KeepState) {
  return lumicor::SetThirdPartyFilter(*lc_, Point, Slot, ClassId, Name, Enabled, KeepState);
}

}  // namespace lumicor
