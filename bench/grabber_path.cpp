// What the frame grabber adds per frame at 640x480: each iteration pushes one frame
// through source -> grabber (empty callback) -> renderer and one through source ->
// renderer, timing each; added_us is the difference (goal: at most 5), allocs_per_frame
// counts the global allocator's calls on the grabber path (goal: 0). The renderer is the
// counting renderer, so only the grabber's own cost differs between the two.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "engine/grabber_loading.h"
#include "platform/com/class_registry.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/sample_pusher.h"
#include "platform/dshow/pin_walk.h"

namespace {
// Drives two running graphs by hand from one loop, one frame through each per iteration, and
// reports the difference in time. Path builds either graph from the same source and renderer, with
// the grabber put between them on request. This counter is raised by the replaced global operator
// new and read on both sides of the grabber path's push, so it shows what that push allocated. The
// grabber's module is loaded while its graph is built and unloaded after both graphs are released.
std::atomic<long> gAllocations{0};
}  // namespace

// The replaced allocator pairs malloc with free itself; GCC cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Relaxed order is enough because no other data depends on the counter. It is shared by the
  // whole process, so an allocation on another thread during a push is counted too.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace dshow;
using com::ComPtr;

int32_t EmptyCallback(void*, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, win::HBITMAP, win::HDC,
                      const DIBDATA*) {
  return 0;
}

struct Path {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ISamplePusher> pusher;
  ComPtr<IBaseFilter> grabber;
  ComPtr<IBaseFilter> renderer;

  bool Build(bool withGrabber, lumicor::TDLLData& module) {
    CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    graph.As(&control);
    filters::CreateSamplePusher({640, 480, MEDIASUBTYPE_RGB24}, source.ReleaseAndGetAddressOf());
    source.As(&pusher);
    com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          renderer.ReleaseAndGetVoidAddressOf());
    graph->AddFilter(source.Get(), L"Source");
    graph->AddFilter(renderer.Get(), L"Renderer");
    // Holds the output pin still to be connected: the source's at first, the grabber's once that
    // is in place. The last connection to the renderer is therefore the same code for both graphs.
    ComPtr<IPin> out = PinsOf(source.Get(), PINDIR_OUTPUT).front();
    if (withGrabber) {
      if (!lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), module, grabber)) return false;
      ComPtr<grabber::IGrabberControl> ctl;
      com::QueryTo(grabber.Get(), &ctl);
      grabber::GrabberControlBlock* block = nullptr;
      // The grabber hands out a pointer to its own block, so the settings are written straight
      // into it, before its pins are connected and the graph runs.
      ctl->GetControlBlock(&block);
      block->Callback = &EmptyCallback;
      block->BufferCount = 3;
      graph->AddFilter(grabber.Get(), L"Grabber");
      if (graph->ConnectDirect(out.Get(), PinsOf(grabber.Get(), PINDIR_INPUT).front().Get(), nullptr) != S_OK)
        return false;
      out = PinsOf(grabber.Get(), PINDIR_OUTPUT).front();
    }
    return graph->ConnectDirect(out.Get(), PinsOf(renderer.Get(), PINDIR_INPUT).front().Get(), nullptr) == S_OK &&
           control->Run() == S_OK;
  }
  void Stop() {
    control->Stop();
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(renderer.Get());
    if (grabber) graph->RemoveFilter(grabber.Get());
  }
};

void BM_GrabberAddedPerFrame(benchmark::State& state) {
  lumicor::TDLLData module;
  {
    // Declared in an inner block so that the last references to the grabber are released before
    // its module is unloaded below.
    Path direct, grabbed;
    if (!direct.Build(false, module) || !grabbed.Build(true, module)) {
      state.SkipWithError("graph not built");
      return;
    }
    // Pushes frames 0 to 9 through both graphs untimed, so that first-use work and allocations
    // stay out of the figures; the timed loop goes on at frame 10.
    for (uint32_t n = 0; n < 10; ++n) direct.pusher->Push(n), grabbed.pusher->Push(n);  // warm up
    double directNs = 0, grabbedNs = 0;
    long allocations = 0;
    uint32_t frame = 10;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      direct.pusher->Push(frame);
      // Ends the direct measurement and starts the grabber's, so both pushes of a frame are timed
      // back to back under the same conditions.
      auto t1 = std::chrono::steady_clock::now();
      long before = gAllocations.load(std::memory_order_relaxed);
      grabbed.pusher->Push(frame);
      allocations += gAllocations.load(std::memory_order_relaxed) - before;
      auto t2 = std::chrono::steady_clock::now();
      directNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      grabbedNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
      ++frame;
    }
    double frames = static_cast<double>(state.iterations());
    state.counters["direct_us"] = directNs / frames / 1000;
    state.counters["grabber_us"] = grabbedNs / frames / 1000;
    // For example, 80000000 ns direct and 88000000 ns grabbed over 2000 frames give 8000000 / 2000
    // / 1000 = 4 microseconds added.
    state.counters["added_us"] = (grabbedNs - directNs) / frames / 1000;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
    direct.Stop();
    grabbed.Stop();
  }
  lumicor::UnloadGrabberFilterDLL(module);
}
BENCHMARK(BM_GrabberAddedPerFrame)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
