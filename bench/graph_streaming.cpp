// Frames per second through a graph: an unpaced test-pattern source streaming into a
// counting renderer, against drawing the same frames on one thread with no graph.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/test_pattern.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/pin_walk.h"

namespace {

using namespace dshow;
using com::ComPtr;

// Reference: the pattern drawn into one buffer, frame after frame.
void BM_DrawOnly(benchmark::State& state) {
  filters::TestPattern pattern;
  pattern.Configure(static_cast<LONG>(state.range(0)), static_cast<LONG>(state.range(1)), MEDIASUBTYPE_RGB24);
  // One buffer is reused for every frame, so the loop allocates nothing. ImageSize is valid only
  // after Configure has set the size and format.
  std::vector<BYTE> frame(pattern.ImageSize());
  uint32_t n = 0;
  for (auto _ : state) {
    pattern.Draw(frame.data(), n++);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_SourceToRenderer(benchmark::State& state) {
  filters::TestPatternFormat format{static_cast<LONG>(state.range(0)), static_cast<LONG>(state.range(1)),
                                    MEDIASUBTYPE_RGB24, kUnitsPerSecond / 30};
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source, renderer;
  ComPtr<filters::ITestPatternSource> sourceControl;
  ComPtr<filters::ICountingRenderer> counter;
  ComPtr<IMediaControl> control;
  if (FAILED(CreateFilterGraph(graph.ReleaseAndGetAddressOf())) ||
      FAILED(filters::CreateTestPatternSource(format, source.ReleaseAndGetAddressOf())) ||
      FAILED(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.ReleaseAndGetVoidAddressOf()))) {
    state.SkipWithError("cannot build the graph");
    return;
  }
  source.As(&sourceControl);
  renderer.As(&counter);
  graph.As(&control);
  // Set before Run, so the source streams without waiting for the 30 frames per second named in
  // its format.
  sourceControl->SetPaced(FALSE);
  graph->AddFilter(source.Get(), L"Source");
  graph->AddFilter(renderer.Get(), L"Renderer");
  // Both filters must already be in the graph here. ConnectDirect puts no other filter between the
  // two pins, so only the source and the renderer are measured.
  if (FAILED(graph->ConnectDirect(PinsOf(source.Get(), PINDIR_OUTPUT)[0].Get(),
                                  PinsOf(renderer.Get(), PINDIR_INPUT)[0].Get(), nullptr)) ||
      FAILED(control->Run())) {
    state.SkipWithError("cannot run the graph");
    return;
  }
  while (counter->FrameCount() < 3) std::this_thread::yield();  // past the start-up

  // Frames drawn during start-up are left out by counting from here. Each iteration then waits for
  // one frame more than the last.
  LONG first = counter->FrameCount();
  LONG target = first;
  for (auto _ : state) {
    ++target;
    while (counter->FrameCount() < target) std::this_thread::yield();
  }
  // The source runs on its own while this thread waits, so the count can be past the target. With
  // first at 3 and 1000 iterations the target is 1003; a count of 1005 gives 1002 frames, all of
  // them drawn in the measured time or just after it.
  LONG frames = counter->FrameCount() - first;
  control->Stop();
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<int64_t>(frames) * format.width * format.height * 3);
}

BENCHMARK(BM_DrawOnly)->Args({640, 480})->Args({1920, 1080});
// Real time is used because this thread only yields while the streaming happens elsewhere, so its
// own CPU time would not describe the frame rate.
BENCHMARK(BM_SourceToRenderer)->Args({640, 480})->Args({1920, 1080})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
