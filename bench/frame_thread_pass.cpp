// Cost of one frame-thread pass: the thread hands its progress call to the main thread and
// waits while the main thread pumps, as the component's frame thread does on every pass.
#include <benchmark/benchmark.h>

#include <atomic>

#include "engine/component_state.h"
#include "engine/frame_thread.h"
#include "engine/lumicor.h"
#include "engine/unit_lifecycle.h"
#include "platform/vcl/forms.h"
#include "platform/win/window.h"

namespace {

void BM_FrameThreadPass(benchmark::State& state) {
  vcl::TApplication app;
  auto* form = new vcl::TForm(&app);
  auto* component = new lumicor::TLumicor(form);
  lumicor::TLC& lc = component->State();
  lc.FrameLink->PollEnabled = true;
  lumicor::StartFrameThread(lc, 0);  // no sleep between passes: pure hand-over cost
  int64_t passes = 0;
  for (auto _ : state) {
    // Each pass queues one call on the main thread; running it is one pass.
    while (win::RunPendingCalls() == 0) {
    }
    ++passes;
  }
  state.SetItemsProcessed(passes);
  delete form;
  lumicor::FinalizeLumicorUnit();
}
BENCHMARK(BM_FrameThreadPass)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
