// Device and compressor dialogs. While a format or compressor dialog is open the component is
// not busy, so a command may replace the graph: the steps keep their own references to what
// the dialog edits and a graph generation, and re-read nothing from a graph that changed.
// A component closed during a dialog (or a quit asked for) ends the step at once.
#include "engine/device_dialogs.h"

#include <optional>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/filter_insertion.h"
#include "engine/graph_builders.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "platform/com/property_pages.h"
#include "platform/com/task_memory.h"
#include "platform/win/modal_loop.h"

namespace lumicor {

bool BuildDialogGraph(TLC& State);
// Stands in until the dialog graph builder is linked in; the builder's definition wins.
__attribute__((weak)) bool BuildDialogGraph(TLC& State) { return BuildBaseGraph(State, false); }

namespace {

using com::ComPtr;

// A dialog's step must not reach a component that is going away.
bool Closing(const TLC& State) { return State.Destroying || win::QuitRequested(); }

// A busy section that a step can leave and enter again; a component destroyed meanwhile has
// given its busy levels back already.
class DialogBusy {
 public:
  explicit DialogBusy(TLC& State) : state_(State) { Enter(); }
  ~DialogBusy() { Leave(); }
  DialogBusy(const DialogBusy&) = delete;
  DialogBusy& operator=(const DialogBusy&) = delete;
  void Enter() {
    if (held_ || state_.Destroying) return;
    SetBusy(state_, true);
    held_ = true;
  }
  void Leave() {
    if (!held_) return;
    held_ = false;
    if (!state_.Destroying) SetBusy(state_, false);
  }

 private:
  TLC& state_;
  bool held_ = false;
};

bool FlagOf(TLC& State, TVideoEntryName Name) { return VideoEntry(State, Name).BoolValue; }

// The common checks of the dialogs that build their own graph.
bool CommonChecks(TLC& State, bool FormatDialog) {
  if (!CanRunNow(State)) return false;
  const TDevices* list = Devices().VideoDevices.get();
  if (LogIf(State, !list || list->Count() == 0, lvError, 33, "no video device")) return false;
  if (FormatDialog && FlagOf(State, "_IsDigitalVideoIn")) return false;
  return CheckState(State, 3);
}

void RestartWhenWanted(TLC& State) {
  if (!Closing(State) && State.RefreshPreviewOnParamChange) RestartGraph(State);
}

bool ShowPages(TLC& State, com::IUnknown* Object, win::UINT X, win::UINT Y) {
  if (!Object) return false;
  ComPtr<com::ISpecifyPropertyPages> spec = Query<com::ISpecifyPropertyPages>(Object);
  if (!spec) return false;
  com::CAUUID pages;
  if (spec->GetPages(&pages) != com::S_OK) {
    com::CoTaskMemFree(pages.pElems);
    return false;
  }
  // Freed however the frame ends; a count without a list is no list.
  std::unique_ptr<com::GUID, void (*)(com::GUID*)> list(pages.pElems, [](com::GUID* p) { com::CoTaskMemFree(p); });
  if (pages.cElems == 0 || pages.cElems > 256 || !pages.pElems) return false;
  win::HWND owner = GetRendererOwnerHandle(*State.Owner);
  com::IUnknown* objects[] = {Object};
  com::OleCreatePropertyFrame(owner, X, Y, nullptr, 1, objects, pages.cElems, pages.pElems, 0, 0, nullptr);
  return true;
}

int VfwDialogOf(int32_t Kind) {
  switch (Kind) {
    case dk_VfwFormat: return dshow::VfwCaptureDialog_Format;
    case dk_VfwSource: return dshow::VfwCaptureDialog_Source;
    default: return dshow::VfwCaptureDialog_Display;
  }
}

void ShowVfwCaptureDialog(TLC& State, int32_t Kind) {
  if (!State.CaptureBuilder || !State.VideoCaptureFilter) return;
  dshow::IAMVfwCaptureDialogs* raw = nullptr;
  State.CaptureBuilder->FindInterface(&dshow::PIN_CATEGORY_CAPTURE, &State.CaptureMediaType, State.VideoCaptureFilter.Get(),
                                      dshow::IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(&raw));
  if (!raw) return;
  auto dialogs = ComPtr<dshow::IAMVfwCaptureDialogs>::Adopt(raw);
  int dialog = VfwDialogOf(Kind);
  if (dialogs->HasDialog(dialog) == com::S_OK) dialogs->ShowDialog(dialog, GetRendererOwnerHandle(*State.Owner));
}

ComPtr<IPin> FindFirstPin(TLC& State, IBaseFilter* Filter, const com::GUID* Category) {
  if (!State.CaptureBuilder || !Filter) return nullptr;
  IPin* raw = nullptr;
  State.CaptureBuilder->FindPin(Filter, dshow::PINDIR_OUTPUT, Category, nullptr, 1, 0, &raw);
  return raw ? ComPtr<IPin>::Adopt(raw) : nullptr;
}

// Steps 3 to 8 of the compressor dialog: the base graph with the compressor behind the
// capture pin and the compressor's stored state restored; null when a step failed.
ComPtr<IBaseFilter> PrepareCompressor(TLC& State) {
  if (!BuildBaseGraph(State, false)) return nullptr;
  int32_t index = State.VideoCompressor;
  if (!BindDeviceUnchecked(State, Devices().VideoCompressors.get(), index, State.VideoCompressorFilter)) return nullptr;
  ComPtr<IPin> pin = FindFirstPin(State, State.VideoCaptureFilter.Get(), &dshow::PIN_CATEGORY_CAPTURE);
  if (!pin || !InsertExistingFilter(State, State.VideoCompressorFilter.Get(), pin)) return nullptr;
  if (!FindFirstPin(State, State.VideoCompressorFilter.Get(), nullptr)) return nullptr;
  LoadFilterState(State.VideoCompressorFilter.Get(), GetVideoCompressorRegKey(State));
  return State.VideoCompressorFilter;
}

}  // namespace

bool ShowPropertyPages(TLC& State, com::IUnknown* Object) { return ShowPages(State, Object, 30, 30); }

void ShowStreamConfigPages(TLC& State, com::IUnknown* Object) { ShowPages(State, Object, 0, 0); }

void ShowDialogNow(const std::shared_ptr<TLC>& Held, int32_t Kind) {
  TLC& State = *Held;
  switch (Kind) {
    case dk_VideoDevice:
      if (State.VideoCaptureFilter && State.MediaState == 2) {
        ComPtr<IBaseFilter> filter = State.VideoCaptureFilter;
        ShowPropertyPages(State, filter.Get());
      } else {
        ShowCaptureFilterDialog(Held, 0);
      }
      return;
    case dk_VideoCompressor: return ShowVideoCompressorDialog(Held);
    case dk_VideoFormat:
      if (FlagOf(State, "_IsDigitalVideoIn")) return;
      if (FlagOf(State, "_IsVfw")) return ShowCaptureFilterDialog(Held, 0);
      return ShowVideoFormatDialog(Held);
    case dk_VfwFormat:
    case dk_VfwSource:
    case dk_VfwDisplay: return ShowCaptureFilterDialog(Held, Kind);
    case dk_VideoCrossbar:
    case dk_AudioCrossbar: {
      ComPtr<dshow::IAMCrossbar> crossbar = Kind == dk_VideoCrossbar ? State.VideoCrossbar : State.AudioCrossbar;
      if (crossbar && ShowPropertyPages(State, crossbar.Get()) && !State.Destroying)
        (Kind == dk_VideoCrossbar ? State.VideoCrossbarInfo : State.AudioCrossbarInfo).Refresh(crossbar.Get());
      return;
    }
    case dk_TVTuner:
      if (ComPtr<dshow::IAMTVTuner> tuner = State.TVTuner) ShowPropertyPages(State, tuner.Get());
      return;
    case dk_TVAudio:
      if (ComPtr<dshow::IAMTVAudio> audio = State.TVAudio) ShowPropertyPages(State, audio.Get());
      return;
    case dk_AudioDevice: return ShowAudioDeviceDialog(Held);
    default: return;
  }
}

void ShowCaptureFilterDialog(const std::shared_ptr<TLC>& Held, int32_t Kind) {
  TLC& State = *Held;
  if (!CommonChecks(State, false)) return;
  DialogBusy busy(State);
  if (BuildDialogGraph(State)) {
    if (Kind == 0) {
      ComPtr<IBaseFilter> filter = State.VideoCaptureFilter;
      if (filter) ShowPropertyPages(State, filter.Get());
    } else {
      ShowVfwCaptureDialog(State, Kind);
    }
  }
  RestartWhenWanted(State);
}

void ShowVideoFormatDialog(const std::shared_ptr<TLC>& Held) {
  TLC& State = *Held;
  if (!CommonChecks(State, true)) return;
  DialogBusy busy(State);
  if (BuildBaseGraph(State, false)) {
    ComPtr<dshow::IAMStreamConfig> config = State.VideoStreamConfig;
    uint64_t generation = State.GraphGeneration;
    busy.Leave();
    ShowStreamConfigPages(State, config.Get());
    if (Closing(State)) return;
    busy.Enter();
    if (State.GraphGeneration == generation) {
      ReadVideoFormat(State);
      ReadVideoFrameRate(State);
    } else {
      WriteProcessLog(nullptr, "video format dialog: graph changed, format not read back");
    }
  }
  RestartWhenWanted(State);
}

void ShowVideoCompressorDialog(const std::shared_ptr<TLC>& Held) {
  TLC& State = *Held;
  if (!CommonChecks(State, false)) return;
  DialogBusy busy(State);
  // Held here, so the state saved is this compressor's even when a command replaces the graph.
  ComPtr<IBaseFilter> compressor = PrepareCompressor(State);
  if (compressor) {
    std::string key = GetVideoCompressorRegKey(State);
    busy.Leave();
    if (auto vfw = Query<dshow::IAMVfwCompressDialogs>(compressor.Get()))
      vfw->ShowDialog(dshow::VfwCompressDialog_Config, GetRendererOwnerHandle(*State.Owner));
    else
      ShowPropertyPages(State, compressor.Get());
    if (Closing(State)) return;
    busy.Enter();
    SaveFilterState(compressor.Get(), key);
  }
  RestartWhenWanted(State);
}

void ShowAudioDeviceDialog(const std::shared_ptr<TLC>& Held) {
  TLC& State = *Held;
  if (ComPtr<IBaseFilter> filter = State.AudioCaptureFilter) {
    ShowPropertyPages(State, filter.Get());
    return;
  }
  const TDevices* list = Devices().AudioDevices.get();
  int32_t index = State.CurrentAudioDevice;
  if (!list || list->Count() == 0 || index < 0 || index >= list->Count()) return;
  if (!CheckState(State, 3) || !CreateGraph(State)) return;
  ComPtr<IBaseFilter> filter;
  if (!BindDevice(State, list, index, State.AudioDeviceFree, filter)) return;
  ShowPropertyPages(State, filter.Get());
  RestartWhenWanted(State);
}

}  // namespace lumicor
