// Full screen on a real X server: the preview's window covers the screen as another client
// sees it (xwininfo), and Escape pressed through XTEST brings it back into the panel.
#include "engine/graph_fixture.h"
#include "engine/video_windows.h"
#include "platform/display/x11_display.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/pin_walk.h"
#include "x11/x11_fixture.h"

using namespace lumicor;
using com::ComPtr;
using x11test::Eventually;
using x11test::Shell;

namespace {

// Runs a component's preview on the real X display and checks full screen as another client sees
// it. SetUp replaces two steps of graph building: one puts a test pattern source where the camera
// would be, the other renders its output and places the video windows. The test then switches full
// screen on, looks the window up by its caption, compares it with the root window and sends
// Escape. Waits go through PumpUntil, because the component lives on the test's own thread.
class FullScreenOnX11 : public enginetest::GraphTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (./test.sh starts one)";
    GraphTest::SetUp();
    win::clock::UseReal();
    std::string error;
    ASSERT_TRUE(display::StartX11Display(nullptr, &error)) << error;
    Builders().Base = [](TLC& s, bool) {
      if (!CreateGraph(s)) return false;
      dshow::IBaseFilter* raw = nullptr;
      dshow::filters::TestPatternFormat format{160, 120, dshow::MEDIASUBTYPE_YUY2, dshow::kUnitsPerSecond / 30};
      if (dshow::filters::CreateTestPatternSource(format, &raw) < 0) return false;
      // Adopt takes over the reference the create call handed out, so raw is not released here.
      s.VideoCaptureFilter = ComPtr<dshow::IBaseFilter>::Adopt(raw);
      return AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Camera 0 (WDM)");
    };
    Builders().Preview = [](TLC& s) {
      // front() needs the source to have at least one output pin.
      ComPtr<dshow::IPin> pin = dshow::PinsOf(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT).front();
      bool ok = RenderVideoPreview(s, false, pin) && SetupGraphControl(s) && SetGraphState(s, 2);
      // A step that fails midway leaves a partly built graph, which is closed here. Windows are
      // placed only once every step has succeeded.
      if (!ok) CloseGraph(s);
      if (ok) PlaceVideoWindows(s, true);
      return ok;
    };
  }
  void TearDown() override {
    // A skipped SetUp returned before GraphTest::SetUp ran, so there is nothing to undo.
    if (IsSkipped()) return;
    // The form goes while the X11 display is still installed; the pointer is then cleared so that
    // GraphTest::TearDown doesn't meet a dead form.
    delete form;
    form = nullptr;
    display::StopX11Display();
    GraphTest::TearDown();
  }
  // The X window another client finds under that name; empty when none is shown.
  static std::string XWindowNamed(const std::string& name) {
    // The name is used as a regular expression, anchored at both ends so that longer captions
    // don't match. Only the first id found is returned.
    std::string out = Shell("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
  }
  // Takes the rest of the line after the label, without leading spaces: "Width: 640" with label
  // "Width:" gives "640". A missing label gives an empty string; the value itself must not be
  // blank.
  static std::string Field(const std::string& info, const std::string& label) {
    size_t at = info.find(label);
    if (at == std::string::npos) return {};
    size_t end = info.find('\n', at);
    std::string v = info.substr(at + label.size(), end - at - label.size());
    return v.substr(v.find_first_not_of(' '));
  }
};

TEST_F(FullScreenOnX11, TheFullScreenWindowCoversTheScreenAndEscapeBringsItBack) {
  auto* c = ReadyComponent();
  Form()->SetBounds(20, 20, 300, 240);
  Form()->SetCaption("Full screen host");
  Form()->Handle();
  c->SetParent(Form());
  Form()->Show();
  c->StartPreview();
  TLC& s = c->State();
  win::HWND video = s.PreviewRenderer.WindowHandle;
  ASSERT_TRUE(video);
  // Read beforehand, since the caption is what identifies the window among the server's windows
  // once it is full screen.
  std::string caption = win::GetWindowText(video);

  c->SetFullScreenPreview(true);
  std::string id;
  ASSERT_TRUE(PumpUntil([&] { return !(id = XWindowNamed(caption)).empty(); }, 5000)) << caption;
  std::string root = Shell("xwininfo -root");
  std::string info;
  ASSERT_TRUE(PumpUntil([&] {
    info = Shell("xwininfo -id " + id);
    // The size is compared with the root window's own, so the test holds on a server of any
    // resolution.
    return Field(info, "Width:") == Field(root, "Width:") && Field(info, "Height:") == Field(root, "Height:");
  }, 5000)) << info;
  EXPECT_EQ(Field(info, "Absolute upper-left X:"), "0");
  EXPECT_EQ(Field(info, "Absolute upper-left Y:"), "0");
  EXPECT_EQ(Field(info, "Map State:"), "IsViewable");

  Shell("xdotool windowfocus --sync " + id + " key Escape");
  ASSERT_TRUE(PumpUntil([&] { return !c->GetFullScreenPreview(); }, 5000));
  // The same window handle is back under the component, not a new one in its place.
  EXPECT_EQ(win::GetParent(video), c->Handle());
  EXPECT_TRUE(PumpUntil([&] { return XWindowNamed(caption).empty(); }, 5000)) << "no window of its own any more";
  c->StopPreview();
}

}  // namespace
