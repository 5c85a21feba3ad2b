// Published properties of the capture component: getters, setters by their kind (store,
// ignored values, routed through the queue, restart, window), the apply steps of the queued
// operations and the design-time hints.
#include "engine/properties.h"

#include "engine/analog_standards.h"
#include "engine/audio_inputs.h"
#include "engine/component_state.h"
#include "engine/device_selection.h"
#include "engine/format_discovery.h"
#include "engine/frame_callback.h"
#include "engine/frame_files.h"
#include "engine/graph_lifecycle.h"
#include "engine/lumicor.h"
#include "engine/modes.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/text_overlay.h"
#include "engine/video_windows.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/string_list.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/msgbox.h"

namespace lumicor {
namespace {

// A mask for CheckState. 3 is 1 | 2, so it includes the bit of kPreviewingOnly; the apply steps
// pass one of these two to say in which states a change may rebuild the graph.
constexpr int kIdleOrPreviewing = 3;
constexpr int kPreviewingOnly = 2;

// FillTemplate replaces the marks: ~s is the property name, ~v is "video" or "audio", ~V is the
// same word with a capital. "~VDevice" thus becomes "VideoDevice" or "AudioDevice", so the texts
// depend on the naming pattern of the properties.
const char* const kDeviceValueHint =
    "~s depends of the current ~v capture device selected by the ~VDevice property.\r\n"
    "Set ~s programmatically at runtime from the OnChange~VDevice event.\r\n"
    "Look at the Samplex project for sample code.";
// Kept as the two texts it is made of; the first ends after "OnChange~VDevice".
const char* const kDeviceIndexHintStart =
    "~s is an index in the ~ss stringList property. ~ss depends of the current ~v capture device\r\n"
    "selected by the ~VDevice property. Set ~s programmatically at runtime from the OnChange~VDevice\r\n";
const char* const kDeviceIndexHintEnd =
    "event according to the values returned by ~ss (~ssCount returns the number of values available).\r\n"
    "Look at the Samplex project for sample code.";
// Has no ~v or ~V, since these lists depend on the platform and not on a capture device;
// ShowPlatformIndexHint therefore passes null for the video choice.
const char* const kPlatformIndexHint =
    "~s is an index in the ~ss stringList property. ~ss depends of the current platform.\r\n"
    "Set ~s programmatically at runtime from FormCreate event. If you create TLumicor dynamically created at "
    "runtime,\r\n"
    "set ~s from the OnComponentLoaded event.";
// Shown as it stands by SetStoragePath, without going through FillTemplate.
const char* const kStoragePathHint =
    "StoragePath depends of the current platform and drive layout. Set StoragePath dynamically at runtime.";

// The caption is the application title, or else the program's file name without folder and
// extension: "C:\apps\Demo.exe" gives "Demo". Without an Application object it stays empty. The
// box is modal, so the setter that asked for the hint waits until the user closes it.
void ShowMessage(const std::string& text) {
  std::string caption;
  if (vcl::Application) {
    caption = vcl::Application->Title();
    if (caption.empty()) caption = vcl::ChangeFileExt(vcl::ExtractFileName(vcl::Application->ExeName()), "");
  }
  win::MessageBoxA(nullptr, text.c_str(), caption.c_str(), win::MB_OK);
}

// A hint replaces a setter only once the designer shows the component in its window.
bool HintApplies(TLumicor& c) { return c.HandleAllocated() && c.IsComponentLoaded() && c.IsDesigning(); }

// The search is case-sensitive because rfIgnoreCase is not passed; that is what keeps ~v and ~V
// apart. "~ss" needs no mark of its own: its "~s" is replaced and the second s stays, so VideoSize
// gives "VideoSizes" and "~ssCount" gives "VideoSizesCount". A null video leaves ~v and ~V
// untouched.
std::string FillTemplate(const std::string& text, const std::string& property, const bool* video) {
  std::string out = vcl::StringReplace(text, "~s", property, vcl::rfReplaceAll);
  if (video) {
    out = vcl::StringReplace(out, "~v", *video ? "video" : "audio", vcl::rfReplaceAll);
    out = vcl::StringReplace(out, "~V", *video ? "Video" : "Audio", vcl::rfReplaceAll);
  }
  return out;
}

// RunOrQueue gets two ways to do the same change: call the apply step now, or put op and value in
// the queue. The caller pairs op with apply and nothing checks the pair, so a wrong pair would do
// different things when idle and when busy. Both lambdas capture by reference and must not outlive
// this call.
void RunOrQueueByte(TLumicor& c, int32_t op, bool value, void (TLumicor::*apply)(bool)) {
  TLC& lc = c.State();
  RunOrQueue(
      lc, [&] { (c.*apply)(value); }, [&] { QueueOpByte(lc, op, value); });
}

// The int32_t twin of RunOrQueueByte, with the same duty on the caller to pass an op and an apply
// step that belong together.
void RunOrQueueInt(TLumicor& c, int32_t op, int32_t value, void (TLumicor::*apply)(int32_t)) {
  TLC& lc = c.State();
  RunOrQueue(
      lc, [&] { (c.*apply)(value); }, [&] { QueueOpInt(lc, op, value); });
}

// The graph is built again with the new value only where a rebuild is allowed now.
void RestartWhenAllowed(TLC& lc, int mask) {
  // Callers store the new value before they come here. When one of the three tests fails the value
  // is still kept, but nothing here remembers that a rebuild was wanted.
  if (CanApplyNow(lc) && CheckState(lc, mask) && lc.RefreshPreviewOnParamChange) RestartGraph(lc);
}

// Setting the value it already has does nothing, which spares a running preview a needless
// rebuild. The field is written before the restart so that the graph is built with the new value.
void ApplyWithRestart(TLC& lc, bool& field, bool value, int mask) {
  if (field == value) return;
  field = value;
  RestartWhenAllowed(lc, mask);
}

// Works on the settings table entry itself through the reference. The index is not checked here:
// the setter has dropped negative values, and an upper bound is not tested.
void ApplyIndexWithRestart(TLC& lc, TSaveInfo& entry, int32_t value) {
  if (entry.IntValue == value) return;
  entry.IntValue = value;
  RestartWhenAllowed(lc, kIdleOrPreviewing);
}

// The video size that line Index of the sizes list names becomes the renderer's size.
void TakeVideoSize(TLC& lc, int32_t index) { ParseVideoSize(lc.VideoSizes, index, lc.VideoWidth, lc.VideoHeight); }

void AssignIfDifferent(std::string& field, const std::string& value) {
  if (field != value) field = value;
}

// The list is parsed from its stored text at each call, so the result follows the current table
// entry. An index outside the list, or an empty list, gives an empty string and no error.
std::string AudioInputName(const TLC& lc, int32_t index) {
  vcl::TStringList inputs;
  inputs.SetText(AudioEntry(lc, "AudioInputs").StrValue);
  return index >= 0 && index < inputs.Count() ? inputs[index] : std::string();
}

}  // namespace

// ---- design-time hints --------------------------------------------------------------------------

bool ShowDeviceValueHint(TLumicor& Component, bool Video, const std::string& PropertyName) {
  if (!HintApplies(Component)) return false;
  ShowMessage(FillTemplate(kDeviceValueHint, PropertyName, &Video));
  // True tells the calling setter to stop: in the designer the value is dropped and the message
  // takes its place.
  return true;
}

bool ShowDeviceIndexHint(TLumicor& Component, bool Video, const std::string& PropertyName) {
  if (!HintApplies(Component)) return false;
  // The two halves are joined before the marks are replaced. For VideoSize the text speaks of
  // "VideoSizes", "VideoDevice" and "OnChangeVideoDevice".
  ShowMessage(FillTemplate(std::string(kDeviceIndexHintStart) + kDeviceIndexHintEnd, PropertyName, &Video));
  return true;
}

bool ShowPlatformIndexHint(TLumicor& Component, const std::string& PropertyName) {
  if (!HintApplies(Component)) return false;
  ShowMessage(FillTemplate(kPlatformIndexHint, PropertyName, nullptr));
  return true;
}

// ---- routed properties ---------------------------------------------------------------------------

double TLumicor::GetFrameRate() const { return VideoEntry(*lc_, "FrameRate").FloatValue; }
void TLumicor::SetFrameRate(double Value) {
  // The tests run left to right, so a negative rate is dropped without showing the hint. Zero is
  // let through. The other setters with a hint and a sign test use the same order.
  if (Value < 0 || ShowDeviceValueHint(*this, true, "FrameRate")) return;
  TLC& lc = *lc_;
  RunOrQueue(
      lc, [&] { ApplyFrameRate(Value); }, [&] { QueueOpFloat(lc, op_ApplyFrameRate, Value); });
}

// Runs at once or later from the queue, so it compares with the rate stored now, not the one at
// the time of the set. The rate is stored before the state tests: when they stop the method, the
// new rate still stays in the table.
void TLumicor::ApplyFrameRate(double Rate) {
  TLC& lc = *lc_;
  TSaveInfo& rate = VideoEntry(lc, "FrameRate");
  if (Rate == rate.FloatValue || Rate < 0) return;
  rate.FloatValue = Rate;
  if (IsDesigning() || !CanApplyNow(lc) || !CheckState(lc, kIdleOrPreviewing)) return;
  // LogIf returns its condition, so one line both warns and leaves. For a DV device the rate has
  // been stored by now, but the graph is not rebuilt for it.
  if (LogIf(lc, IsDVDevice(lc), lvWarning, 80, "does not apply to DV")) return;
  if (lc.RefreshPreviewOnParamChange) RestartGraph(lc);
}

// Translates the stored standard into its position in the supported list by comparing names. With
// supported names A, B, C and current B the result is 1. Zero has two meanings: the first
// standard, or no usable answer, when the current value yields no name, several names, or one that
// is not in the list.
int32_t TLumicor::GetAnalogVideoStandard() const {
  vcl::TStringList supported, current;
  supported.SetText(GetAnalogStandardsText(VideoEntry(*lc_, "ANTVFormats").IntValue));
  current.SetText(GetAnalogStandardsText(VideoEntry(*lc_, "ANTVFormat").IntValue));
  if (current.Count() != 1) return 0;
  int index = supported.IndexOf(current[0]);
  return index < 0 ? 0 : index;
}
void TLumicor::SetAnalogVideoStandard(int32_t Value) {
  if (Value < 0 || ShowDeviceIndexHint(*this, true, "AnalogVideoStandard")) return;
  RunOrQueueInt(*this, op_ApplyAnalogVideoStandard, Value, &TLumicor::ApplyAnalogVideoStandard);
}

// The reverse of the getter: index to name, then name to the stored value. The supported list is
// read when the step runs, so an index that waited in the queue is judged against the list of that
// moment.
void TLumicor::ApplyAnalogVideoStandard(int32_t Index) {
  TLC& lc = *lc_;
  vcl::TStringList supported;
  supported.SetText(GetAnalogStandardsText(VideoEntry(lc, "ANTVFormats").IntValue));
  TSaveInfo& current = VideoEntry(lc, "ANTVFormat");
  // With nothing supported the stored standard is cleared whatever the index, with no error
  // reported and no rebuild.
  if (supported.Count() == 0) {
    current.IntValue = 0;
    return;
  }
  if (Index < 0 || Index >= supported.Count()) {
    // The condition is a plain true because the test was made above; the call serves as an
    // unconditional report. The current standard stays as it was.
    LogIf(lc, true, lvError, 40, "set analog standard: index out of range");
    return;
  }
  current.IntValue = AnalogStandardFromName(supported[Index]);
  // Choosing the current standard again rebuilds too.
  RestartWhenAllowed(lc, kIdleOrPreviewing);
}

int32_t TLumicor::GetAudioCompressor() const { return lc_->AudioCompressor; }
void TLumicor::SetAudioCompressor(int32_t Value) {
  if (Value < 0 || ShowPlatformIndexHint(*this, "AudioCompressor")) return;
  RunOrQueueInt(*this, op_ApplyAudioCompressor, Value, &TLumicor::ApplyAudioCompressor);
}

// The index is stored without a rebuild, unlike most routed properties, so a running graph is not
// touched here. The negative test guards direct calls, as the setter has dropped such values
// already. No upper bound is checked.
void TLumicor::ApplyAudioCompressor(int32_t Index) {
  TLC& lc = *lc_;
  if (Index == lc.AudioCompressor) return;
  if (LogIf(lc, Index < 0, lvError, 40, "index out of range")) return;
  lc.AudioCompressor = Index;
}

int32_t TLumicor::GetVideoCompressor() const { return lc_->VideoCompressor; }
void TLumicor::SetVideoCompressor(int32_t Value) {
  if (Value < 0 || ShowPlatformIndexHint(*this, "VideoCompressor")) return;
  RunOrQueueInt(*this, op_ApplyVideoCompressor, Value, &TLumicor::ApplyVideoCompressor);
}

// Same rules as ApplyAudioCompressor: a repeated index is ignored, a negative one is logged and
// refused, and a new one is stored without a restart.
void TLumicor::ApplyVideoCompressor(int32_t Index) {
  TLC& lc = *lc_;
  if (Index == lc.VideoCompressor) return;
  if (LogIf(lc, Index < 0, lvError, 40, "VideoCompressor index out of range")) return;
  lc.VideoCompressor = Index;
}

// Shows no design-time hint, unlike the other index properties, so the device can be chosen in the
// form designer.
void TLumicor::SetAudioDevice(int32_t Value) {
  if (Value < 0) return;
  RunOrQueueInt(*this, op_ApplyAudioDevice, Value, &TLumicor::ApplyAudioDevice);
}

void TLumicor::SetVideoDevice(int32_t Value) {
  if (Value < 0) return;
  RunOrQueueInt(*this, op_ApplyVideoDevice, Value, &TLumicor::ApplyVideoDevice);
}

namespace {

// Makes the requested device current, then rebuilds the graph of the mode. The change runs
// outside any close, so operations it lets run can rebuild the graph themselves.
void ApplyDeviceChange(TLC& lc, int32_t& requested, const int32_t& current, int32_t index, void (*change)(TLC&)) {
  // The request is recorded before any test, so it survives when the change cannot be made now.
  // The next test compares with the device in use, not with the former request: if 1 was asked for
  // while 0 is in use and was refused, asking for 1 again still gets through.
  requested = index;
  TLumicor& c = *lc.Owner;
  if (index == current || !lc.ComponentLoaded || c.IsDesigning()) return;
  if (!CheckState(lc, kIdleOrPreviewing)) return;
  change(lc);
  // The device has changed by now even if the graph is not rebuilt. CanApplyNow is asked after the
  // change because operations that ran during it may have altered the answer.
  if (CanApplyNow(lc) && lc.RefreshPreviewOnParamChange) RestartGraph(lc);
}

}  // namespace

// VideoDevice holds what was asked for and CurrentVideoDevice what is in use; the two can differ
// until a change succeeds.
void TLumicor::ApplyVideoDevice(int32_t Index) {
  ApplyDeviceChange(*lc_, lc_->VideoDevice, lc_->CurrentVideoDevice, Index, &ChangeVideoDevice);
}

void TLumicor::ApplyAudioDevice(int32_t Index) {
  ApplyDeviceChange(*lc_, lc_->AudioDevice, lc_->CurrentAudioDevice, Index, &ChangeAudioDevice);
}

bool TLumicor::GetDVReduceFrameRate() const { return lc_->DVReduceFrameRate; }
void TLumicor::SetDVReduceFrameRate(bool Value) {
  RunOrQueueByte(*this, op_ApplyDVReduceFrameRate, Value, &TLumicor::ApplyDVReduceFrameRate);
}
void TLumicor::ApplyDVReduceFrameRate(bool Value) {
  ApplyWithRestart(*lc_, lc_->DVReduceFrameRate, Value, kIdleOrPreviewing);
}

bool TLumicor::GetDVUseExternalAudio() const { return lc_->DVUseExternalAudio; }
void TLumicor::SetDVUseExternalAudio(bool Value) {
  RunOrQueueByte(*this, op_ApplyDVUseExternalAudio, Value, &TLumicor::ApplyDVUseExternalAudio);
}
void TLumicor::ApplyDVUseExternalAudio(bool Value) {
  ApplyWithRestart(*lc_, lc_->DVUseExternalAudio, Value, kIdleOrPreviewing);
}

bool TLumicor::GetRenderAudio() const { return lc_->RenderAudio; }
void TLumicor::SetRenderAudio(bool Value) {
  RunOrQueueByte(*this, op_ApplyRenderAudio, Value, &TLumicor::ApplyRenderAudio);
}
// Passes the narrower mask, 2 instead of 3, so a change made while idle is stored without a
// restart.
void TLumicor::ApplyRenderAudio(bool Value) { ApplyWithRestart(*lc_, lc_->RenderAudio, Value, kPreviewingOnly); }

bool TLumicor::GetFrameGrabberEnabled() const { return lc_->FrameGrabberEnabled; }
void TLumicor::SetFrameGrabberEnabled(bool Value) {
  RunOrQueueByte(*this, op_ApplyFrameGrabberEnabled, Value, &TLumicor::ApplyFrameGrabberEnabled);
}
void TLumicor::ApplyFrameGrabberEnabled(bool Value) {
  ApplyWithRestart(*lc_, lc_->FrameGrabberEnabled, Value, kIdleOrPreviewing);
}

bool TLumicor::GetColorKeyEnabled() const { return lc_->ColorKeyEnabled; }
void TLumicor::SetColorKeyEnabled(bool Value) {
  RunOrQueueByte(*this, op_ApplyColorKeyEnabled, Value, &TLumicor::ApplyColorKeyEnabled);
}
void TLumicor::ApplyColorKeyEnabled(bool Value) {
  ApplyWithRestart(*lc_, lc_->ColorKeyEnabled, Value, kIdleOrPreviewing);
}

int32_t TLumicor::GetVideoSubtype() const { return VideoEntry(*lc_, "VideoSubtype").IntValue; }
void TLumicor::SetVideoSubtype(int32_t Value) {
  if (Value < 0 || ShowDeviceIndexHint(*this, true, "VideoSubtype")) return;
  RunOrQueueInt(*this, op_ApplyVideoSubtype, Value, &TLumicor::ApplyVideoSubtype);
}
void TLumicor::ApplyVideoSubtype(int32_t Index) {
  ApplyIndexWithRestart(*lc_, VideoEntry(*lc_, "VideoSubtype"), Index);
}

int32_t TLumicor::GetVideoSize() const { return VideoEntry(*lc_, "VideoSize").IntValue; }
void TLumicor::SetVideoSize(int32_t Value) {
  if (Value < 0 || ShowDeviceIndexHint(*this, true, "VideoSize")) return;
  RunOrQueueInt(*this, op_ApplyVideoSize, Value, &TLumicor::ApplyVideoSize);
}

// The index is not checked against the sizes list: the graph builds deal with one beyond it.
void TLumicor::ApplyVideoSize(int32_t Index) {
  // Three levels of effect: the index is stored in any case, the window follows if changes may be
  // applied and the mode is idle, and the graph is rebuilt if the state and
  // RefreshPreviewOnParamChange permit it.
  TLC& lc = *lc_;
  TSaveInfo& size = VideoEntry(lc, "VideoSize");
  if (Index == size.IntValue) return;
  size.IntValue = Index;
  if (!CanApplyNow(lc)) return;
  // Index 0 does not take a size from the list, so VideoWidth and VideoHeight keep their values.
  // For a higher index they must be set before the window is resized.
  if (lc.Mode == md_Idle && Index > 0) {
    TakeVideoSize(lc, Index);
    ResizeVideoWindow(lc);
  }
  if (CheckState(lc, kIdleOrPreviewing) && lc.RefreshPreviewOnParamChange) RestartGraph(lc);
}

int32_t TLumicor::GetVideoCrossbarInput() const { return VideoEntry(*lc_, "VideoCrossbarInput").IntValue; }
void TLumicor::SetVideoCrossbarInput(int32_t Value) {
  if (Value < 0 || ShowDeviceIndexHint(*this, true, "VideoCrossbarInput")) return;
  RunOrQueueInt(*this, op_ApplyVideoCrossbarInput, Value, &TLumicor::ApplyVideoCrossbarInput);
}

// The graph is not rebuilt: a running graph's crossbar is routed to the new input by the
// crossbar routing, and a graph built later restores the routing saved at its last close.
void TLumicor::ApplyVideoCrossbarInput(int32_t Index) {
  TLC& lc = *lc_;
  TSaveInfo& input = VideoEntry(lc, "VideoCrossbarInput");
  // An unchanged index leaves before the sign test, so repeating the stored value is not reported
  // as an error.
  if (Index == input.IntValue) return;
  if (Index < 0) {
    LogIf(lc, true, lvError, 40, "Video crossbar input index out of range");
    return;
  }
  input.IntValue = Index;
}

// ---- audio table properties (they run at once, also while busy) -----------------------------------

int32_t TLumicor::GetAudioInput() const { return AudioEntry(*lc_, "AudioInput").IntValue; }
void TLumicor::SetAudioInput(int32_t Value) {
  if (Value < 0 || ShowDeviceIndexHint(*this, false, "AudioInput")) return;
  TLC& lc = *lc_;
  // With three inputs 0 to 2 are accepted and 3 is logged. With an empty list even 0 is refused. A
  // negative value was dropped above without a log entry.
  if (LogIf(lc, Value >= GetAudioInputsCount(), lvError, 40, "Audio input pin index out of range")) return;
  AudioEntry(lc, "AudioInput").IntValue = Value;
  // There is no test for an unchanged value, so setting the same input again enables its pin
  // again. Without a capture filter the index is just stored.
  if (lc.AudioCaptureFilter) EnableAudioInputPin(lc, AudioInputName(lc, Value));
}

int32_t TLumicor::GetAudioInputLevel() const { return AudioEntry(*lc_, "AudioInputLevel").IntValue; }
void TLumicor::SetAudioInputLevel(int32_t Value) {
  if (ShowDeviceValueHint(*this, false, "AudioInputLevel")) return;
  TLC& lc = *lc_;
  // The valid range is -10000 to 0, both ends included. A refused value leaves the stored level
  // and the device alone.
  if (LogIf(lc, Value < -10000, lvError, 40, "Audio input level out of range")) return;
  if (LogIf(lc, Value > 0, lvError, 40, "Audio input level out of range")) return;
  AudioEntry(lc, "AudioInputLevel").IntValue = Value;
  if (!lc.AudioCaptureFilter) return;
  // The level goes to the input selected at this moment. If the stored index matches no name in
  // the list, the level is kept in the table and the device is not called.
  std::string input = AudioInputName(lc, GetAudioInput());
  // Maps the range in a straight line to 0.0 to 1.0: -10000 gives 0.0, -2500 gives 0.75 and 0
  // gives 1.0. Dividing by 10000.0 matters, since an integer division would turn everything below
  // full level into 0.
  if (!input.empty()) SetAudioInputMixLevel(lc, input, (Value + 10000) / 10000.0);
}

int32_t TLumicor::GetAudioVolume() const { return AudioEntry(*lc_, "AudioVolume").IntValue; }
void TLumicor::SetAudioVolume(int32_t Value) {
  if (ShowDeviceValueHint(*this, false, "AudioVolume")) return;
  TLC& lc = *lc_;
  TSaveInfo& volume = AudioEntry(lc, "AudioVolume");
  if (Value == volume.IntValue) return;
  if (LogIf(lc, Value < -10000 || Value > 0, lvError, 40, "Audio volume out of range")) return;
  volume.IntValue = Value;
  // BasicAudio is null when there is no audio renderer to control; the value is then stored for
  // the getter, which reads the table and not the renderer. The range tested above is the one
  // put_Volume works in, from silence at -10000 to full volume at 0.
  if (lc.BasicAudio) lc.BasicAudio->put_Volume(Value);
}

int32_t TLumicor::GetAudioBalance() const { return AudioEntry(*lc_, "AudioBalance").IntValue; }
void TLumicor::SetAudioBalance(int32_t Value) {
  if (ShowDeviceValueHint(*this, false, "AudioBalance")) return;
  TLC& lc = *lc_;
  TSaveInfo& balance = AudioEntry(lc, "AudioBalance");
  if (Value == balance.IntValue) return;
  // As with the volume, the table keeps the value whether or not BasicAudio exists, and the getter
  // answers from there.
  balance.IntValue = Value;
  if (lc.BasicAudio) lc.BasicAudio->put_Balance(Value);
}

// ---- window properties ---------------------------------------------------------------------------

bool TLumicor::GetAutoSize() const { return lc_->AutoSize; }
void TLumicor::SetAutoSize(bool Value) {
  if (Value == lc_->AutoSize) return;
  lc_->AutoSize = Value;
  // Resizes on switching off as well as on, since both change how the window is fitted. When
  // changes cannot be applied now, the flag alone is stored.
  if (CanApplyNow(*lc_)) ResizeVideoWindow(*lc_);
}

bool TLumicor::GetFullScreenPreview() const { return lc_->FullScreenPreview; }
void TLumicor::SetFullScreenPreview(bool Value) {
  if (Value == lc_->FullScreenPreview) return;
  lc_->FullScreenPreview = Value;
  PlaceVideoWindows(*lc_, true);
  // Done after the windows have been placed, and just on leaving full screen, to bring the form
  // back in front.
  if (!Value) BringParentToFront(*lc_);
}

bool TLumicor::GetOverlayEnabled() const { return lc_->OverlayEnabled; }
void TLumicor::SetOverlayEnabled(bool Value) {
  if (Value == lc_->OverlayEnabled) return;
  lc_->OverlayEnabled = Value;
  // The flag is set first because the windows are placed according to the stored state. The colour
  // key is reported after that, so the report describes the new placement.
  PlaceVideoWindows(*lc_, true);
  ReportColorKey(*lc_);
}

int32_t TLumicor::GetPreviewZoomSize() const { return lc_->PreviewZoomSize; }
void TLumicor::SetPreviewZoomSize(int32_t Value) {
  TLC& lc = *lc_;
  if (Value < 0 || Value == lc.PreviewZoomSize) return;
  lc.PreviewZoomSize = Value;
  int32_t size = GetVideoSize();
  // While idle, the listed size is read again so that the resize below starts from it. Size index
  // 0 has no such entry to take, so the current width and height stay.
  if (lc.Mode == md_Idle && size > 0) TakeVideoSize(lc, size);
  if (CanApplyNow(lc) && lc.AutoSize) ResizeVideoWindow(lc);
}

void TLumicor::SetVisible(bool Value) {
  // The base class must change the visibility first; the video windows are then placed to match
  // it.
  vcl::TCustomPanel::SetVisible(Value);
  PlaceVideoWindows(*lc_, true);
}

uintptr_t TLumicor::GetVideoWindowHandle() const {
  // The namespace prefix is needed: without it the name would find this member, which takes no
  // argument and hides the free function.
  return reinterpret_cast<uintptr_t>(lumicor::GetVideoWindowHandle(*lc_));
}

// ---- properties with rules of their own -----------------------------------------------------------

std::string TLumicor::GetStoragePath() {
  TLC& lc = *lc_;
  // Reading the property has side effects: the first read after a new path creates the folder and
  // restarts the numbering of bitmap and JPEG files. Setting the path touches neither disk nor
  // counters, so a path that is replaced before it is read leaves no folder behind.
  if (lc.StoragePathChanged) {
    lc.BmpFileCounter = 0;
    lc.JpegFileCounter = 0;
    // An empty path names no folder; it stays pending, so every read raises again.
    CreateFolderPath(lc.StoragePath);
    // A folder that still does not exist is logged, yet the flag is cleared and the path returned.
    // The failure is thus reported once for each new path, not at each read.
    if (!FolderExists(lc.StoragePath)) LogIf(lc, true, lvError, 9, "cannot create directory " + lc.StoragePath);
    lc.StoragePathChanged = false;
  }
  return lc.StoragePath;
}
void TLumicor::SetStoragePath(const std::string& Value) {
  // Does not use HintApplies, so no window handle is needed. Before the component is loaded the
  // value passes, which lets a path saved with the form be read in.
  if (IsDesigning() && IsComponentLoaded()) return ShowMessage(kStoragePathHint);
  // The same path again does not mark a change, so the file counters go on from where they are.
  if (Value == lc_->StoragePath) return;
  lc_->StoragePath = Value;
  lc_->StoragePathChanged = true;
}

bool TLumicor::GetBurstMode() const { return BurstModeOn(*lc_); }
// The callback alone counts a burst down; switching on hands it the start values.
void TLumicor::SetBurstMode(bool Value) { SwitchBurstMode(*lc_, Value); }

int32_t TLumicor::GetBurstCount() const { return lc_->BurstCount; }
void TLumicor::SetBurstCount(int32_t Value) {
  // A negative value is ignored without a report and the old one stays; 0 is accepted. The field
  // is atomic because the frame callback reads it.
  if (Value >= 0) lc_->BurstCount = Value;
}
int32_t TLumicor::GetBurstInterval() const { return lc_->BurstInterval; }
void TLumicor::SetBurstInterval(int32_t Value) {
  if (Value >= 0) lc_->BurstInterval = Value;
}
double TLumicor::GetPlayerFrameRate() const { return lc_->PlayerFrameRate; }
void TLumicor::SetPlayerFrameRate(double Value) {
  if (Value >= 0) lc_->PlayerFrameRate = Value;
}
int32_t TLumicor::GetPlayerFastSeekMultiplier() const { return lc_->PlayerFastSeekMultiplier; }
void TLumicor::SetPlayerFastSeekMultiplier(int32_t Value) {
  // Zero is refused here, unlike for PlayerFrameRate and the burst values, so the multiplier stays
  // at least 1.
  if (Value > 0) lc_->PlayerFastSeekMultiplier = Value;
}
int32_t TLumicor::GetPreallocCapFileSizeInMB() const { return lc_->PreallocCapFileSizeInMB; }
void TLumicor::SetPreallocCapFileSizeInMB(int32_t Value) {
  if (Value > 0) lc_->PreallocCapFileSizeInMB = Value;
}

vcl::TControl* TLumicor::GetShapeOnFrame() const { return lc_->ShapeOnFrame; }
// The shape is drawn into the frames, so at run time it does not show on the form itself.
void TLumicor::SetShapeOnFrame(vcl::TControl* Value) {
  // Must come before the pointer is overwritten, while the old control is still known. Setting the
  // same control again keeps its registration.
  if (lc_->ShapeOnFrame && lc_->ShapeOnFrame != Value) lc_->ShapeOnFrame->RemoveFreeNotification(this);
  lc_->ShapeOnFrame = Value;
  // The control belongs to the form and may be destroyed first. This registration makes it call
  // Notification, which clears the pointer; without it ShapeOnFrame would be left dangling.
  if (Value) Value->FreeNotification(this);
  if (Value && !IsDesigning()) Value->SetVisible(false);
  RefreshOverlay(*lc_);
}

void TLumicor::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  vcl::TCustomPanel::Notification(component, operation);
  // lc_ is tested because the framework can send notifications while the component's state does
  // not exist, during construction or destruction.
  if (operation == vcl::opRemove && lc_ && component == lc_->ShapeOnFrame) {
    // Cleared before the refresh, so the overlay is not drawn from a control that is being
    // destroyed.
    lc_->ShapeOnFrame = nullptr;
    RefreshOverlay(*lc_);
  }
}

// The component keeps ownership: callers may change the font through this pointer but must not
// delete it.
vcl::TFont* TLumicor::GetTextOnFrameFont() const { return lc_->TextOnFrameFont.get(); }
// Assign copies into the existing font instead of replacing the object, so pointers handed out by
// the getter stay valid.
void TLumicor::SetTextOnFrameFont(const vcl::TFont& Value) { lc_->TextOnFrameFont->Assign(Value); }  // OnChange refreshes

std::string TLumicor::GetTextOnFrameString() const { return lc_->TextOnFrameString; }
void TLumicor::SetTextOnFrameString(const std::string& Value) {
  // The text is kept as given, and the getter returns it in that form. It is stored first because
  // ParseTextOnFrame receives the state and not the text.
  lc_->TextOnFrameString = Value;
  ParseTextOnFrame(*lc_);
}

// ---- plain stored properties ----------------------------------------------------------------------

TAudioFormat TLumicor::GetAudioFormat() const { return lc_->AudioFormat; }
// This setter and most of those below just store: no range check, queue or restart. The new value
// counts when other code next reads it.
void TLumicor::SetAudioFormat(TAudioFormat Value) { lc_->AudioFormat = Value; }
TAutoFileName TLumicor::GetAutoFileName() const { return lc_->AutoFileName; }
void TLumicor::SetAutoFileName(TAutoFileName Value) { lc_->AutoFileName = Value; }
std::string TLumicor::GetAutoFilePrefix() const { return lc_->AutoFilePrefix; }
void TLumicor::SetAutoFilePrefix(const std::string& Value) { AssignIfDifferent(lc_->AutoFilePrefix, Value); }
bool TLumicor::GetAutoConnectRelatedPins() const { return lc_->AutoConnectRelatedPins; }
void TLumicor::SetAutoConnectRelatedPins(bool Value) { lc_->AutoConnectRelatedPins = Value; }
bool TLumicor::GetOpenDMLFormat() const { return lc_->OpenDMLFormat; }
void TLumicor::SetOpenDMLFormat(bool Value) { lc_->OpenDMLFormat = Value; }
TFrameCaptureDest TLumicor::GetBurstType() const { return lc_->BurstType; }
void TLumicor::SetBurstType(TFrameCaptureDest Value) { lc_->BurstType = Value; }
bool TLumicor::GetCaptureAudio() const { return lc_->CaptureAudio; }
void TLumicor::SetCaptureAudio(bool Value) { lc_->CaptureAudio = Value; }
std::string TLumicor::GetCaptureFileExt() const { return lc_->CaptureFileExt; }
void TLumicor::SetCaptureFileExt(const std::string& Value) { AssignIfDifferent(lc_->CaptureFileExt, Value); }
std::string TLumicor::GetCaptureFileName() const { return lc_->CaptureFileName; }
void TLumicor::SetCaptureFileName(const std::string& Value) { AssignIfDifferent(lc_->CaptureFileName, Value); }
TCompressionMode TLumicor::GetCompressionMode() const { return lc_->CompressionMode; }
void TLumicor::SetCompressionMode(TCompressionMode Value) { lc_->CompressionMode = Value; }
TCompressionType TLumicor::GetCompressionType() const { return lc_->CompressionType; }
void TLumicor::SetCompressionType(TCompressionType Value) { lc_->CompressionType = Value; }
bool TLumicor::GetDVNativeInterleavedToAVI() const { return lc_->DVNativeInterleavedToAVI; }
void TLumicor::SetDVNativeInterleavedToAVI(bool Value) { lc_->DVNativeInterleavedToAVI = Value; }
bool TLumicor::GetDVRgb219() const { return lc_->DVRgb219; }
void TLumicor::SetDVRgb219(bool Value) { lc_->DVRgb219 = Value; }
int32_t TLumicor::GetFrameBuffers() const { return lc_->FrameBuffers; }
void TLumicor::SetFrameBuffers(int32_t Value) { lc_->FrameBuffers = Value; }
int32_t TLumicor::GetFrameCaptureZoomSize() const { return lc_->FrameCaptureZoomSize; }
void TLumicor::SetFrameCaptureZoomSize(int32_t Value) { lc_->FrameCaptureZoomSize = Value; }
TJPEGPerformance TLumicor::GetJPEGPerformance() const { return lc_->JPEGPerformance; }
void TLumicor::SetJPEGPerformance(TJPEGPerformance Value) { lc_->JPEGPerformance = Value; }
bool TLumicor::GetJPEGProgressiveDisplay() const { return lc_->JPEGProgressiveDisplay; }
void TLumicor::SetJPEGProgressiveDisplay(bool Value) { lc_->JPEGProgressiveDisplay = Value; }
int32_t TLumicor::GetJPEGQuality() const { return lc_->JPEGQuality; }
void TLumicor::SetJPEGQuality(int32_t Value) { lc_->JPEGQuality = Value; }
bool TLumicor::GetMaintainImageRatio() const { return lc_->MaintainImageRatio; }
void TLumicor::SetMaintainImageRatio(bool Value) { lc_->MaintainImageRatio = Value; }
bool TLumicor::GetPlayerAutoStart() const { return lc_->PlayerAutoStart; }
void TLumicor::SetPlayerAutoStart(bool Value) { lc_->PlayerAutoStart = Value; }
std::string TLumicor::GetPlayerFileName() const { return lc_->PlayerFileName; }
void TLumicor::SetPlayerFileName(const std::string& Value) { AssignIfDifferent(lc_->PlayerFileName, Value); }
bool TLumicor::GetPreallocCapFileEnabled() const { return lc_->PreallocCapFileEnabled; }
void TLumicor::SetPreallocCapFileEnabled(bool Value) { lc_->PreallocCapFileEnabled = Value; }
std::string TLumicor::GetPreallocCapFileName() const { return lc_->PreallocCapFileName; }
void TLumicor::SetPreallocCapFileName(const std::string& Value) { AssignIfDifferent(lc_->PreallocCapFileName, Value); }
bool TLumicor::GetPreallocCapFileRecreate() const { return lc_->PreallocCapFileRecreate; }
void TLumicor::SetPreallocCapFileRecreate(bool Value) { lc_->PreallocCapFileRecreate = Value; }
bool TLumicor::GetRefreshPreviewOnParamChange() const { return lc_->RefreshPreviewOnParamChange; }
// Switching this on does not make up for rebuilds skipped while it was off; the stored values wait
// for the next build of the graph.
void TLumicor::SetRefreshPreviewOnParamChange(bool Value) { lc_->RefreshPreviewOnParamChange = Value; }
bool TLumicor::GetStoreDeviceSettingsInRegistry() const { return lc_->StoreDeviceSettingsInRegistry; }
void TLumicor::SetStoreDeviceSettingsInRegistry(bool Value) { lc_->StoreDeviceSettingsInRegistry = Value; }
bool TLumicor::GetShapeOnFrameEnabled() const { return lc_->ShapeOnFrameEnabled; }
void TLumicor::SetShapeOnFrameEnabled(bool Value) {
  // Atomic, since the frame callback reads it on the streaming thread. The overlay is refreshed
  // after the store so that it sees the new value.
  lc_->ShapeOnFrameEnabled = Value;
  RefreshOverlay(*lc_);
}
bool TLumicor::GetTextOnFrameEnabled() const { return lc_->TextOnFrameEnabled; }
void TLumicor::SetTextOnFrameEnabled(bool Value) {
  lc_->TextOnFrameEnabled = Value;
  RefreshOverlay(*lc_);
}
int32_t TLumicor::GetTextOnFrame_Left() const { return lc_->TextOnFrame_Left; }
// Store first, then refresh, as in the other text setters here. There is no test for an unchanged
// value, so each assignment refreshes the overlay; setting left, top and right refreshes it three
// times.
void TLumicor::SetTextOnFrame_Left(int32_t Value) { lc_->TextOnFrame_Left = Value; RefreshOverlay(*lc_); }
int32_t TLumicor::GetTextOnFrame_Top() const { return lc_->TextOnFrame_Top; }
void TLumicor::SetTextOnFrame_Top(int32_t Value) { lc_->TextOnFrame_Top = Value; RefreshOverlay(*lc_); }
int32_t TLumicor::GetTextOnFrame_Right() const { return lc_->TextOnFrame_Right; }
void TLumicor::SetTextOnFrame_Right(int32_t Value) { lc_->TextOnFrame_Right = Value; RefreshOverlay(*lc_); }
TColor TLumicor::GetTextOnFrameBkColor() const { return lc_->TextOnFrameBkColor; }
void TLumicor::SetTextOnFrameBkColor(TColor Value) { lc_->TextOnFrameBkColor = Value; RefreshOverlay(*lc_); }
TTextOnFrameAlign TLumicor::GetTextOnFrameAlign() const { return lc_->TextOnFrameAlign; }
void TLumicor::SetTextOnFrameAlign(TTextOnFrameAlign Value) { lc_->TextOnFrameAlign = Value; RefreshOverlay(*lc_); }
bool TLumicor::GetTextOnFrameTransparent() const { return lc_->TextOnFrameTransparent; }
void TLumicor::SetTextOnFrameTransparent(bool Value) { lc_->TextOnFrameTransparent = Value; RefreshOverlay(*lc_); }

}  // namespace lumicor
