// Building a device list from the enumerator, for catalogues of growing size: the time per
// listed device stays flat when the build is linear. The smallest catalogue is the
// reference; each larger one reports its time per device as a multiple of the reference's
// (1 is linear; the quadratic build took 12 s for 20,000 devices, a multiple near 100 at the
// largest size here).
#include "engine/device_lists.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/devices/catalogue.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/win/window.h"

namespace {

using namespace lumicor;

void UseCatalogueOf(int count) {
  devices::CatalogueData data;
  devices::Device camera = devices::BuiltInDevice(devices::Kind::Webcam);
  for (int i = 0; i < count; ++i) {
    devices::Device d = camera;
    d.displayName = camera.displayName + "#" + std::to_string(i);
    data.In(devices::Category::VideoInput).push_back(d);
  }
  devices::ReplaceCatalogue(std::move(data));
  // The change messages of the replacement are of no interest here.
  win::MSG msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
  }
}

constexpr int kSmallest = 200;
double gReferencePerDevice = 0;  // seconds per listed device of the smallest catalogue

void BM_BuildDeviceList(benchmark::State& run) {
  const int count = static_cast<int>(run.range(0));
  UseCatalogueOf(count);
  auto start = std::chrono::steady_clock::now();
  size_t listed = 0;
  for (auto _ : run) {
    TDevices list("Video Device", dshow::CLSID_VideoInputDeviceCategory, "");
    listed = list.Items.size();
    benchmark::DoNotOptimize(listed);
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (listed != static_cast<size_t>(count)) return run.SkipWithError("not every device was listed");
  const double perDevice = took.count() / static_cast<double>(run.iterations()) / count;
  // The smallest catalogue runs first; its last (reported) run sets the reference.
  if (count == kSmallest) gReferencePerDevice = perDevice;
  run.counters["us_per_device"] = benchmark::Counter(perDevice * 1e6);
  run.counters["x_reference"] = benchmark::Counter(perDevice / gReferencePerDevice);
}

BENCHMARK(BM_BuildDeviceList)->Arg(kSmallest)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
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
