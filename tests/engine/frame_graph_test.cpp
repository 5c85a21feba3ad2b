// The frame callback in a running graph: test-pattern source -> frame grabber -> renderer,
// built through the graph's own calls; the delivered frame carries the picture whose number
// the callback reported.
#include <chrono>
#include <thread>

#include "engine/graph_lifecycle.h"
#include "frame_callback_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/pin_walk.h"

namespace {

using namespace lumicor;
using com::ComPtr;

// Runs a live graph and checks that the number reported with a captured frame belongs to the
// picture delivered with it. The test connects the filters itself, starts the graph and then
// repeats one cycle: request a capture, wait until the frame callback has left, poll the progress.
// The completion handler adds a pair of numbers to one list, and the length of that list decides
// when the next request is made and when the loop ends. The pairs are compared after the graph has
// been stopped and closed.
class FrameGraph : public enginetest::EngineTest {};

TEST_F(FrameGraph, GrabbedFramesCarryTheReportedNumberThroughAStreamingGraph) {
  auto* component = NewComponent();
  TLC& lc = component->State();
  ASSERT_TRUE(CreateGraph(lc));
  ComPtr<dshow::IBaseFilter> source, renderer;
  ASSERT_EQ(dshow::filters::CreateTestPatternSource({320, 240, dshow::MEDIASUBTYPE_RGB24, dshow::kUnitsPerSecond / 30},
                                                    source.ReleaseAndGetAddressOf()),
            com::S_OK);
  ComPtr<dshow::filters::ITestPatternSource> sourceControl;
  source.As(&sourceControl);
  sourceControl->SetPaced(win::FALSE);
  ASSERT_EQ(com::CoCreateInstance(dshow::filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER,
                                  dshow::IID_IBaseFilter, renderer.ReleaseAndGetVoidAddressOf()),
            com::S_OK);
  lc.FilterGraph->AddFilter(source.Get(), L"Source");
  ComPtr<dshow::IPin> pin = dshow::PinsOf(source.Get(), dshow::PINDIR_OUTPUT)[0];
  // pin goes in as the source's output and comes back as the grabber's output, so the connection
  // to the renderer below starts behind the grabber.
  ASSERT_TRUE(InsertGrabberFilter(lc, pin));
  lc.FilterGraph->AddFilter(renderer.Get(), L"Renderer");
  ASSERT_EQ(lc.FilterGraph->ConnectDirect(pin.Get(), dshow::PinsOf(renderer.Get(), dshow::PINDIR_INPUT)[0].Get(),
                                          nullptr),
            com::S_OK);
  std::vector<std::pair<int32_t, int64_t>> delivered;  // reported number, number in the picture
  component->OnFrameCaptureCompleted = [&](TObject*, const TFrameData& d, TFrameCaptureDest, const std::string&,
                                           bool) {
    delivered.push_back({d.FrameNumber, enginetest::FrameNumberIn(d.Bitmap->Handle())});
  };
  ComPtr<dshow::IMediaControl> control;
  lc.FilterGraph.As(&control);
  lc.Mode = md_Previewing;
  ASSERT_GE(control->Run(), 0);
  lc.MediaState = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // wanted moves on only when the list has reached that length. The deadline bounds a graph that
  // delivers nothing, and the size check after the loop then fails the test.
  for (int wanted = 1; wanted <= 3 && std::chrono::steady_clock::now() < deadline;) {
    if (delivered.size() < static_cast<size_t>(wanted)) {
      // A new request is made only when none is pending and no grabbed frame is waiting to be
      // collected.
      if (!lc.FrameHandOver.GrabRequested && !lc.FrameHandOver.GrabReady) component->CaptureFrame(fc_TBitmap, "");
      while (lc.FrameHandOver.InCallback && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      PollFrameProgress(lc);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++wanted;
    }
  }
  control->Stop();
  lc.MediaState = 0;
  CloseGraph(lc);
  ASSERT_EQ(delivered.size(), 3u);
  // The source numbers its pictures from 0, the callback its frames from 1.
  for (const auto& [reported, drawn] : delivered) EXPECT_EQ(reported, drawn + 1);
  // Strictly rising numbers mean three different frames. Gaps are allowed, because frames may pass
  // between two requests.
  EXPECT_LT(delivered[0].first, delivered[1].first);
  EXPECT_LT(delivered[1].first, delivered[2].first);
}

}  // namespace
