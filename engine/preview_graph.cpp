// The preview graph: the device's video through the insertion points, the grabber and the
// Smart Tee's preview output into the preview renderers, with optional audio monitoring;
// for a DV device the video comes through the DV splitter and decoder.
#include <exception>
#include <string>

#include "engine/component_state.h"
#include "engine/crossbar.h"
#include "engine/device_discovery.h"
#include "engine/dv_decoder.h"
#include "engine/filter_insertion.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "platform/dshow/filters/dv_splitter.h"
#include "platform/dshow/filters/dv_video_decoder.h"
#include "platform/dshow/filters/smart_tee.h"

namespace lumicor {
namespace {

// The branches of the preview while it is built.
struct TPreviewPins {
  ComPtr<IPin> Video;
  ComPtr<IPin> Audio;
  bool AudioWanted = false;
};

// The DV stream's video through splitter and decoder; the splitter's audio is taken for
// monitoring unless an external audio device gives it.
bool DVVideoSource(TLC& State, TPreviewPins& Pins) {
  IBaseFilter* device = State.VideoCaptureFilter.Get();
  ComPtr<IPin> stream;
  if (!FindUnconnectedOutput(State, device, &dshow::PIN_CATEGORY_PREVIEW, &State.CaptureMediaType, stream) &&
      !FindUnconnectedOutput(State, device, &dshow::PIN_CATEGORY_CAPTURE, &State.CaptureMediaType, stream))
    return false;
  ComPtr<IBaseFilter> splitter, decoder;
  if (!InsertFilter(State, dshow::filters::CLSID_DVSplitter, stream, kDVSplitterName, splitter)) return false;
  SetDVSplitterDiscard(State, splitter.Get());
  if (!FindUnconnectedOutput(State, splitter.Get(), nullptr, &dshow::MEDIATYPE_Video, Pins.Video)) return false;
  if (!InsertFilterInline(State, dshow::filters::CLSID_DVVideoCodec, kDVCodecName, decoder, Pins.Video)) return false;
  SetupDVDecoder(State, decoder.Get());
  if (State.RenderAudio && !State.DVUseExternalAudio) {
    if (!FindUnconnectedOutput(State, splitter.Get(), nullptr, &dshow::MEDIATYPE_Audio, Pins.Audio)) return false;
    Pins.AudioWanted = true;
  }
  return true;
}

bool VideoBranch(TLC& State, TPreviewPins& Pins) {
  if (IsDVDevice(State)) {
    if (!DVVideoSource(State, Pins)) return false;
  } else if (!FindUnconnectedOutput(State, State.VideoCaptureFilter.Get(), &dshow::PIN_CATEGORY_CAPTURE,
                                    &State.CaptureMediaType, Pins.Video)) {
    return false;
  }
  InsertThirdPartyFilters(State, ip_VideoSource, Pins.Video);
  if (State.FrameGrabberEnabled && !InsertGrabberFilter(State, Pins.Video)) return false;
  InsertThirdPartyFilters(State, ip_VideoPreview, Pins.Video);
  // The tee's capture output stays free; the preview renders its second output.
  ComPtr<IPin> capture, preview;
  if (!InsertFilter2(State, dshow::filters::CLSID_SmartTee, UniqueFilterName(kSmartTeeName), Pins.Video, capture,
                     preview))
    return false;
  return RenderVideoPreview(State, true, preview);
}

bool AudioBranch(TLC& State, TPreviewPins& Pins) {
  if (!Pins.Audio && !FindUnconnectedOutput(State, State.AudioCaptureFilter.Get(), nullptr, &dshow::MEDIATYPE_Audio,
                                            Pins.Audio))
    return false;
  InsertThirdPartyFilters(State, ip_AudioSource, Pins.Audio);
  InsertThirdPartyFilters(State, ip_AudioRender, Pins.Audio);
  ConfigureAudioFormat(State);
  // Monitoring is a convenience: the preview runs without it.
  InsertAudioRenderer(State, Pins.Audio, kAudioRendererName, State.AudioRendererFilter);
  return true;
}

bool BuildAndRun(TLC& State) {
  if (!State.VideoCaptureFilter) return false;
  TPreviewPins pins;
  pins.AudioWanted = State.AudioDeviceFree;
  if (!VideoBranch(State, pins)) return false;
  if (pins.AudioWanted && State.RenderAudio && !AudioBranch(State, pins)) return false;
  ReadTrackNumber(State);
  ConfigureVideoFrameRate(State);
  SetupCrossbar(State);
  SetupGraphControl(State);
  if (!SetGraphState(State, 2)) {
    WriteProcessLog(nullptr, "preview ERROR: failed to change graph state");
    return false;
  }
  PlaceVideoWindows(State, true);
  WriteProcessLog(nullptr, "Preview BUILDOWN END");
  return true;
}

}  // namespace

bool BuildPreviewGraph(TLC& State) {
  WriteProcessLog(nullptr, "Preview BUILDOWN BEGIN");
  try {
    if (BuildAndRun(State)) return true;
  } catch (const std::exception& e) {
    // A step that raises (the grabber module that cannot be written out) fails the build
    // like any other: the half-built graph is closed, not left running.
    WriteProcessLog(nullptr, std::string("preview ERROR: ") + e.what());
  }
  CloseGraph(State);
  LogIf(State, true, lvError, 85, "failed to start preview");
  return false;
}

}  // namespace lumicor
