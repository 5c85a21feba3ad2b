// The capture window's commands as the parent and the keys start them, in this process on the
// stepped clock: the component's graphs are a test-pattern camera with the frame grabber in
// front of a counting renderer, so recordings, refusals and frames happen for real and each is
// recorded with the clock time it happened at.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/MainCap.h"
#include "engine/component_state.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/grabber_loading.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/unit_lifecycle.h"
#include "platform/com/object.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/vcl/forms.h"
#include "platform/win/clipboard.h"
#include "platform/win/clock.h"
#include "platform/win/home.h"
#include "platform/win/registry.h"
#include "platform/win/window.h"
#include "support/temp_dir.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using lumicor::TLC;
using win::UINT;
using win::WPARAM;

constexpr UINT kCaptureFrame = 1054;
constexpr UINT kRecordVideo = 1055;
constexpr UINT kCloseCapture = 1064;
// Not messages: the steps that click the menu items "Start Capture" and "Stop Cature".
constexpr UINT kMenuStartCapture = 0xFFFF0001;
constexpr UINT kMenuStopCapture = 0xFFFF0002;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

using testsupport::Shell;

class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
    win::clock::UseStepped();
    lumicor::testing::ResetProcessLog();
    lumicor::testing::ResetBusyCount();
    lumicor::testing::AllowFinalizationAgain();
    lumicor::Builders() = {
        [this](TLC& s, bool) { return BuildCamera(s); },
        [this](TLC& s) { return BuildRunning(s, "preview"); },
        [this](TLC& s) { return BuildRunning(s, "capture"); },
        {},
    };
    // Started as the parent starts it: no splash window.
    token_ = capapp::LaunchToken();
    char* argv[] = {program_.data(), token_.data()};
    capapp::SetProgramArguments(2, argv);
  }
  void TearDown() override {
    if (poster_) win::DestroyWindow(poster_);
    delete form;
    form = nullptr;
    app.reset();
    lumicor::FinalizeLumicorUnit();
    lumicor::Builders() = {};
    win::clock::SetTickOffset(0);
    win::clock::UseReal();
    char* argv[] = {program_.data()};
    capapp::SetProgramArguments(1, argv);
  }

  // The window as the program makes it, with the time limit the settings file gives.
  void Open(int timeLimit) {
    testsupport::WriteFile(win::home::WindowsPath() + "/Vistamod_WDM.ini",
                           "[Video Recording Time Limit in seconds]\nTimeLimit=" + std::to_string(timeLimit) + "\n");
    app = std::make_unique<vcl::TApplication>();
    app->CreateForm(form);
    ASSERT_NE(form, nullptr);
    captures = dir.File("captures");
    form->DxGrabber->SetStoragePath(captures);
    form->DxGrabber->GetStoragePath();  // makes the folder, as the start-up makes its own
    form->DxGrabber->OnErrorLog = [this](vcl::TObject*, int code, const std::string& text) {
      Note(std::to_string(code) + " " + text.substr(text.find(' ') + 1));
    };
    form->DxGrabber->OnCaptureCompleted = [this](vcl::TObject*, const std::string&, bool) { Note("stopped"); };
    Pump(200);  // the first preview settles
    events.clear();
    t0 = win::clock::NowMs();
  }

  void Note(const std::string& what) {
    int64_t ms = win::clock::NowMs() - t0;
    events.push_back(std::to_string((ms + 50) / 100 * 100) + " " + what);
  }

  // Pumps while the stepped clock moves on for `ms` of clock time, in small steps with a
  // moment of real time each, so the streaming threads keep up with the clock.
  void Pump(int64_t ms) {
    PumpUntil([] { return false; }, ms);
  }
  template <class Pred>
  bool PumpUntil(Pred done, int64_t ms) {
    const int64_t end = win::clock::NowMs() + ms;
    while (win::clock::NowMs() < end && !app->Terminated()) {
      app->ProcessMessages();
      if (done()) return true;
      win::WaitMessageFor(static_cast<win::DWORD>(std::clamp<int64_t>(end - win::clock::NowMs(), 1, 5)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app->ProcessMessages();
    return done();
  }

  // Posts to the window `at` ms of clock time from now; the post is made by a timer, so it
  // also arrives while a command waits in its own loop.
  void PostAt(int64_t at, UINT msg, WPARAM wParam) {
    MakePoster();
    uintptr_t id = ++timers_;
    win::HWND target = form->Handle();
    win::SetTimer(poster_, id, static_cast<UINT>(std::max<int64_t>(1, at)),
                  [this, id, target, msg, wParam](win::HWND, UINT, uintptr_t, win::DWORD) {
                    win::KillTimer(poster_, id);
                    if (msg == kMenuStartCapture)
                      form->MnuStartCaptureClick(form->MnuStartCapture);
                    else if (msg == kMenuStopCapture)
                      form->MnuStopCaptureClick(form->MnuStopCapture);
                    else
                      win::PostMessageA(target, msg, wParam, 0);
                  });
  }
  // Records caption and frame colour `at` ms from now.
  void ProbeAt(int64_t at) {
    MakePoster();
    uintptr_t id = ++timers_;
    win::SetTimer(poster_, id, static_cast<UINT>(at), [this, id](win::HWND, UINT, uintptr_t, win::DWORD) {
      win::KillTimer(poster_, id);
      Note(form->Caption() + (form->Panel1->Color() == vcl::clRed ? " red" : " face"));
    });
  }

  std::vector<std::string> CaptureFiles(const std::string& prefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(captures, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().string());
    return names;
  }

  void MakePoster() {
    if (poster_) return;
    win::WindowDesc d;
    d.className = "TestPoster";
    poster_ = win::CreateWindowDesc(d);
  }

  testsupport::TempDir dir;
  std::unique_ptr<vcl::TApplication> app;
  capapp::TCapForm* form = nullptr;
  std::string captures;
  std::vector<std::string> events;
  int64_t t0 = 0;
  int64_t framesRendered = 0;

 private:
  bool BuildCamera(TLC& s) {
    if (!lumicor::CreateGraph(s)) return false;
    dshow::IBaseFilter* raw = nullptr;
    dshow::filters::TestPatternFormat format;
    format.width = kWidth;
    format.height = kHeight;
    if (dshow::filters::CreateTestPatternSource(format, &raw) < 0) return false;
    s.VideoCaptureFilter = com::ComPtr<dshow::IBaseFilter>::Adopt(raw);
    return lumicor::AddFilterToGraph(s, s.VideoCaptureFilter.Get(), "0 Camera 0 (WDM)");
  }

  bool BuildRunning(TLC& s, const char* what) {
    com::ComPtr<dshow::IBaseFilter> filter;
    com::ComPtr<dshow::IPin> input, output;
    bool ok = lumicor::AddFilterGetInput(s, dshow::filters::CLSID_CountingRenderer, "rndr", filter, input) &&
              lumicor::FindPinByDirection(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT, 0, output) &&
              (!s.FrameGrabberEnabled || lumicor::InsertGrabberFilter(s, output)) &&
              s.FilterGraph->Connect(output.Get(), input.Get()) >= 0 && lumicor::SetupGraphControl(s) &&
              lumicor::SetGraphState(s, 2);
    if (!ok) {
      lumicor::CloseGraph(s);
      return false;
    }
    Note(what);
    return true;
  }

  std::string program_ = "WDMVistamod";
  std::string token_;
  win::HWND poster_ = nullptr;
  uintptr_t timers_ = 0;
};

// ---- the timed recording and what arrives during it -------------------------------------

struct Step {
  int64_t at;  // ms of clock time after the first step
  UINT msg;
  WPARAM wParam;
};

struct RecordingCase {
  const char* name;
  int timeLimit;
  std::vector<Step> steps;
  std::vector<std::string> events;  // "<ms, to 100 ms> <what>"
  bool tickCountWraps = false;
};

class Recording : public RemoteCommands, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(Recording, RunsAndEndsAsItsMessagesAndKeysSay) {
  const RecordingCase& c = GetParam();
  if (c.tickCountWraps) {
    // A second after the start the 32-bit tick count wraps.
    const uint32_t base = win::GetTickCount() - win::clock::TickOffset();
    win::clock::SetTickOffset(UINT32_MAX - 1000u - base);
  }
  Open(c.timeLimit);
  int64_t last = 0;
  for (const Step& s : c.steps) {
    PostAt(s.at, s.msg, s.wParam);
    last = std::max(last, s.at);
  }
  // The commands run inside the pump: once past the last step and idle, all is done.
  PumpUntil([&] { return win::clock::NowMs() - t0 > last + 100 && !form->Busy; }, 15000);
  Pump(300);
  EXPECT_EQ(events, c.events);
  EXPECT_FALSE(form->Busy);
  EXPECT_EQ(form->Caption(), form->CaptionText());
  EXPECT_EQ(form->Panel1->Color(), vcl::clBtnFace);
  EXPECT_FALSE(app->Terminated());
}

constexpr UINT kKeyDown = win::WM_KEYDOWN;

INSTANTIATE_TEST_SUITE_P(
    Cases, Recording,
    ::testing::Values(
        RecordingCase{"FiveSecondsWaitSix", 5, {{0, kRecordVideo, 1}}, {"0 preview", "0 capture", "6000 stopped", "6000 preview"}},
        RecordingCase{"TimeLimitZeroStopsAtOnce", 0, {{0, kRecordVideo, 1}}, {"0 preview", "0 capture", "0 stopped", "0 preview"}},
        RecordingCase{"WParamZeroRecordsNothing", 5, {{0, kRecordVideo, 0}}, {}},
        RecordingCase{"NegativeWParamRecordsNothing", 5, {{0, kRecordVideo, 0xFFFFFFFFu}}, {}},
        RecordingCase{"WParamWhoseLowHalfIsZeroRecordsNothing", 5, {{0, kRecordVideo, 0x100000000u}}, {}},
        RecordingCase{"WParamWhoseLowHalfIsPositiveRecords",
                      1,
                      {{0, kRecordVideo, 0xFFFFFFFF00000001u}},
                      {"0 preview", "0 capture", "2000 stopped", "2000 preview"}},
        RecordingCase{"HomeRecordsWhenIdle", 1, {{0, kKeyDown, win::VK_HOME}}, {"0 preview", "0 capture", "2000 stopped", "2000 preview"}},
        RecordingCase{"HomeDuringARecordingDoesNothing",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kKeyDown, win::VK_HOME}},
                      {"0 preview", "0 capture", "6000 stopped", "6000 preview"}},
        // The second routine runs inside the first one's wait: its start is refused, its wait
        // ends its own way, and the first one's stop that follows is refused.
        RecordingCase{"ARecordingInsideARecordingsWait",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kRecordVideo, 1}},
                      {"0 preview", "0 capture", "2000 65 already capturing", "8000 stopped", "8000 preview", "8000 89 not capturing",
                       "8000 preview"}},
        RecordingCase{"EscStopsTheRecordingAtOnce",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kKeyDown, win::VK_ESCAPE}},
                      {"0 preview", "0 capture", "2000 stopped", "2000 89 not capturing", "2000 preview"}},
        RecordingCase{"EndStopsTheRecordingAtOnce",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kKeyDown, win::VK_END}},
                      {"0 preview", "0 capture", "2000 stopped", "2000 89 not capturing", "2000 preview"}},
        RecordingCase{"TheStopMenuItemStopsTheRecordingAtOnce",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kMenuStopCapture, 0}},
                      {"0 preview", "0 capture", "2000 stopped", "2000 89 not capturing", "2000 preview"}},
        RecordingCase{"TheStartMenuItemStartsASecondRoutineInsideTheWait",
                      5,
                      {{0, kKeyDown, win::VK_HOME}, {2000, kMenuStartCapture, 0}},
                      {"0 preview", "0 capture", "2000 65 already capturing", "8000 stopped", "8000 preview",
                       "8000 89 not capturing", "8000 preview"}},
        RecordingCase{"EscWithoutARecordingStopsNothing", 5, {{0, kKeyDown, win::VK_ESCAPE}}, {}},
        RecordingCase{"EndWithoutARecordingStopsNothing", 5, {{0, kKeyDown, win::VK_END}}, {}},
        // The frame capture's one-second wait clears Busy, which ends the recording's wait.
        RecordingCase{"AFrameCaptureEndsTheRecordingsWaitEarly",
                      5,
                      {{0, kRecordVideo, 1}, {2000, kCaptureFrame, 0}},
                      {"0 preview", "0 capture", "3000 stopped", "3000 preview"}},
        RecordingCase{"TheTickCountWrappingDoesNotEndTheWait",
                      2,
                      {{0, kRecordVideo, 1}},
                      {"0 preview", "0 capture", "3000 stopped", "3000 preview"},
                      true},
        // (limit + 1) x 1000 taken in 32 bits would be 704 ms here.
        RecordingCase{"ALimitPastTheTickRangeWaitsUntilStopped",
                      4294967,
                      {{0, kRecordVideo, 1}, {4000, kKeyDown, win::VK_ESCAPE}},
                      {"0 preview", "0 capture", "4000 stopped", "4000 89 not capturing", "4000 preview"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCommands, ARecordingShowsItsCaptionAndRedFrameAndPutsThemBack) {
  Open(2);
  PostAt(0, kRecordVideo, 1);
  ProbeAt(1000);
  ProbeAt(3500);
  Pump(5000);
  EXPECT_EQ(events, (std::vector<std::string>{"0 preview", "0 capture", "1000 Recording...    -    Time Limit = 2 Sec. red",
                                              "3000 stopped", "3000 preview",
                                              "3500 " + form->CaptionText() + " face"}));
  // The starting cursor from the start of the recording until the capture runs.
  auto history = vcl::Screen().CursorHistory();
  auto appStart = std::find(history.rbegin(), history.rend(), vcl::crAppStart);
  ASSERT_NE(appStart, history.rend());
  EXPECT_NE(std::find(history.rbegin(), appStart, vcl::crDefault), appStart);
  EXPECT_EQ(vcl::Screen().Cursor(), vcl::crDefault);
  EXPECT_EQ(form->DxGrabber->GetAutoFilePrefix(), "Vf_");
  EXPECT_TRUE(form->DxGrabber->GetFrameGrabberEnabled());
}

// ---- closing during a recording -------------------------------------------------------------

TEST_F(RemoteCommands, TwoClosesDuringARecordingCloseOnceAndBuildNoNewPreview) {
  Open(10);
  PostAt(0, kRecordVideo, 1);
  PostAt(2000, kCloseCapture, 0);
  PostAt(2000, kCloseCapture, 0);
  Pump(15000);
  EXPECT_TRUE(app->Terminated());
  // The close stops the capture once (and finds no preview to stop); the recording's own
  // stop is then refused; nothing is built after the close.
  EXPECT_EQ(events, (std::vector<std::string>{"0 preview", "0 capture", "2000 stopped", "2000 47 not previewing",
                                              "2000 89 not capturing"}));
  EXPECT_EQ(form->DxGrabber->State().Mode, lumicor::md_Idle);
  EXPECT_FALSE(form->Busy);
  EXPECT_EQ(form->Caption(), form->CaptionText());
}

// ---- frames: the clipboard, JPEG files, the parent's request ---------------------------------

TEST_F(RemoteCommands, CaptureFramePutsTheNextFrameOnTheClipboardWithARedFrameMeanwhile) {
  Open(5);
  win::EmptyClipboard();
  PostAt(0, kCaptureFrame, 0);
  ProbeAt(500);
  ProbeAt(1500);
  Pump(2000);
  PumpUntil([] { return static_cast<bool>(win::GetClipboardContents().image); }, 2000);
  const std::string caption = form->CaptionText();
  EXPECT_EQ(events, (std::vector<std::string>{"500 " + caption + " red", "1500 " + caption + " face"}));
  win::ClipboardContents clip = win::GetClipboardContents();
  ASSERT_TRUE(clip.image);
  EXPECT_EQ(clip.image->width, kWidth);
  EXPECT_EQ(clip.image->height, kHeight);
  // The camera's picture: the frame number it carries reads back from the clipboard's copy.
  std::vector<uint8_t> dib(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint32_t p = clip.image->pixels[static_cast<size_t>(y) * kWidth + x];
      uint8_t* d = &dib[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3];
      d[0] = p & 0xFF, d[1] = (p >> 8) & 0xFF, d[2] = (p >> 16) & 0xFF;
    }
  EXPECT_GE(devices::ReadFrameNumber(dib.data(), kWidth, kHeight, dshow::MEDIASUBTYPE_RGB24), 0);
  EXPECT_FALSE(form->Busy);
  EXPECT_TRUE(CaptureFiles("Pf_").empty());  // a clipboard frame writes no file
}

struct RequestCase {
  const char* name;
  UINT msg;
  WPARAM wParam;
};

class FrameRequest : public RemoteCommands, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(FrameRequest, WithoutAParentTheModuleSavesAJpegFileOfTheVideoSize) {
  Open(5);
  PostAt(0, GetParam().msg, GetParam().wParam);
  // The frame is saved whenever the camera's next one comes, also after the command's wait.
  PumpUntil([&] { return !form->Busy && !CaptureFiles("Pf_").empty(); }, 3000);
  Pump(100);
  auto files = CaptureFiles("Pf_");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".jpg");
  // An independent decoder reads it at the camera's size.
  EXPECT_EQ(Shell("djpeg -pnm '" + files[0] + "' | head -n 2"),
            "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n");
  EXPECT_FALSE(form->Busy);
  EXPECT_EQ(form->Panel1->Color(), vcl::clBtnFace);
}

TEST_P(FrameRequest, AParentIsRaisedAndAskedAndTheModuleCapturesNothing) {
  Open(5);
  std::vector<std::string> received;
  win::WindowDesc d;
  d.className = "TMainForm";
  d.proc = [&](win::HWND, UINT msg, WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg >= win::WM_USER) received.push_back(std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l));
    return 0;
  };
  win::HWND parent = win::CreateWindowDesc(d);
  win::BringWindowToTop(form->Handle());
  int raised = 0;
  int token = win::AddWindowObserver([&](win::HWND h, win::WindowChange change) {
    if (h == parent && change == win::WindowChange::Raised) {
      ++raised;
      received.push_back("raised");
    }
  });
  PostAt(0, GetParam().msg, GetParam().wParam);
  Pump(1000);
  win::RemoveWindowObserver(token);
  EXPECT_EQ(received, (std::vector<std::string>{"raised", "1615 0 0"}));
  EXPECT_EQ(win::TopLevelWindows().front(), parent);
  EXPECT_TRUE(CaptureFiles("Pf_").empty());
  win::DestroyWindow(parent);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FrameRequest,
                         ::testing::Values(RequestCase{"Space", win::WM_KEYDOWN, win::VK_SPACE},
                                           RequestCase{"Enter", win::WM_KEYDOWN, win::VK_RETURN},
                                           RequestCase{"MiddleButton", win::WM_MBUTTONDOWN, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCommands, OtherKeysAndTheSwallowedSystemCommandStartNothing) {
  Open(1);
  std::vector<WPARAM> seen;
  form->SetMessageHandler(win::WM_SYSCOMMAND, [&](vcl::TMessage& m, const std::function<void()>&) { seen.push_back(m.WParam); });
  PostAt(0, win::WM_SYSCOMMAND, 0x401);
  PostAt(0, win::WM_SYSCOMMAND, 0x402);
  PostAt(0, win::WM_SYSKEYDOWN, win::VK_HOME);
  PostAt(0, win::WM_KEYUP, win::VK_SPACE);
  PostAt(0, win::WM_KEYDOWN, 'A');
  Pump(1000);
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_TRUE(CaptureFiles("Pf_").empty());
  EXPECT_EQ(seen, std::vector<WPARAM>{0x402});  // 0x401 never reaches the window
}

}  // namespace

namespace {

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// A recording's wait sleeps in the pump: it does not spin the main thread for its length.
TEST_F(RemoteCommands, WaitingWhileBusyLeavesTheCpuIdle) {
  Open(5);
  form->DxGrabber->StopAll();
  win::clock::UseReal();
  form->Busy = true;
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ThreadCpuMs();
  form->WaitWhileBusy(600);
  const double spent = ThreadCpuMs() - cpu;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_LT(spent, 60.0) << "ms of CPU in a 600 ms wait";
  form->Busy = false;
}

}  // namespace
