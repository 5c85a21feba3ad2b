// Video windows and renderers on real graphs: the preview drawn into a window inside the
// component's panel, the window geometry table, each component finding its own window, the
// close leaving no window and no object, the overlay paths, and start/close cycles.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/filter_insertion.h"
#include "engine/video_windows.h"
#include "graph_fixture.h"
#include "platform/devices/catalogue.h"
#include "platform/devices/device_filters.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/filters/overlay_mixer.h"
#include "platform/dshow/video_interfaces.h"
#include "engine/settings_store.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/filters/test_pattern.h"
#include "platform/dshow/filters/video_renderer.h"
#include "platform/dshow/pin_walk.h"
#include "platform/win/surface.h"

using namespace lumicor;
using com::ComPtr;
using enginetest::GraphTest;

namespace {

// The preview branch of a YUY2 camera ends in the preview renderer, as the preview graph
// builder will build it.
class VideoWindowsTest : public GraphTest {
 protected:
  // The hooks call member builders through this, so they are usable only while the fixture lives.
  // A derived fixture can replace one of them after calling this SetUp, and the other stays.
  void SetUp() override {
    GraphTest::SetUp();
    lumicor::Builders().Base = [this](TLC& s, bool) { return BuildYuy2Base(s); };
    lumicor::Builders().Preview = [this](TLC& s) { return BuildPreview(s); };
  }
  // Creation faults are held outside the fixture, so they are cleared here, even after a failed
  // assertion, to keep them from reaching the next test.
  void TearDown() override {
    dshow::filters::ClearFilterFaults();
    GraphTest::TearDown();
  }
  bool BuildYuy2Base(TLC& s) {
    if (!CreateGraph(s)) return false;
    dshow::IBaseFilter* raw = nullptr;
    dshow::filters::TestPatternFormat format{160, 120, dshow::MEDIASUBTYPE_YUY2, dshow::kUnitsPerSecond / 30};
    if (dshow::filters::CreateTestPatternSource(format, &raw) < 0) return false;
    s.VideoCaptureFilter = ComPtr<dshow::IBaseFilter>::Adopt(raw);
    return AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Camera 0 (WDM)");
  }
  // Unlike a full placement, this only sizes the window, and only once the graph runs. A failed
  // step closes the graph, so the caller finds no partly built preview.
  bool BuildPreview(TLC& s) {
    ComPtr<dshow::IPin> pin = dshow::PinsOf(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT).front();
    bool ok = RenderVideoPreview(s, true, pin) && SetupGraphControl(s) && SetGraphState(s, 2);
    if (!ok) CloseGraph(s);
    // What the window placement does once the graph runs: the window takes its place.
    if (ok) ResizeVideoWindow(s);
    return ok;
  }
  // The filter is absent before a start and after a close, which is why callers test the result
  // before asking it for a count.
  ComPtr<dshow::filters::IVideoRendererStats> Stats(TLC& s) {
    return Query<dshow::filters::IVideoRendererStats>(s.PreviewRenderer.Filter.Get());
  }
};

// The pattern's frame number and how far the window's pixels are from that frame.
struct Reading {
  // A frame of -1 means that no frame number could be read from the pixels.
  int64_t frame = -1;
  // Two bytes differ by at most 255, so 256 marks a window that was not compared and cannot pass a
  // tolerance check.
  int worst = 256;
};

// Reads the frame number out of the window's own pixels, draws that same frame afresh and compares
// the two. The test therefore need not know which frame is on screen. The surface stays locked
// through px while its rows are copied.
Reading ReadWindow(win::HWND hwnd) {
  auto surface = win::GetWindowSurface(hwnd);
  if (!surface) return {};
  auto px = surface->Lock();
  int w = px.Width(), h = px.Height();
  // A window that has not reached a usable size gives the default reading, so a polling caller
  // simply tries again.
  if (w < 32 || h < 8) return {};
  std::vector<uint8_t> dib(static_cast<size_t>(px.Stride()) * h);
  // Window rows run from the top down and the DIB's from the bottom up, so the rows are turned
  // over: at height 120, row 0 is copied to row 119.
  for (int y = 0; y < h; ++y) std::memcpy(&dib[static_cast<size_t>(h - 1 - y) * px.Stride()], px.Row(y), px.Stride());
  Reading r;
  r.frame = dshow::filters::ReadTestPatternFrameNumber(dib.data(), w, h, dshow::MEDIASUBTYPE_RGB32);
  if (r.frame < 0) return r;
  dshow::filters::TestPattern pattern;
  pattern.Configure(w, h, dshow::MEDIASUBTYPE_RGB32);
  std::vector<uint8_t> expected(pattern.ImageSize());
  pattern.Draw(expected.data(), static_cast<uint32_t>(r.frame));
  // Has to fall from its marker of 256 to 0 first, or the maximum below could not drop to the real
  // difference.
  r.worst = 0;
  // Every fourth byte of RGB32 carries no colour and is skipped. One index serves both buffers,
  // which relies on the surface's stride being width times 4.
  for (size_t i = 0; i < expected.size(); ++i)
    if (i % 4 != 3) r.worst = std::max(r.worst, std::abs(int(expected[i]) - int(dib[i])));
  return r;
}

// Checks the whole way from camera to screen: the window's parent and caption first, then its
// size, then the pixels of two different frames.
TEST_F(VideoWindowsTest, ThePreviewOfAYuy2CameraIsDrawnIntoAWindowInsideThePanel) {
  auto* c = ReadyComponent();
  c->SetBevelOuter(vcl::bvNone);
  c->SetBevelInner(vcl::bvNone);
  c->StartPreview();
  TLC& s = c->State();
  ASSERT_EQ(s.Mode, md_Previewing);
  win::HWND window = s.PreviewRenderer.WindowHandle;
  ASSERT_TRUE(window);
  EXPECT_EQ(win::GetParent(window), c->Handle());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // caption differs from renderer to renderer.
  EXPECT_EQ(win::GetWindowText(window).rfind("renderer ", 0), 0u);
  EXPECT_EQ(GetVideoWindowHandle(s), window);
  ASSERT_TRUE(PumpUntil([&] {
    win::RECT r;
    return win::GetWindowRect(window, &r) && r.right == 160 && r.bottom == 120;
  }));
  // Both are filled inside the waiting lambdas and keep the last reading, so a timeout can print
  // how far the pixels were off. The tolerance of 8 leaves room for the loss in turning YUY2 into
  // RGB.
  Reading first, second;
  ASSERT_TRUE(PumpUntil([&] {
    first = ReadWindow(window);
    return first.frame >= 0 && first.worst <= 8;
  })) << first.frame << " " << first.worst;
  // A higher frame number proves that the window keeps being redrawn and does not merely hold its
  // first picture.
  ASSERT_TRUE(PumpUntil([&] {
    second = ReadWindow(window);
    return second.frame > first.frame;
  }));
  EXPECT_LE(second.worst, 8);
  c->StopPreview();
  EXPECT_FALSE(win::IsWindow(window));
}

TEST_F(VideoWindowsTest, TheCloseLeavesNoRendererWindowAndNoLiveObject) {
  // Counted before the component exists, so the final comparison also requires the idle component
  // itself to hold no COM object.
  long before = com::LiveObjectCount();
  auto* c = ReadyComponent();
  c->StartPreview();
  TLC& s = c->State();
  // Waits for three drawn frames, so the close has to end a stream that is really running.
  ASSERT_TRUE(PumpUntil([&] { return Stats(s) && Stats(s)->FramesDrawn() >= 3; }));
  c->StopPreview();
  EXPECT_FALSE(s.PreviewRenderer.Filter);
  EXPECT_FALSE(s.PreviewRenderer.VideoWindow);
  EXPECT_FALSE(s.PreviewRenderer.WindowHandle);
  int renderers = 0;
  // A renderer window may be left behind either at top level or under the panel, so both places
  // are searched. The callback returns TRUE to keep the enumeration going.
  for (win::HWND h : win::TopLevelWindows())
    if (win::GetClassName(h) == dshow::filters::kRendererWindowClass) ++renderers;
  win::EnumChildWindows(c->Handle(), [&](win::HWND h, win::LPARAM) {
    if (win::GetClassName(h) == dshow::filters::kRendererWindowClass) ++renderers;
    return win::TRUE;
  }, 0);
  EXPECT_EQ(renderers, 0);
  EXPECT_EQ(com::LiveObjectCount(), before);
}

// Two previews run in one process, with renderer windows of the same kind. The different captions
// let each component pick out its own window, and the parents show that neither took the other's.
TEST_F(VideoWindowsTest, TwoComponentsEachFindTheirOwnRendererWindow) {
  auto* a = ReadyComponent();
  auto* b = NewComponent();
  b->SetAutoStartPreview(false);
  b->State().ComponentLoaded = true;
  b->FinishLoading();
  a->StartPreview();
  b->StartPreview();
  win::HWND wa = a->State().PreviewRenderer.WindowHandle, wb = b->State().PreviewRenderer.WindowHandle;
  ASSERT_TRUE(wa && wb);
  EXPECT_NE(wa, wb);
  EXPECT_EQ(win::GetParent(wa), a->Handle());
  EXPECT_EQ(win::GetParent(wb), b->Handle());
  EXPECT_NE(win::GetWindowText(wa), win::GetWindowText(wb));
  a->StopPreview();
  b->StopPreview();
}

TEST_F(VideoWindowsTest, StartingAndClosingWhileFramesStreamIsClean) {
  auto* c = ReadyComponent();
  TLC& s = c->State();
  // Taken after the component is ready and compared after all cycles, so even one object left
  // behind in one of the 100 rounds shows up.
  long before = com::LiveObjectCount();
  for (int i = 0; i < 100; ++i) {
    c->StartPreview();
    ASSERT_EQ(s.Mode, md_Previewing) << i;
    // Let a frame or two be on its way while the close begins.
    ASSERT_TRUE(PumpUntil([&] { return Stats(s) && Stats(s)->FramesReceived() >= 1; }, 2000)) << i;
    c->StopPreview();
  }
  EXPECT_EQ(com::LiveObjectCount(), before);
}

// Each bevel that is present counts its width on both sides, and a single border adds 4 in all.
// Row two is 2 bevels x 2 pixels x 2 sides = 8, plus 4 = 12. Row three gives 12 again, so
// BorderWidth plays no part.
TEST_F(VideoWindowsTest, TheFrameWidthCountsEachBevelTwiceAndASingleBorder) {
  struct Case {
    vcl::TBevelCut outer, inner;
    int bevelWidth;
    vcl::TBorderStyle border;
    int borderWidth;
    int expected;
  };
  const Case cases[] = {
      {vcl::bvRaised, vcl::bvNone, 1, vcl::bsNone, 0, 2},
      {vcl::bvRaised, vcl::bvLowered, 2, vcl::bsSingle, 0, 12},
      {vcl::bvRaised, vcl::bvLowered, 2, vcl::bsSingle, 5, 12},
      {vcl::bvNone, vcl::bvNone, 3, vcl::bsNone, 0, 0},
  };
  auto* c = ReadyComponent();
  for (const Case& k : cases) {
    c->SetBevelOuter(k.outer);
    c->SetBevelInner(k.inner);
    c->SetBevelWidth(k.bevelWidth);
    c->SetBorderStyle(k.border);
    c->SetBorderWidth(k.borderWidth);
    EXPECT_EQ(PanelFrameWidth(c->State()), k.expected);
  }
}

// videoW and videoH are the source size, panelW and panelH the size before the call. The window
// columns give the expected video window, the bounds columns the panel afterwards.
struct GeometryCase {
  const char* what;
  bool autoSize;
  int zoom;
  int videoW, videoH;
  int panelW, panelH;
  bool fullScreen;
  int windowW, windowH;  // -1: nothing placed
  int boundsW, boundsH;
};

class Geometry : public VideoWindowsTest, public ::testing::WithParamInterface<GeometryCase> {};

// Sets up a running preview, overwrites the sizes in its state and calls ResizeVideoWindow once.
// One raised bevel of width 1 makes the frame 2 pixels in all, which is the difference between
// window and panel in the table.
TEST_P(Geometry, TheWindowAndThePanelTakeTheirSizes) {
  const GeometryCase& g = GetParam();
  auto* c = ReadyComponent();
  c->SetBevelOuter(vcl::bvRaised);
  c->SetBevelInner(vcl::bvNone);
  c->SetBevelWidth(1);
  c->SetBorderStyle(vcl::bsNone);
  c->StartPreview();
  TLC& s = c->State();
  ASSERT_TRUE(s.PreviewRenderer.VideoWindow);
  // Written to the state directly, because a setter such as the one for the zoom places the window
  // at once, before the other values of the row are in.
  s.AutoSize = g.autoSize;
  s.PreviewZoomSize = g.zoom;
  s.FullScreenPreview = g.fullScreen;
  s.VideoWidth = g.videoW;
  s.VideoHeight = g.videoH;
  c->SetBounds(5, 6, g.panelW, g.panelH);
  // Comes after SetBounds, so a resize caused by the panel change is overwritten. The position 1,
  // 1, 1, 1 is one that no row expects, which makes "nothing placed" visible.
  s.PreviewRenderer.VideoWindow->SetWindowPosition(1, 1, 1, 1);
  std::vector<std::pair<int, int>> events;
  // Attached last, so the list holds only what the single call below raises.
  c->OnResizeVideo = [&](vcl::TObject*, int w, int h) { events.emplace_back(w, h); };
  ResizeVideoWindow(s);
  dshow::LONG l, t, w, h;
  s.PreviewRenderer.VideoWindow->GetWindowPosition(&l, &t, &w, &h);
  if (g.windowW < 0) {
    EXPECT_EQ((std::vector<dshow::LONG>{l, t, w, h}), (std::vector<dshow::LONG>{1, 1, 1, 1})) << g.what;
    EXPECT_TRUE(events.empty()) << g.what;
  } else {
    EXPECT_EQ((std::vector<dshow::LONG>{l, t, w, h}), (std::vector<dshow::LONG>{0, 0, g.windowW, g.windowH})) << g.what;
    // The event carries the source size, not the zoomed one: the half zoom row places 160 x 120
    // but reports 321 x 241.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{g.videoW, g.videoH}})) << g.what;
  }
  // Left and top must stay at 5 and 6; only the panel's size may follow the video.
  EXPECT_EQ((std::vector<int>{c->Left(), c->Top(), c->Width(), c->Height()}),
            (std::vector<int>{5, 6, g.boundsW, g.boundsH}))
      << g.what;
  c->StopPreview();
}

// Halves round to the even number: 321 at 50 percent is 160.5 and gives 160, at 150 percent it is
// 481.5 and gives 482. A 1 x 1 panel less its frame would be negative and is held at 0. In the
// last row 4000 x 1000000 exceeds a signed 32-bit integer before the division by 100. The test
// names use the index because the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Geometry,
    ::testing::Values(GeometryCase{"auto size", true, 100, 320, 240, 50, 50, false, 320, 240, 322, 242},
                      GeometryCase{"half zoom to even", true, 50, 321, 241, 50, 50, false, 160, 120, 162, 122},
                      GeometryCase{"zoom 150", true, 150, 321, 241, 50, 50, false, 482, 362, 484, 364},
                      GeometryCase{"auto size off", false, 100, 320, 240, 400, 300, false, 398, 298, 400, 300},
                      GeometryCase{"panel smaller than its frame", false, 100, 320, 240, 1, 1, false, 0, 0, 1, 1},
                      GeometryCase{"no video size", true, 100, -1, -1, 400, 300, false, -1, -1, 400, 300},
                      GeometryCase{"full screen", true, 100, 320, 240, 400, 300, true, -1, -1, 400, 300},
                      GeometryCase{"zoom product past 32 bits", true, 1000000, 4000, 3000, 50, 50, false, 40000000,
                                   30000000, 40000002, 30000002}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The guard flag must be cleared when the handler throws, or every later resize would be taken for
// a nested one. No preview runs here: a known video size is enough for the event to be raised.
TEST_F(VideoWindowsTest, AnExceptionFromOnResizeVideoDoesNotStopLaterResizes) {
  auto* c = ReadyComponent();
  TLC& s = c->State();
  s.VideoWidth = 320;
  s.VideoHeight = 240;
  int calls = 0;
  c->OnResizeVideo = [&](vcl::TObject*, int, int) {
    if (++calls == 1) throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(ResizeVideoWindow(s), std::runtime_error);
  EXPECT_FALSE(s.ResizingVideoWindow);
  ResizeVideoWindow(s);
  EXPECT_EQ(calls, 2);
}

// The placement lets messages run; a close among them takes the renderer away mid-placement.
TEST_F(VideoWindowsTest, AGraphClosedWhileTheWindowIsPlacedIsNotTouchedAgain) {
  auto* c = ReadyComponent();
  c->StartPreview();
  TLC& s = c->State();
  ASSERT_TRUE(s.PreviewRenderer.VideoWindow);
  // Counted while the preview runs, over both renderer classes, so the test holds whichever one
  // the preview uses. One fewer at the end means the renderer was really freed.
  const long renderers = com::LiveObjectCount("VideoRenderer") + com::LiveObjectCount("VideoMixingRenderer");
  int closes = 0;
  c->OnResizeVideo = [&](vcl::TObject*, int, int) {
    // The check on FilterGraph lets the handler close the graph once only, even if the placement
    // raises the event again.
    if (s.FilterGraph) ++closes, CloseGraph(s);
  };
  // The placement still answers true although its renderer went away in the middle of it.
  EXPECT_TRUE(PlaceVideoWindows(s, true));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(s.PreviewRenderer.VideoWindow);
  EXPECT_EQ(com::LiveObjectCount("VideoRenderer") + com::LiveObjectCount("VideoMixingRenderer"), renderers - 1);
}

// The filter is added to the graph, but no window or control is ever set up for its record. The
// close must release such a half-filled record too.
TEST_F(VideoWindowsTest, ARendererNeverSetUpLetsGoOfItsFilterAtTheClose) {
  auto* c = ReadyComponent();
  TLC& s = c->State();
  ASSERT_TRUE(CreateGraph(s));
  ComPtr<dshow::IPin> input;
  ASSERT_TRUE(AddFilterGetInput(s, true, "renderer x", s.OverlayRenderer.Filter, input));
  long renderers = com::LiveObjectCount("VideoRenderer") + com::LiveObjectCount("VideoMixingRenderer");
  // The pin belongs to the renderer, so the test gives up its own reference before it counts
  // renderers.
  input = nullptr;
  CloseGraph(s);
  EXPECT_FALSE(s.OverlayRenderer.Filter);
  EXPECT_EQ(com::LiveObjectCount("VideoRenderer") + com::LiveObjectCount("VideoMixingRenderer"), renderers - 1);
}

// A stored handle may no longer stand for the renderer's window, so the close goes by the caption.
// With no match it forgets the handle and leaves the window alone.
TEST_F(VideoWindowsTest, TheCloseSendsNoCloseToAWindowThatNoLongerCarriesTheRenderersCaption) {
  auto* c = ReadyComponent();
  c->StartPreview();
  TLC& s = c->State();
  win::HWND found = s.PreviewRenderer.WindowHandle;
  ASSERT_TRUE(found);
  // Another window now answers to the handle's caption search no more.
  win::SetWindowTextA(found, "someone else");
  int closes = 0;
  int token = win::AddWindowObserver([&](win::HWND h, win::WindowChange change) {
    if (h == found && change == win::WindowChange::Destroyed) ++closes;
  });
  // A separate record is closed, with a caption that the renamed window does not carry. The
  // component's own record stays whole, so StopPreview can still do the real close.
  TRenderer record;
  record.WindowHandle = found;
  record.Caption = "renderer 1 2";
  CloseVideoWindow(s, record);
  EXPECT_TRUE(win::IsWindow(found));
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(record.WindowHandle);
  // The observer refers to local variables, so it has to be removed before the test returns.
  win::RemoveWindowObserver(token);
  c->StopPreview();  // the renderer's own filter takes its window with it
  EXPECT_FALSE(win::IsWindow(found));
}

// A camera with a video port pin and a preview pin beside its capture pin, whose overlay is
// recorded as available: the overlay paths have something to build on.
class OverlayPathsTest : public VideoWindowsTest {
 protected:
  // Replaces only the base builder; the preview builder set by the parent fixture stays in use.
  void SetUp() override {
    VideoWindowsTest::SetUp();
    lumicor::Builders().Base = [this](TLC& s, bool) { return BuildPortCamera(s); };
  }
  // Registers a changed copy of the built-in webcam, then finds it again by its display name, so
  // the filter is made from the listed device. The overlay entry is set here because the preview,
  // built afterwards, depends on it.
  bool BuildPortCamera(TLC& s) {
    if (!CreateGraph(s)) return false;
    devices::Device d = devices::BuiltInDevice(devices::Kind::Webcam);
    d.displayName = "@device:sim:overlay-camera";
    d.videoPortPin = withVideoPort;
    d.previewPin = true;
    devices::AddDevice(devices::Category::VideoInput, d);
    auto listed = devices::FindDevice(devices::Category::VideoInput, d.displayName);
    dshow::IBaseFilter* raw = nullptr;
    if (!listed || devices::CreateVideoCaptureFilter(*listed, &raw) < 0) return false;
    s.VideoCaptureFilter = ComPtr<dshow::IBaseFilter>::Adopt(raw);
    VideoEntry(s, "_IsOverlayAvailable").BoolValue = true;
    return AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Overlay Camera");
  }
  // Needs an existing graph. Next hands out a reference to each filter and QueryFilterInfo one to
  // the graph; both are released in every round, or the graph could not be freed at the close.
  std::vector<std::string> FilterNames(TLC& s) {
    std::vector<std::string> names;
    dshow::IEnumFilters* raw = nullptr;
    s.FilterGraph->EnumFilters(&raw);
    auto e = ComPtr<dshow::IEnumFilters>::Adopt(raw);
    dshow::IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      dshow::FILTER_INFO info;
      f->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      names.push_back(com::Narrow(info.achName));
      f->Release();
    }
    return names;
  }
  // Filter names carry a changing part after a fixed beginning, so only the beginning is compared.
  static bool AnyStartsWith(const std::vector<std::string>& names, const std::string& prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
  }
  // A null filter gives the all-zero class id, so a missing renderer shows up as a failed
  // comparison and not as a crash.
  static com::CLSID ClassOf(dshow::IBaseFilter* f) {
    com::CLSID c{};
    if (f) f->GetClassID(&c);
    return c;
  }
  // Read while the base graph is built, so a test must change it before StartPreview.
  bool withVideoPort = true;
};

// In the first row the port's mixing renderer supplies the key. In the second no key is wanted, so
// no control is kept. In the third the port gets a plain video renderer, and an overlay mixer on
// the preview branch supplies the key instead.
TEST_F(OverlayPathsTest, AVideoPortRendererGivesTheColourKeyWhenItIsWanted) {
  struct Case {
    const char* what;
    bool colorKey;
    bool vmr;
    com::CLSID overlayRenderer;
    bool controlFound;
    bool mixerOnPreview;
  };
  const Case cases[] = {
      {"colour key through the port", true, true, dshow::CLSID_VideoMixingRenderer, true, false},
      {"no colour key wanted", false, true, dshow::CLSID_VideoMixingRenderer, false, false},
      {"no mixing renderer: the mixer gives the key", true, false, dshow::CLSID_VideoRenderer, true, true},
  };
  // Sets a known key before any graph exists, so the value read back through OverlayControl shows
  // that the control is a working one.
  dshow::SetOverlayColorKey(dshow::COLORKEY{dshow::CK_RGB, 0, 0x00010203, 0x00010203});
  for (const Case& c : cases) {
    auto* comp = ReadyComponent();
    TLC& s = comp->State();
    s.ColorKeyEnabled = c.colorKey;
    s.VMRAvailable = c.vmr;
    comp->StartPreview();
    ASSERT_EQ(s.Mode, md_Previewing) << c.what;
    EXPECT_EQ(ClassOf(s.OverlayRenderer.Filter.Get()), c.overlayRenderer) << c.what;
    EXPECT_EQ(s.OverlayControlFound, c.controlFound) << c.what;
    EXPECT_EQ(static_cast<bool>(s.OverlayControl), c.controlFound) << c.what;
    if (s.OverlayControl) {
      dshow::COLORKEY key;
      ASSERT_EQ(s.OverlayControl->GetColorKey(&key), S_OK);
      EXPECT_EQ(key.LowColorValue, 0x00010203u) << c.what;
    }
    EXPECT_EQ(AnyStartsWith(FilterNames(s), "ov mix "), c.mixerOnPreview) << c.what;
    EXPECT_EQ(ClassOf(s.PreviewRenderer.Filter.Get()), dshow::CLSID_VideoRenderer) << c.what;
    EXPECT_TRUE(s.OverlayRenderer.WindowHandle) << c.what;
    EXPECT_NE(s.OverlayRenderer.WindowHandle, s.PreviewRenderer.WindowHandle) << c.what;
    comp->StopPreview();
    EXPECT_FALSE(s.OverlayRenderer.Filter) << c.what;
    EXPECT_FALSE(s.OverlayControl) << c.what;
    EXPECT_FALSE(s.OverlayControlFound) << c.what;
    delete comp;
    // The catalogue outlives the component, and the next round adds a device of the same name, so
    // this one is removed first.
    devices::RemoveDevice(devices::Category::VideoInput, "@device:sim:overlay-camera");
  }
}

// Without a port pin the colour key can come only from the mixer, whose creation is made to fail.
// The filters already added for that step must go again, and the plain preview must still draw
// frames.
TEST_F(OverlayPathsTest, AnOverlayMixerThatCannotBeMadeLeavesThePreviewAsItWas) {
  withVideoPort = false;
  dshow::filters::FailCreation(dshow::filters::CLSID_OverlayMixer, true);
  auto* comp = ReadyComponent();
  TLC& s = comp->State();
  s.ColorKeyEnabled = true;
  comp->StartPreview();
  ASSERT_EQ(s.Mode, md_Previewing);
  auto names = FilterNames(s);
  EXPECT_FALSE(AnyStartsWith(names, "csc ")) << "the converter of the mixer step went with it";
  EXPECT_FALSE(AnyStartsWith(names, "ov mix "));
  EXPECT_FALSE(s.OverlayRenderer.Filter);
  EXPECT_FALSE(s.OverlayControlFound);
  ASSERT_TRUE(PumpUntil([&] { return Stats(s) && Stats(s)->FramesDrawn() >= 2; }));
  comp->StopPreview();
}

// Builds the graph by hand, without StartPreview, so the test closes it itself. The video ends in
// a renderer whose window must not open by itself and which is not recorded as the preview
// renderer.
TEST_F(OverlayPathsTest, TheDialogGraphsVideoEndsInARendererThatIsNeverShown) {
  auto* comp = ReadyComponent();
  TLC& s = comp->State();
  ASSERT_TRUE(BuildPortCamera(s));
  ASSERT_TRUE(RenderPreviewPin(s));
  // The video port pin came first of the three categories.
  ComPtr<dshow::IPin> port = dshow::PinsOf(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT).back();
  ASSERT_TRUE(dshow::PeerOf(port.Get()));
  auto owner = dshow::OwnerOf(dshow::PeerOf(port.Get()).Get());
  EXPECT_EQ(ClassOf(owner.Get()), dshow::CLSID_VideoRenderer);
  auto vw = Query<dshow::IVideoWindow>(owner.Get());
  // Starts at the opposite value, so the check passes only if get_AutoShow really wrote OAFALSE.
  dshow::LONG autoShow = dshow::OATRUE;
  vw->get_AutoShow(&autoShow);
  EXPECT_EQ(autoShow, dshow::OAFALSE);
  EXPECT_FALSE(s.PreviewRenderer.Filter);
  // The test's references to the renderer are dropped first, so that closing the graph can free
  // it.
  owner = nullptr;
  vw = nullptr;
  CloseGraph(s);
  devices::RemoveDevice(devices::Category::VideoInput, "@device:sim:overlay-camera");
}

}  // namespace
