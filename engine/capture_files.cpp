// Capture files: choosing the final and the captured-into file, finishing a capture by a copy
// or a recompression, and the re-rendering graph those and operation 5 share.
#include "engine/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/auto_file_names.h"
#include "engine/component_state.h"
#include "engine/device_discovery.h"
#include "engine/device_lists.h"
#include "engine/error_codes.h"
#include "engine/frame_files.h"
#include "engine/graph_builders.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/media_seeking.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"
#include "platform/com/wide_text.h"
#include "platform/vcl/forms.h"

namespace lumicor {
namespace {

namespace fs = std::filesystem;
constexpr const char* kOutputRefused = "set outputfilename (mux/sink";
// Names taken by others between the scan and the create; past this the folder is not usable.
constexpr int kMaxNameTries = 1000;

// A name part that would lead out of StoragePath.
bool LeadsOutOfFolder(const std::string& Part) {
  return Part.find('/') != std::string::npos || Part.find("..") != std::string::npos;
}

// Reports an error with its code and text; always False.
bool Refuse(TLC& State, int Code, const std::string& Text) {
  LogIf(State, true, lvError, Code, Text);
  return false;
}

bool CreateExclusive(const std::string& Name) {
  const int fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The next automatic capture name, created exclusively; a name another writer took meanwhile
// moves on to the next number. Date-time names repeat within a millisecond, as stated.
bool MakeCaptureFileName(TLC& State, std::string& Name) {
  for (int i = 0; i < kMaxNameTries; ++i) {
    Name = MakeAutoFileName(State, State.CaptureFileCounter, 2, State.CaptureFileExt);
    if (CreateExclusive(Name)) {
      State.CreatedCaptureFile = Name;
      return true;
    }
    if (errno != EEXIST) break;
    if (State.AutoFileName == fn_DateTime) return true;
  }
  return Refuse(State, 62, kOutputRefused);
}

bool CreateStorageFolder(TLC& State) {
  if (State.StoragePath.empty() || FolderExists(State.StoragePath)) return true;
  try {
    CreateFolderPath(State.StoragePath);
  } catch (const std::exception&) {
  }
  return FolderExists(State.StoragePath) || Refuse(State, 9, "cannot create directory: " + State.StoragePath);
}

void RaiseNotify(TLC& State, const TNotifyEvent& Event) {
  if (Event) Event(State.Owner);
}
void RaiseCompleted(TLC& State, const TOnProcessCompleted& Event, bool Success) {
  if (Event) Event(State.Owner, Success);
}

bool InCompressingMode(TLC& State) {
  return (State.CompressionMode == cm_CompressOnTheFly && State.Mode == md_Capturing) ||
         (State.CompressionMode == cm_CompressAfterCapture && State.Mode == md_Recompressing);
}

com::GUID PinMajorType(IPin* Pin) {
  com::GUID major{};
  ComPtr<dshow::IEnumMediaTypes> types;
  if (Pin->EnumMediaTypes(types.ReleaseAndGetAddressOf()) < 0 || !types) return major;
  dshow::AM_MEDIA_TYPE* mt = nullptr;
  com::ULONG fetched = 0;
  if (types->Next(1, &mt, &fetched) == com::S_OK && mt) {
    major = mt->majortype;
    dshow::DeleteMediaType(mt);
  }
  return major;
}

// One stream of the source into the mux, through the kind's compressor when it is selected.
// An interleaved DV stream has no compressor of its own and is copied as it is.
bool RenderSourceStream(TLC& State, IPin* Pin, const com::GUID& Major, bool Compress) {
  DeviceGlobals& lists = Devices();
  IBaseFilter* compressor = nullptr;
  const bool video = Major != dshow::MEDIATYPE_Audio;
  if (Major == dshow::MEDIATYPE_Video && Compress && VideoCompressionActive(State)) {
    if (!BindDeviceUnchecked(State, lists.VideoCompressors.get(), State.VideoCompressor,
                             State.VideoCompressorFilter))
      return false;
    compressor = State.VideoCompressorFilter.Get();
  } else if (!video && Compress && AudioCompressionActive(State)) {
    if (!BindDeviceUnchecked(State, lists.AudioCompressors.get(), State.AudioCompressor,
                             State.AudioCompressorFilter))
      return false;
    compressor = State.AudioCompressorFilter.Get();
  }
  const com::HRESULT hr =
      State.CaptureBuilder->RenderStream(nullptr, nullptr, Pin, compressor, State.RenderMux.Get());
  if (video && compressor) LoadFilterState(compressor, GetVideoCompressorRegKey(State));
  return video ? LogResult(State, hr, lvError, 53, "render Video stream")
               : LogResult(State, hr, lvError, 52, "render Audio stream");
}

// Every stream the source has goes into the new file: a capture made without audio copies
// without failing, and one with audio keeps it whatever CaptureAudio says now.
bool RenderSourceStreams(TLC& State, IBaseFilter* Source, bool Compress) {
  ComPtr<IPin> pin;
  for (int i = 0; FindPinByDirection(Source, dshow::PINDIR_OUTPUT, i, pin); ++i)
    if (!RenderSourceStream(State, pin.Get(), PinMajorType(pin.Get()), Compress)) return false;
  return true;
}

bool GetRenderInterfaces(TLC& State, ComPtr<dshow::IMediaSeeking>& Seeking) {
  State.MediaEvent = Query<dshow::IMediaEventEx>(State.FilterGraph.Get());
  if (!State.MediaEvent) return Refuse(State, 25, "get Event ex interface");
  State.MediaControl = Query<dshow::IMediaControl>(State.FilterGraph.Get());
  if (!State.MediaControl) return Refuse(State, 68, "get control interface");
  Seeking = Query<dshow::IMediaSeeking>(State.FilterGraph.Get());
  return Seeking || Refuse(State, 27, "Media seeking");
}

// Waits in 50 ms rounds, keeping the application responsive, bounded by twice the source's
// length plus ten seconds; True only when the graph reported completion. The copy runs
// unpaced, so the bound is wall time whatever pace the platform clock keeps.
bool WaitForRenderEnd(TLC& State, dshow::IMediaSeeking* Seeking) {
  dshow::LONGLONG duration = 0;
  if (Seeking->GetDuration(&duration) < 0 || duration < 0) duration = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration / 10000 * 2 + 10000);
  for (;;) {
    dshow::LONG code = 0;
    const com::HRESULT hr = State.MediaEvent->WaitForCompletion(50, &code);
    if (hr != com::E_ABORT) return hr == com::S_OK && code == dshow::EC_COMPLETE;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (vcl::Application) vcl::Application->ProcessMessages();
  }
}

// The re-rendered file is configured as a capture's, but without a master stream: the copy
// keeps the timing the source file already has.
void ConfigureRenderMux(TLC& State) { ConfigureAviMux(State, State.RenderMux.Get(), MasterStreamIndex(2)); }

bool BuildAndRunRender(TLC& State, const std::string& Source, const std::string& Destination, bool Compress,
                       ComPtr<IBaseFilter>& SourceFilter) {
  if (!CreateGraph(State)) return false;
  if (SameFile(Source, Destination)) return Refuse(State, 62, kOutputRefused);
  State.KeptNames.push_back(com::Widen(Destination));
  ComPtr<dshow::IFileSinkFilter> sink;
  if (!LogResult(State,
                 State.CaptureBuilder->SetOutputFileName(&dshow::MEDIASUBTYPE_Avi, State.KeptNames.back().c_str(),
                                                         State.RenderMux.ReleaseAndGetAddressOf(),
                                                         sink.ReleaseAndGetAddressOf()),
                 lvError, 62, kOutputRefused))
    return false;
  ConfigureRenderMux(State);
  State.KeptNames.push_back(com::Widen(Source));
  if (!LogResult(State,
                 State.FilterGraph->AddSourceFilter(State.KeptNames.back().c_str(), nullptr,
                                                    SourceFilter.ReleaseAndGetAddressOf()),
                 lvError, 2, "adding source filter " + Source))
    return false;
  if (!RenderSourceStreams(State, SourceFilter.Get(), Compress)) return false;
  ComPtr<dshow::IMediaSeeking> seeking;
  if (!GetRenderInterfaces(State, seeking)) return false;
  const bool ran = SetGraphState(State, 2);
  const bool completed = ran && WaitForRenderEnd(State, seeking.Get());
  SetGraphState(State, 0);
  return completed;
}

}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  std::error_code ea, eb;
  const fs::path a = fs::weakly_canonical(fs::absolute(A), ea);
  const fs::path b = fs::weakly_canonical(fs::absolute(B), eb);
  if (ea || eb) return fs::absolute(A) == fs::absolute(B);
  return a == b;
}

bool PrepareCaptureFiles(TLC& State) {
  if (!CreateStorageFolder(State)) return false;
  State.CreatedCaptureFile.clear();
  if (!State.CaptureFileName.empty()) {
    State.FinalCaptureFile = State.CaptureFileName;
  } else {
    if (LeadsOutOfFolder(State.AutoFilePrefix) || LeadsOutOfFolder(State.CaptureFileExt))
      return Refuse(State, 62, kOutputRefused);
    if (!MakeCaptureFileName(State, State.FinalCaptureFile)) return false;
  }
  if (State.PreallocCapFileEnabled || State.CompressionMode == cm_CompressAfterCapture) {
    State.CaptureIntoFile = !State.PreallocCapFileName.empty() ? State.PreallocCapFileName
                                                                : State.StoragePath + "/" + "prealloc.avi";
    // The copy would overwrite the file it reads, and the recompression then delete it.
    if (SameFile(State.CaptureIntoFile, State.FinalCaptureFile)) {
      DiscardCreatedCaptureFile(State);
      return Refuse(State, 62, kOutputRefused);
    }
  } else {
    State.CaptureIntoFile = State.FinalCaptureFile;
  }
  return true;
}

void DiscardCreatedCaptureFile(TLC& State) {
  if (State.CreatedCaptureFile.empty()) return;
  struct stat st {};
  if (lstat(State.CreatedCaptureFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    unlink(State.CreatedCaptureFile.c_str());
  State.CreatedCaptureFile.clear();
}

void FinishCaptureFile(TLC& State) {
  TLumicor& c = *State.Owner;
  const bool prealloc = State.PreallocCapFileEnabled;
  const bool recompress = State.RecompressPending;
  State.CreatedCaptureFile.clear();
  if (!prealloc && !recompress) return;
  bool ok = false;
  if (!recompress) {
    RaiseNotify(State, c.OnCopyPreallocDataStarted);
    ok = RenderFileToAvi(State, State.CaptureIntoFile, State.FinalCaptureFile, false);
    RaiseCompleted(State, c.OnCopyPreallocDataCompleted, ok);
  } else {
    RaiseNotify(State, c.OnRecompressStarted);
    ok = RenderFileToAvi(State, State.CaptureIntoFile, State.FinalCaptureFile, true);
    RaiseCompleted(State, c.OnRecompressCompleted, ok);
  }
  // A failed copy keeps the intermediate: it is then the only copy of the capture.
  if (ok && (!prealloc || State.PreallocCapFileRecreate)) unlink(State.CaptureIntoFile.c_str());
  State.RecompressPending = false;
}

bool RenderFileToAvi(TLC& State, const std::string& Source, const std::string& Destination, bool Compress) {
  const std::string remembered = State.FinalCaptureFile;
  State.FinalCaptureFile = Destination;
  State.Mode = md_Recompressing;
  ComPtr<IBaseFilter> source;
  const bool result = BuildAndRunRender(State, Source, Destination, Compress, source);
  State.FinalCaptureFile = remembered;
  if (source) RemoveConnectedFilters(State, source.Get());
  if (State.RenderMux) RemoveConnectedFilters(State, State.RenderMux.Get());
  State.RenderMux.Reset();
  if (!result) CloseGraph(State);
  return result;
}

void Recompress(TLC& State, const std::string& Source, const std::string& Destination) {
  if (!CheckState(State, 2)) return;
  TLumicor& c = *State.Owner;
  RaiseNotify(State, c.OnRecompressStarted);
  bool ok = false;
  {
    BusySection busy(State);
    CloseGraph(State);
    const TCompressionMode remembered = State.CompressionMode;
    State.CompressionMode = cm_CompressAfterCapture;
    ok = RenderFileToAvi(State, Source, Destination, true);
    State.CompressionMode = remembered;
  }
  State.Mode = md_Idle;
  RaiseCompleted(State, c.OnRecompressCompleted, ok);
}

bool AudioStreamWanted(TLC& State) {
  const auto& list = Devices().AudioDevices;
  return list && list->Count() > 0 &&
         (State.Mode == md_Capturing || State.Mode == md_Recompressing) && State.CaptureAudio;
}

bool VideoCompressionActive(TLC& State) {
  return InCompressingMode(State) && (State.CompressionType == ct_Video || State.CompressionType == ct_AudioVideo);
}

bool AudioCompressionActive(TLC& State) {
  return InCompressingMode(State) && (State.CompressionType == ct_Audio || State.CompressionType == ct_AudioVideo);
}

void TLumicor::Recompress(const std::string& Source, const std::string& Destination) {
  TLC& lc = State();
  RunOrQueue(
      lc, [&] { lumicor::Recompress(lc, Source, Destination); },
      [&] { QueueOpTexts(lc, op_Recompress, Source, Destination); });
}

}  // namespace lumicor
