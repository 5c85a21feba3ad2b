// The popup menu as a user finds it after start-up, each choice made through the menu's own
// windows with what it writes to the settings file, the window commands, and every built
// item clicked once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "app/about_box.h"
#include "app/capform_fixture.h"
#include "platform/win/memory_status.h"

namespace {

using apptest::CapFormTest;
using Path = std::vector<std::string>;

// A submenu as the user sees it: "+" enabled or "-" disabled and its caption, then one line
// per item with its caption, its tag and "*" when checked.
std::string Dump(vcl::TMenuItem* menu) {
  // Only the direct items are listed: a nested submenu shows as one line with its own caption, tag
  // and mark, and its children are left out.
  std::ostringstream out;
  out << (menu->Enabled() ? "+" : "-") << menu->Caption() << "\n";
  for (int i = 0; i < menu->Count(); ++i) {
    vcl::TMenuItem* item = menu->Items(i);
    out << "  " << item->Caption() << " #" << item->Tag() << (item->Checked() ? " *" : "") << "\n";
  }
  return out.str();
}

// The caption of the checked item of a submenu; "" when none is.
std::string Marked(vcl::TMenuItem* menu) {
  std::string marked;
  // A null menu gives "" instead of a crash. Two marks come out joined, as in "10|15", so a
  // submenu that wrongly keeps its old mark beside the new one can't equal a single expected
  // caption.
  for (int i = 0; menu && i < menu->Count(); ++i)
    if (menu->Items(i)->Checked()) marked += (marked.empty() ? "" : "|") + menu->Items(i)->Caption();
  return marked;
}

// Shared by Video Sizes and Video Capture Size, which must both start with the same six items and
// "default" marked.
const char* const kSizes =
    "  default #0 *\n  160x120 #1\n  176x144 #2\n  320x240 #3\n  352x288 #4\n  640x480 #5\n";

// Eleven submenus are dumped into one string and compared at once, so a change in order, caption,
// tag, mark or enabled state fails here. The order of the list below must match the order of the
// expected text.
TEST_F(CapFormTest, AfterStartUpTheBuiltSubmenusShowTheBuiltInDevicesAndTheCurrentChoices) {
  Create();
  std::string all;
  for (vcl::TMenuItem* m : {form->MnuDevices, form->MnuVideoFormats, form->MnuVideoInputs, form->MnuVideoSizes,
                            form->MnuTempCapSize, form->MnuVideoCompressors, form->MnuFrameRate, form->MnuTimeLimit,
                            form->MnuAudioDevice, form->MnuAudioInput, form->MnuAudioCompressor})
    all += Dump(m);
  // The leading std::string() makes each + a string concatenation; a literal plus kSizes would add
  // two pointers and not compile. Tags carry the meaning of an item: "60 min" has 3600 because
  // limits are in seconds, and "No Compression" has -1 because 0 is already the first compressor.
  std::string expected = std::string() +
                         "+Select Device\n  USB Camera (WDM) #0 *\n  Analog TV Capture (WDM) #1\n"
                         "  VFW Video Capture (vfw) #2\n  SONY DCR-TRV900 CAMCORDER DV #3\n"
                         "-Video Formats\n-Video Inputs\n"
                         "+Video Sizes\n" + kSizes + "+Video Capture Size\n" + kSizes +
                         "+Video Compressors\n  No Compression #-1\n  MJPEG Compressor #0 *\n"
                         "  MPEG-4 Video Encoder #1\n  DV Video Encoder #2\n"
                         "+Frame Rate\n  10 #10\n  15 #15\n  20 #20\n  25 #25\n  30 #30 *\n"
                         "+Time Limit\n  5 Sec. #5\n  10 Sec. #10 *\n  15 Sec. #15\n  20 Sec. #20\n  25 Sec. #25\n"
                         "  30 Sec. #30\n  35 Sec. #35\n  40 Sec. #40\n  45 Sec. #45\n  50 Sec. #50\n  60 min #3600\n"
                         "+Audio Devices\n  USB Audio Device (WDM) #0 *\n"
                         "+Audio Inputs\n  Line #0 *\n  Microphone #1\n  CD Audio #2\n"
                         "+Audio Compressors\n  No Compression #-1\n  IMA ADPCM #0 *\n  GSM 6.10 #1\n"
                         "  CCITT A-Law #2\n  CCITT u-Law #3\n";
  EXPECT_EQ(all, expected);
  // Seventeen formats after "default", the first marked.
  ASSERT_EQ(form->MnuAudioFormat->Count(), 17);
  EXPECT_EQ(Marked(form->MnuAudioFormat), "default");
  // Index 16 is the last of the seventeen items, and "default" is counted among those seventeen.
  EXPECT_EQ(form->MnuAudioFormat->Items(16)->Caption(), "44100 Hz, 16-bit Stereo");
  EXPECT_FALSE(form->MnuTVTuner->Enabled());  // a webcam has no tuner
  EXPECT_TRUE(form->MnuCompressionSettings->Enabled());
  EXPECT_EQ(form->MnuCaptureFrame->ShortCutText(), "Space");
  EXPECT_EQ(form->MnuStartCapture->ShortCutText(), "Home");
  EXPECT_EQ(form->MnuStopCapture->ShortCutText(), "Esc");
  EXPECT_EQ(Marked(form->Audio1), "Off");
  EXPECT_TRUE(form->TrayIcon1->Active());
}

// One value expected in the settings file, compared as text, so numbers are written as the file
// holds them.
struct Entry {
  std::string section, key, value;
};
// One row of the table below. The test uses the fields in this order: seed, start, click, check,
// then the file entries, and the mark last.
struct MenuCase {
  const char* name;
  std::string seed;  // settings file before the start ("" for none)
  Path click;        // empty: nothing clicked
  std::vector<Entry> written;
  // Captions leading to the submenu whose mark is compared. It need not be the submenu that was
  // clicked in.
  Path markedIn;
  std::string marked;
  // Runs before the file and the mark are compared, so it may also change the form, as the 29.97
  // case does. An empty function is skipped.
  std::function<void(capapp::TCapForm&)> check;
};

class MenuChoices : public CapFormTest, public ::testing::WithParamInterface<MenuCase> {};

// Runs one row: the settings file is prepared, the form started, one item clicked, then the form,
// the file and the mark are compared with the row.
TEST_P(MenuChoices, WriteTheirEntriesAndMoveTheMark) {
  const MenuCase& c = GetParam();
  // Must come before Create(), because the stored values are picked up during start-up.
  if (!c.seed.empty()) WriteIni(c.seed);
  Create();
  // Taken after Create() so that start-up time does not count towards the second checked at the
  // end.
  uint32_t before = win::GetTickCount();
  if (!c.click.empty()) {
    // A click that fails ends the test here, so the checks below never report on a choice that was
    // not made.
    ASSERT_TRUE(ClickMenu(c.click));
  }
  if (c.check) c.check(*form);
  for (const Entry& e : c.written) EXPECT_EQ(IniValue(e.section, e.key), e.value) << e.section << " " << e.key << "\n" << Ini();
  // The submenu is looked up by caption only now, because a choice rebuilds the items and an
  // earlier pointer could be stale.
  EXPECT_EQ(Marked(Item(c.markedIn)), c.marked);
  // Choosing a device must take at least 1000 ms, even when it is the current one. The size test
  // comes first so that click[1] exists: a row without a click has an empty path.
  if (c.click.size() > 2 && c.click[1] == "Select Device") {
    EXPECT_GE(win::GetTickCount() - before, 1000u);
  }
}

const Path kTimeLimits{"Capture Video", "Time Limit"};
const Path kFrameRates{"Device Settings", "Frame Rate"};
const Path kAudioCompressors{"Device Settings", "Audio", "Audio Compressors"};
const Path kVideoCompressors{"Capture Video", "Video Compressors"};
// Names the settings section, and is used both to seed the file and to read it back, so the two
// can't drift apart.
const char* const kTime = "Video Recording Time Limit in seconds";
// The path is taken by value, so the shared constants stay unchanged. Under(kTimeLimits, "20
// Sec.") gives {"Capture Video", "Time Limit", "20 Sec."}.
Path Under(Path p, const std::string& last) {
  p.push_back(last);
  return p;
}

// Rows without a click test what start-up makes of a stored value. A limit of 3600 marks "60 min"
// by its tag; 55 marks the same item though no tag is 55, and the file keeps 55; 7 marks nothing.
// Rows with a click start from the defaults unless they carry a seed. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Menu, MenuChoices,
    ::testing::Values(
        MenuCase{"TimeLimit3600MarksSixtyMinutes", "[" + std::string(kTime) + "]\r\nTimeLimit=3600\r\n", {},
                 {{kTime, "TimeLimit", "3600"}}, kTimeLimits, "60 min", {}},
        MenuCase{"HandEditedTimeLimit55MarksSixtyMinutes", "[" + std::string(kTime) + "]\r\nTimeLimit=55\r\n", {},
                 {{kTime, "TimeLimit", "55"}}, kTimeLimits, "60 min", {}},
        MenuCase{"TimeLimit7MarksNothing", "[" + std::string(kTime) + "]\r\nTimeLimit=7\r\n", {}, {}, kTimeLimits, "",
                 {}},
        MenuCase{"ChoosingTwentySeconds", "", Under(kTimeLimits, "20 Sec."), {{kTime, "TimeLimit", "20"}},
                 kTimeLimits, "20 Sec.", [](capapp::TCapForm& f) { EXPECT_EQ(f.TimeLimit, 20); }},
        MenuCase{"ChoosingSixtyMinutes", "", Under(kTimeLimits, "60 min"), {{kTime, "TimeLimit", "3600"}},
                 kTimeLimits, "60 min", {}},
        MenuCase{"FrameRateOf2997MarksNothing", "", {}, {}, kFrameRates, "",
                 [](capapp::TCapForm& f) {
                   // The rate is set on the component directly, past the menu, so UpdatePopMenu
                   // must run for the marks to follow. No item has the tag 29.97, and it must not
                   // be rounded to the item for 30.
                   f.DxGrabber->SetFrameRate(29.97);
                   f.UpdatePopMenu(&f);
                   EXPECT_EQ(Marked(f.MnuFrameRate), "");
                 }},
        MenuCase{"ChoosingFrameRate25", "", Under(kFrameRates, "25"), {{"Video Frame Rate", "Value", "25"}},
                 kFrameRates, "25", [](capapp::TCapForm& f) { EXPECT_EQ(f.DxGrabber->GetFrameRate(), 25.0); }},
        MenuCase{"NoAudioCompressionKeepsTheComponentsCompressor", "", Under(kAudioCompressors, "No Compression"),
                 {{"Audio Capture Device", "Compressor", "-1"}}, kAudioCompressors, "No Compression",
                 [](capapp::TCapForm& f) { EXPECT_EQ(f.DxGrabber->GetAudioCompressor(), 0); }},
        MenuCase{"ChoosingGsm", "", Under(kAudioCompressors, "GSM 6.10"), {{"Audio Capture Device", "Compressor", "1"}},
                 kAudioCompressors, "GSM 6.10",
                 [](capapp::TCapForm& f) { EXPECT_EQ(f.DxGrabber->GetAudioCompressor(), 1); }},
        MenuCase{"NoVideoCompression", "", Under(kVideoCompressors, "No Compression"),
                 {{"Video Compressor", "Index", "-1"}, {"Video Compressor", "Name", ""}}, kVideoCompressors,
                 "No Compression",
                 [](capapp::TCapForm& f) {
                   // Having no compression is held in the mode alone: the component still reports
                   // compressor 0, while the file gets index -1.
                   EXPECT_EQ(f.DxGrabber->GetCompressionMode(), lumicor::cm_NoCompression);
                   EXPECT_EQ(f.DxGrabber->GetVideoCompressor(), 0);
                 }},
        MenuCase{"ChoosingMpeg4", "", Under(kVideoCompressors, "MPEG-4 Video Encoder"),
                 {{"Video Compressor", "Index", "1"}, {"Video Compressor", "Name", "MPEG-4 Video Encoder"}},
                 kVideoCompressors, "MPEG-4 Video Encoder",
                 [](capapp::TCapForm& f) {
                   EXPECT_EQ(f.DxGrabber->GetCompressionMode(), lumicor::cm_CompressOnTheFly);
                   EXPECT_EQ(f.DxGrabber->GetVideoCompressor(), 1);
                 }},
        MenuCase{"RecordingSizeIsKeptForTheNextRecordingOnly", "", Path{"Capture Video", "Video Capture Size", "320x240"},
                 {{"Video Recording Picture Size", "Index", "3"}}, Path{"Capture Video", "Video Capture Size"},
                 "320x240",
                 [](capapp::TCapForm& f) {
                   // The choice is held by the form in RecordingSizeIndex, and the component's own
                   // size stays at 0, so the running preview does not change size.
                   EXPECT_EQ(f.RecordingSizeIndex, 3);
                   EXPECT_EQ(f.DxGrabber->GetVideoSize(), 0);
                 }},
        MenuCase{"PreviewSizeIsNotKeptInTheFile", "", Path{"Device Settings", "Video Sizes", "320x240"},
                 {{"Video Recording Picture Size", "Index", "0"}}, Path{"Device Settings", "Video Sizes"}, "320x240",
                 [](capapp::TCapForm& f) { EXPECT_EQ(f.DxGrabber->GetVideoSize(), 3); }},
        MenuCase{"ChoosingCdAudio", "", Path{"Device Settings", "Audio", "Audio Inputs", "CD Audio"},
                 {{"Audio Capture Device", "Input", "2"}}, Path{"Device Settings", "Audio", "Audio Inputs"}, "CD Audio",
                 {}},
        MenuCase{"ChoosingAnAudioFormat", "", Path{"Device Settings", "Audio", "Audio Formats", "22050 Hz, 16-bit Stereo"},
                 {{"Audio Capture Device", "Format", "12"}}, Path{"Device Settings", "Audio", "Audio Formats"},
                 "22050 Hz, 16-bit Stereo",
                 [](capapp::TCapForm& f) { EXPECT_EQ(f.DxGrabber->GetAudioFormat(), 12); }},
        MenuCase{"ChoosingTheAudioDevice", "", Path{"Device Settings", "Audio", "Audio Devices", "USB Audio Device (WDM)"},
                 {{"Audio Capture Device", "Index", "0"}}, Path{"Device Settings", "Audio", "Audio Devices"},
                 "USB Audio Device (WDM)", {}},
        MenuCase{"AudioOn", "", Path{"Capture Video", "Audio Capture", "On"}, {{"Audio Capture", "Value", "1"}},
                 Path{"Capture Video", "Audio Capture"}, "On",
                 [](capapp::TCapForm& f) {
                   // The single "On" item has to switch both recording the sound and playing it.
                   EXPECT_TRUE(f.DxGrabber->GetCaptureAudio());
                   EXPECT_TRUE(f.DxGrabber->GetRenderAudio());
                 }},
        MenuCase{"AudioOff", "[Audio Capture]\r\nValue=1\r\n", Path{"Capture Video", "Audio Capture", "Off"},
                 {{"Audio Capture", "Value", "0"}}, Path{"Capture Video", "Audio Capture"}, "Off",
                 [](capapp::TCapForm& f) { EXPECT_FALSE(f.DxGrabber->GetCaptureAudio()); }},
        MenuCase{"TheCurrentDeviceAgainSavesBothEntriesAfterASecond",
                 "[Video Recording Picture Size]\r\nIndex=4\r\n",
                 Path{"Device Settings", "Select Device", "USB Camera (WDM)"},
                 {{"Video Capture Device", "Index", "0"}, {"Video Recording Picture Size", "Index", "0"}},
                 Path{"Device Settings", "Select Device"}, "USB Camera (WDM)", {}},
        MenuCase{"TheTvCardBringsItsStandardsInputsAndTuner", "",
                 Path{"Device Settings", "Select Device", "Analog TV Capture (WDM)"},
                 {{"Video Capture Device", "Index", "1"}}, Path{"Device Settings", "Select Device"},
                 "Analog TV Capture (WDM)",
                 [](capapp::TCapForm& f) {
                   // These menus are disabled or empty for the webcam that is current after
                   // start-up, so finding them enabled shows that they were rebuilt for the new
                   // device.
                   EXPECT_TRUE(f.MnuVideoFormats->Enabled());
                   EXPECT_GT(f.MnuVideoFormats->Count(), 1);
                   EXPECT_TRUE(f.MnuVideoInputs->Enabled());
                   EXPECT_TRUE(f.MnuTVTuner->Enabled());
                   // Choosing a device resets the recording size to the component's current one.
                   // The row above shows the same in the file: a seeded Index=4 ends as 0.
                   EXPECT_EQ(f.RecordingSizeIndex, f.DxGrabber->GetVideoSize());
                 }}),
    [](const ::testing::TestParamInfo<MenuCase>& i) { return std::string(i.param.name); });

TEST_F(CapFormTest, FullScreenFirstLeavesTheTopmostStateAndADoubleClickSwitchesBack) {
  Create();
  win::HWND main = form->Handle();
  // Topmost is switched on first so that Full Screen has a state to clear.
  ASSERT_TRUE(ClickMenu({"Stay On Top"}));
  EXPECT_TRUE(win::IsTopmost(main));
  EXPECT_TRUE(form->MnuStayOnTop->Checked());
  ASSERT_TRUE(ClickMenu({"Full Screen"}));
  EXPECT_FALSE(win::IsTopmost(main));
  EXPECT_FALSE(form->MnuStayOnTop->Checked());
  // The Full Screen item carries no mark even while the preview fills the screen; the state has to
  // be read from the component.
  EXPECT_FALSE(form->MnuFullScreen->Checked());
  EXPECT_TRUE(form->DxGrabber->GetFullScreenPreview());
  // A posted message only waits in the queue, so ProcessMessages() must run before the preview
  // state is checked.
  win::PostMessageA(form->DxGrabber->Handle(), win::WM_LBUTTONDBLCLK, 1, 0);
  app.ProcessMessages();
  EXPECT_FALSE(form->DxGrabber->GetFullScreenPreview());
}

TEST_F(CapFormTest, TheAboutBoxShowsTheMachinesMemoryAndLeavesFullScreenOff) {
  std::string meminfo = dir.File("meminfo");
  // The load is worked out from MemAvailable: (524288 - 304087) / 524288 is 42 %. MemFree alone
  // would give 98 %, so the figures tell the two apart.
  testsupport::WriteFile(meminfo,
                         "MemTotal:         524288 kB\nMemFree:           10000 kB\nMemAvailable:     304087 kB\n"
                         "Buffers:            1000 kB\nCached:            50000 kB\nSwapTotal:             0 kB\n");
  win::testing::SetMeminfoPath(meminfo);
  Create();
  // Switched on beforehand so that the last check on the preview shows that opening the box turns
  // it off.
  form->DxGrabber->SetFullScreenPreview(true);
  // The texts are copied out while the box is open, since the box no longer exists when ClickMenu
  // returns.
  std::string physical, load, title;
  bool shown = false;
  ASSERT_TRUE(ClickMenu({"About.."}, [&](win::HWND h) {
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* box = dynamic_cast<capapp::TAboutBox*>(form->Components(i))) {
        // The box is found by its type among the form's components, and its handle must be that of
        // the window the callback was given.
        shown = win::IsWindowVisible(h) && box->Handle() == h;
        physical = box->PhysMem->Caption();
        load = box->FreeRes->Caption();
        title = win::GetWindowText(h);
        // Comes last, because releasing the button on OK closes the box and its labels can't be
        // read after that.
        win::SendMessageA(box->OKButton->Handle(), win::WM_LBUTTONUP, 0, 0);
      }
  }));
  win::testing::SetMeminfoPath("");
  EXPECT_TRUE(shown);
  EXPECT_EQ(physical, "524,288 KB");
  EXPECT_EQ(load, "42 %");
  EXPECT_EQ(title, "About Corvane");
  EXPECT_FALSE(form->DxGrabber->GetFullScreenPreview());
  // The box is freed once closed.
  for (int i = 0; i < form->ComponentCount(); ++i) EXPECT_EQ(dynamic_cast<capapp::TAboutBox*>(form->Components(i)), nullptr);
}

// Every item the builder makes, by the captions that lead to it.
std::vector<Path> BuiltItems(capapp::TCapForm& f) {
  // Captions are returned rather than item pointers, because each click rebuilds menus and frees
  // items, while a path can be looked up again.
  std::vector<Path> paths;
  // A std::function, captured by reference, lets the lambda call itself for nested submenus. Each
  // call has its own copy of the path, so siblings don't add to each other's.
  std::function<void(vcl::TMenuItem*, Path)> walk = [&](vcl::TMenuItem* m, Path at) {
    for (int i = 0; i < m->Count(); ++i) {
      vcl::TMenuItem* item = m->Items(i);
      Path here = Under(at, item->Caption());
      // An item with children is only a step on the way and is not listed itself. A leaf with
      // another owner, such as a fixed command, is left out.
      if (item->Count() > 0)
        walk(item, here);
      else if (item->Owner() == m)  // made by the builder: owned by its submenu
        paths.push_back(here);
    }
  };
  walk(f.PopVideoMenu->Items(), {});
  return paths;
}

// Clicks each item through the open menu; each rebuild frees the item clicked, which the
// click must outlive. Afterwards the item of that caption carries the mark.
void ClickEach(CapFormTest& t, capapp::TCapForm& f, const std::vector<Path>& paths,
               const std::function<bool(const Path&)>& wanted) {
  for (const Path& p : paths) {
    if (!wanted(p)) continue;
    SCOPED_TRACE(p.back());
    ASSERT_TRUE(t.ClickMenu(p));
    // Looked up afresh by its captions, since the item that was clicked has been freed by the
    // rebuild.
    vcl::TMenuItem* item = CapFormTest::Find(f.PopVideoMenu->Items(), p);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Checked());
  }
}

// The path must be longer than the prefix, so a submenu does not match itself; the size test also
// keeps std::equal within p. {"Capture Video"} matches {"Capture Video", "Time Limit", "20 Sec."}.
bool Starts(const Path& p, const Path& prefix) {
  return p.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

// Each submenu's built items, clicked once each through the open menu.
class EveryBuiltItem : public CapFormTest, public ::testing::WithParamInterface<Path> {};

TEST_P(EveryBuiltItem, ClickedOnceTakesTheMarkOfItsSubmenu) {
  Create();
  std::vector<Path> paths = BuiltItems(*form);
  size_t clicked = 0;
  // The filter also counts: ++clicked is reached only when the prefix matches, and its result is
  // never zero, so it does not alter the answer.
  ClickEach(*this, *form, paths, [&](const Path& p) { return Starts(p, GetParam()) && ++clicked; });
  // Keeps the test from passing without a click if a caption changes and the prefix matches
  // nothing. Five is the size of the smallest group, Frame Rate.
  EXPECT_GE(clicked, 5u);
  EXPECT_EQ(vcl::MenuDispatch::Pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Menu, EveryBuiltItem,
                         ::testing::Values(Path{"Capture Video"}, Path{"Device Settings", "Video Sizes"},
                                           Path{"Device Settings", "Frame Rate"}, Path{"Device Settings", "Audio"}),
                         [](const ::testing::TestParamInfo<Path>& i) {
                           // Test names may not contain spaces, so only letters and digits are
                           // kept: {"Device Settings", "Video Sizes"} becomes
                           // DeviceSettingsVideoSizes. The cast is needed because isalnum is
                           // undefined for negative char values.
                           std::string name;
                           for (const auto& part : i.param)
                             for (char ch : part)
                               if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

TEST_F(CapFormTest, EachDeviceClickedOnceBringsItsListsWhoseItemsEachTakeTheMark) {
  Create();
  // Collected once for the device captions only; the lists that depend on the device are collected
  // again after each device click.
  std::vector<Path> paths = BuiltItems(*form);
  auto isDevice = [](const Path& p) { return p.size() == 3 && p[1] == "Select Device"; };
  for (const Path& device : paths) {
    if (!isDevice(device)) continue;
    ClickEach(*this, *form, {device}, [](const Path&) { return true; });
    // The lists only a device of that kind has.
    ClickEach(*this, *form, BuiltItems(*form), [](const Path& p) {
      // Exactly three captions means an item inside one of the two lists. For a device without
      // formats or inputs nothing matches, and the loop goes on to the next device.
      return p.size() == 3 && (p[1] == "Video Formats" || p[1] == "Video Inputs");
    });
  }
  EXPECT_EQ(vcl::MenuDispatch::Pending(), 0u);
}

TEST_F(CapFormTest, ARightClickOnTheVideoOpensTheMenuAtThePointerAndAClickOutsideClosesIt) {
  Create();
  // A window away from the screen origin makes client and screen coordinates differ, so a menu
  // placed by unconverted coordinates would be noticed.
  form->SetBounds(100, 80, 420, 346);
  win::RECT where{};
  int menus = 0;
  // The driver must be in place before the right click, because it is what closes the menu once
  // open. The press is at x = -50, which the cast packs into 16 bits as 65486 and which reads back
  // as -50 when taken as signed.
  win::SetDialogDriver([&](win::HWND h) {
    ++menus;
    win::GetWindowRect(h, &where);
    EXPECT_TRUE(win::IsWindowVisible(h));
    EXPECT_TRUE(win::IsTopmost(h));
    // A press far outside the menu closes it, choosing nothing.
    win::SendMessageA(h, win::WM_LBUTTONDOWN, 1, win::MAKELPARAM(static_cast<win::WORD>(-50), 5));
  });
  std::string before = Ini();
  RightClickVideo(30, 40);
  // The driver holds references to locals of this test, so it must be removed before they go out
  // of scope.
  win::SetDialogDriver({});
  EXPECT_EQ(menus, 1);
  // The click was given in the video window's client coordinates, while the menu's rectangle is in
  // screen coordinates, so the point is converted before comparing.
  win::POINT at = vcl::ClientToScreenPoint(form->DxGrabber->Handle(), 30, 40);
  EXPECT_EQ(where.left, at.x);
  EXPECT_EQ(where.top, at.y);
  // An unchanged file shows that the press outside chose nothing. The checks after it make sure
  // that no menu is still being tracked and no menu window is left open.
  EXPECT_EQ(Ini(), before);
  EXPECT_EQ(vcl::MenuTracker::Active(), nullptr);
  for (win::HWND h : win::TopLevelWindows()) EXPECT_FALSE(win::IsMenuWindowClass(win::GetClassName(h)));
}

}  // namespace
