// 900 RGB24 frames with PCM sound into an AVI file on the RAM disk: through our AVI Mux and
// File Writer, beside GStreamer's tee + avimux + filesink on the same frames and sound
// chunks in the same run. Resident memory is sampled after 100 frames and at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/filters/file_writer.h"
#include "platform/dshow/filters/push_source.h"
#include "platform/dshow/pin_walk.h"

// Times two ways of writing the same AVI content. MaterialFor makes random frames and sound chunks
// once per picture size; WriteOurs pushes them from memory through an in-process graph, while the
// GStreamer benchmark starts a child process that reads them from files. Both repeat the 30
// distinct pairs until 900 are written, and each iteration produces a whole file. Everything on
// disk sits in one directory named after the process, which the static object at the end removes.
extern char** environ;

namespace {

using namespace dshow;
using com::ComPtr;

// Must stay above 100, or WriteOurs never takes its first memory sample. At 1920 x 1080 the frames
// alone need about 5.6 GB of room in /dev/shm.
constexpr int kFrames = 900;
constexpr int kDistinct = 30;
// 44100 / 30 is exactly 1470 samples, at 4 bytes each 5880 bytes; a rate that does not divide
// evenly would make the sound drift from the picture.
constexpr LONG kAudioChunk = 44100 / 30 * 4;  // 1/30 s of 16-bit stereo
// In 100 ns units this is 333333, rounded down, so 900 frames end 300 units short of 30 seconds.
constexpr REFERENCE_TIME kPeriod = kUnitsPerSecond / 30;

std::string Dir() { return "/dev/shm/vcap-bench-" + std::to_string(::getpid()); }

// Entry i of frames and entry i of sound belong to the same 1/30 s; a width of 0 means nothing has
// been made yet.
struct Material {
  LONG width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames, sound;
};

// The same bytes for both writers: in memory for ours, as files for GStreamer's sources.
const Material& MaterialFor(LONG w, LONG h) {
  // Only one size is kept. Asking for another replaces the contents and the files behind
  // references handed out earlier, so finish with one size before requesting the next.
  static Material m;
  if (m.width == w && m.height == h) return m;
  m = Material{w, h, {}, {}};
  // The fixed seed gives the same bytes in each run, which keeps results comparable.
  std::mt19937 rng(1);
  std::filesystem::create_directories(Dir());
  for (int i = 0; i < kDistinct; ++i) {
    // Rows carry no padding. RGB24 rows must fill whole 4-byte units, which holds for 640 (1920
    // bytes) and 1920 (5760 bytes); a width such as 642 would need padding here and in the sizes
    // below.
    std::vector<uint8_t> f(size_t(w) * size_t(h) * 3), a(kAudioChunk);
    for (auto& b : f) b = uint8_t(rng());
    for (auto& b : a) b = uint8_t(rng());
    char name[64];
    // The two name patterns must match the multifilesrc locations in BM_GStreamerAvimux.
    std::snprintf(name, sizeof name, "/f%02d.bgr", i);
    std::ofstream(Dir() + name, std::ios::binary).write(reinterpret_cast<char*>(f.data()), std::streamsize(f.size()));
    std::snprintf(name, sizeof name, "/a%02d.pcm", i);
    std::ofstream(Dir() + name, std::ios::binary).write(reinterpret_cast<char*>(a.data()), std::streamsize(a.size()));
    m.frames.push_back(std::move(f));
    m.sound.push_back(std::move(a));
  }
  return m;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second field of statm is the resident size in pages; with 4096-byte pages, 500 of them
    // give 2000 KB. An unreadable file gives 0.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

CMediaType Video(LONG w, LONG h) {
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = kPeriod;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biSizeImage = DWORD(w * h * 3);
  CMediaType mt;
  mt.SetType(MEDIATYPE_Video);
  mt.SetSubtype(MEDIASUBTYPE_RGB24);
  mt.SetFormatType(FORMAT_VideoInfo);
  mt.SetFormat(&vih, sizeof vih);
  return mt;
}

CMediaType Pcm() {
  WAVEFORMATEX wf;
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 44100;
  wf.wBitsPerSample = 16;
  // 2 channels of 2 bytes make 4 bytes a sample, hence 176400 bytes a second, of which kAudioChunk
  // is one thirtieth.
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 44100 * 4;
  CMediaType mt;
  mt.SetType(MEDIATYPE_Audio);
  mt.SetSubtype(MEDIASUBTYPE_PCM);
  mt.SetFormatType(FORMAT_WaveFormatEx);
  mt.SetFormat(&wf, sizeof wf);
  return mt;
}

// One capture: push source -> AVI Mux -> File Writer, 900 frames and their sound.
bool WriteOurs(const Material& m, const std::string& path, long* rssAt100, long* rssAtEnd) {
  std::filesystem::remove(path);
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux, source;
  ComPtr<filters::IPushSource> push;
  if (FAILED(CreateFilterGraph(graph.ReleaseAndGetAddressOf())) ||
      FAILED(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf())) || FAILED(builder->SetFiltergraph(graph.Get())))
    return false;
  // Widening byte by byte is right only for ASCII, which the paths from Dir() are.
  std::wstring wide(path.begin(), path.end());
  // Puts both the mux and the file writer into the graph; only the mux is kept, as the target for
  // RenderStream.
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(filters::CreatePushSource(source.ReleaseAndGetAddressOf())) || FAILED(source.As(&push)))
    return false;
  CMediaType video = Video(m.width, m.height), audio = Pcm();
  // The order of these calls sets the stream numbers that Push takes: 0 for video, 1 for sound.
  push->AddOutput(&video, m.width * m.height * 3, nullptr);
  push->AddOutput(&audio, kAudioChunk, nullptr);
  // The source has to be in the graph before its pins can be rendered.
  graph->AddFilter(source.Get(), L"Push");
  for (auto& out : PinsOf(source.Get(), PINDIR_OUTPUT))
    if (FAILED(builder->RenderStream(nullptr, nullptr, out.Get(), nullptr, mux.Get()))) return false;
  ComPtr<IMediaControl> control;
  graph.As(&control);
  if (FAILED(control->Run())) return false;
  for (int i = 0; i < kFrames; ++i) {
    REFERENCE_TIME t = i * kPeriod;
    auto& f = m.frames[size_t(i % kDistinct)];
    auto& a = m.sound[size_t(i % kDistinct)];
    if (push->Push(0, f.data(), LONG(f.size()), t, t + kPeriod, TRUE) != S_OK) return false;
    if (push->Push(1, a.data(), LONG(a.size()), t, t + kPeriod, TRUE) != S_OK) return false;
    // Sampled once the graph is under way, so start-up allocations are not counted as growth.
    if (i == 100) *rssAt100 = ResidentKb();
  }
  *rssAtEnd = ResidentKb();
  // Stopping belongs to the timed work, since the mux completes the file then; the last memory
  // sample was taken before it.
  return SUCCEEDED(control->Stop());
}

void BM_OurMuxAndWriter(benchmark::State& state) {
  const Material& m = MaterialFor(LONG(state.range(0)), LONG(state.range(1)));
  std::string path = Dir() + "/ours.avi";
  long at100 = 0, atEnd = 0, growth = 0;
  for (auto _ : state) {
    if (!WriteOurs(m, path, &at100, &atEnd)) {
      state.SkipWithError("the capture failed");
      break;
    }
    // Keeps the largest growth of the iterations; a shrinking one counts as 0.
    growth = std::max(growth, atEnd - at100);
  }
  // The rate is frames times iterations over the elapsed time: 3 iterations taking 2 seconds give
  // 1350 fps.
  state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_kb"] = double(growth);
  state.counters["file_mb"] = double(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}

// The reference: gst-launch with the same 30 frames and sound chunks, looped to 900.
void BM_GStreamerAvimux(benchmark::State& state) {
  // Called also for the files it leaves in Dir(), which the child reads.
  const Material& m = MaterialFor(LONG(state.range(0)), LONG(state.range(1)));
  std::string out = Dir() + "/gst.avi";
  std::string video = "video/x-raw,format=BGR,width=" + std::to_string(m.width) +
                      ",height=" + std::to_string(m.height) + ",framerate=30/1";
  std::string audio = "audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved";
  std::string frames = std::to_string(kFrames), last = std::to_string(kDistinct - 1);
  // No shell is involved, so the "!" separators need no quoting. The sound branch joins the mux
  // through its name, "m.".
  std::vector<std::string> args = {"gst-launch-1.0", "-q",
      "multifilesrc", "location=" + Dir() + "/f%02d.bgr", "index=0", "stop-index=" + last, "loop=true",
      "num-buffers=" + frames, "caps=" + video, "!", "tee", "!", "queue", "!", "avimux", "name=m", "!",
      "filesink", "location=" + out,
      "multifilesrc", "location=" + Dir() + "/a%02d.pcm", "index=0", "stop-index=" + last, "loop=true",
      "num-buffers=" + frames, "caps=" + audio, "!", "queue", "!", "m."};
  // The pointers lead into the strings of args, so args must stay unchanged until the last spawn;
  // the list ends with a null pointer, as posix_spawnp requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "gst-launch-1.0", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A failed start, an end by signal and a nonzero exit code all count as failure. The measured
    // time includes starting the child process.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("gst-launch-1.0 failed");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  if (std::filesystem::exists(out)) state.counters["file_mb"] = double(std::filesystem::file_size(out)) / 1e6;
  std::filesystem::remove(out);
}

BENCHMARK(BM_OurMuxAndWriter)->Args({640, 480})->Args({1920, 1080})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// Real time is needed here: the work happens in the child, and this process's own CPU time would
// show almost none of it.
BENCHMARK(BM_GStreamerAvimux)->Args({640, 480})->Args({1920, 1080})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Destroyed after main returns, when both benchmarks are done with the files; the error_code
// overload keeps a failed removal from throwing out of the destructor.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
