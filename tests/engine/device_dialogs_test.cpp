// The device and compressor dialogs on the built-in devices, played through the dialog driver:
// which object's frame or driver dialog each kind opens and where; a size chosen in the capture
// pin's page becoming VideoSize; the compressor's state saved to the registry; the refusal while
// capturing, the queue while busy; a graph replaced during a dialog; closing during a dialog.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/component_state.h"
#include "engine/device_dialogs.h"
#include "engine/device_lists.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/modes.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "engine_fixture.h"
#include "platform/com/property_pages.h"
#include "platform/devices/catalogue.h"
#include "platform/devices/picture_controls.h"
#include "platform/vcl/registry.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/modal_loop.h"

using namespace lumicor;
using Lines = std::vector<std::string>;

namespace {

// These are positions in the lists that SetVideoDevice and SetVideoCompressor index, so they hold
// only while the built-in catalogue keeps its order.
constexpr int kWebcam = 0, kAnalogCard = 1, kVfwCamera = 2, kDVCamcorder = 3;
constexpr int kMjpeg = 0, kMpeg4 = 1;

// What the user saw: each modal window as "<class> <caption or tabs> @x,y" relative to the
// component's window.
class DeviceDialogsTest : public enginetest::EngineTest {
 protected:
  // The dialogs are modal, so ShowDialog returns only once something closes the window it opened;
  // the driver installed here does that through Drive. The catalogue is reset before it is
  // replaced so that no device state or call log is carried over from another test.
  void SetUp() override {
    EngineTest::SetUp();
    devices::ResetCatalogue();
    devices::ReplaceCatalogue(devices::BuiltInCatalogue());
    app.ProcessMessages();
    win::SetDialogDriver([this](win::HWND w) { Drive(w); });
  }
  // The driver's lambda holds this fixture, so it is removed before the base class tears down and
  // the fixture goes away.
  void TearDown() override {
    win::SetDialogDriver({});
    devices::SetDeviceDialogHandler(nullptr);
    EngineTest::TearDown();
  }
  // Gives the component a parent on a shown form, so that it has a window Drive can measure
  // positions from.
  TLumicor* Loaded(int video) {
    auto* c = NewComponent();
    Form()->Handle();
    c->SetParent(Form());
    Form()->SetBounds(40, 30, 500, 400);
    Form()->Show();
    // With automatic preview off a test begins idle and decides itself whether a graph is running
    // when the dialog opens.
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    // The handler is attached after loading and before the device is chosen: errors from loading
    // are not collected, those from SetVideoDevice and everything later are.
    c->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) { errors.push_back(std::to_string(code) + " " + msg); };
    c->SetVideoDevice(video);
    component = c;
    return c;
  }
  // Runs once for each modal window: describes it in `seen`, lets the test's `user` act, then
  // presses OK. The description is stored before `user` runs, so it is there even when that action
  // frees the component or ends the dialog.
  void Drive(win::HWND w) {
    std::string what = win::GetClassName(w) + " ";
    // A frame with a tab list is described by its page captions joined with a bar, as in "Video
    // Proc Amp|Video Decoder"; a window without one is described by its title.
    if (win::HWND tabs = win::GetDlgItem(w, com::IDTABS_FRAME)) {
      for (int i = 0; i < win::SendMessageA(tabs, win::LB_GETCOUNT, 0, 0); ++i) what += (i ? "|" : "") + win::GetControlItem(tabs, i);
    } else {
      what += win::GetWindowText(w);
    }
    win::RECT r, at;
    win::GetWindowRect(w, &r);
    // Without a component the origin stays 0,0 and the recorded position is the window's own.
    OriginOf(component ? component->Handle() : nullptr, &at);
    // Only property frames get a position in their text, so the expected lines for the driver
    // dialogs hold just class and title. If the component's origin sums to 40,30, a frame at 70,60
    // is recorded as "@30,30".
    if (win::GetClassName(w) == com::kPropertyFrameClass)
      what += " @" + std::to_string(r.left - at.left) + "," + std::to_string(r.top - at.top);
    seen.push_back(what);
    if (user) user(w);
    // What `user` did may already have destroyed the window, so it is checked again before its OK
    // button is looked up. A window without that button is left as it is.
    if (win::IsWindow(w)) {
      win::HWND ok = win::GetDlgItem(w, com::IDOK_FRAME);
      if (ok) win::ClickButton(ok);
    }
  }
  // Adds the left and top of the window and of each of its parents up to the top; a null window
  // gives 0,0.
  static void OriginOf(win::HWND h, win::RECT* at) {
    *at = win::RECT{0, 0, 0, 0};
    for (; h; h = win::GetParent(h)) {
      win::RECT r;
      win::GetWindowRect(h, &r);
      at->left += r.left;
      at->top += r.top;
    }
  }
  // Picks an item by its exact text in the list box with this label. A failed assertion leaves
  // only this helper, not the test that called it, so the caller carries on with nothing chosen.
  static void Choose(win::HWND frame, const std::string& label, const std::string& item) {
    win::HWND list = win::FindControl(frame, win::ControlKind::ListBox, label);
    ASSERT_TRUE(list) << label;
    int index = static_cast<int>(win::SendMessageA(list, win::LB_FINDSTRINGEXACT, 0, reinterpret_cast<win::LPARAM>(item.c_str())));
    ASSERT_GE(index, 0) << item;
    win::ChooseItem(list, index);
  }
  std::vector<std::string> Calls(devices::Category category, const devices::Device& d) const {
    return devices::DeviceCalls(category, d.displayName);
  }
  static bool Has(const Lines& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  // Read by Drive for every window, so a test that deletes the component has to set this back to
  // null.
  TLumicor* component = nullptr;
  std::function<void(win::HWND)> user;  // what the user does in the window before OK
  Lines seen;
  Lines errors;
};

// ---- which frame each kind opens -----------------------------------------------------------------

struct KindCase {
  const char* name;
  int video;
  bool previewing;
  int compressor;
  int kind;
  // The windows in the order they open, in Drive's wording; empty when the kind must open nothing.
  Lines seen;
  TMode modeAfter;
};

class EachKind : public DeviceDialogsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(EachKind, OpensTheRightObjectsFrameWhereThePartSaysOrNothing) {
  const KindCase& k = GetParam();
  auto* c = Loaded(k.video);
  // Set in every case, before the preview starts, although only the compressor kinds look at it in
  // their expected result.
  c->SetVideoCompressor(k.compressor);
  if (k.previewing) {
    c->StartPreview();
    ASSERT_EQ(c->State().Mode, md_Previewing) << ::testing::PrintToString(errors);
  }
  // Taken after the preview is up, so that building that graph is not counted as a rebuild by the
  // dialog.
  uint64_t generation = c->State().GraphGeneration;
  c->ShowDialog(k.kind);
  EXPECT_EQ(seen, k.seen);
  EXPECT_EQ(c->State().Mode, k.modeAfter);
  EXPECT_FALSE(win::FindWindowA(com::kPropertyFrameClass, nullptr));
  // The range test relies on the crossbar, tuner and TV audio kinds having neighbouring values. It
  // also covers the webcam without a tuner, where nothing opens and the graph must stay just the
  // same.
  if (k.kind >= dk_VideoCrossbar && k.kind <= dk_TVAudio) {
    EXPECT_EQ(c->State().GraphGeneration, generation) << "no rebuild";
  }
}

// Has to match what Drive writes, the class name followed by one space. It is a plain pointer,
// which is why the cases wrap it in std::string before adding the tabs and position.
const char* kFrame = "PropertyFrame ";
INSTANTIATE_TEST_SUITE_P(
    Kinds, EachKind,
    ::testing::Values(
        KindCase{"CaptureFilterOnTheRunningPreview", kWebcam, true, 0, dk_VideoDevice, {std::string(kFrame) + "Video Proc Amp @30,30"}, md_Previewing},
        KindCase{"CaptureFilterWhileIdle", kWebcam, false, 0, dk_VideoDevice, {std::string(kFrame) + "Video Proc Amp @30,30"}, md_Idle},
        KindCase{"CardFilterWithItsDecoder", kAnalogCard, true, 0, dk_VideoDevice,
                 {std::string(kFrame) + "Video Proc Amp|Video Decoder @30,30"}, md_Previewing},
        KindCase{"FormatPagesOfAWdmPin", kWebcam, true, 0, dk_VideoFormat, {std::string(kFrame) + "Stream Format @0,0"}, md_Previewing},
        KindCase{"FormatOfADvCamcorderIsNothing", kDVCamcorder, false, 0, dk_VideoFormat, {}, md_Idle},
        KindCase{"FormatOfAVfwCameraIsItsFiltersPagesOfWhichItHasNone", kVfwCamera, false, 0, dk_VideoFormat, {}, md_Idle},
        KindCase{"VfwFormatDialog", kVfwCamera, false, 0, dk_VfwFormat, {"VfwDriverDialog Video Format"}, md_Idle},
        KindCase{"VfwSourceDialog", kVfwCamera, true, 0, dk_VfwSource, {"VfwDriverDialog Video Source"}, md_Previewing},
        KindCase{"VfwDisplayDialogTheDriverLacks", kVfwCamera, false, 0, dk_VfwDisplay, {}, md_Idle},
        KindCase{"VideoCrossbar", kAnalogCard, true, 0, dk_VideoCrossbar, {std::string(kFrame) + "Crossbar @30,30"}, md_Previewing},
        KindCase{"TVTuner", kAnalogCard, true, 0, dk_TVTuner, {std::string(kFrame) + "TV Tuner @30,30"}, md_Previewing},
        KindCase{"TVAudio", kAnalogCard, true, 0, dk_TVAudio, {std::string(kFrame) + "TV Audio @30,30"}, md_Previewing},
        KindCase{"NoTunerOnAWebcam", kWebcam, true, 0, dk_TVTuner, {}, md_Previewing},
        KindCase{"AudioDevice", kWebcam, false, 0, dk_AudioDevice, {std::string(kFrame) + "Audio Input @30,30"}, md_Idle},
        KindCase{"CompressorWithItsOwnDialog", kWebcam, true, kMjpeg, dk_VideoCompressor,
                 {"VfwDriverDialog Configure MJPEG Compressor"}, md_Previewing},
        KindCase{"CompressorWithoutADialogShowsItsPage", kWebcam, false, kMpeg4, dk_VideoCompressor,
                 {std::string(kFrame) + "Compressor @30,30"}, md_Idle},
        KindCase{"KindElevenIsNothing", kWebcam, true, 0, 11, {}, md_Previewing},
        KindCase{"NegativeKindIsNothing", kWebcam, true, 0, -1, {}, md_Previewing}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the dialogs change ----------------------------------------------------------------------

TEST_F(DeviceDialogsTest, ASizeChosenInTheCapturePinsPageBecomesVideoSize) {
  auto* c = Loaded(kWebcam);
  c->StartPreview();
  // The list is read before the dialog, and the index found afterwards is looked up in this copy.
  std::string sizes = c->GetVideoSizes();
  ASSERT_NE(sizes.find("176x144"), std::string::npos) << sizes;
  user = [](win::HWND f) { Choose(f, "Output Size", "176 x 144 YUY2"); };
  c->ShowDialog(dk_VideoFormat);
  ASSERT_EQ(seen.size(), 1u);
  int index = c->GetVideoSize();
  // The line of the list the index names.
  std::vector<std::string> lines;
  // Each entry ends in a line break, so "a\r\nb\r\n" gives two lines, and text after the last
  // break would be dropped.
  for (size_t at = 0, end; (end = sizes.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(sizes.substr(at, end - at));
  // Both bounds are asserted because the index is used as a subscript just below; a negative one
  // would turn into a huge size_t.
  ASSERT_GE(index, 0);
  ASSERT_LT(static_cast<size_t>(index), lines.size());
  EXPECT_NE(lines[static_cast<size_t>(index)].find("176x144"), std::string::npos) << lines[static_cast<size_t>(index)];
  EXPECT_EQ(c->State().Mode, md_Previewing);
  EXPECT_EQ(c->State().VideoWidth, 176) << "the rebuilt preview runs at the chosen size";
}

TEST_F(DeviceDialogsTest, TheCompressorsStateGoesToTheRegistryAfterItsPage) {
  auto* c = Loaded(kWebcam);
  c->SetVideoCompressor(kMpeg4);
  // A state saved by an earlier run: the count, then a quality of 75 in the second word.
  const std::string key = GetVideoCompressorRegKey(c->State());
  ASSERT_FALSE(key.empty());
  // Three little-endian words: 8, the byte count of the state that follows, then 1 and 75. That is
  // 12 bytes in the registry but 8 for the compressor, hence "Load 8 bytes" beside a WDMStateSize
  // of 12.
  const uint8_t stored[] = {8, 0, 0, 0, 1, 0, 0, 0, 75, 0, 0, 0};
  {
    // The registry object lives in a block of its own, so its key is closed before the dialog
    // reads and writes the same one.
    vcl::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteBinaryData("WDMState", stored, sizeof stored);
    reg.WriteInteger("WDMStateSize", sizeof stored);
  }
  int shownQuality = -1;
  user = [&](win::HWND f) {
    win::HWND bar = win::FindControl(f, win::ControlKind::TrackBar, "Quality");
    ASSERT_TRUE(bar);
    shownQuality = static_cast<int>(win::SendMessageA(bar, win::TBM_GETPOS, 0, 0));
    // Only moves the bar; the value is taken over when Drive presses OK after this function
    // returns.
    win::MoveTrackBar(bar, 40);
  };
  c->ShowDialog(dk_VideoCompressor);
  EXPECT_EQ(shownQuality, 75) << "the stored state was restored before the page opened";
  std::string shown = c->GetVideoCompressorName(kMpeg4);
  // The component gives the friendly name, while the call log is looked up by display name, so the
  // listed devices are searched for the match. If none matches, this stays empty and the assertion
  // below stops the test.
  devices::Device mp4;
  for (const auto& listed : devices::ListDevices(devices::Category::VideoCompressor))
    if (listed.device->friendlyName == shown) mp4 = *listed.device;
  ASSERT_FALSE(mp4.displayName.empty()) << shown;
  Lines calls = Calls(devices::Category::VideoCompressor, mp4);
  EXPECT_TRUE(Has(calls, "Load 8 bytes")) << ::testing::PrintToString(calls);
  EXPECT_TRUE(Has(calls, "Save 8 bytes")) << ::testing::PrintToString(calls);
  vcl::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, false));
  EXPECT_EQ(reg.ReadInteger("WDMStateSize"), 12);
  uint8_t now[12] = {};
  ASSERT_EQ(reg.ReadBinaryData("WDMState", now, sizeof now), 12);
  // Byte 8 is the low byte of the second state word, the quality, now 40 instead of 75. Byte 4
  // belongs to the first word, which must come through the load and save unchanged.
  EXPECT_EQ(now[8], 40);
  EXPECT_EQ(now[4], 1);
}

TEST_F(DeviceDialogsTest, WhileCapturingTheCompressorDialogIsRefusedAndWhileBusyItIsQueued) {
  EnableLog();
  auto* c = Loaded(kWebcam);
  // The mode is set by hand, without a capture graph, because the refusal depends on the mode
  // alone.
  c->State().Mode = md_Capturing;
  c->ShowDialog(dk_VideoCompressor);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(errors, (Lines{"65 Error: stop capture first"}));
  c->State().Mode = md_Idle;
  {
    // The request made inside this block is held back until the busy section ends at the closing
    // brace. The window is therefore expected right after the block, with no further call.
    BusySection busy(c->State());
    c->ShowDialog(dk_VideoCompressor);
    EXPECT_TRUE(seen.empty()) << "not while busy";
  }
  // Exactly one window: the request refused while capturing was dropped, not queued, and does not
  // turn up later.
  EXPECT_EQ(seen, (Lines{"VfwDriverDialog Configure MJPEG Compressor"}));
  std::string log = LogText();
  EXPECT_NE(log.find("IN QUEUE 22"), std::string::npos);
  EXPECT_LT(log.find("IN QUEUE 22"), log.find("FROM QUEUE 22"));
}

TEST_F(DeviceDialogsTest, WithoutAVideoDeviceTheDialogsSayNoVideoDevice) {
  // An empty catalogue leaves no device to select, so the component is set up here rather than
  // through Loaded, which always chooses one.
  devices::ReplaceCatalogue(devices::CatalogueData{});
  app.ProcessMessages();
  auto* c = NewComponent();
  c->SetAutoStartPreview(false);
  c->State().ComponentLoaded = true;
  c->FinishLoading();
  c->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) { errors.push_back(std::to_string(code) + " " + msg); };
  component = c;
  for (int kind : {dk_VideoDevice, dk_VideoCompressor, dk_VideoFormat, dk_VfwFormat}) c->ShowDialog(kind);
  EXPECT_TRUE(seen.empty());
  // Counts this one message, once for each of the four kinds, so other errors in the list do not
  // fail the test.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "33 Error: no video device"), 4) << ::testing::PrintToString(errors);
}

// ---- a graph replaced during a dialog, a component closed during one ----------------------------------

TEST_F(DeviceDialogsTest, APreviewStartedDuringTheFormatPagesIsNotReadBack) {
  EnableLog();
  auto* c = Loaded(kWebcam);
  int before = c->GetVideoSize();
  user = [&](win::HWND f) {
    Choose(f, "Output Size", "176 x 144 YUY2");
    c->StartPreview();  // runs at once: the dialog left the busy state
  };
  c->ShowDialog(dk_VideoFormat);
  // The size was chosen on the pin of the graph the dialog opened on, and StartPreview replaced
  // that graph while the pages were up. Reading the format back would mix the two, so VideoSize
  // has to keep its earlier value.
  EXPECT_EQ(c->GetVideoSize(), before);
  EXPECT_NE(LogText().find("video format dialog: graph changed, format not read back"), std::string::npos);
  EXPECT_EQ(c->State().Mode, md_Previewing);
}

TEST_F(DeviceDialogsTest, APreviewStartedDuringTheCompressorDialogStillSavesThatCompressorsState) {
  auto* c = Loaded(kWebcam);
  c->SetVideoCompressor(kMpeg4);
  user = [&](win::HWND) { c->StartPreview(); };
  c->ShowDialog(dk_VideoCompressor);
  EXPECT_EQ(c->State().Mode, md_Previewing);
  // Since the state no longer holds the filter when the dialog ends, the save can only work on a
  // compressor the dialog step kept hold of itself.
  EXPECT_FALSE(c->State().VideoCompressorFilter) << "the preview graph holds no compressor";
  vcl::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(GetVideoCompressorRegKey(c->State()), false));
  EXPECT_EQ(reg.ReadInteger("WDMStateSize"), 12) << "the count and the compressor's own state";
}

struct CloseCase {
  const char* name;
  int kind;
  bool quit;  // a quit asked for (the program closing) rather than the component freed
};

class ClosingDuringADialog : public DeviceDialogsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingDuringADialog, TheDialogEndsAndTheStepTouchesNothingAfterwards) {
  const CloseCase& k = GetParam();
  EnableLog();
  auto* c = Loaded(kWebcam);
  c->SetVideoCompressor(kMpeg4);
  c->StartPreview();
  uint64_t dialogGraph = 0;
  size_t logMark = 0;
  // The two marks are taken inside the dialog, so whatever ShowDialog built or logged before
  // opening the window does not count as a restart.
  user = [&](win::HWND) {
    if (k.quit) {
      dialogGraph = c->State().GraphGeneration;
      logMark = LogText().size();
      win::PostQuitMessage(0);
    } else {
      // Frees the component while its own ShowDialog is still on the call stack. From here that
      // call must reach its end without using a member, and the test must not use `c` again, which
      // is why the later checks on it are made only for a quit.
      delete c;
      component = nullptr;
    }
  };
  c->ShowDialog(k.kind);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(win::FindWindowA(com::kPropertyFrameClass, nullptr));
  if (k.quit) {
    EXPECT_TRUE(win::QuitRequested()) << "the quit stays for the program's loop";
    EXPECT_EQ(c->State().GraphGeneration, dialogGraph) << "no restart on a closing program";
    // The search begins at the mark, so a restart logged before the quit is ignored.
    EXPECT_EQ(LogText().find("RestartGraph", logMark), std::string::npos);
    // Takes the quit message out of the queue, so that it does not stay pending for the next
    // test's message loop.
    win::MSG m;
    win::PeekMessageA(&m, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingDuringADialog,
                         ::testing::Values(CloseCase{"FreedInTheFormatPages", dk_VideoFormat, false},
                                           CloseCase{"FreedInTheCompressorPage", dk_VideoCompressor, false},
                                           CloseCase{"FreedInTheCaptureFilterPages", dk_VideoDevice, false},
                                           CloseCase{"QuitInTheFormatPages", dk_VideoFormat, true},
                                           CloseCase{"QuitInTheCompressorPage", dk_VideoCompressor, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
