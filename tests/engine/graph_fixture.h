// A component with one listed video device whose graphs are a test-pattern source feeding a
// counting renderer: real filters on a real streaming thread behind RestartGraph.
#pragma once
#include "engine/device_lists.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/modes.h"
#include "engine_fixture.h"
#include "platform/com/object.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/win/window.h"

namespace enginetest {

// Replaces the engine's graph builders with small ones, so that commands such as StartPreview run
// the real life cycle code over a two-filter graph. The base step creates the source and keeps it
// in the component's state, and the renderer step connects to it and runs the graph.
class GraphTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The hooks capture this fixture, so TearDown has to clear them before it goes away. Both
    // middle hooks build the same renderer graph.
    lumicor::Builders() = {
        [this](lumicor::TLC& s, bool) { return BuildBase(s); },
        [this](lumicor::TLC& s) { return BuildRenderer(s); },
        [this](lumicor::TLC& s) { return BuildRenderer(s); },
        {},
    };
  }
  void TearDown() override {
    lumicor::Builders() = {};
    renderer = nullptr;
    EngineTest::TearDown();
  }

  // A loaded, set-up component with `devices` listed video devices.
  lumicor::TLumicor* ReadyComponent(int devices = 1) {
    // The devices and the DirectX flag are set before FinishLoading. Passing 0 leaves the video
    // list empty, which the refusal tests use.
    auto* c = NewComponent();
    auto& g = lumicor::Devices();
    for (int i = 0; i < devices; ++i) {
      lumicor::TCapDeviceInfo item;
      item.KeyName = "key" + std::to_string(i);
      item.Name = "Camera " + std::to_string(i) + " (WDM)";
      g.VideoDevices->Items.push_back(item);
    }
    g.DirectX8Available = true;
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    return c;
  }

  // Pumps while the stepped clock moves on, until pred holds or `ms` of clock time passed.
  template <class Pred>
  bool PumpUntil(Pred pred, int ms = 3000) {
    // win::Sleep advances the stepped clock, while the short real sleep gives the streaming thread
    // time to work. With 200 ms the loop makes 40 rounds. A predicate that never holds turns this
    // into a plain wait.
    for (int t = 0; t < ms; t += 5) {
      app.ProcessMessages();
      if (pred()) return true;
      win::Sleep(5);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app.ProcessMessages();
    return pred();
  }

  // Reads the renderer of the latest build. The fixture's own reference keeps the count readable
  // after the graph is closed.
  long Frames() const { return renderer ? renderer->FrameCount() : 0; }

  com::ComPtr<dshow::IGraphTestControl> GraphControl(lumicor::TLC& s) {
    dshow::IGraphTestControl* raw = nullptr;
    if (!s.FilterGraph || s.FilterGraph->QueryInterface(dshow::IID_IGraphTestControl, reinterpret_cast<void**>(&raw)) < 0)
      return {};
    // QueryInterface has already added a reference, so the pointer is adopted without adding
    // another.
    return com::ComPtr<dshow::IGraphTestControl>::Adopt(raw);
  }

  // Read while the renderer step builds, so it must be set before the command that starts the
  // graph.
  bool failRun = false;
  std::function<void()> duringBuild;  // runs inside every base-graph build
  com::ComPtr<dshow::filters::ICountingRenderer> renderer;

 private:
  bool BuildBase(lumicor::TLC& s) {
    if (duringBuild) duringBuild();
    if (!lumicor::CreateGraph(s)) return false;
    dshow::IBaseFilter* raw = nullptr;
    dshow::filters::TestPatternFormat format;
    format.width = 160;
    format.height = 120;
    if (dshow::filters::CreateTestPatternSource(format, &raw) < 0) return false;
    s.VideoCaptureFilter = com::ComPtr<dshow::IBaseFilter>::Adopt(raw);
    return lumicor::AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Camera 0 (WDM)");
  }

  bool BuildRenderer(lumicor::TLC& s) {
    com::ComPtr<dshow::IBaseFilter> filter;
    com::ComPtr<dshow::IPin> input, output;
    bool ok = lumicor::AddFilterGetInput(s, dshow::filters::CLSID_CountingRenderer, "rndr", filter, input) &&
              lumicor::FindPinByDirection(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT, 0, output) &&
              s.FilterGraph->Connect(output.Get(), input.Get()) >= 0;
    if (ok) {
      dshow::filters::ICountingRenderer* counting = nullptr;
      filter->QueryInterface(dshow::filters::IID_ICountingRenderer, reinterpret_cast<void**>(&counting));
      renderer = com::ComPtr<dshow::filters::ICountingRenderer>::Adopt(counting);
      // The failure has to be armed before SetGraphState below, which is the call meant to meet
      // it.
      if (failRun) GraphControl(s)->SetRunFailure(com::E_FAIL);
    }
    ok = ok && lumicor::SetupGraphControl(s) && lumicor::SetGraphState(s, 2);
    // A failed step closes the graph, so no half-built graph stays in the component's state.
    if (!ok) lumicor::CloseGraph(s);
    return ok;
  }
};

}  // namespace enginetest
