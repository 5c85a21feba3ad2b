// Cost of a video device's first selection, which discovers its formats by probing sizes on
// the capture pin and writes the cache, against a later selection, which reads the cache.
// The cached selection runs first; the discovery reports how many times slower it is.
#include "engine/format_discovery.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/device_lists.h"
#include "engine/graph_utils.h"
#include "engine/lumicor.h"
#include "engine/settings_store.h"
#include "platform/win/window.h"
#include "tests/engine/capture_pin_fake.h"

namespace {

using namespace lumicor;
using enginetest::FakeCap;
using enginetest::FakeCaptureFilter;
using enginetest::FakeTable;

// A webcam with three subtypes and the sizes such cameras take.
FakeTable WebcamTable() {
  FakeTable table;
  const com::GUID subtypes[] = {dshow::MEDIASUBTYPE_YUY2, dshow::MEDIASUBTYPE_RGB24, dshow::MEDIASUBTYPE_I420};
  const std::pair<int32_t, int32_t> sizes[] = {{160, 120}, {176, 144}, {320, 240},  {352, 288},
                                               {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
  for (const auto& subtype : subtypes) {
    table.caps.push_back({subtype, 640, 480, {160, 120}, {1280, 1024}});
    for (auto [w, h] : sizes) table.accepts.push_back({subtype, w, h});
  }
  return table;
}

// One component state with the webcam current and a discovery graph's pieces in place.
struct Bench {
  Bench() : state(nullptr) {
    InitVideoSettingsTable(state);
    auto& list = Devices().VideoDevices;
    list = std::make_unique<TDevices>("Video Device");
    TCapDeviceInfo camera;
    camera.Name = "Bench Camera (WDM)";
    camera.KeyName = "@device:pnp: usb#vid_0000#bench";
    list->Items.push_back(camera);
    CreateComInstance(dshow::CLSID_CaptureGraphBuilder2, state.CaptureBuilder);
    filter = com::Make<FakeCaptureFilter>(WebcamTable());
    state.VideoCaptureFilter = filter->AsBaseFilter();
    state.VideoStreamConfig = filter->Pin();
  }
  ~Bench() {
    state.VideoStreamConfig = nullptr;
    state.VideoCaptureFilter = nullptr;
    state.CaptureBuilder = nullptr;
    filter = nullptr;
    Devices().VideoDevices.reset();
  }
  TLC state;
  com::ComPtr<FakeCaptureFilter> filter;
};

double gCachedSeconds = 0;  // per selection, from the reference run

template <class Body>
double SecondsPerIteration(benchmark::State& run, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : run) body();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return run.iterations() ? took.count() / static_cast<double>(run.iterations()) : 0;
}

void BM_CachedSelection(benchmark::State& run) {
  Bench b;
  DiscoverFormats(b.state);
  gCachedSeconds = SecondsPerIteration(run, [&] {
    LoadFormatsFromRegistry(b.state);
    benchmark::DoNotOptimize(b.state.VideoSizes.Count());
  });
  if (b.state.VideoSizes.Count() == 0) run.SkipWithError("the cache gave no sizes");
}

void BM_FirstDiscovery(benchmark::State& run) {
  Bench b;
  const size_t before = b.filter->Pin()->proposals.size();
  const double seconds = SecondsPerIteration(run, [&] {
    DiscoverFormats(b.state);
    benchmark::DoNotOptimize(b.state.VideoSizes.Count());
  });
  const double probes = static_cast<double>(b.filter->Pin()->proposals.size() - before);
  run.counters["probes"] = benchmark::Counter(probes / static_cast<double>(run.iterations()));
  if (gCachedSeconds > 0) run.counters["x_cached"] = benchmark::Counter(seconds / gCachedSeconds);
}

BENCHMARK(BM_CachedSelection);
BENCHMARK(BM_FirstDiscovery);

}  // namespace

int main(int argc, char** argv) {
  // The cache goes to a registry of its own, never the user's.
  char home[] = "/tmp/vcap-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("VCAP_HOME", home, 1);
  win::SetMainThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
