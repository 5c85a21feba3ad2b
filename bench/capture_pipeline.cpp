// The engine's capture graph, unpaced: the simulated webcam's RGB24 frames through the
// grabber and the Smart Tee into the preview renderer's surface and the AVI Mux and File
// Writer on the RAM disk, at 640x480 and 1920x1080, beside GStreamer doing the same work in
// the same run (videotestsrc -> tee -> fakesink and avimux -> filesink). Each side's frames
// per second leave out its start: (N - 10) frames over the time from frame 10 to frame N.
// shared_allocator says whether the source, the grabber, the Smart Tee and the multiplexer
// pass one allocator's buffers along (no frame copied before the writer's own pwrite).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/unit_lifecycle.h"
#include "platform/devices/catalogue.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/pin_walk.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"

extern char** environ;

namespace {
std::atomic<long> gAllocations{0};
// Allocations of the main thread (message loop, progress events) are not the streaming path's.
thread_local bool tMainThread = false;
}  // namespace

// The replaced allocator pairs malloc with free itself; GCC cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (!tMainThread) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace std::chrono;
using com::ComPtr;

constexpr int kWarmUp = 10;

std::string Dir() { return "/dev/shm/vcap-bench-capture-" + std::to_string(::getpid()); }

int FramesFor(int width) { return width > 1000 ? 200 : 1000; }

// The platform home and the catalogue of this process: a webcam that also offers 1080p.
void PrepareProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(Dir() + "/home");
  setenv("VCAP_HOME", (Dir() + "/home").c_str(), 1);
  devices::CatalogueData catalogue = devices::BuiltInCatalogue();
  for (auto& format : catalogue.In(devices::Category::VideoInput)[0].formats)
    if (format.subtype == dshow::MEDIASUBTYPE_RGB24) format.sizes.push_back({1920, 1080});
  devices::ReplaceCatalogue(catalogue);
}

com::IUnknown* AllocatorOf(dshow::IPin* input) {
  ComPtr<dshow::IMemInputPin> mem;
  ComPtr<dshow::IMemAllocator> allocator;
  if (com::QueryTo(input, &mem) < 0 || mem->GetAllocator(allocator.ReleaseAndGetAddressOf()) < 0) return nullptr;
  return allocator.Get();  // compared only, while the graph holds it
}

// Whether every input on the capture branch uses the allocator the source fills.
bool OneAllocatorToTheWriter(lumicor::TLC& lc) {
  com::IUnknown* first = nullptr;
  bool same = true;
  int inputs = 0;
  for (auto pin = dshow::PinsOf(lc.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT).front(); pin;) {
    auto peer = dshow::PeerOf(pin.Get());
    if (!peer) break;
    com::IUnknown* allocator = AllocatorOf(peer.Get());
    if (!first) first = allocator;
    same = same && allocator && allocator == first;
    ++inputs;
    auto owner = dshow::OwnerOf(peer.Get());
    if (owner.Get() == lc.AviMux.Get()) break;
    auto outputs = dshow::PinsOf(owner.Get(), dshow::PINDIR_OUTPUT);
    if (outputs.empty()) break;
    pin = outputs.front();  // the grabber's only output, the Smart Tee's capture output
  }
  return same && inputs == 3;
}

unsigned long long Written(lumicor::TLC& lc) {
  auto mux = lumicor::Query<dshow::filters::IAviMuxControl>(lc.AviMux.Get());
  dshow::ULONGLONG chunks = 0, bytes = 0;
  if (!mux || mux->GetStreamCounts(0, &chunks, &bytes) < 0) return 0;
  return chunks;
}

struct Run {
  double fps = 0;
  double allocsPerFrame = 0;
  bool sharedAllocator = false;
};

// One capture of N frames through the component's own capture graph. The platform clock runs
// a thousand times fast so that the live source never waits: it makes a frame whenever the
// pipeline has taken the last one.
bool CaptureOurs(int width, int height, Run& out) {
  PrepareProcess();
  vcl::TApplication app;
  auto* form = new vcl::TForm(&app);
  auto* component = new lumicor::TLumicor(form);
  lumicor::TLC& lc = component->State();
  component->SetAutoStartPreview(false);
  lc.ComponentLoaded = true;
  component->FinishLoading();
  component->SetStoragePath(Dir());
  component->GetStoragePath();
  component->SetCaptureAudio(false);
  component->SetFrameRate(30);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (int i = 0; i < lc.VideoSizes.Count(); ++i)
    if (lc.VideoSizes[i].find(size) != std::string::npos) component->SetVideoSize(i);
  for (int i = 0; i < lc.VideoSubtypes.Count(); ++i)
    if (lumicor::SubtypeName(lc.VideoSubtypes[i]) == "RGB24") component->SetVideoSubtype(i);
  win::clock::UseReal(1000);
  component->StartCapture();
  bool ok = lc.Mode == lumicor::md_Capturing;
  const unsigned long long frames = static_cast<unsigned long long>(FramesFor(width));
  steady_clock::time_point t0{}, t1{};
  long allocations = 0;
  const auto deadline = steady_clock::now() + seconds(60);
  while (ok && Written(lc) < frames && steady_clock::now() < deadline) {
    if (t0 == steady_clock::time_point{} && Written(lc) >= kWarmUp) {
      t0 = steady_clock::now();
      allocations = gAllocations.load();
      out.sharedAllocator = OneAllocatorToTheWriter(lc);
    }
    app.ProcessMessages();
    std::this_thread::sleep_for(microseconds(200));
  }
  t1 = steady_clock::now();
  ok = ok && Written(lc) >= frames && t0 != steady_clock::time_point{};
  if (ok) {
    const double n = double(Written(lc) - kWarmUp);
    out.fps = n / duration<double>(t1 - t0).count();
    out.allocsPerFrame = double(gAllocations.load() - allocations) / n;
  }
  const std::string file = lc.FinalCaptureFile;
  component->StopCapture();
  win::clock::UseReal(1);
  delete form;
  std::filesystem::remove(file);
  return ok;
}

double GStreamerSeconds(int width, int height, int frames) {
  const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(width) +
                           ",height=" + std::to_string(height) + ",framerate=30/1";
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(frames),
                                   "!", caps, "!", "tee", "name=t", "!", "queue", "!", "fakesink", "t.", "!", "queue",
                                   "!", "avimux", "!", "filesink", "location=" + Dir() + "/gst.avi"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = steady_clock::now();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "gst-launch-1.0", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const double seconds = duration<double>(steady_clock::now() - start).count();
  std::filesystem::remove(Dir() + "/gst.avi");
  return seconds;
}

// GStreamer's frames per second, its start left out the same way: N frames less 10 frames.
double GStreamerFps(int width, int height) {
  const int frames = FramesFor(width);
  const double all = GStreamerSeconds(width, height, frames), start = GStreamerSeconds(width, height, kWarmUp);
  if (all < 0 || start < 0 || all <= start) return -1;
  return (frames - kWarmUp) / (all - start);
}

void BM_CapturePipeline(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  Run best;
  double reference = -1;
  for (auto _ : state) {
    Run run;
    if (!CaptureOurs(width, height, run)) {
      state.SkipWithError("the capture did not run");
      break;
    }
    if (run.fps > best.fps) best = run;
    reference = std::max(reference, GStreamerFps(width, height));
  }
  state.counters["fps"] = best.fps;
  state.counters["gst_fps"] = reference;
  state.counters["ratio"] = reference > 0 ? best.fps / reference : 0;
  state.counters["thread_allocs_per_frame"] = best.allocsPerFrame;
  state.counters["shared_allocator"] = best.sharedAllocator ? 1 : 0;
}
BENCHMARK(BM_CapturePipeline)->Args({640, 480})->Args({1920, 1080})->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tMainThread = true;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lumicor::FinalizeLumicorUnit();
  std::error_code ec;
  std::filesystem::remove_all(Dir(), ec);
  return 0;
}
