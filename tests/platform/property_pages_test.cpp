// Property pages in the modal frame, played through the dialog driver: each simulated
// object's pages and what a user's change does to the device; OK, Apply and Cancel; the
// frame's place, owner and tabs; no driver; the owner going away; the application's hook;
// the driver dialogs of VFW devices in the same loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "platform/com/property_pages.h"
#include "platform/com/task_memory.h"
#include "platform/devices/property_pages.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/modal_loop.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

using win::ControlKind;

// The graph may be null for a search on a filter that is in no graph. Failure gives an empty
// pointer.
ComPtr<ICaptureGraphBuilder2> Builder(IGraphBuilder* graph) {
  ComPtr<ICaptureGraphBuilder2> b;
  if (FAILED(CreateCaptureGraphBuilder(b.ReleaseAndGetAddressOf()))) return nullptr;
  if (graph) b->SetFiltergraph(graph);
  return b;
}

// A window that owns the frames, at a known place on the screen.
struct OwnerWindow {
  OwnerWindow() {
    win::WindowDesc desc;
    desc.className = "TOwner";
    desc.caption = "owner";
    desc.rect = win::RECT{100, 50, 500, 350};
    hwnd = win::CreateWindowDesc(desc);
  }
  // A test may already have destroyed the window from inside the frame, hence the check.
  ~OwnerWindow() {
    if (win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
  }
  win::HWND hwnd = nullptr;
};

// What the user saw of the frame: its tabs.
struct Seen {
  // Goes up once for each time the driver is called, so 1 means that a single frame was shown.
  int frames = 0;
  std::vector<std::string> tabs;
  win::HWND owner = nullptr;
  win::RECT rect{};
};

class PropertyPagesTest : public DevicesTest {
 protected:
  // The driver and the hook hold references to locals of the test and of ShowPages, which are gone
  // by now. Both are cleared so that no later window calls into them.
  void TearDown() override {
    win::SetDialogDriver({});
    win::SetThreadMessageHook({});
    DevicesTest::TearDown();
  }
  // Opens the object's pages; `user` acts inside the frame, then `end` is clicked (0: none).
  HRESULT ShowPages(com::IUnknown* object, const std::function<void(win::HWND)>& user, int end = com::IDOK_FRAME,
                    Seen* seen = nullptr) {
    ComPtr<com::ISpecifyPropertyPages> spec;
    HRESULT hr = object->QueryInterface(com::IID_ISpecifyPropertyPages, spec.ReleaseAndGetVoidAddressOf());
    if (hr != S_OK) return hr;
    // The page list is allocated by the object and owned by the caller, which frees it once the
    // frame is done with it.
    com::CAUUID pages;
    if ((hr = spec->GetPages(&pages)) != S_OK) return hr;
    // Called from within OleCreatePropertyFrame while the frame is up, so the captured references
    // are still valid. What the user would see is recorded first, because the user's action may
    // destroy windows.
    win::SetDialogDriver([&](win::HWND frame) {
      if (seen) {
        ++seen->frames;
        win::HWND tabs = win::GetDlgItem(frame, com::IDTABS_FRAME);
        for (int i = 0; i < win::SendMessageA(tabs, win::LB_GETCOUNT, 0, 0); ++i) seen->tabs.push_back(win::GetControlItem(tabs, i));
        seen->owner = win::GetOwner(frame);
        win::GetWindowRect(frame, &seen->rect);
      }
      if (user) user(frame);
      // With 0 no button is pressed, so the user's action has to end the frame by some other
      // means.
      if (end) win::ClickButton(win::GetDlgItem(frame, end));
    });
    com::IUnknown* objects[] = {object};
    // The position is relative to the owner, and one object is shown with all the pages it named.
    hr = com::OleCreatePropertyFrame(owner_.hwnd, 30, 30, nullptr, 1, objects, pages.cElems, pages.pElems, 0, 0, nullptr);
    com::CoTaskMemFree(pages.pElems);
    return hr;
  }

 public:
  // The tabs answer list box messages, so a page is found by its exact title and chosen like a
  // list item.
  static void ChooseTab(win::HWND frame, const std::string& title) {
    win::HWND tabs = win::GetDlgItem(frame, com::IDTABS_FRAME);
    win::ChooseItem(tabs, static_cast<int>(win::SendMessageA(tabs, win::LB_FINDSTRINGEXACT, 0,
                                                              reinterpret_cast<win::LPARAM>(title.c_str()))));
  }
  // The asserts leave only this helper, not the test that called it: the failure is recorded and
  // the test goes on to click its end button.
  static void Choose(win::HWND frame, const std::string& label, const std::string& item) {
    win::HWND list = win::FindControl(frame, ControlKind::ListBox, label);
    ASSERT_TRUE(list) << label;
    int index = static_cast<int>(win::SendMessageA(list, win::LB_FINDSTRINGEXACT, 0, reinterpret_cast<win::LPARAM>(item.c_str())));
    ASSERT_GE(index, 0) << item;
    win::ChooseItem(list, index);
  }
  // Finds the bar by its label. As in Choose, a missing control ends only the helper.
  static void Move(win::HWND frame, const std::string& label, LONG value) {
    win::HWND bar = win::FindControl(frame, ControlKind::TrackBar, label);
    ASSERT_TRUE(bar) << label;
    win::MoveTrackBar(bar, value);
  }

 protected:
  // Made anew for each test and destroyed after TearDown, so the owner outlives the frames unless
  // a test destroys it itself.
  OwnerWindow owner_;
};

// ---- one case per object: the tab the user sees, the change made there, the device after --------

struct PageCase {
  // The object is picked from a device graph, changed through its page by `user`, and described as
  // text by `read`, so settings of different kinds compare the same way before and after.
  const char* name;
  std::vector<std::string> tabs;
  std::function<ComPtr<com::IUnknown>(DeviceGraph&)> object;
  std::function<void(win::HWND)> user;
  std::function<std::string(com::IUnknown*)> read;
  std::string before, after;
};

// An interface the object does not have gives an empty pointer. The readers below use the result
// at once, so they fit only objects known to have it.
template <class I>
ComPtr<I> On(com::IUnknown* o) {
  ComPtr<I> out;
  o->QueryInterface(I::kIid, out.ReleaseAndGetVoidAddressOf());
  return out;
}

// Starts at the capture filter with no category or media type given, to reach objects such as the
// crossbar and the tuner. The builder needs the device's graph for this.
template <class I>
ComPtr<I> Upstream(DeviceGraph& g) {
  ComPtr<ICaptureGraphBuilder2> builder = Builder(g.graph.Get());
  ComPtr<I> out;
  builder->FindInterface(nullptr, nullptr, g.device.Get(), I::kIid, out.ReleaseAndGetVoidAddressOf());
  return out;
}

// Gives the value together with its mode, as in "128 manual", so a change that also switched the
// control to automatic would show.
std::string ProcAmp(com::IUnknown* o, LONG property) {
  LONG value = 0, flags = 0;
  On<IAMVideoProcAmp>(o)->Get(property, &value, &flags);
  return std::to_string(value) + (flags == VideoProcAmp_Flags_Manual ? " manual" : " auto");
}

// Gives both dimensions, as in "176x144". GetFormat hands over a media type that the caller must
// free, so the text is made before it is deleted.
std::string Width(com::IUnknown* o) {
  AM_MEDIA_TYPE* mt = nullptr;
  if (On<IAMStreamConfig>(o)->GetFormat(&mt) != S_OK) return "none";
  std::string w = std::to_string(VideoBitmapHeader(*mt)->biWidth) + "x" + std::to_string(VideoBitmapHeader(*mt)->biHeight);
  DeleteMediaType(mt);
  return w;
}

// Reads one input pin's mixer, as in "on 0.25". The index counts the filter's input pins only.
std::string Mixer(com::IUnknown* filter, size_t input) {
  auto pin = PinsOf(On<IBaseFilter>(filter).Get(), PINDIR_INPUT)[input];
  BOOL on = FALSE;
  double level = 0;
  On<IAMAudioInputMixer>(pin.Get())->get_Enable(&on);
  On<IAMAudioInputMixer>(pin.Get())->get_MixLevel(&level);
  char text[32];
  std::snprintf(text, sizeof text, "%s %.2f", on ? "on" : "off", level);
  return text;
}

class EachObjectsPages : public PropertyPagesTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(EachObjectsPages, TheUsersChangeInThePageReachesTheDevice) {
  const PageCase& c = GetParam();
  // The device is worked out from the expected tabs: "Audio Input" means the audio device, "Video
  // Proc Amp" alone the webcam, and anything else the analog card. A case for another device needs
  // a further branch here.
  Kind kind = c.tabs[0] == "Audio Input" ? Kind::AudioCapture : c.tabs[0] == "Video Proc Amp" && c.tabs.size() == 1 ? Kind::Webcam : Kind::AnalogCard;
  DeviceGraph g;
  ASSERT_EQ(g.Create(kind == Kind::AudioCapture ? Category::AudioInput : Category::VideoInput, BuiltInDevice(kind).displayName), S_OK);
  ComPtr<com::IUnknown> object = c.object(g);
  ASSERT_TRUE(object);
  // Checking the starting value proves that the one read at the end came from the page and was not
  // there all along.
  EXPECT_EQ(c.read(object.Get()), c.before);
  Seen seen;
  ASSERT_EQ(ShowPages(object.Get(), c.user, com::IDOK_FRAME, &seen), S_OK);
  EXPECT_EQ(seen.frames, 1);
  EXPECT_EQ(seen.tabs, c.tabs);
  EXPECT_EQ(c.read(object.Get()), c.after);
  EXPECT_FALSE(win::FindWindowA(com::kPropertyFrameClass, nullptr)) << "the frame is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Objects, EachObjectsPages,
    ::testing::Values(
        PageCase{"WebcamBrightness", {"Video Proc Amp"}, [](DeviceGraph& g) { return ComPtr<com::IUnknown>(g.device.Get()); },
                 [](win::HWND f) { PropertyPagesTest::Move(f, "Brightness", 200); },
                 [](com::IUnknown* o) { return ProcAmp(o, VideoProcAmp_Brightness); }, "128 manual", "200 manual"},
        PageCase{"CardStandard", {"Video Proc Amp", "Video Decoder"},
                 [](DeviceGraph& g) { return ComPtr<com::IUnknown>(g.device.Get()); },
                 [](win::HWND f) {
                   // The standard is on the second page, so its tab is chosen before the list is
                   // looked for.
                   PropertyPagesTest::ChooseTab(f, "Video Decoder");
                   PropertyPagesTest::Choose(f, "Video Standard", "SECAM K");
                 },
                 [](com::IUnknown* o) {
                   LONG s = 0;
                   On<IAMAnalogVideoDecoder>(o)->get_TVFormat(&s);
                   return std::to_string(s);
                 },
                 std::to_string(AnalogVideo_PAL_B), std::to_string(AnalogVideo_SECAM_K)},
        PageCase{"CrossbarRoute", {"Crossbar"}, [](DeviceGraph& g) { return ComPtr<com::IUnknown>(Upstream<IAMCrossbar>(g).Get()); },
                 [](win::HWND f) { PropertyPagesTest::Choose(f, "0: Video Decoder", "1: Composite"); },
                 [](com::IUnknown* o) {
                   // Starts at -1, so a call that writes nothing cannot pass for a route to input
                   // 0.
                   LONG in = -1;
                   On<IAMCrossbar>(o)->get_IsRoutedTo(0, &in);
                   return std::to_string(in);
                 },
                 "0", "1"},
        PageCase{"TunerChannel", {"TV Tuner"}, [](DeviceGraph& g) { return ComPtr<com::IUnknown>(Upstream<IAMTVTuner>(g).Get()); },
                 [](win::HWND f) {
                   // Two settings of one page are changed before OK, and both have to arrive: "4
                   // 0" becomes "12 1".
                   PropertyPagesTest::Move(f, "Channel", 12);
                   PropertyPagesTest::Choose(f, "Input", "Input 1 (Antenna)");
                 },
                 [](com::IUnknown* o) {
                   LONG ch = 0, v = 0, a = 0, in = 0;
                   On<IAMTVTuner>(o)->get_Channel(&ch, &v, &a);
                   On<IAMTVTuner>(o)->get_ConnectInput(&in);
                   return std::to_string(ch) + " " + std::to_string(in);
                 },
                 "4 0", "12 1"},
        PageCase{"TVAudioMode", {"TV Audio"}, [](DeviceGraph& g) { return ComPtr<com::IUnknown>(Upstream<IAMTVAudio>(g).Get()); },
                 [](win::HWND f) { PropertyPagesTest::Choose(f, "Audio Mode", "Language B"); },
                 [](com::IUnknown* o) {
                   LONG m = 0;
                   On<IAMTVAudio>(o)->get_TVAudioMode(&m);
                   return std::to_string(m);
                 },
                 std::to_string(AMTVAUDIO_MODE_STEREO), std::to_string(AMTVAUDIO_MODE_LANG_B)},
        PageCase{"AudioInputs", {"Audio Input"}, [](DeviceGraph& g) { return ComPtr<com::IUnknown>(g.device.Get()); },
                 [](win::HWND f) {
                   // The click toggles the box from off to on. The level bar counts in hundredths,
                   // so 25 reads back as 0.25.
                   win::ClickButton(win::FindControl(f, ControlKind::CheckBox, "Microphone"));
                   PropertyPagesTest::Move(f, "Microphone Level", 25);
                 },
                 [](com::IUnknown* o) { return Mixer(o, 1); }, "off 1.00", "on 0.25"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the capture pin's formats -----------------------------------------------------------------

TEST_F(PropertyPagesTest, ASizeChosenInTheCapturePinsPageBecomesThePinsFormat) {
  // The filter is in no graph, so the builder is made without one. The interface found belongs to
  // the capture pin, and it is the pin, not the filter, that is then asked for its pages.
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::Webcam).displayName, &cam), S_OK);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(Builder(nullptr)->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cam.Get(), IID_IAMStreamConfig,
                                            config.ReleaseAndGetVoidAddressOf()),
            S_OK);
  std::vector<std::string> items;
  ASSERT_EQ(ShowPages(config.Get(), [&](win::HWND f) {
              // The list is copied while the frame is up, since the control is gone once ShowPages
              // returns.
              win::HWND list = win::FindControl(f, ControlKind::ListBox, "Output Size");
              for (int i = 0; i < win::SendMessageA(list, win::LB_GETCOUNT, 0, 0); ++i) items.push_back(win::GetControlItem(list, i));
              Choose(f, "Output Size", "176 x 144 RGB24");
            }),
            S_OK);
  // Asserted and not just expected, because the next line reads the first item.
  ASSERT_GE(items.size(), 10u);
  EXPECT_EQ(items[0], "640 x 480 YUY2");
  EXPECT_EQ(Width(config.Get()), "176x144");
}

// ---- OK, Apply, Cancel, no driver ------------------------------------------------------------------

struct EndCase {
  const char* name;
  bool apply;   // Apply clicked after the change
  int end;      // the button that ends the frame; 0: nobody answers (no driver)
  const char* after;
};

class FrameEnds : public PropertyPagesTest, public ::testing::WithParamInterface<EndCase> {};

// Contrast starts at 32 and is moved to 99, so the value left on the device tells whether the page
// was written.
TEST_P(FrameEnds, OnlyOkAndApplyWriteTheChange) {
  const EndCase& c = GetParam();
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::Webcam).displayName, &cam), S_OK);
  // ShowPages always sets a driver, so this case opens the frame directly. With nobody to answer,
  // the call has to return by itself instead of waiting for ever.
  if (c.end == 0) {
    ComPtr<com::ISpecifyPropertyPages> spec;
    ASSERT_EQ(cam.As(&spec), S_OK);
    com::CAUUID pages;
    ASSERT_EQ(spec->GetPages(&pages), S_OK);
    com::IUnknown* objects[] = {cam.Get()};
    EXPECT_EQ(com::OleCreatePropertyFrame(owner_.hwnd, 0, 0, nullptr, 1, objects, pages.cElems, pages.pElems, 0, 0, nullptr), S_OK);
    com::CoTaskMemFree(pages.pElems);
  } else {
    ASSERT_EQ(ShowPages(cam.Get(), [&](win::HWND f) {
                Move(f, "Contrast", 99);
                // Apply writes at once, and the Cancel that follows does not take it back, so 99
                // stays.
                if (c.apply) win::ClickButton(win::GetDlgItem(f, com::IDAPPLY_FRAME));
              }, c.end),
              S_OK);
  }
  EXPECT_EQ(ProcAmp(cam.Get(), VideoProcAmp_Contrast), c.after);
}

INSTANTIATE_TEST_SUITE_P(Buttons, FrameEnds,
                         ::testing::Values(EndCase{"Ok", false, com::IDOK_FRAME, "99 manual"},
                                           EndCase{"Cancel", false, com::IDCANCEL_FRAME, "32 manual"},
                                           EndCase{"ApplyThenCancel", true, com::IDCANCEL_FRAME, "99 manual"},
                                           EndCase{"NoDriver", false, 0, "32 manual"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertyPagesTest, TheFrameIsOwnedByTheCallersWindowAtItsPlaceWithATabPerPage) {
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, BuiltInDevice(Kind::AnalogCard).displayName), S_OK);
  Seen seen;
  ASSERT_EQ(ShowPages(g.device.Get(), nullptr, com::IDCANCEL_FRAME, &seen), S_OK);
  EXPECT_EQ(seen.owner, owner_.hwnd);
  // The owner's corner at 100, 50 plus the offset of 30, 30 that ShowPages passes gives 130, 80.
  EXPECT_EQ(seen.rect.left, 130);
  EXPECT_EQ(seen.rect.top, 80);
  EXPECT_EQ(seen.tabs, (std::vector<std::string>{"Video Proc Amp", "Video Decoder"}));
}

TEST_F(PropertyPagesTest, TheOwnerGoingAwayEndsTheFrameAsCancelled) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::Webcam).displayName, &cam), S_OK);
  // Compared with the count at the end, which shows that ending the frame this way leaves no page
  // object behind.
  long before = com::LiveObjectCount("PictureControlsPage");
  ASSERT_EQ(ShowPages(cam.Get(), [&](win::HWND f) {
              Move(f, "Contrast", 99);
              // Destroyed from inside the modal loop, with no button clicked. The unsaved 99 has
              // to be dropped as on Cancel, and the call still returns S_OK.
              win::DestroyWindow(owner_.hwnd);
            }, 0),
            S_OK);
  EXPECT_EQ(ProcAmp(cam.Get(), VideoProcAmp_Contrast), "32 manual");
  EXPECT_FALSE(win::FindWindowA(com::kPropertyFrameClass, nullptr));
  EXPECT_EQ(com::LiveObjectCount("PictureControlsPage"), before);
}

TEST_F(PropertyPagesTest, AQuitEndsTheFrameAndStaysForTheOuterLoop) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::Webcam).displayName, &cam), S_OK);
  // The quit is the only thing that ends this frame; 3 is the exit code that has to reach the
  // outer loop.
  ASSERT_EQ(ShowPages(cam.Get(), [&](win::HWND) { win::PostQuitMessage(3); }, 0), S_OK);
  win::MSG msg;
  // Plays the outer loop. Taking the message off the queue also keeps it from ending a loop in a
  // later test.
  ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(PropertyPagesTest, TheApplicationsHookSeesTheFramesMessagesAndMayKeepOne) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::Webcam).displayName, &cam), S_OK);
  std::vector<win::UINT> hooked;
  // Returning true keeps the message from the frame. Only messages from WM_USER up are recorded,
  // which leaves out the ordinary window traffic and the WM_CLOSE.
  win::SetThreadMessageHook([&](win::MSG& m) {
    if (m.message >= win::WM_USER) hooked.push_back(m.message);
    return m.message == win::WM_USER + 2;  // kept: the Cancel it stands for never arrives
  });
  win::HWND frameSeen = nullptr;
  ASSERT_EQ(ShowPages(cam.Get(), [&](win::HWND f) {
              frameSeen = f;
              win::PostMessageA(f, win::WM_USER + 1, 0, 0);
              win::PostMessageA(f, win::WM_USER + 2, 0, 0);
              // Posted last, so the hook has seen both other messages by the time this one ends
              // the frame.
              win::PostMessageA(f, win::WM_CLOSE, 0, 0);
            }, 0),
            S_OK);
  EXPECT_EQ(hooked, (std::vector<win::UINT>{win::WM_USER + 1, win::WM_USER + 2}));
}

// ---- compressor state and the VFW driver dialogs ---------------------------------------------------

TEST_F(PropertyPagesTest, TheCompressorsPageWritesTheQualityIntoItsSavedState) {
  ComPtr<IBaseFilter> mp4;
  const std::string name = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\fmp4";
  ASSERT_EQ(BindFilter(Category::VideoCompressor, name, &mp4), S_OK);
  ComPtr<ICompressorState> state;
  ASSERT_EQ(mp4.As(&state), S_OK);
  // Eight bytes of state, with the quality, 75, at offset 4. The 1 at offset 0 is there to show
  // that the page leaves the rest alone.
  std::vector<uint8_t> bytes{1, 0, 0, 0, 75, 0, 0, 0};
  ASSERT_EQ(state->SetStateBytes(bytes), S_OK);
  ComPtr<IAMVfwCompressDialogs> none;
  EXPECT_EQ(mp4.As(&none), E_NOINTERFACE);  // no dialog of its own: its page stands in
  ASSERT_EQ(ShowPages(mp4.Get(), [&](win::HWND f) { Move(f, "Quality", 40); }), S_OK);
  // What the engine stores: the persisted state, read back through IPersistStream.
  ComPtr<com::IPersistStream> persist;
  ASSERT_EQ(mp4.As(&persist), S_OK);
  ComPtr<com::IStream> stream;
  ASSERT_EQ(com::CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  // Saving leaves the position behind the written bytes, so the stream is wound back before it is
  // read.
  com::LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, com::STREAM_SEEK_SET, nullptr), S_OK);
  uint8_t saved[16] = {};
  ULONG got = 0;
  ASSERT_EQ(stream->Read(saved, sizeof saved, &got), S_OK);
  // Four bytes of count and eight of state. The quality at state offset 4 is therefore saved[8],
  // and the first state byte is saved[4].
  ASSERT_EQ(got, 12u);  // the count, then the state
  EXPECT_EQ(saved[0], 8);
  EXPECT_EQ(saved[4 + 4], 40);
  EXPECT_EQ(saved[4], 1);
}

TEST_F(PropertyPagesTest, AVfwDriverDialogIsAModalWindowOfItsOwnerThatTheDriverAnswers) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, BuiltInDevice(Kind::VfwCamera).displayName, &cam), S_OK);
  ComPtr<IAMVfwCaptureDialogs> dialogs;
  ASSERT_EQ(cam.As(&dialogs), S_OK);
  std::vector<std::string> shown;
  // Notes the class, the caption and whether the owner is the right one, then cancels. Without an
  // answer from here the dialog would close unanswered.
  win::SetDialogDriver([&](win::HWND d) {
    shown.push_back(win::GetClassName(d) + " " + win::GetWindowText(d) + (win::GetOwner(d) == owner_.hwnd ? " owned" : ""));
    win::ClickButton(win::FindControl(d, ControlKind::Button, "Cancel"));
  });
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Source, owner_.hwnd), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Format, owner_.hwnd), S_OK);
  // One entry per call in the order of the calls, so each dialog was shown and closed before the
  // next began.
  EXPECT_EQ(shown, (std::vector<std::string>{"VfwDriverDialog Video Source owned", "VfwDriverDialog Video Format owned"}));
  EXPECT_FALSE(win::FindWindowA(kDriverDialogClass, nullptr));
  // Without a driver the dialog closes as cancelled and the call returns.
  win::SetDialogDriver({});
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Source, owner_.hwnd), S_OK);
}

}  // namespace
}  // namespace devices::testing
