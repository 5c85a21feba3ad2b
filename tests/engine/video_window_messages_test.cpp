// Where the video window is shown: full screen and back, Escape through the message drain,
// full screen chosen while idle, the hidden form of components without a parent, the colour
// key and its warnings, the zoom and the component's visibility.
#include <functional>

#include "engine/video_windows.h"
#include "graph_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/filters/video_renderer.h"
#include "platform/dshow/pin_walk.h"
#include "platform/dshow/video_interfaces.h"

using namespace lumicor;
using com::ComPtr;
using enginetest::GraphTest;

namespace {

// A 160 x 120 camera previewed through the real renderer, placed as the preview builder
// places it once the graph runs; the component sits in a shown form.
class FullScreenTest : public GraphTest {
 protected:
  // StartPreview reaches the two builders through these hooks. Both builders are static, so the
  // hooks hold no pointer to the fixture object.
  void SetUp() override {
    GraphTest::SetUp();
    Builders().Base = [](TLC& s, bool) { return BuildBase(s); };
    Builders().Preview = [](TLC& s) { return BuildPreview(s); };
  }
  // CreateGraph must succeed before a filter can be added. The source comes back as a raw pointer
  // that already carries a reference, and Adopt takes that reference over, so State owns the
  // filter without an extra count.
  static bool BuildBase(TLC& s) {
    if (!CreateGraph(s)) return false;
    dshow::IBaseFilter* raw = nullptr;
    dshow::filters::TestPatternFormat format{160, 120, dshow::MEDIASUBTYPE_YUY2, dshow::kUnitsPerSecond / 30};
    if (dshow::filters::CreateTestPatternSource(format, &raw) < 0) return false;
    s.VideoCaptureFilter = ComPtr<dshow::IBaseFilter>::Adopt(raw);
    return AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Camera 0 (WDM)");
  }
  // The chain stops at its first failing step, and a failure closes the half-built graph so that
  // nothing of it stays in the state. The windows are placed only after SetGraphState has
  // succeeded. front() needs the source to have at least one output pin.
  static bool BuildPreview(TLC& s) {
    ComPtr<dshow::IPin> pin = dshow::PinsOf(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT).front();
    bool ok = RenderVideoPreview(s, false, pin) && SetupGraphControl(s) && SetGraphState(s, 2);
    if (!ok) CloseGraph(s);
    if (ok) PlaceVideoWindows(s, true);
    return ok;
  }
  // A component inside a shown form, without bevels so the window fills the panel exactly.
  TLumicor* InForm() {
    // The result of Form()->Handle() is not used; the call is there for its effect, since reading
    // Handle creates the window in the VCL. The form has to be shown as well, because a child
    // window counts as visible only while its parents are.
    auto* c = ReadyComponent();
    Form()->Handle();
    c->SetParent(Form());
    Form()->Show();
    c->SetBevelOuter(vcl::bvNone);
    c->SetBevelInner(vcl::bvNone);
    return c;
  }
  static win::RECT Rect(win::HWND h) {
    win::RECT r{};
    win::GetWindowRect(h, &r);
    return r;
  }
  // Turns the right and bottom edges into a width and a height, so one vector comparison checks
  // both place and size, and a failure prints all four numbers.
  static std::vector<int> Box(win::HWND h) {
    win::RECT r = Rect(h);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  // Uses the same order as Box, so the two can be compared directly.
  std::vector<int> Screen() const {
    win::SIZE s = win::GetScreenSize();
    return {0, 0, s.cx, s.cy};
  }
};

// Follows one window through both switches. The handle is read once, and the checks on it show
// that full screen moves the existing window out of the panel and back rather than making a new
// one.
TEST_F(FullScreenTest, FullScreenTakesTheScreenWithoutOwnerAndComesBackIntoThePanel) {
  auto* c = InForm();
  c->StartPreview();
  TLC& s = c->State();
  win::HWND video = s.PreviewRenderer.WindowHandle;
  ASSERT_TRUE(video);
  ASSERT_EQ(win::GetParent(video), c->Handle());
  // An unrelated window takes the foreground first. Without it, the later check that the form
  // comes to the front could pass merely because the form was there already.
  win::HWND other = win::CreateWindowDesc(win::WindowDesc{"TOther", "other", 0, {}, nullptr, nullptr, {}});
  win::SetForegroundWindow(other);

  c->SetFullScreenPreview(true);
  EXPECT_EQ(win::GetParent(video), nullptr);
  EXPECT_EQ(win::GetShowState(video), win::SW_SHOWMAXIMIZED);
  EXPECT_EQ(Box(video), Screen());
  EXPECT_TRUE(win::IsWindowVisible(video));
  // The panel may change size: the window stays over the screen.
  c->SetBounds(0, 0, 50, 40);
  // The panel is now 50 x 40. A resize that ignored the full screen state would shrink the window
  // to the panel here.
  ResizeVideoWindow(s);
  EXPECT_EQ(Box(video), Screen());
  EXPECT_EQ(c->GetVideoWindowHandle(), reinterpret_cast<uintptr_t>(video));

  c->SetFullScreenPreview(false);
  EXPECT_EQ(win::GetParent(video), c->Handle());
  // The panel had been cut to 50 x 40, yet the window returns at 160 x 120: with AutoSize on, the
  // size comes from the video and not from the panel.
  EXPECT_EQ(Box(video), (std::vector<int>{0, 0, 160, 120}));
  EXPECT_TRUE(win::IsWindowVisible(video));
  EXPECT_EQ(win::GetForegroundWindow(), Form()->Handle()) << "the parent comes to the front";
  win::DestroyWindow(other);
}

// The handler gets the key by reference and may change it. What it leaves there decides whether
// Escape still ends full screen, which fullScreenAfter records.
struct KeyCase {
  const char* name;
  std::function<void(char&)> handler;  // empty: no handler
  bool fullScreenAfter;
  std::string keysSeen;
};

class EscapeKey : public FullScreenTest, public ::testing::WithParamInterface<KeyCase> {};

// Covers the path from a key message on the video window to the component's event and on to the
// full screen state. The component is not called directly: the keys are only posted, so they
// arrive through the message loop or not at all.
TEST_P(EscapeKey, AKeyReleasedOverTheVideoReachesTheComponentThroughTheDrain) {
  const KeyCase& k = GetParam();
  auto* c = InForm();
  std::string seen;
  // With an empty handler the event stays unassigned, so nothing is recorded and Escape has to
  // work without any event.
  if (k.handler)
    c->OnFullScreenKeyPress = [&](vcl::TObject*, char& key) {
      // The key is recorded before the case's handler runs. The handler that sets it to 0 would
      // otherwise hide which key had arrived.
      seen += key == 27 ? "Esc" : std::string(1, key);
      k.handler(key);
    };
  // Set before the start, so the window has no parent as soon as StartPreview returns, and the
  // keys are posted to a full screen window.
  c->SetFullScreenPreview(true);
  c->StartPreview();
  win::HWND video = c->State().PreviewRenderer.WindowHandle;
  ASSERT_EQ(win::GetParent(video), nullptr) << "full screen at once";
  win::PostMessageA(video, win::WM_KEYUP, 'A', 0);
  win::PostMessageA(video, win::WM_KEYUP, 27, 0);
  ASSERT_TRUE(PumpUntil([&] { return win::PendingMessageCount() == 0; }));
  app.ProcessMessages();
  EXPECT_EQ(seen, k.keysSeen);
  EXPECT_EQ(c->GetFullScreenPreview(), k.fullScreenAfter);
  // The window must agree with the property: it has no parent exactly when full screen is still
  // on.
  EXPECT_EQ(win::GetParent(video) == nullptr, k.fullScreenAfter);
}

// Clearing the key is the only case that keeps full screen. A handler that looks at the key and
// leaves it alone has the same outcome as no handler.
INSTANTIATE_TEST_SUITE_P(Keys, EscapeKey,
                         ::testing::Values(KeyCase{"NoHandler", {}, false, ""},
                                           KeyCase{"HandlerLeavesTheKey", [](char&) {}, false, "AEsc"},
                                           KeyCase{"HandlerClearsTheKey", [](char& key) { key = 0; }, true, "AEsc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// While idle there is no window to place, so PlaceVideoWindows answers false, but the choice stays
// stored and the next graph picks it up.
TEST_F(FullScreenTest, FullScreenChosenWhileIdleIsStoredAndShownByTheNextPreview) {
  auto* c = InForm();
  c->SetFullScreenPreview(true);
  EXPECT_TRUE(c->GetFullScreenPreview());
  EXPECT_FALSE(PlaceVideoWindows(c->State(), true));
  c->StartPreview();
  win::HWND video = c->State().PreviewRenderer.WindowHandle;
  EXPECT_EQ(win::GetShowState(video), win::SW_SHOWMAXIMIZED);
  EXPECT_EQ(Box(video), Screen());
  // A rebuilt graph shows full screen again at once.
  c->StopPreview();
  // The handle is read again after this start, because the rebuilt graph has a renderer window of
  // its own.
  c->StartPreview();
  EXPECT_EQ(Box(c->State().PreviewRenderer.WindowHandle), Screen());
}

// Two components without a parent must end up under the same form. That form has to outlive them
// both and go only when the unit is finalised.
TEST_F(FullScreenTest, ComponentsWithoutParentShareOneHiddenFormFreedAtFinalisation) {
  auto* first = ReadyComponent();
  auto* second = new TLumicor(nullptr);
  second->State().ComponentLoaded = true;
  second->FinishLoading();
  first->StartPreview();
  ASSERT_EQ(first->State().Mode, md_Previewing);
  // Called for its side effect: asking for the owner handle gives the second component its parent
  // without a preview being started.
  GetRendererOwnerHandle(*second);
  vcl::TForm* hidden = HiddenParentForm();
  ASSERT_TRUE(hidden);
  EXPECT_EQ(first->Parent(), hidden);
  EXPECT_EQ(second->Parent(), hidden);
  // Kept as a plain handle because the form object is gone after FinalizeLumicorUnit, while
  // IsWindow can still be asked about the handle.
  win::HWND form = hidden->Handle();
  EXPECT_FALSE(win::IsWindowVisible(form));
  EXPECT_FALSE(win::IsWindowVisible(first->State().PreviewRenderer.WindowHandle));
  // Leaving full screen brings no hidden form to the front.
  win::HWND other = win::CreateWindowDesc(win::WindowDesc{"TOther", "other", 0, {}, nullptr, nullptr, {}});
  // Gives the foreground a known holder, so the check after the two switches can tell whether
  // anything took it away.
  win::SetForegroundWindow(other);
  first->SetFullScreenPreview(true);
  first->SetFullScreenPreview(false);
  EXPECT_EQ(win::GetForegroundWindow(), other);
  win::DestroyWindow(other);
  first->StopPreview();
  // Both components are children of the hidden form, so they are deleted before the finalisation
  // frees it.
  delete second;
  delete first;
  FinalizeLumicorUnit();
  EXPECT_EQ(HiddenParentForm(), nullptr);
  EXPECT_FALSE(win::IsWindow(form));
}

// ---- the colour key -------------------------------------------------------------------------

class FakeOverlay : public com::Object<dshow::IOverlay> {
 public:
  explicit FakeOverlay(HRESULT answer) : Object("FakeOverlay"), answer_(answer) {}
  // The key is filled in even when the answer is a failure. The failing row therefore proves that
  // the caller goes by the result code and not by the contents of the key.
  HRESULT GetColorKey(dshow::COLORKEY* key) override {
    key->KeyType = dshow::CK_RGB;
    key->LowColorValue = 0x00FF00FF;
    return answer_;
  }
  HRESULT GetDefaultColorKey(dshow::COLORKEY* key) override { return GetColorKey(key); }

 private:
  HRESULT answer_;
};

// The columns from overlayControl to overlayEnabled are written straight into the state of an idle
// component, so combinations can be tried without building the graph that would produce them.
struct KeyTableCase {
  const char* name;
  bool colorKeyEnabled;
  int overlayControl;  // 0 none, 1 answering S_OK, 2 failing
  bool overlayWindow;  // the overlay renderer has a video window
  bool found;          // OverlayControlFound
  bool overlayEnabled;
  std::vector<std::string> seen;  // events and reports, in order
};

class ColorKeyTable : public FullScreenTest, public ::testing::WithParamInterface<KeyTableCase> {};

// ReportColorKey is called directly on the prepared state. Each row expects at most one entry,
// either a key or a warning.
TEST_P(ColorKeyTable, TheKeyIsReportedOrTheWarningSaysWhy) {
  const KeyTableCase& k = GetParam();
  auto* c = InForm();
  TLC& s = c->State();
  std::vector<std::string> seen;
  // Both events write into one list, so a key reported together with a warning, or an extra report
  // of either kind, fails the comparison.
  c->OnColorKeyChange = [&](vcl::TObject*, TColor key) { seen.push_back("key " + std::to_string(key)); };
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string& msg) { seen.push_back(std::to_string(code) + " " + msg); };
  s.ColorKeyEnabled = k.colorKeyEnabled;
  if (k.overlayControl) s.OverlayControl = com::Make<FakeOverlay>(k.overlayControl == 1 ? com::S_OK : com::E_FAIL);
  ComPtr<dshow::IBaseFilter> renderer;
  // A real renderer is created because the state needs a true IVideoWindow. It joins no graph;
  // only the presence of its window matters to the row.
  if (k.overlayWindow) {
    ASSERT_EQ(com::CoCreateInstance(dshow::CLSID_VideoRenderer, nullptr, 1, dshow::IID_IBaseFilter,
                                    renderer.ReleaseAndGetVoidAddressOf()),
              com::S_OK);
    s.OverlayRenderer.VideoWindow = Query<dshow::IVideoWindow>(renderer.Get());
  }
  s.OverlayControlFound = k.found;
  s.OverlayEnabled = k.overlayEnabled;
  ReportColorKey(s);
  EXPECT_EQ(seen, k.seen);
  // These references were put in by hand, so they are taken out again before the component is torn
  // down.
  s.OverlayRenderer.VideoWindow = nullptr;
  s.OverlayControl = nullptr;
}

// The event handler writes the colour in decimal, so this is "key 16711935".
const std::string kMagenta = "key " + std::to_string(0x00FF00FF);

// A missing or failing control gives warning 42. With an overlay window present, the key is
// reported when OverlayControlFound equals OverlayEnabled, and the two mismatches give warning 45
// with opposite advice. Without an overlay window the flags do not matter: found with overlay off
// still reports the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorKeyTable,
    ::testing::Values(
        KeyTableCase{"ColorKeyOffReportsNothing", false, 0, false, false, false, {}},
        KeyTableCase{"NoOverlayControl", true, 0, false, false, false, {"42 Warning: cannot set color key"}},
        KeyTableCase{"GetColorKeyFails", true, 2, false, true, false, {"42 Warning: cannot set color key"}},
        KeyTableCase{"OnlyThePreviewWindow", true, 1, false, true, false, {kMagenta}},
        KeyTableCase{"VideoPortKeyWithOverlayOff", true, 1, true, true, false,
                     {"45 Warning: color key available with this device only if overlay enabled"}},
        KeyTableCase{"VideoPortKeyWithOverlayOn", true, 1, true, true, true, {kMagenta}},
        KeyTableCase{"MixerKeyWithOverlayOn", true, 1, true, false, true,
                     {"45 Warning: color key available with this device only if overlay disabled"}},
        KeyTableCase{"MixerKeyWithOverlayOff", true, 1, true, false, false, {kMagenta}}),
    [](const auto& info) { return std::string(info.param.name); });

// Has two halves: the warning while idle, then the window while running. Enabling the overlay
// without an overlay renderer must leave the preview window as the one the component hands out.
TEST_F(FullScreenTest, OverlayEnabledWithOneRendererKeepsThePreviewWindowAndWarnsWithoutAKey) {
  auto* c = InForm();
  std::vector<std::string> errors;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string& msg) { errors.push_back(std::to_string(code) + " " + msg); };
  c->State().ColorKeyEnabled = true;
  c->SetOverlayEnabled(true);  // idle: no overlay control exists
  EXPECT_EQ(errors, (std::vector<std::string>{"42 Warning: cannot set color key"}));
  // Turned off so that the overlay switches below are about the window alone and ask for no colour
  // key.
  c->State().ColorKeyEnabled = false;
  c->StartPreview();
  win::HWND video = c->State().PreviewRenderer.WindowHandle;
  // OverlayEnabled is still on from the idle half, so it goes off first to make the next call a
  // real change.
  c->SetOverlayEnabled(false);
  c->SetOverlayEnabled(true);
  EXPECT_EQ(c->GetVideoWindowHandle(), reinterpret_cast<uintptr_t>(video));
  EXPECT_TRUE(win::IsWindowVisible(video));
}

// ---- zoom and visibility --------------------------------------------------------------------

TEST_F(FullScreenTest, Zoom200WithAutoSizeDoublesTheWindowAndGrowsThePanelByItsFrame) {
  auto* c = InForm();
  // One raised bevel of width 2 takes 2 pixels on each side, 4 in all. At zoom 200 the video is
  // 320 x 240, so the panel becomes 324 x 244.
  c->SetBevelOuter(vcl::bvRaised);
  c->SetBevelWidth(2);
  c->StartPreview();
  win::HWND video = c->State().PreviewRenderer.WindowHandle;
  c->SetPreviewZoomSize(200);
  EXPECT_EQ(Box(video), (std::vector<int>{0, 0, 320, 240}));
  EXPECT_EQ(c->Width(), 324);
  EXPECT_EQ(c->Height(), 244);
  c->SetAutoSize(false);
  // The 100 x 80 panel less its 4 pixels of frame leaves 96 x 76. The zoom of 50 set next is
  // stored but has no effect on that size.
  c->SetBounds(c->Left(), c->Top(), 100, 80);
  c->SetPreviewZoomSize(50);
  EXPECT_EQ(c->GetPreviewZoomSize(), 50);
  EXPECT_EQ(Box(video), (std::vector<int>{0, 0, 96, 76})) << "without AutoSize the window fills the panel";
}

// Hiding the component must hide the video inside it without ending the preview: the same handle
// is visible again at its old size when Visible comes back.
TEST_F(FullScreenTest, VisibleOffHidesTheVideoAndOnPlacesItAgain) {
  auto* c = InForm();
  c->StartPreview();
  win::HWND video = c->State().PreviewRenderer.WindowHandle;
  ASSERT_TRUE(win::IsWindowVisible(video));
  c->SetVisible(false);
  EXPECT_FALSE(win::IsWindowVisible(c->Handle()));
  EXPECT_FALSE(win::IsWindowVisible(video));
  c->SetVisible(true);
  EXPECT_TRUE(win::IsWindowVisible(video));
  EXPECT_EQ(Box(video), (std::vector<int>{0, 0, 160, 120}));
}

}  // namespace
