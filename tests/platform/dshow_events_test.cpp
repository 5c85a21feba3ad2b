// Graph events as an application sees them: one notify message per queued event with its
// instance data, GetEvent in order, notifications switched off, bounded waits on the
// platform clock, the fault switches, and basic audio forwarded to the filters.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dshow_test_support.h"
#include "platform/win/window.h"

namespace dshow::testing {
namespace {

constexpr LONG kGraphEventMsg = 0x915E;

struct Received {
  win::UINT msg;
  win::WPARAM w;
  win::LPARAM l;
};

class GraphEventsTest : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    graph.As(&control);
    graph.As(&events);
    graph.As(&test);
    win::WindowDesc desc;
    desc.className = "EventTarget";
    // The window procedure uses this, so the window must be gone before the fixture is, which
    // TearDown sees to. Messages other than the graph's are not recorded.
    desc.proc = [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (m == static_cast<win::UINT>(kGraphEventMsg)) received.push_back({m, w, l});
      return win::DefWindowProc(h, m, w, l);
    };
    hwnd = win::CreateWindowDesc(desc);
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override {
    // The graph lets go of the window before it is destroyed, so no event is posted to a dead
    // handle.
    events->SetNotifyWindow(0, 0, 0);
    win::DestroyWindow(hwnd);
    DshowTest::TearDown();
  }
  // Event messages are posted, so received grows only when this runs. The window procedure is
  // called on the test's thread, which is why the vector needs no lock even for events raised on a
  // streaming thread.
  void Pump() {
    win::MSG m;
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&m);
  }
  OAHWND Handle() const { return reinterpret_cast<OAHWND>(hwnd); }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IGraphTestControl> test;
  win::HWND hwnd = nullptr;
  std::vector<Received> received;
};

TEST_F(GraphEventsTest, EachEventPostsTheMessageAndGetEventHandsThemOutInOrder) {
  ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
  // The 1 is the instance data, which comes back as the lParam of each message.
  ASSERT_EQ(events->SetNotifyWindow(Handle(), kGraphEventMsg, 1), S_OK);
  test->FireEvent(EC_DEVICE_LOST, 0, 0);
  test->FireEvent(EC_ERRORABORT, E_FAIL, 7);

  // A real end of stream, raised by the renderer on the source's streaming thread.
  SimpleGraph g;
  // Points the helper at the fixture's graph, so the renderer it adds raises its events where the
  // window is listening.
  g.graph = graph;
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(filters::CreateTestPatternSource({64, 48, MEDIASUBTYPE_RGB24, 10000}, source.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<filters::ITestPatternSource> sc;
  source.As(&sc);
  // Two frames and then the end of the stream, which becomes the third event.
  sc->SetFrameLimit(2);
  ComPtr<IBaseFilter> renderer = g.AddRenderer(L"Renderer");
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                 FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // The pump has to run inside the condition, or the count could never rise.
  ASSERT_TRUE(WaitFor([&] {
    Pump();
    return received.size() >= 3;
  }));
  control->Stop();
  // Pumps once more so that a surplus message would break the exact count below.
  Pump();
  ASSERT_EQ(received.size(), 3u);
  for (const Received& r : received) {
    EXPECT_EQ(r.l, 1);
    EXPECT_EQ(r.w, 0u);
  }

  struct Expected {
    LONG code;
    LONG_PTR p1, p2;
  };
  const Expected order[] = {{EC_DEVICE_LOST, 0, 0}, {EC_ERRORABORT, E_FAIL, 7}, {EC_COMPLETE, S_OK, 0}};
  for (const Expected& e : order) {
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, e.code);
    EXPECT_EQ(p1, e.p1);
    EXPECT_EQ(p2, e.p2);
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  }
  LONG code;
  LONG_PTR p1, p2;
  // With a timeout of 0 an empty queue answers E_ABORT at once. Nothing was handed out, so there
  // is nothing to free, and the count stays at 3.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(test->FreeEventParamsCalls(), 3);
}

TEST_F(GraphEventsTest, NoWindowMeansNoMessageAndNoNotifyMeansNoEvent) {
  struct Case {
    const char* what;
    bool window;
    LONG flags;
    // Messages and events are counted apart: without a window the event is still queued, while
    // AM_MEDIAEVENT_NONOTIFY stops both.
    size_t posted;
    int queued;
  };
  const Case cases[] = {
      {"window, notifying", true, 0, 1, 1},
      {"no window", false, 0, 0, 1},
      {"notifications off", true, AM_MEDIAEVENT_NONOTIFY, 0, 0},
  };
  for (const Case& c : cases) {
    received.clear();
    events->SetNotifyWindow(c.window ? Handle() : 0, kGraphEventMsg, 1);
    ASSERT_EQ(events->SetNotifyFlags(c.flags), S_OK);
    test->FireEvent(EC_DEVICE_LOST, 0, 0);
    Pump();
    EXPECT_EQ(received.size(), c.posted) << c.what;
    // Reading until GetEvent fails also empties the queue, so the next case starts from nothing.
    int queued = 0;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) ++queued;
    EXPECT_EQ(queued, c.queued) << c.what;
  }
  LONG flags = -1;
  EXPECT_EQ(events->GetNotifyFlags(&flags), S_OK);
  // The flag set by the last case is still in force.
  EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
  EXPECT_EQ(events->SetNotifyFlags(2), E_INVALIDARG);
}

TEST_F(GraphEventsTest, WaitsEndOnTheirTimeOnThePlatformClockOrOnTheEvent) {
  LONG code = -1;
  LONG_PTR p1, p2;
  // Nothing is running, so there is no completion to wait for and the call refuses at once.
  EXPECT_EQ(events->WaitForCompletion(10, &code), VFW_E_WRONG_STATE);

  // From here the waits are measured on the platform clock, not on real time.
  win::clock::UseStepped();
  ASSERT_EQ(control->Run(), S_OK);
  int64_t before = win::clock::NowMs();
  EXPECT_EQ(events->WaitForCompletion(700, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  EXPECT_GE(win::clock::NowMs() - before, 700);
  before = win::clock::NowMs();
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 300), E_ABORT);
  // The wait may end neither early nor 100 ms or more too late.
  EXPECT_GE(win::clock::NowMs() - before, 300);
  EXPECT_LT(win::clock::NowMs() - before, 400);

  test->FireEvent(EC_USERABORT, 0, 0);
  // Succeeds with a timeout of 0 because the event is already queued. It reads the code without
  // taking the event out, which the GetEvent further down relies on.
  EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  control->Stop();

  // Back to real time, because the other thread sleeps for 30 real milliseconds before it fires.
  win::clock::UseReal(1.0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test->FireEvent(EC_PAUSED, 1, 2);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  // After the join the second event is surely queued, so the GetEvent with timeout 0 below cannot
  // miss it.
  late.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(code, EC_USERABORT);  // still queued from before
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_PAUSED);
}

TEST_F(GraphEventsTest, FaultSwitchesFailRunAndKeepTheStateFromSettling) {
  OAFilterState state = -1;
  ASSERT_EQ(test->SetRunFailure(E_FAIL), S_OK);
  EXPECT_EQ(control->Run(), E_FAIL);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  // A failed Run leaves the graph stopped.
  EXPECT_EQ(state, State_Stopped);
  // S_OK switches the fault off again.
  test->SetRunFailure(S_OK);
  EXPECT_EQ(control->Run(), S_OK);

  win::clock::UseStepped();
  test->SetStateNeverSettles(TRUE);
  int64_t before = win::clock::NowMs();
  // Waits out the full second and then returns a success code that says the change is not
  // finished, while state already names the target.
  EXPECT_EQ(control->GetState(1000, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_GE(win::clock::NowMs() - before, 1000);
  EXPECT_EQ(state, State_Running);
  test->SetStateNeverSettles(FALSE);
  EXPECT_EQ(control->GetState(1000, &state), S_OK);
  control->Stop();

  // Faults for graphs the code under test creates itself.
  SetNewGraphFaults({E_OUTOFMEMORY, true});
  ComPtr<IMediaControl> other;
  ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_IMediaControl,
                                  other.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The values set above reach a graph made through CoCreateInstance: the first becomes the result
  // of Run, the second keeps GetState from settling.
  EXPECT_EQ(other->Run(), E_OUTOFMEMORY);
  EXPECT_EQ(other->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
}

// A sink that has its whole input before the run, as a file writer does behind an unpaced
// file source, and reports its completion while the graph is still pausing.
class EarlySink : public filters::CountingRenderer {
 public:
  // The event goes out before Pause returns, thus before the graph can be running. Every Pause
  // raises one, so each run has a completion of its own.
  HRESULT Pause() override {
    HRESULT hr = CountingRenderer::Pause();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
  }
};

TEST_F(GraphEventsTest, ACompletionReportedWhilePausingIsKeptForTheRun) {
  // Each pass builds a new graph, so no event is carried from one variant to the other.
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected sink" : "sink alone");
    SimpleGraph g;
    ASSERT_EQ(g.Build({}, false), S_OK);
    ComPtr<EarlySink> sink = com::Make<EarlySink>();
    ASSERT_EQ(g.graph->AddFilter(sink.Get(), L"Sink"), S_OK);
    if (connected) {
      ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(),
                                       FirstPin(sink.Get(), PINDIR_INPUT).Get(), nullptr),
                S_OK);
    }
    // The second run shows that a completion is kept again after a Stop. code is set to 0 each
    // time, so the result of the first run cannot stand in for it.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(g.control->Run(), S_OK);
      LONG code = 0;
      EXPECT_EQ(g.events->WaitForCompletion(2000, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
      g.control->Stop();
    }
  }
}

// A renderer with a volume control, as an audio renderer would offer it.
class AudioSink : public com::Extends<filters::CountingRenderer, IBasicAudio> {
 public:
  HRESULT put_Volume(LONG v) override {
    volume = v;
    return S_OK;
  }
  HRESULT get_Volume(LONG* v) override {
    *v = volume;
    return S_OK;
  }
  HRESULT put_Balance(LONG b) override {
    balance = b;
    return S_OK;
  }
  HRESULT get_Balance(LONG* b) override {
    *b = balance;
    return S_OK;
  }
  LONG volume = 0;
  LONG balance = 0;
};

TEST_F(GraphEventsTest, BasicAudioChecksRangesAndReachesEveryFilterThatHasIt) {
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(graph.As(&audio), S_OK);
  // No filter in the graph offers IBasicAudio yet, so there is nobody to pass the volume to.
  EXPECT_EQ(audio->put_Volume(-100), E_NOTIMPL);

  ComPtr<AudioSink> a = com::Make<AudioSink>(), b = com::Make<AudioSink>();
  // Both sinks are added under one name, and the second must still join the graph, as the checks
  // on b show.
  graph->AddFilter(a.Get(), L"Audio Renderer");
  graph->AddFilter(b.Get(), L"Audio Renderer");
  struct Case {
    bool volume;
    LONG value;
    HRESULT result;
  };
  // Volume runs from -10000 to 0 and balance from -10000 to 10000. The rows try both ends and the
  // first value past each, except just above and below where a row would repeat another.
  const Case cases[] = {{true, -10001, E_INVALIDARG}, {true, 1, E_INVALIDARG},
                        {true, -10000, S_OK},         {true, 0, S_OK},
                        {true, -2500, S_OK},          {false, -10001, E_INVALIDARG},
                        {false, 10001, E_INVALIDARG}, {false, -10000, S_OK},
                        {false, 10000, S_OK},         {false, 300, S_OK}};
  LONG volume = 0, balance = 0;
  for (const Case& c : cases) {
    HRESULT hr = c.volume ? audio->put_Volume(c.value) : audio->put_Balance(c.value);
    EXPECT_EQ(hr, c.result) << (c.volume ? "volume " : "balance ") << c.value;
    // The conditional picks which variable to assign. Only accepted values are noted, so after a
    // refusal the checks below demand that both sinks still hold the earlier ones.
    if (hr == S_OK) (c.volume ? volume : balance) = c.value;
    EXPECT_EQ(a->volume, volume);
    EXPECT_EQ(b->volume, volume);
    EXPECT_EQ(a->balance, balance);
    EXPECT_EQ(b->balance, balance);
  }
  LONG v = 1;
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  // The last accepted values count: -2500 for the volume and 300 for the balance.
  EXPECT_EQ(v, -2500);
  EXPECT_EQ(audio->get_Balance(&v), S_OK);
  EXPECT_EQ(v, 300);
}

}  // namespace
}  // namespace dshow::testing
