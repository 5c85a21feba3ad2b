// The capture window's wait during a recording: CPU the whole module uses (every thread,
// getrusage) while WaitWhileBusy waits 10 seconds with no graph, against the same wait as a
// loop that only pumps and tests again (how long such a loop burns a core), in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/MainCap.h"
#include "engine/unit_lifecycle.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"

namespace {

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Module {
  std::string home;
  std::unique_ptr<vcl::TApplication> app;
  capapp::TCapForm* form = nullptr;
  Module() {
    char pattern[] = "/tmp/vcap-bench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("VCAP_HOME", home.c_str(), 1);
    setenv("VCAP_DISPLAY", "headless", 1);
    std::string program = "WDMVistamod", token = capapp::LaunchToken();
    char* argv[] = {program.data(), token.data()};
    capapp::SetProgramArguments(2, argv);
    app = std::make_unique<vcl::TApplication>();
    app->CreateForm(form);
    form->DxGrabber->StopAll();  // no graph
    app->ProcessMessages();
  }
  ~Module() {
    delete form;
    app.reset();
    lumicor::FinalizeLumicorUnit();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

Module& TheModule() {
  static Module module;
  return module;
}

template <class Wait>
void Measure(benchmark::State& state, Wait wait) {
  Module& m = TheModule();
  for (auto _ : state) {
    m.form->Busy = true;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ProcessCpuSeconds();
    wait(m);
    const double spent = ProcessCpuSeconds() - cpu;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.form->Busy = false;
    state.counters["cpu_percent_of_a_core"] = 100.0 * spent / elapsed;
  }
}

void BM_WaitWhileBusy10s(benchmark::State& state) {
  Measure(state, [](Module& m) { m.form->WaitWhileBusy(10000); });
}
BENCHMARK(BM_WaitWhileBusy10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: pump and test again without sleeping, for one second.
void BM_SpinningWait1s(benchmark::State& state) {
  Measure(state, [](Module& m) {
    const uint32_t start = win::GetTickCount();
    while (m.form->Busy && static_cast<uint32_t>(win::GetTickCount() - start) < 1000) vcl::Application->ProcessMessages();
  });
}
BENCHMARK(BM_SpinningWait1s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
