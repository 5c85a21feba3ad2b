// Graph life cycle, frame thread, graph events and modes on real streaming graphs.
#include "graph_fixture.h"
#include "platform/win/drives.h"

using namespace lumicor;
using enginetest::GraphTest;

namespace {

// Searches backwards, so the result starts at the last line equal to `first` and skips earlier
// blocks with the same heading. It is empty when there is no such line.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& first) {
  for (size_t i = lines.size(); i-- > 0;)
    if (lines[i] == first) return {lines.begin() + static_cast<long>(i), lines.end()};
  return {};
}

TEST_F(GraphTest, PreviewStreamsFramesUntilStoppedAndTheCloseReleasesEveryObject) {
  // Taken before the component is set up and compared after the stop, so any COM object that the
  // preview leaves behind shows up as a higher count.
  long before = com::LiveObjectCount();
  auto* c = ReadyComponent();
  c->StartPreview();
  TLC& s = c->State();
  ASSERT_EQ(s.Mode, md_Previewing);
  EXPECT_EQ(s.MediaState, 2);
  ASSERT_TRUE(PumpUntil([&] { return Frames() >= 5; })) << Frames();
  EXPECT_TRUE(s.FrameTicket);  // the frame thread runs with the graph
  c->StopPreview();
  EXPECT_EQ(s.Mode, md_Idle);
  EXPECT_FALSE(s.FilterGraph);
  long atStop = Frames();
  // The predicate never holds, so this simply pumps for 200 ms of clock time and gives a late
  // frame the chance to arrive.
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(Frames(), atStop);  // nothing arrives after the stop
  // The fixture's own reference would keep the renderer alive and spoil the count below, so it is
  // dropped first.
  renderer = nullptr;
  EXPECT_EQ(com::LiveObjectCount(), before);
  EXPECT_TRUE(WaitForFrameThreads(2000));
}

TEST_F(GraphTest, ARebuildWritesItsLogBlock) {
  EnableLog();
  auto* c = ReadyComponent();
  c->StartPreview();
  auto lines = From(LogLines(), "BEGIN RestartGraph");
  // The next check copies the first twelve lines. This must stop the test on a shorter block,
  // because begin() + 12 would then run past the end.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12),
            (std::vector<std::string>{"BEGIN RestartGraph", "current Video Device: Camera 0 (WDM)",
                                      "no Audio Device available.", "no Video Compressor available.",
                                      "no Audio Compressor available.", "audio device: YES", "capture audio: YES",
                                      "render audio: no", "DV use external audio: no", "DV reduce frame rate: no",
                                      "Compress on the fly: no", "Compress after capture: no"}));
  // These three lines are looked for anywhere in the rest of the block, so their order among the
  // other lines is not fixed by this test.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "END RestartGraph"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 ok: rejected: 0 Camera 0 (WDM)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "68 ok: get control interface"), lines.end());
}

struct ModeCase {
  const char* name;
  TMode mode;
  // A pointer to member function lets one test body run a different command for each row.
  void (TLumicor::*command)();
  std::vector<std::string> errors;  // OnErrorLog texts, in order
  TMode after;
};

// GoogleTest finds this overload when it prints a parameter and shows the row's name instead of
// the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTable : public GraphTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTable, TheModeCheckRefusesWhatTheModeForbids) {
  const ModeCase& mc = GetParam();
  auto* c = ReadyComponent();
  std::vector<std::string> errors;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string& msg) {
    errors.push_back(std::to_string(code) + " " + msg);
  };
  // The mode is set by hand with no graph behind it, so each row tests how the command reacts to
  // the mode alone.
  c->State().Mode = mc.mode;
  (c->*mc.command)();
  // The whole list is compared, so a row with no expected errors also fails if the command reports
  // anything.
  EXPECT_EQ(errors, mc.errors);
  EXPECT_EQ(c->State().Mode, mc.after);
}

// Most rows are refusals that leave the mode as it was. The last two are allowed commands, which
// must report nothing and change the mode. One code can carry different texts: 65 says "stop
// capture first" to StopPreview but "already capturing" to StartCapture, which is why the texts
// are compared too.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTable,
    ::testing::Values(
        ModeCase{"stop_preview_while_capturing", md_Capturing, &TLumicor::StopPreview, {"65 Error: stop capture first"},
                 md_Capturing},
        ModeCase{"start_preview_while_recompressing", md_Recompressing, &TLumicor::StartPreview,
                 {"70 Error: wait for recompress completion"}, md_Recompressing},
        ModeCase{"stop_preview_while_playing", md_Playing, &TLumicor::StopPreview, {"77 Error: close player first"},
                 md_Playing},
        ModeCase{"stop_preview_while_idle", md_Idle, &TLumicor::StopPreview, {"47 Error: not previewing"}, md_Idle},
        ModeCase{"start_capture_while_capturing", md_Capturing, &TLumicor::StartCapture,
                 {"65 Error: already capturing"}, md_Capturing},
        ModeCase{"stop_capture_while_previewing", md_Previewing, &TLumicor::StopCapture, {"89 Error: not capturing"},
                 md_Previewing},
        ModeCase{"start_capture_from_preview", md_Previewing, &TLumicor::StartCapture, {}, md_Capturing},
        ModeCase{"stop_all_while_capturing", md_Capturing, &TLumicor::StopAll, {}, md_Idle}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed check does not cut the others short. While capturing, the first line is the error, and
// the three remaining checks are still logged as ok with the text they would have shown on
// failure.
TEST_F(GraphTest, EveryModeCheckLogsItsFourLines) {
  EnableLog();
  auto* c = ReadyComponent();
  c->State().Mode = md_Capturing;
  c->StopPreview();
  EXPECT_EQ(From(LogLines(), "65 Error: stop capture first"),
            (std::vector<std::string>{"65 Error: stop capture first", "70 ok: wait for recompress completion",
                                      "77 ok: close player first", "78 ok: stop preview first"}));
}

struct RefusalCase {
  const char* name;
  bool directX;
  int devices;
  std::vector<std::string> errors;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTable : public GraphTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTable, ARebuildIsRefusedBeforeAnythingIsClosed) {
  const RefusalCase& rc = GetParam();
  auto* c = ReadyComponent(rc.devices);
  // Set after ReadyComponent, which turns the flag on for every component it prepares.
  Devices().DirectX8Available = rc.directX;
  std::vector<std::string> errors;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string& msg) {
    errors.push_back(std::to_string(code) + " " + msg);
  };
  c->StartPreview();
  // The both_missing row fixes the order of the checks: DirectX is tested first and ends the
  // attempt, so the missing video device is not reported as well. Each refusal is followed by
  // error 85 from the start command.
  EXPECT_EQ(errors, rc.errors);
  EXPECT_EQ(c->State().Mode, md_Idle);
  EXPECT_FALSE(c->State().FilterGraph);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTable,
    ::testing::Values(RefusalCase{"no_directx", false, 1,
                                  {"7 Error: DirectX 8 or higher required!", "85 Error: cannot start preview"}},
                      RefusalCase{"no_video_device", true, 0,
                                  {"33 Error: no video device", "85 Error: cannot start preview"}},
                      RefusalCase{"both_missing", false, 0,
                                  {"7 Error: DirectX 8 or higher required!", "85 Error: cannot start preview"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, AGraphThatCannotRunLeavesTheComponentIdleAndStopped) {
  // Everything up to the run succeeds, so this covers a failure after the filters have been
  // created and connected.
  failRun = true;
  auto* c = ReadyComponent();
  std::vector<int> codes;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string&) { codes.push_back(code); };
  c->StartPreview();
  // The failed run reaches the error hook only once, as the start command's code 85.
  EXPECT_EQ(codes, (std::vector<int>{85}));
  EXPECT_EQ(c->State().Mode, md_Idle);
  EXPECT_EQ(c->State().MediaState, 0);
  EXPECT_FALSE(c->State().FilterGraph);
}

TEST_F(GraphTest, ALostDeviceStopsThePreviewOfTheOnlyDeviceThroughTheFrameThread) {
  auto* c = ReadyComponent(1);
  std::vector<std::string> events;
  // The mode is recorded while the handler runs, not after the pumping, so the test checks that
  // the preview was already stopped when the event was raised.
  c->OnDeviceLost = [&](vcl::TObject*) { events.push_back("lost in mode " + std::to_string(c->State().Mode)); };
  c->StartPreview();
  ASSERT_EQ(c->State().Mode, md_Previewing);
  // Fired on the graph itself. The test then has to pump messages until the handler has been
  // called.
  GraphControl(c->State())->FireEvent(dshow::EC_DEVICE_LOST, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"lost in mode 0"}));
  EXPECT_FALSE(c->State().FilterGraph);
}

TEST_F(GraphTest, ALostDeviceWithTwoListedOnlyRaisesTheEvent) {
  auto* c = ReadyComponent(2);
  int lost = 0;
  c->OnDeviceLost = [&](vcl::TObject*) { ++lost; };
  c->StartPreview();
  GraphControl(c->State())->FireEvent(dshow::EC_DEVICE_LOST, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return lost > 0; }));
  EXPECT_EQ(c->State().Mode, md_Previewing);
  // The mode alone would not prove that the graph still runs, so the frame count must also grow
  // after the event.
  long frames = Frames();
  EXPECT_TRUE(PumpUntil([&] { return Frames() > frames; }));
}

TEST_F(GraphTest, AFullDriveStopsTheCaptureAndReportsItAfterTheCompletedCapture) {
  auto* c = ReadyComponent();
  // Both names are the same, so the capture is written straight to its final file.
  c->State().CaptureIntoFile = dir.File("Vf_000001.avi");
  c->State().FinalCaptureFile = dir.File("Vf_000001.avi");
  std::vector<std::string> events;
  c->OnCaptureCompleted = [&](vcl::TObject*, const std::string& file, bool ok) {
    // Drops the folder so that the expected text does not depend on the test's directory. If there
    // were no slash, npos + 1 wraps to 0 and the whole name is kept.
    events.push_back("completed " + file.substr(file.rfind('/') + 1) + (ok ? " ok" : " failed"));
  };
  c->OnDiskFull = [&](vcl::TObject*) { events.push_back("disk full"); };
  c->StartCapture();
  ASSERT_EQ(c->State().Mode, md_Capturing);

  // Enough room: an error abort changes nothing.
  GraphControl(c->State())->FireEvent(dshow::EC_ERRORABORT, 0, 0);
  // Gives the abort time to be handled. Without this wait, the checks below could pass merely
  // because the event had not arrived yet.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(c->State().Mode, md_Capturing);
  EXPECT_TRUE(events.empty());

  win::testing::SetDriveInfo(dir.Path(), 24999999, win::DRIVE_FIXED);
  // The same event as before. Only the drive's figures have changed, so they must be what makes
  // the capture stop this time.
  GraphControl(c->State())->FireEvent(dshow::EC_ERRORABORT, 0, 0);
  // Waiting for two events lets the comparison below check their order as well as their presence.
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
  win::testing::ClearDriveInfo();
  EXPECT_EQ(events, (std::vector<std::string>{"completed Vf_000001.avi ok", "disk full"}));
  EXPECT_EQ(c->State().Mode, md_Idle);
  EXPECT_FALSE(c->State().DriveFull);
}

TEST_F(GraphTest, ACommandArrivingDuringACloseWaitsUntilTheCloseIsOver) {
  EnableLog();
  auto* c = ReadyComponent();
  c->StartPreview();
  // Posted now, it arrives in the close's first message pause.
  win::PostMessageA(c->Handle(), win::WM_USER + 77, 0, 0);
  // The handler can be set after the message is posted, because nothing pumps messages between the
  // two calls.
  c->SetMessageHandler(win::WM_USER + 77, [c](vcl::TMessage&, const std::function<void()>&) { c->StartPreview(); });
  c->StopAll();
  EXPECT_EQ(c->State().Mode, md_Previewing);  // it ran after the close, not inside it
  auto lines = LogLines();
  // The operation is logged when it is put off and again when it is taken up. 25 is the number
  // logged for StartPreview, and the arrival table shows 24 for StartCapture.
  auto in = std::find(lines.begin(), lines.end(), "11 Err: IN QUEUE 25");
  auto from = std::find(lines.begin(), lines.end(), "11 Err: FROM QUEUE 25");
  ASSERT_NE(in, lines.end());
  ASSERT_NE(from, lines.end());
  // Both iterators point into the same vector, so comparing them compares positions in the log.
  // The two asserts above make sure that neither is the end.
  EXPECT_LT(in, from);
  EXPECT_TRUE(PumpUntil([&] { return Frames() > 2; }));
}

TEST_F(GraphTest, OperationsQueuedDuringARebuildCanRestartTheGraphWhenTheyRun) {
  auto* c = ReadyComponent();
  c->StartPreview();
  // A StartPreview that arrives while the graph is being rebuilt.
  duringBuild = [&] {
    duringBuild = {};
    win::PostMessageA(c->Handle(), win::WM_USER + 78, 0, 0);
  };
  int ran = 0;
  c->SetMessageHandler(win::WM_USER + 78, [&](vcl::TMessage&, const std::function<void()>&) {
    ++ran;
    c->StartPreview();
  });
  std::vector<int> codes;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string&) { codes.push_back(code); };
  // The component is already previewing, so this rebuilds a running graph. It is the first build
  // to meet the hook, which was set after the first start.
  c->StartPreview();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(codes.empty());  // no "cannot start preview" from the queued rebuild
  EXPECT_EQ(c->State().Mode, md_Previewing);
  EXPECT_TRUE(PumpUntil([&] { return Frames() > 2; }));
}

TEST_F(GraphTest, DestroyingAPreviewingComponentEndsItsFrameThread) {
  for (int round = 0; round < 3; ++round) {
    auto* c = ReadyComponent();
    c->StartPreview();
    // The result is ignored on purpose: the loop only wants the graph to be streaming, if it can,
    // when the component is destroyed.
    PumpUntil([&] { return Frames() > 1; });
    delete c;
    renderer = nullptr;
    // The component is deleted without a stop command, so the destructor itself has to end the
    // thread. Three rounds check that this also holds when a new component follows a destroyed
    // one.
    EXPECT_TRUE(WaitForFrameThreads(2000));
  }
}

// The rebuild lines and the queue lines of the log, in order.
std::vector<std::string> RebuildLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find("RestartGraph") != std::string::npos || l.find("QUEUE") != std::string::npos) out.push_back(l);
  return out;
}

struct ArrivalCase {
  const char* name;
  bool directX;                    // false: the rebuild is refused before anything is closed
  std::vector<std::string> lines;  // rebuild and queue lines, in order
  // What the outer RestartGraph returns, whatever the queued command does afterwards.
  bool built;
  TMode after;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class ArrivalTable : public GraphTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTable, ACommandArrivingAsARebuildBeginsWaitsUntilTheRebuildIsOver) {
  const ArrivalCase& k = GetParam();
  EnableLog();
  auto* c = ReadyComponent();
  Devices().DirectX8Available = k.directX;
  c->State().Mode = md_Previewing;  // as the preview's start step leaves it before its rebuild
  // Posted now, it arrives in the rebuild's first message processing.
  win::PostMessageA(c->Handle(), win::WM_USER + 79, 0, 0);
  // StartCapture needs a rebuild of its own, so running it inside the one under way would nest the
  // two. The log lines would then show a second BEGIN before the first END.
  c->SetMessageHandler(win::WM_USER + 79, [c](vcl::TMessage&, const std::function<void()>&) { c->StartCapture(); });
  EXPECT_EQ(RestartGraph(c->State()), k.built);
  EXPECT_EQ(RebuildLines(LogLines()), k.lines);
  EXPECT_EQ(c->State().Mode, k.after);
  // The queue must be drained on both paths, or a command would stay waiting with no rebuild left
  // to release it.
  EXPECT_TRUE(c->State().OpQueue.empty());
}

// In the first row the command is queued before BEGIN is logged and taken up after END, and its
// own rebuild gives the second pair. In the refused row no BEGIN appears, yet the command is still
// taken up. Its own attempt to build fails too, and the component ends idle.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, ArrivalTable,
    ::testing::Values(ArrivalCase{"rebuilt",
                                  true,
                                  {"11 Err: IN QUEUE 24", "BEGIN RestartGraph", "END RestartGraph",
                                   "11 Err: FROM QUEUE 24", "BEGIN RestartGraph", "END RestartGraph"},
                                  true,
                                  md_Capturing},
                      ArrivalCase{"refused", false, {"11 Err: IN QUEUE 24", "11 Err: FROM QUEUE 24"}, false, md_Idle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, EachBuildStartsWithBothDevicesMarkedFree) {
  auto* c = ReadyComponent();
  TLC& s = c->State();
  s.VideoDeviceFree = false;  // as a build that found both devices held elsewhere leaves them
  s.AudioDeviceFree = false;
  std::vector<bool> seen;
  // Reads the flags as the base build starts. If no build took place, `seen` would stay empty and
  // the comparison would fail.
  duringBuild = [&] { seen = {s.VideoDeviceFree, s.AudioDeviceFree}; };
  c->StartPreview();
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

struct CaptureLineCase {
  const char* name;
  bool capturing;            // the mode before the command
  void (TLumicor::*command)();
  std::vector<std::string> lines;  // the "already capturing" and "not capturing" lines written
  TMode after;
};

void PrintTo(const CaptureLineCase& c, std::ostream* os) { *os << c.name; }

class CaptureLineTable : public GraphTest, public ::testing::WithParamInterface<CaptureLineCase> {};

TEST_P(CaptureLineTable, StartAndStopReportOnlyWhatIsTheCase) {
  const CaptureLineCase& k = GetParam();
  auto* c = ReadyComponent();
  // Capturing is reached through the real command, so a graph is running when the row's command
  // arrives, unlike in ModeTable, where only the mode is set.
  if (k.capturing) c->StartCapture();
  ASSERT_EQ(c->State().Mode, k.capturing ? md_Capturing : md_Idle);
  EnableLog();
  // The log is enabled and cleared only after the setup, so lines written by the preparing
  // StartCapture cannot be counted against the command under test.
  lumicor::testing::ResetProcessLog();
  (c->*k.command)();
  std::vector<std::string> lines;
  // Only these two messages are kept, so other lines the command logs may change without affecting
  // the table.
  for (const auto& l : LogLines())
    if (l.find("already capturing") != std::string::npos || l.find("not capturing") != std::string::npos)
      lines.push_back(l);
  EXPECT_EQ(lines, k.lines);
  EXPECT_EQ(c->State().Mode, k.after);
}

// The two allowed commands expect an empty list, so a start must not report "already capturing"
// about the capture it has just begun, nor a stop "not capturing" about the one it has just ended.
INSTANTIATE_TEST_SUITE_P(
    Lines, CaptureLineTable,
    ::testing::Values(CaptureLineCase{"start_from_idle", false, &TLumicor::StartCapture, {}, md_Capturing},
                      CaptureLineCase{"start_while_capturing", true, &TLumicor::StartCapture,
                                      {"65 Error: already capturing"}, md_Capturing},
                      CaptureLineCase{"stop_while_capturing", true, &TLumicor::StopCapture, {}, md_Idle},
                      CaptureLineCase{"stop_while_idle", false, &TLumicor::StopCapture, {"89 Error: not capturing"},
                                      md_Idle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, TwoRebuildsQueuedDuringARebuildBothRun) {
  // Two devices are listed so that the switch to index 1 below has a device to select.
  auto* c = ReadyComponent(2);
  int builds = 0;
  duringBuild = [&] {
    // Only the first build makes the two calls. The rebuilds they cause run this hook again, and
    // without the check each would queue more.
    if (++builds != 1) return;
    // Both arrive while the first rebuild is under way.
    c->SetVideoDevice(1);
    c->SetFrameRate(15);
  };
  std::vector<int> codes;
  c->OnErrorLog = [&](vcl::TObject*, int code, const std::string&) { codes.push_back(code); };
  c->StartPreview();
  EXPECT_EQ(builds, 3);  // the preview, then one rebuild for each queued value
  // Both values are checked after the rebuilds, so neither queued operation may be lost or
  // replaced by the other.
  EXPECT_EQ(c->State().CurrentVideoDevice, 1);
  EXPECT_EQ(c->GetFrameRate(), 15);
  EXPECT_EQ(c->State().Mode, md_Previewing);
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(PumpUntil([&] { return Frames() > 2; }));
}

}  // namespace
