// Streaming through a graph: frames made on the source's own thread reach the renderer
// with their times and pixels, at the clock's pace; state changes stop and resume the
// flow; Stop returns only with no thread left inside a filter; EC_COMPLETE waits for
// every renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/filters/test_pattern.h"

namespace dshow::testing {
namespace {

using filters::TestPatternFormat;

// A renderer that takes its time over each frame and records the thread it ran on.
class SlowRenderer : public filters::CountingRenderer {
 public:
  explicit SlowRenderer(int delayMs = 0) : delayMs_(delayMs) {}
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // The flag covers the delay and the base class call, so a test that sees it set knows that a
    // streaming thread is in the middle of a frame.
    inside.store(true);
    thread.store(std::this_thread::get_id());
    if (delayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    HRESULT hr = CountingRenderer::DoRenderSample(sample);
    inside.store(false);
    return hr;
  }
  // Both are written on the streaming thread and read on the test's thread, hence atomics. The
  // default thread id matches no running thread.
  std::atomic<bool> inside{false};
  std::atomic<std::thread::id> thread{};

 private:
  int delayMs_;
};

// One source connected to one renderer. The renderer keeps its concrete type so that tests can
// read its flag, thread and counts directly.
struct Chain {
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ITestPatternSource> control;
  ComPtr<SlowRenderer> renderer;
};

// Builds source and renderer, adds them as "<name> source" and "<name> renderer", and connects
// them with no set media type. It returns the first failure, leaving in the graph whatever was
// added by then.
HRESULT AddChain(IGraphBuilder* graph, const TestPatternFormat& format, int delayMs, const wchar_t* name,
                 Chain* chain) {
  HRESULT hr = filters::CreateTestPatternSource(format, chain->source.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  chain->source.As(&chain->control);
  chain->renderer = com::Make<SlowRenderer>(delayMs);
  std::wstring base = name;
  if (FAILED(hr = graph->AddFilter(chain->source.Get(), (base + L" source").c_str()))) return hr;
  if (FAILED(hr = graph->AddFilter(chain->renderer.Get(), (base + L" renderer").c_str()))) return hr;
  return graph->ConnectDirect(FirstPin(chain->source.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(chain->renderer.Get(), PINDIR_INPUT).Get(), nullptr);
}

// Empties the queue without waiting: a timeout of 0 makes GetEvent fail at once when nothing is
// left. Parameters may own resources, so they are freed for each event. Events taken here are gone
// for later reads.
std::vector<LONG> DrainEvents(IMediaEventEx* events) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    codes.push_back(code);
    events->FreeEventParams(code, p1, p2);
  }
  return codes;
}

// The three pointers are interfaces of one graph object. The graph starts empty; tests add chains
// and choose the clock themselves.
class Streaming : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    graph.As(&control);
    graph.As(&events);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
};

class FramesFlow : public Streaming, public ::testing::WithParamInterface<TestPatternFormat> {};

TEST_P(FramesFlow, OnTheSourceThreadWithTimesSizeAndPixels) {
  const TestPatternFormat& format = GetParam();
  win::clock::UseReal(20);
  Chain c;
  ASSERT_EQ(AddChain(graph.Get(), format, 0, L"Camera", &c), S_OK);
  // Set before Run, so that the pixels of the last frame are there for CopyLastFrame.
  c.renderer->SetKeepLastFrame(TRUE);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.renderer->FrameCount() >= 8; }));
  // Stopping first freezes the renderer, so the count, times and pixels read below belong to the
  // same frame.
  ASSERT_EQ(control->Stop(), S_OK);

  EXPECT_NE(c.renderer->thread.load(), std::this_thread::get_id());
  REFERENCE_TIME start, stop;
  LONG size;
  ASSERT_EQ(c.renderer->GetLastSample(&start, &stop, &size), S_OK);
  const LONG frames = c.renderer->FrameCount();
  // Frames are numbered from 0: after 8 frames of 333333 units, the last one starts at 7 * 333333
  // = 2333331.
  EXPECT_EQ(start, (frames - 1) * format.avgTimePerFrame);
  EXPECT_EQ(stop, start + format.avgTimePerFrame);
  filters::TestPattern layout;
  ASSERT_EQ(layout.Configure(format.width, format.height, format.subtype), S_OK);
  EXPECT_EQ(static_cast<DWORD>(size), layout.ImageSize());

  std::vector<BYTE> pixels(static_cast<size_t>(size));
  LONG copied = 0;
  ASSERT_EQ(c.renderer->CopyLastFrame(pixels.data(), size, &copied), S_OK);
  ASSERT_EQ(copied, size);
  // The frame number is read back from the pixels themselves, which ties the image to the time
  // stamps checked above.
  EXPECT_EQ(filters::ReadTestPatternFrameNumber(pixels.data(), format.width, format.height, format.subtype),
            frames - 1);

  AM_MEDIA_TYPE mt;
  ASSERT_EQ(c.renderer->GetLastMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, format.subtype);
  // This points into the format block of mt, so mt is freed only after the last check.
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  ASSERT_NE(bmi, nullptr);
  EXPECT_EQ(bmi->biWidth, format.width);
  EXPECT_EQ(bmi->biHeight, format.height);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, format.avgTimePerFrame);
  FreeMediaType(mt);
}

// Durations are in 100 ns units, so 333333 is about 33.3 ms. A 66-pixel RGB24 row takes 198 bytes,
// which is not a multiple of four, so that case also covers row padding.
INSTANTIATE_TEST_SUITE_P(Formats, FramesFlow,
                         ::testing::Values(TestPatternFormat{320, 240, MEDIASUBTYPE_RGB24, 333333},
                                           TestPatternFormat{66, 50, MEDIASUBTYPE_RGB24, 400000},
                                           TestPatternFormat{64, 48, MEDIASUBTYPE_RGB32, 200000},
                                           TestPatternFormat{640, 480, MEDIASUBTYPE_YUY2, 333333}));

TEST_F(Streaming, FramesFollowASteppedClockAcrossAPause) {
  win::clock::UseStepped();
  Chain c;
  ASSERT_EQ(AddChain(graph.Get(), TestPatternFormat{64, 48, MEDIASUBTYPE_RGB24, 40 * kUnitsPerMs}, 0, L"Cam", &c),
            S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // Frame 0 is due at stream time 0 and arrives without the clock being advanced.
  ASSERT_TRUE(WaitFor([&] { return c.renderer->FrameCount() == 1; }));
  for (LONG k = 1; k <= 4; ++k) {
    // Stops 1 ms short of the next 40 ms frame. The real sleep gives the source thread time to
    // deliver too early; the last millisecond then makes the frame due. For k = 1 the count stays
    // 1 at 39 ms and becomes 2 at 40 ms.
    win::clock::Advance(39);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(c.renderer->FrameCount(), k) << "a frame came before its time";
    win::clock::Advance(1);
    EXPECT_TRUE(WaitFor([&] { return c.renderer->FrameCount() == k + 1; })) << "frame " << k;
  }
  // Paused 10 ms after frame 4: after a long pause, frame 5 is due 30 ms into the new run.
  win::clock::Advance(10);
  ASSERT_EQ(control->Pause(), S_OK);
  win::clock::Advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(c.renderer->FrameCount(), 5) << "a frame while paused";
  ASSERT_EQ(control->Run(), S_OK);
  // The pause came at stream time 170 ms, so this reaches 199 ms and frame 5 is due at 200.
  win::clock::Advance(29);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(c.renderer->FrameCount(), 5) << "the pause was not taken out of the stream time";
  win::clock::Advance(1);
  ASSERT_TRUE(WaitFor([&] { return c.renderer->FrameCount() == 6; })) << "the stream did not resume on time";
  REFERENCE_TIME start, stop;
  LONG size;
  c.renderer->GetLastSample(&start, &stop, &size);
  // The time stamp is 200 ms, with nothing of the 1000 ms pause in it.
  EXPECT_EQ(start, 5 * 40 * kUnitsPerMs);
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(Streaming, StateChangesStopAndResumeTheFlow) {
  Chain c;
  ASSERT_EQ(AddChain(graph.Get(), TestPatternFormat{64, 48, MEDIASUBTYPE_RGB24, 5 * kUnitsPerMs}, 0, L"Cam", &c), S_OK);
  auto frames = [&] { return c.renderer->FrameCount(); };
  auto flows = [&] {
    LONG before = frames();
    return WaitFor([&] { return frames() >= before + 3; }, 3000);
  };
  // At 5 ms a frame, a running source would deliver about 12 frames in the 60 ms watched.
  auto still = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a frame in flight may land
    LONG before = frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return frames() == before;
  };
  auto state = [&](HRESULT* hr) {
    // Starts at a value that is no filter state, so a GetState that writes nothing cannot pass.
    OAFilterState s = -1;
    *hr = control->GetState(100, &s);
    return s;
  };
  HRESULT hr;
  EXPECT_EQ(state(&hr), State_Stopped);
  EXPECT_EQ(hr, S_OK);

  struct Step {
    const char* command;
    OAFilterState state;
    HRESULT stateResult;
    bool flowing;
  };
  const Step steps[] = {
      {"pause", State_Paused, VFW_S_CANT_CUE, false},  // a live source cues nothing
      {"run", State_Running, S_OK, true},
      {"pause", State_Paused, VFW_S_CANT_CUE, false},
      {"run", State_Running, S_OK, true},
      {"stop", State_Stopped, S_OK, false},
      {"run", State_Running, S_OK, true},  // a new run: the source starts over
      {"stop", State_Stopped, S_OK, false},
  };
  for (const Step& s : steps) {
    std::string cmd = s.command;
    HRESULT r = cmd == "run" ? control->Run() : cmd == "pause" ? control->Pause() : control->Stop();
    ASSERT_EQ(r, S_OK) << cmd;
    EXPECT_EQ(state(&hr), s.state) << cmd;
    EXPECT_EQ(hr, s.stateResult) << cmd;
    EXPECT_TRUE(s.flowing ? flows() : still()) << cmd;
  }
  // The source counts from its latest start, while the renderer's count covers the earlier runs
  // too.
  EXPECT_LT(c.control->FramesMade(), frames()) << "the last run started over";
  std::vector<LONG> codes = DrainEvents(events.Get());
  // Going between stopped and running also passes through paused, but those steps must not be
  // reported.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_PAUSED), 2);  // the explicit pauses only
}

TEST_F(Streaming, StopReturnsOnlyWhenNoThreadIsInsideAFilter) {
  Chain c;
  ASSERT_EQ(AddChain(graph.Get(), TestPatternFormat{64, 48, MEDIASUBTYPE_RGB24, 2 * kUnitsPerMs}, 80, L"Cam", &c),
            S_OK);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(control->Run(), S_OK);
    // With 80 ms spent on each frame, Stop is called while the renderer is still busy, which is
    // the case under test.
    ASSERT_TRUE(WaitFor([&] { return c.renderer->inside.load(); })) << cycle;
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(c.renderer->inside.load()) << "Stop returned with a thread in Receive, cycle " << cycle;
    LONG after = c.renderer->FrameCount();
    // Longer than the 80 ms delay, so a frame still in progress after Stop would be counted by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(c.renderer->FrameCount(), after) << "a frame arrived after Stop, cycle " << cycle;
  }
}

TEST_F(Streaming, CompletesOnlyWhenEveryRendererReachedTheEnd) {
  win::clock::UseStepped();
  Chain fast, slow;
  ASSERT_EQ(AddChain(graph.Get(), TestPatternFormat{64, 48, MEDIASUBTYPE_RGB24, 40 * kUnitsPerMs}, 0, L"Fast", &fast),
            S_OK);
  ASSERT_EQ(AddChain(graph.Get(), TestPatternFormat{64, 48, MEDIASUBTYPE_RGB24, kUnitsPerSecond}, 0, L"Slow", &slow),
            S_OK);
  // Unpaced, the fast chain ends without the clock moving. The slow one shows frame 0 at once and
  // needs a full second for its second and last frame.
  fast.control->SetFrameLimit(3);
  fast.control->SetPaced(FALSE);
  slow.control->SetFrameLimit(2);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return fast.renderer->FrameCount() == 3 && slow.renderer->FrameCount() == 1; }));
  // Leaves time for a completion sent too early, by the fast chain alone, to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  LONG code = -1;
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  // Draining also clears the events of starting up, so the next one read below should be the
  // completion.
  std::vector<LONG> early = DrainEvents(events.Get());
  EXPECT_EQ(std::count(early.begin(), early.end(), EC_COMPLETE), 0);

  win::clock::Advance(1000);
  // Polls without blocking. The wait leaves EC_COMPLETE in the queue, where GetEvent still finds
  // it.
  ASSERT_TRUE(WaitFor([&] {
    LONG c = 0;
    return events->WaitForCompletion(0, &c) == S_OK && c == EC_COMPLETE;
  }));
  LONG_PTR p1 = -1, p2 = -1;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  EXPECT_EQ(slow.renderer->FrameCount(), 2);
  // Two renderers finished, yet the queue holds a single completion.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(control->Stop(), S_OK);
}

}  // namespace
}  // namespace dshow::testing
