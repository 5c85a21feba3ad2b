// The DV native capture graph: a camcorder's interleaved stream goes unchanged into the AVI
// file as its one stream, while a DV splitter and decoder off the Smart Tee feed the preview
// and the sound.
#include "engine/capture_graph.h"
#include "engine/component_state.h"
#include "engine/dv_decoder.h"
#include "engine/filter_insertion.h"
#include "engine/graph_builders.h"
#include "engine/process_log.h"
#include "engine/video_windows.h"
#include "platform/dshow/filters/dv_splitter.h"
#include "platform/dshow/filters/dv_video_decoder.h"
#include "platform/dshow/filters/smart_tee.h"
#include "platform/dshow/uuids.h"

namespace lumicor {
namespace {

// The preview off the tee: splitter, decoder, grabber, renderers; Audio gets the sound.
bool BuildDVPreview(TLC& State, ComPtr<IPin>& Preview, ComPtr<IPin>& Audio) {
  ComPtr<IBaseFilter> splitter, decoder;
  if (!InsertFilter(State, dshow::filters::CLSID_DVSplitter, Preview, kDVSplitterName, splitter)) return false;
  ComPtr<IPin> video;
  if (!FindUnconnectedOutput(State, splitter.Get(), nullptr, &dshow::MEDIATYPE_Video, video) ||
      !FindUnconnectedOutput(State, splitter.Get(), nullptr, &dshow::MEDIATYPE_Audio, Audio))
    return false;
  if (!InsertFilterInline(State, dshow::filters::CLSID_DVVideoCodec, kDVCodecName, decoder, video)) return false;
  SetupDVDecoder(State, decoder.Get());
  InsertThirdPartyFilters(State, ip_VideoPreview, video);
  if (State.FrameGrabberEnabled && !InsertGrabberFilter(State, video)) return false;
  return RenderVideoPreview(State, true, video);
}

bool BuildDVNativeBranches(TLC& State, TCaptureBuild& Build) {
  if (!State.VideoCaptureFilter) return false;
  if (!PrepareCaptureBuild(State, Build)) return false;
  ComPtr<IPin> pin, preview, audio;
  if (!FindUnconnectedOutput(State, State.VideoCaptureFilter.Get(), nullptr, &dshow::MEDIATYPE_Interleaved, pin))
    return false;
  InsertThirdPartyFilters(State, ip_VideoSource, pin);
  if (!InsertFilter2(State, dshow::filters::CLSID_SmartTee, kSmartTeeName, pin, pin, preview)) return false;
  Build.TeeCaptureOutput = pin;
  if (!BuildDVPreview(State, preview, audio)) return false;
  if (!SetCaptureOutputFile(State, Build)) return false;
  InsertThirdPartyFilters(State, ip_VideoCapture, pin);
  if (!ConnectPinToFilter(State, pin, State.AviMux.Get())) {
    WriteProcessLog(nullptr, "ERROR: video connection to file mux failed");
    return false;
  }
  // The interleaved stream is the file's only stream.
  State.MasterStream = 2;
  if (State.RenderAudio) {
    InsertThirdPartyFilters(State, ip_AudioRender, audio);
    InsertAudioRenderer(State, audio, kAudioRendererName, State.AudioRendererFilter);
  }
  ConfigureAviMux(State);
  SetupGraphControl(State);
  State.IsCaptureGraph = true;
  // The full reset clears the track number; it is read afterwards so the capture shows it.
  ResetRunCounters(State, true);
  ReadTrackNumber(State);
  return true;
}

}  // namespace

bool BuildDVNativeCaptureGraph(TLC& State) {
  WriteProcessLog(nullptr, "Capture BUILDOWN BEGIN");
  TCaptureBuild build;
  build.RememberedCounter = State.CaptureFileCounter;
  State.CaptureStarted = false;
  if (BuildDVNativeBranches(State, build)) StartCaptureGraph(State, build);
  return EndCaptureBuild(State, build, "cannot start capture");
}

}  // namespace lumicor
