// Shared pieces of the DirectShow layer tests: bounded real-time waits, the platform clock
// put back after each test, and a graph with a test source and a counting renderer.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/pin_walk.h"
#include "platform/win/clock.h"

namespace dshow::testing {

using com::ComPtr;

// Polls in real time (never through the platform clock, which a test may have stepped).
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every test starts on a real clock and leaves the registries as the platform made them.
class DshowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::clock::UseReal(1.0);
    win::clock::SetDriverThread();
  }
  void TearDown() override {
    win::clock::UseReal(1.0);
    com::RestoreDefaultClasses();
    RestoreDefaultFilters();
    SetNewGraphFaults({});
  }
};

inline ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  auto pins = PinsOf(filter, dir);
  return pins.empty() ? nullptr : pins.front();
}

// source -> renderer in a new graph.
struct SimpleGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ITestPatternSource> sourceControl;
  ComPtr<IBaseFilter> renderer;
  ComPtr<filters::ICountingRenderer> counter;

  // Fails the calling test (through the returned HRESULT) when a step fails.
  HRESULT Build(const filters::TestPatternFormat& format, bool connect = true) {
    HRESULT hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    graph.As(&control);
    graph.As(&events);
    hr = filters::CreateTestPatternSource(format, source.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    source.As(&sourceControl);
    renderer = AddRenderer(L"Renderer");
    if (!renderer) return E_FAIL;
    renderer.As(&counter);
    hr = graph->AddFilter(source.Get(), L"Source");
    if (FAILED(hr) || !connect) return hr;
    return graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr);
  }

  ComPtr<IBaseFilter> AddRenderer(const wchar_t* name) {
    ComPtr<IBaseFilter> r;
    if (FAILED(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, r.ReleaseAndGetVoidAddressOf())))
      return nullptr;
    if (FAILED(graph->AddFilter(r.Get(), name))) return nullptr;
    return r;
  }

  LONG Frames() const { return counter->FrameCount(); }
};

}  // namespace dshow::testing
