// A recorded clip through RenderFile into the Video Renderer: a paused graph settles once
// the renderer shows the first frame and holds it, a seek shows the frame it landed on, and
// running frames are drawn at their time on the graph clock at the rate set; a paused live
// graph says at once that it cannot cue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dshow/filters/test_pattern.h"
#include "platform/dshow/filters/video_renderer.h"
#include "platform/dshow/media_seeking.h"
#include "platform/win/surface.h"
#include "support/clip_recorder.h"
#include "support/temp_dir.h"
#include "tests/platform/dshow_test_support.h"

namespace dshow::testing {
namespace {

using filters::IVideoRendererStats;

// The number in the picture on show in the renderer's window.
int64_t NumberOnShow(IVideoRendererStats* stats) {
  auto px = win::GetWindowSurface(stats->Window())->Lock();
  const int w = px.Width(), h = px.Height();
  std::vector<BYTE> dib(static_cast<size_t>(px.Stride()) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&dib[static_cast<size_t>(h - 1 - y) * px.Stride()], px.Row(y), px.Stride());
  return filters::ReadTestPatternFrameNumber(dib.data(), w, h, MEDIASUBTYPE_RGB32);
}

class ClipRendering : public DshowTest {
 protected:
  // The clip, rendered by the graph, with the renderer's window at the clip's size.
  void Open(const testsupport::ClipSpec& spec) {
    const std::string file = dir.File("clip.avi");
    ASSERT_EQ(testsupport::RecordClip(file, spec), S_OK);
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    graph.As(&control);
    graph.As(&events);
    graph.As(&seeking);
    ASSERT_EQ(graph->RenderFile(com::Widen(file).c_str(), nullptr), S_OK);
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(L"Video Renderer", renderer.ReleaseAndGetAddressOf()), S_OK);
    renderer.As(&stats);
    ComPtr<IVideoWindow> window;
    renderer.As(&window);
    window->put_WindowStyle(0);
    window->SetWindowPosition(0, 0, spec.width, spec.height);
  }
  void TearDown() override {
    if (control) control->Stop();
    DshowTest::TearDown();
  }

  testsupport::TempDir dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IVideoRendererStats> stats;
};

TEST_F(ClipRendering, APausedGraphHoldsTheFirstFrameAndShowsEachSeek) {
  testsupport::ClipSpec spec;
  spec.frames = 8;
  Open(spec);
  ASSERT_EQ(control->Pause(), S_OK);
  OAFilterState state = 0;
  ASSERT_EQ(control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(stats->FramesDrawn(), 1);
  EXPECT_EQ(NumberOnShow(stats.Get()), 0);
  win::Sleep(100);
  EXPECT_EQ(stats->FramesDrawn(), 1) << "a paused renderer draws nothing more";

  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONG drawn = 1;
  for (LONGLONG frame : {5, 2, 7, 0}) {
    LONGLONG stop = kMaxReferenceTime;
    ASSERT_EQ(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(control->GetState(5000, &state), S_OK) << "frame " << frame;
    EXPECT_EQ(stats->FramesDrawn(), ++drawn) << "frame " << frame;
    EXPECT_EQ(NumberOnShow(stats.Get()), frame);
  }
}

struct PaceCase {
  const char* name;
  double rate;
  int64_t lastDueMs;  // 9 frames of 40 ms at the rate
};

class ClipPace : public ClipRendering, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(ClipPace, FramesAreDrawnAtTheirTimeAtTheRate) {
  testsupport::ClipSpec spec;
  spec.kind = testsupport::ClipKind::Raw;
  spec.frames = 10;
  spec.width = 160;
  spec.height = 120;
  Open(spec);
  ASSERT_EQ(seeking->SetRate(GetParam().rate), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  OAFilterState state = 0;
  ASSERT_EQ(control->GetState(5000, &state), S_OK);
  const int64_t start = win::clock::NowMs();
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  const int64_t elapsed = win::clock::NowMs() - start;
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(stats->FramesDrawn(), 10);
  EXPECT_GE(elapsed, GetParam().lastDueMs);
  EXPECT_LT(elapsed, GetParam().lastDueMs + 150);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClipPace,
                         ::testing::Values(PaceCase{"Normal", 1.0, 360}, PaceCase{"Twice", 2.0, 180},
                                           PaceCase{"Half", 0.5, 720}),
                         [](const auto& info) { return std::string(info.param.name); });

// A live source sends nothing while paused, so its renderer cannot show a frame: the graph
// answers VFW_S_CANT_CUE without waiting out the time-out.
TEST_F(ClipRendering, APausedLiveGraphCannotCue) {
  SimpleGraph g;
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  g.graph.As(&g.control);
  ComPtr<IBaseFilter> source, renderer;
  ASSERT_EQ(filters::CreateTestPatternSource({160, 120, MEDIASUBTYPE_RGB32, kUnitsPerSecond / 25},
                                             source.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(com::CoCreateInstance(CLSID_VideoRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  renderer.ReleaseAndGetVoidAddressOf()),
            S_OK);
  g.graph->AddFilter(source.Get(), L"Live");
  g.graph->AddFilter(renderer.Get(), L"Video Renderer");
  ASSERT_EQ(g.graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), FirstPin(renderer.Get(), PINDIR_INPUT).Get()),
            S_OK);
  ASSERT_EQ(g.control->Pause(), S_OK);
  const int64_t start = win::clock::NowMs();
  OAFilterState state = 0;
  EXPECT_EQ(g.control->GetState(2000, &state), VFW_S_CANT_CUE);
  EXPECT_LT(win::clock::NowMs() - start, 500);
  g.control->Stop();
}

}  // namespace
}  // namespace dshow::testing
