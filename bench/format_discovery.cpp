// Cost of a video device's first selection, which discovers its formats by probing sizes on
// the capture pin of the built-in webcam and writes the cache, against a later selection,
// which reads the cache. The cached selection runs first; the discovery reports how many
// times slower it is.
#include "engine/format_discovery.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/graph_utils.h"
#include "engine/lumicor.h"
#include "engine/settings_store.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/win/window.h"

namespace {

using namespace lumicor;

// The listed webcam bound as discovery binds it: its filter, capture pin and stream
// configuration in a component state of its own.
struct Webcam {
  Webcam() : state(nullptr) {
    InitVideoSettingsTable(state);
    auto& list = Devices().VideoDevices;
    list = std::make_unique<TDevices>("Video Device", dshow::CLSID_VideoInputDeviceCategory, "");
    auto it = std::find_if(list->Items.begin(), list->Items.end(),
                           [](const TCapDeviceInfo& d) { return d.KeyName.find("usb#vid_046d") != std::string::npos; });
    if (it == list->Items.end() || !it->Moniker) return;
    state.CurrentVideoDevice = static_cast<int32_t>(it - list->Items.begin());
    if (it->Moniker->BindToObject(nullptr, nullptr, dshow::IID_IBaseFilter,
                                  state.VideoCaptureFilter.ReleaseAndGetVoidAddressOf()) < 0 ||
        CreateComInstance(dshow::CLSID_CaptureGraphBuilder2, state.CaptureBuilder) < 0)
      return;
    com::ComPtr<dshow::IPin> pin;
    state.CaptureMediaType = dshow::MEDIATYPE_Video;
    if (state.CaptureBuilder->FindPin(state.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT,
                                      &dshow::PIN_CATEGORY_CAPTURE, &state.CaptureMediaType, com::TRUE, 0,
                                      pin.ReleaseAndGetAddressOf()) != S_OK)
      return;
    ready =
        pin->QueryInterface(dshow::IID_IAMStreamConfig, state.VideoStreamConfig.ReleaseAndGetVoidAddressOf()) == S_OK;
  }
  ~Webcam() {
    state.VideoStreamConfig = nullptr;
    state.VideoCaptureFilter = nullptr;
    state.CaptureBuilder = nullptr;
    Devices().VideoDevices.reset();
  }
  TLC state;
  bool ready = false;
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
  Webcam cam;
  if (!cam.ready) return run.SkipWithError("no webcam to bind");
  DiscoverFormats(cam.state);
  gCachedSeconds = SecondsPerIteration(run, [&] {
    LoadFormatsFromRegistry(cam.state);
    benchmark::DoNotOptimize(cam.state.VideoSizes.Count());
  });
  if (cam.state.VideoSizes.Count() == 0) run.SkipWithError("the cache gave no sizes");
}

void BM_FirstDiscovery(benchmark::State& run) {
  Webcam cam;
  if (!cam.ready) return run.SkipWithError("no webcam to bind");
  const double seconds = SecondsPerIteration(run, [&] {
    DiscoverFormats(cam.state);
    benchmark::DoNotOptimize(cam.state.VideoSizes.Count());
  });
  run.counters["sizes"] = benchmark::Counter(cam.state.VideoSizes.Count());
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
