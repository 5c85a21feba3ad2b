// The AVI capture graph: the preview branch and the recording branch off one Smart Tee, the
// compressors with their stored state, the audio branch through an Infinite Pin Tee, the
// multiplexer, and the start steps both capture builders share.
#include "engine/capture_graph.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/capture_files.h"
#include "engine/component_state.h"
#include "engine/crossbar.h"
#include "engine/device_lists.h"
#include "engine/drive_checks.h"
#include "engine/dv_decoder.h"
#include "engine/filter_insertion.h"
#include "engine/graph_builders.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/filters/dv_splitter.h"
#include "platform/dshow/filters/dv_video_decoder.h"
#include "platform/dshow/filters/infinite_tee.h"
#include "platform/dshow/filters/smart_tee.h"
#include "platform/dshow/pin_walk.h"
#include "platform/dshow/uuids.h"
#include "platform/vcl/forms.h"

namespace lumicor {
namespace {

constexpr uint64_t kBytesPerMB = 1048576;

bool FileExists(const std::string& Name) {
  struct stat st {};
  return lstat(Name.c_str(), &st) == 0;
}

void WarnIfSlowDrive(TLC& State, const std::string& Path) {
  LogIf(State, IsSlowDrive(Path), lvWarning, 64,
        "StoragePath= " + Path + "\r\nNetwork drives or slow drives may produce high rate of dropped frames");
}

// Allocates the file captured into unless it is there and may be reused.
bool PreallocateCaptureFile(TLC& State) {
  TLumicor& c = *State.Owner;
  WarnIfSlowDrive(State, State.CaptureIntoFile);
  if (!State.PreallocCapFileRecreate && FileExists(State.CaptureIntoFile)) return true;
  if (c.OnCreatePreallocFileStarted) c.OnCreatePreallocFileStarted(&c);
  // In 64 bits: 2048 MB and more do not fit a 32-bit count.
  const uint64_t bytes = static_cast<uint64_t>(std::max<int32_t>(State.PreallocCapFileSizeInMB, 0)) * kBytesPerMB;
  const bool ok = LogResult(State, State.CaptureBuilder->AllocCapFile(KeepWideString(State, State.CaptureIntoFile), bytes),
                            lvLog, 8, "cannot allocate capture file");
  if (c.OnCreatePreallocFileCompleted) c.OnCreatePreallocFileCompleted(&c, ok);
  return ok;
}

bool IsConnected(IPin* Pin) {
  return Pin && dshow::PeerOf(Pin);
}

// The capture filter's video, up to the Smart Tee: a DV camcorder's interleaved stream
// through the splitter (decoded when a size is chosen), any other device's capture pin.
bool VideoSourcePin(TLC& State, ComPtr<IBaseFilter>& Splitter, ComPtr<IPin>& Pin) {
  IBaseFilter* capture = State.VideoCaptureFilter.Get();
  if (!IsDVDevice(State))
    return FindUnconnectedOutput(State, capture, &dshow::PIN_CATEGORY_CAPTURE, &State.CaptureMediaType, Pin);
  if (!FindUnconnectedOutput(State, capture, nullptr, &dshow::MEDIATYPE_Interleaved, Pin)) return false;
  if (!InsertFilter(State, dshow::filters::CLSID_DVSplitter, Pin, kDVSplitterName, Splitter)) return false;
  SetDVSplitterDiscard(State, Splitter.Get());
  if (!FindUnconnectedOutput(State, Splitter.Get(), nullptr, &dshow::MEDIATYPE_Video, Pin)) return false;
  if (VideoEntry(State, "VideoSize").IntValue < 1) return true;
  ComPtr<IBaseFilter> decoder;
  if (!InsertFilterInline(State, dshow::filters::CLSID_DVVideoCodec, kDVCodecName, decoder, Pin)) return false;
  SetupDVDecoder(State, decoder.Get());
  return true;
}

bool InsertVideoCompressor(TLC& State, ComPtr<IPin>& Pin) {
  if (!VideoCompressionActive(State)) return true;
  WriteProcessLog(nullptr, "inserting video compressor");
  if (!BindDeviceUnchecked(State, Devices().VideoCompressors.get(), State.VideoCompressor,
                           State.VideoCompressorFilter) ||
      !InsertExistingFilter(State, State.VideoCompressorFilter.Get(), Pin))
    return false;
  LoadFilterState(State.VideoCompressorFilter.Get(), GetVideoCompressorRegKey(State));
  return true;
}

bool InsertAudioCompressor(TLC& State, ComPtr<IPin>& Pin) {
  if (!AudioCompressionActive(State)) return true;
  WriteProcessLog(nullptr, "inserting audio compressor");
  return BindDeviceUnchecked(State, Devices().AudioCompressors.get(), State.AudioCompressor,
                             State.AudioCompressorFilter) &&
         InsertExistingFilter(State, State.AudioCompressorFilter.Get(), Pin);
}

// The audio that the capture records or renders: the DV splitter's own sound, or the audio
// device's when the mode wants audio and the device could be had. False only when a wanted
// audio pin is missing.
bool AudioSourcePin(TLC& State, IBaseFilter* Splitter, bool& AudioFlag, ComPtr<IPin>& Pin) {
  if (IsDVDevice(State) && !State.DVUseExternalAudio) {
    AudioFlag = true;
    return FindUnconnectedOutput(State, Splitter, nullptr, &dshow::MEDIATYPE_Audio, Pin);
  }
  if (!NeedsAudio(State)) {
    AudioFlag = false;
    return true;
  }
  if (!AudioFlag) return true;
  return FindUnconnectedOutput(State, State.AudioCaptureFilter.Get(), nullptr, &dshow::MEDIATYPE_Audio, Pin);
}

// The audio tee's branches: one to the file (through the compressor), one to the renderer.
// Pin ends as the pin that goes to the multiplexer when the audio is recorded.
bool BuildAudioBranch(TLC& State, ComPtr<IPin>& Pin) {
  InsertThirdPartyFilters(State, ip_AudioSource, Pin);
  ComPtr<IBaseFilter> tee;
  if (!InsertFilterInline(State, dshow::filters::CLSID_InfTee, kAudioTeeName, tee, Pin)) return false;
  if (!State.CaptureAudio) {
    if (!State.RenderAudio) return true;
    InsertThirdPartyFilters(State, ip_AudioRender, Pin);
    return InsertAudioRenderer(State, Pin, kAudioRendererName, State.AudioRendererFilter);
  }
  InsertThirdPartyFilters(State, ip_AudioCapture, Pin);
  if (!InsertAudioCompressor(State, Pin)) return false;
  if (!State.RenderAudio) return true;
  ComPtr<IPin> render;
  if (!FindUnconnectedOutput(State, tee.Get(), nullptr, nullptr, render)) return false;
  InsertThirdPartyFilters(State, ip_AudioRender, render);
  if (!InsertAudioRenderer(State, render, kAudioRendererName, State.AudioRendererFilter)) return false;
  // Without a compressor the renderer took the very tee output the file was to get.
  return !IsConnected(Pin.Get()) || FindUnconnectedOutput(State, tee.Get(), nullptr, nullptr, Pin);
}

void SetMasterStream(TLC& State, bool HasAudioPin) {
  State.MasterStream = 2;
  if (HasAudioPin && State.CaptureAudio && !(IsDVDevice(State) && !State.DVUseExternalAudio)) State.MasterStream = 1;
}

bool ConnectToMux(TLC& State, TCaptureBuild& Build, ComPtr<IPin>& Video, ComPtr<IPin>& Audio) {
  if (!SetCaptureOutputFile(State, Build)) return false;
  if (!ConnectPinToFilter(State, Video, State.AviMux.Get())) return false;
  if (!Audio || !State.CaptureAudio) return true;
  return ConnectPinToFilterInput(State, Audio, State.AviMux.Get(), Build.MuxAudioInput);
}

// Steps after the builder's preview branch: the record branch, audio and file.
bool BuildCaptureBranches(TLC& State, TCaptureBuild& Build) {
  if (!State.VideoCaptureFilter) return false;
  if (!PrepareCaptureBuild(State, Build)) return false;
  bool audioFlag = State.AudioDeviceFree;
  ComPtr<IBaseFilter> splitter;
  ComPtr<IPin> pin, preview;
  if (!VideoSourcePin(State, splitter, pin)) return false;
  InsertThirdPartyFilters(State, ip_VideoSource, pin);
  if (State.FrameGrabberEnabled && !InsertGrabberFilter(State, pin)) return false;
  if (!InsertFilter2(State, dshow::filters::CLSID_SmartTee, UniqueFilterName(kSmartTeeName), pin, pin, preview))
    return false;
  Build.TeeCaptureOutput = pin;
  InsertThirdPartyFilters(State, ip_VideoPreview, preview);
  InsertThirdPartyFilters(State, ip_VideoCapture, pin);
  if (!RenderVideoPreview(State, true, preview)) return false;
  if (!InsertVideoCompressor(State, pin)) return false;
  ComPtr<IPin> audio;
  if (!AudioSourcePin(State, splitter.Get(), audioFlag, audio)) return false;
  SetMasterStream(State, static_cast<bool>(audio));
  if (audio && !BuildAudioBranch(State, audio)) return false;
  if (!ConnectToMux(State, Build, pin, audio)) return false;
  SetupCrossbar(State);
  RenderVideoPortPin(State);
  ConfigureAviMux(State);
  SetupGraphControl(State);
  // The full reset clears the track number; it is read afterwards so the capture shows it.
  ResetRunCounters(State, true);
  ReadTrackNumber(State);
  return true;
}

void SetCursor(TLC& State, int32_t Cursor) {
  if (State.BusyCursor != 0) vcl::Screen().SetCursor(Cursor);
}

// The capture's first frame sets the time and frame bases; dropped frames count from it.
void MarkCaptureStart(TLC& State) {
  State.FrameHandOver.DroppedBase = -1;
  State.FrameHandOver.FirstSamplePending.store(true, std::memory_order_release);
}

void SetCaptureStreams(TCaptureBuild& Build, bool On) {
  SetPinStreamActive(Build.TeeCaptureOutput.Get(), On);
  if (Build.MuxAudioInput) SetPinStreamActive(Build.MuxAudioInput.Get(), On);
}

void DiscardCapturedIntoFile(TLC& State, const TCaptureBuild& Build) {
  if (Build.IntoFileCreated) unlink(State.CaptureIntoFile.c_str());
  // The automatic final name of a pre-allocated capture, still empty.
  DiscardCreatedCaptureFile(State);
}

}  // namespace

bool PrepareCaptureBuild(TLC& State, TCaptureBuild& Build) {
  Build.RememberedCounter = State.CaptureFileCounter;
  if (!PrepareCaptureFiles(State)) return false;
  Build.FilesPrepared = true;
  WarnIfSlowDrive(State, State.StoragePath);
  if (State.PreallocCapFileEnabled && !PreallocateCaptureFile(State)) return false;
  if (State.CompressionMode == cm_CompressAfterCapture) State.RecompressPending = true;
  return true;
}

bool SetCaptureOutputFile(TLC& State, TCaptureBuild& Build) {
  const std::string& into = State.CaptureIntoFile;
  // The writer creates a missing file; an existing one named by the user stays the user's.
  Build.IntoFileCreated = into == State.FinalCaptureFile && (into == State.CreatedCaptureFile || !FileExists(into));
  ComPtr<dshow::IFileSinkFilter> sink;
  return LogResult(State,
                   State.CaptureBuilder->SetOutputFileName(&dshow::MEDIASUBTYPE_Avi, KeepWideString(State, into),
                                                           State.AviMux.ReleaseAndGetAddressOf(),
                                                           sink.ReleaseAndGetAddressOf()),
                   lvError, 62, "set output file name");
}

void StartCaptureGraph(TLC& State, TCaptureBuild& Build) {
  TLumicor& c = *State.Owner;
  if (!c.OnCaptureReadyToStart) {
    MarkCaptureStart(State);
    State.CaptureStarted = SetGraphState(State, 2);
    PlaceVideoWindows(State, true);
    return;
  }
  if (c.OnFrameProgress) c.OnFrameProgress(&c, ProgressSnapshot(State));
  SetCaptureStreams(Build, false);
  if (!SetGraphState(State, 2)) return;
  PlaceVideoWindows(State, true);
  Build.OkToStart = true;
  SetCursor(State, State.NormalCursor);
  c.OnCaptureReadyToStart(&c, Build.OkToStart);
  SetCursor(State, State.BusyCursor);
  if (!Build.OkToStart) return;
  SetCaptureStreams(Build, true);
  MarkCaptureStart(State);
  State.CaptureStarted = true;
}

bool EndCaptureBuild(TLC& State, TCaptureBuild& Build, const std::string& FailureText) {
  TLumicor& c = *State.Owner;
  if (State.CaptureStarted) {
    if (c.OnCaptureStarted) c.OnCaptureStarted(&c);
    WriteProcessLog(nullptr, "Capture BUILDOWN END");
    return true;
  }
  CloseGraph(State);
  State.Mode = md_Idle;
  if (Build.FilesPrepared) DiscardCapturedIntoFile(State, Build);
  // A name taken and then given back: the next capture gets the same number.
  State.CaptureFileCounter = Build.RememberedCounter;
  if (Build.OkToStart)
    LogIf(State, true, lvError, 84, FailureText);
  else
    LogIf(State, true, lvWarning, 54, "capture cancelled by user");
  return false;
}

bool BuildCaptureGraph(TLC& State) {
  WriteProcessLog(nullptr, "Capture BUILDOWN BEGIN");
  TCaptureBuild build;
  build.RememberedCounter = State.CaptureFileCounter;
  State.CaptureStarted = false;
  State.IsCaptureGraph = true;
  if (BuildCaptureBranches(State, build)) StartCaptureGraph(State, build);
  return EndCaptureBuild(State, build, "cannot start AVI capture");
}

}  // namespace lumicor
