// The clip player on clips the module recorded itself (raw RGB, MJPEG, DV, each frame
// numbered in its picture): opening and its refusals, the frame shown after each step and
// seek against the number reported, play at a rate to the end of the clip, and files that
// cannot be played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <thread>

#include "engine/clip_player.h"
#include "engine/device_lists.h"
#include "engine/frame_progress.h"
#include "engine/graph_lifecycle.h"
#include "engine_fixture.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win/gdi_objects.h"
#include "support/clip_recorder.h"
#include "support/graph_dump.h"

namespace {

using namespace lumicor;
using testsupport::ClipKind;
using testsupport::ClipSpec;

// The number the test pattern spells in the top band of a picture (the band's middle row,
// 32 blocks, most significant first); -1 when it does not read.
int64_t PictureNumber(win::HBITMAP bitmap) {
  auto b = win::gdi::LookupAs<win::gdi::Bitmap>(bitmap, win::gdi::Kind::Bitmap);
  if (!b || b->view.width < 32 || b->view.height < 8 || b->view.bpp < 24) return -1;
  const win::BYTE* row = b->view.Row(4);
  const int bytes = b->view.bpp / 8, block = b->view.width / 32;
  uint32_t value = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const win::BYTE* px = row + (bit * block + block / 2) * bytes;
    const int luma = (px[0] + px[1] + px[2]) / 3;
    if (luma > 200)
      value = value << 1 | 1;
    else if (luma < 60)
      value <<= 1;
    else
      return -1;
  }
  return value;
}

struct Shown {
  int32_t reported;  // OnFrameProgress's frame number
  int64_t picture;   // the number in the player's latest picture then (frames count from 0)
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << "{" << s.reported << "," << s.picture << "}"; }

// What stepping should show: each frame reported with its own picture.
std::vector<Shown> Frames(std::initializer_list<int32_t> numbers) {
  std::vector<Shown> out;
  for (int32_t n : numbers) out.push_back({n, n - 1});
  return out;
}

class ClipPlayer : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Streams need real time to decode what a state wait or a step waits for.
    win::clock::UseReal(2.0);
    Devices().DirectX8Available = true;
  }
  void TearDown() override {
    dshow::SetNewGraphFaults({});
    EngineTest::TearDown();
  }

  // Recorded before any component listens to the catalogue it needs.
  std::string Record(ClipKind kind, int frames, int width = 320, int height = 240) {
    ClipSpec spec;
    spec.kind = kind;
    spec.frames = frames;
    spec.width = width;
    spec.height = height;
    const std::string path = dir.File(std::string(testsupport::ClipKindName(kind)) + std::to_string(frames) + ".avi");
    devices::ReplaceCatalogue(testsupport::CompressorCatalogue());
    EXPECT_EQ(testsupport::RecordClip(path, spec), com::S_OK);
    devices::ReplaceCatalogue(devices::CatalogueData{});
    app.ProcessMessages();
    return path;
  }

  TLumicor* Player(const std::string& file, bool autoStart = false) {
    c = NewComponent();
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    c->SetPlayerFileName(file);
    c->SetPlayerAutoStart(autoStart);
    c->OnErrorLog = [this](TObject*, int32_t code, const std::string& text) {
      errors.push_back(std::to_string(code) + " " + text);
    };
    c->OnPlayerStarted = [this](TObject*) { ++started; };
    c->OnPlayerEndOfStream = [this](TObject*) { ++ended; };
    c->OnFrameProgress = [this](TObject*, const TFrameInfo& info) {
      shown.push_back({info.FrameNumber, StillNumber()});
      times.push_back(info.ElapsedTime);
      if (duringProgress) duringProgress();
    };
    return c;
  }

  TLC& lc() { return c->State(); }

  int64_t StillNumber() {
    std::lock_guard lock(lc().FrameHandOver.StillMutex);
    return PictureNumber(lc().FrameHandOver.StillBitmap);
  }

  template <class Pred>
  bool PumpUntil(Pred pred, int ms = 4000) {
    for (int t = 0; t < ms; t += 5) {
      app.ProcessMessages();
      if (pred()) return true;
      win::Sleep(5);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app.ProcessMessages();
    return pred();
  }
  bool StepUntilStopped() {
    return PumpUntil([&] { return !lc().Timer->Enabled(); });
  }

  TLumicor* c = nullptr;
  std::vector<std::string> errors;
  std::vector<Shown> shown;
  std::vector<int64_t> times;  // ElapsedTime of each OnFrameProgress
  std::function<void()> duringProgress;
  int started = 0, ended = 0;
};

// ---- opening ---------------------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  ClipKind kind;
  int frames;
  double rate;
  int64_t duration;
  uint32_t interval;
};

class ClipOpens : public ClipPlayer, public ::testing::WithParamInterface<OpenCase> {};

// The clip's times as the graph reports them, the stepping pace at the rate, and the first
// frame shown by a paused clip: the still frame the application captures is picture 0,
// reported as frame 1.
TEST_P(ClipOpens, TheClipShowsItsFirstFrameWithItsTimesAndPace) {
  const OpenCase& p = GetParam();
  const std::string file = Record(p.kind, p.frames);
  Player(file);
  c->SetPlayerFrameRate(p.rate);
  std::vector<std::pair<int32_t, int64_t>> captured;
  c->OnFrameCaptureCompleted = [&](TObject*, const TFrameData& d, TFrameCaptureDest, const std::string&, bool) {
    captured.push_back({d.FrameNumber, PictureNumber(d.Bitmap->Handle())});
  };
  c->OpenPlayer();
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(lc().Mode, md_Playing);
  EXPECT_EQ(lc().MediaState, 1);
  EXPECT_EQ(lc().ClipFrameCount, p.frames);
  EXPECT_EQ(lc().ClipDuration, p.duration);
  EXPECT_EQ(lc().FrameHandOver.FrameDuration, 400000);
  EXPECT_EQ(lc().Timer->Interval(), p.interval);
  EXPECT_FALSE(lc().Timer->Enabled());
  EXPECT_TRUE(lc().CanSeek);
  EXPECT_EQ(c->GetPlayerFrameRate(), p.rate);
  c->CaptureFrame(fc_TBitmap, "");
  ASSERT_TRUE(PumpUntil([&] { return !captured.empty(); }));
  EXPECT_EQ(captured[0], (std::pair<int32_t, int64_t>{1, 0}));
  c->ClosePlayer();
  EXPECT_EQ(lc().Mode, md_Idle);
  EXPECT_FALSE(lc().FilterGraph);
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipOpens,
                         ::testing::Values(OpenCase{"Raw", ClipKind::Raw, 10, 1.0, 4000000, 40},
                                           OpenCase{"MjpegAtTwice", ClipKind::Mjpeg, 10, 2.0, 4000000, 20},
                                           OpenCase{"DvAtRateZero", ClipKind::Dv, 4, 0.0, 1600000, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  void (*arrange)(TLumicor&, const std::string& dir);
  std::vector<std::string> errors;  // OnErrorLog, in order
  bool fileNotFound;
};

class OpenRefusals : public ClipPlayer, public ::testing::WithParamInterface<RefusalCase> {};

std::string Damaged(const std::string& dir, const std::string& name, std::string (*damage)(std::string)) {
  const std::string path = dir + "/" + name;
  testsupport::WriteFile(path, damage(testsupport::ReadFile(dir + "/Mjpeg6.avi")));
  return path;
}

// Each refusal and failure leaves the component idle without a graph, with the codes the
// application sees; the process log also has the render failure.
TEST_P(OpenRefusals, EndIdleWithTheirCodes) {
  const RefusalCase& p = GetParam();
  const std::string clip = Record(ClipKind::Mjpeg, 6);
  EnableLog();
  Player(clip);
  std::vector<std::string> notFound;
  c->OnPlayerFileNotFound = [&](TObject*, const std::string& name) { notFound.push_back(name); };
  p.arrange(*c, dir.Path());
  std::vector<std::string> expected;
  for (const std::string& e : p.errors)
    expected.push_back(e == "cannot play" ? "10 Error: cannot play " + c->GetPlayerFileName()
                                          : e.back() == ' ' ? e + c->GetPlayerFileName() : e);
  c->OpenPlayer();
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(lc().FilterGraph);
  EXPECT_NE(lc().Mode, md_Playing);
  EXPECT_EQ(notFound, p.fileNotFound ? std::vector<std::string>{c->GetPlayerFileName()} : std::vector<std::string>{});
  if (p.errors.size() == 1 && p.errors[0] == "cannot play") {
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "10 Err: cannot render file"), lines.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenRefusals,
    ::testing::Values(
        RefusalCase{"NoDirectX", [](TLumicor&, const std::string&) { Devices().DirectX8Available = false; },
                    {"7 Error: DirectX 8 or higher required!"}, false},
        RefusalCase{"Capturing", [](TLumicor& c, const std::string&) { c.State().Mode = md_Capturing; },
                    {"65 Error: stop capture first"}, false},
        RefusalCase{"NoName", [](TLumicor& c, const std::string&) { c.SetPlayerFileName(""); },
                    {"18 Error: file name not specified"}, false},
        RefusalCase{"Missing",
                    [](TLumicor& c, const std::string& d) { c.SetPlayerFileName(d + "/gone.avi"); },
                    {"19 Error: file not found: "}, true},
        RefusalCase{"NotAnAvi",
                    [](TLumicor& c, const std::string& d) {
                      testsupport::WriteFile(d + "/notes.avi", "this is not a video file\n");
                      c.SetPlayerFileName(d + "/notes.avi");
                    },
                    {"cannot play"}, false},
        RefusalCase{"HeadersCut",
                    [](TLumicor& c, const std::string& d) {
                      c.SetPlayerFileName(Damaged(d, "cut.avi", [](std::string s) { return s.substr(0, 300); }));
                    },
                    {"cannot play"}, false},
        RefusalCase{"StreamHeaderGone",
                    [](TLumicor& c, const std::string& d) {
                      c.SetPlayerFileName(Damaged(d, "strh.avi", [](std::string s) {
                        return s.replace(s.find("strh"), 4, "xxxx");
                      }));
                    },
                    {"cannot play"}, false},
        RefusalCase{"Folder",
                    [](TLumicor& c, const std::string& d) { c.SetPlayerFileName(d); },
                    {"19 Error: file not found: "}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stepping and seeking --------------------------------------------------------------------------

struct StepCase {
  const char* name;
  ClipKind kind;
  int frames;
};

class ClipSteps : public ClipPlayer, public ::testing::WithParamInterface<StepCase> {};

// Backwards from the first frame the player goes to the last and then down to frame 1, where
// the timer stops; forwards one by one up to the last frame. Every reported number is the
// picture on show.
TEST_P(ClipSteps, BackwardAndForwardVisitEveryFrameInOrder) {
  const StepCase& p = GetParam();
  Player(Record(p.kind, p.frames));
  c->SetPlayerFastSeekMultiplier(1);
  c->OpenPlayer();
  ASSERT_EQ(lc().Mode, md_Playing);
  c->RunPlayerBackward();
  ASSERT_TRUE(StepUntilStopped());
  std::vector<Shown> backward;
  for (int n = p.frames; n >= 1; --n) backward.push_back({n, n - 1});
  backward.push_back({1, 0});
  EXPECT_EQ(shown, backward);
  EXPECT_EQ(lc().MediaState, 1);

  shown.clear();
  c->RunPlayerFastForward();
  ASSERT_TRUE(StepUntilStopped());
  std::vector<Shown> forward;
  for (int n = 2; n <= p.frames; ++n) forward.push_back({n, n - 1});
  forward.push_back({p.frames, p.frames - 1});
  EXPECT_EQ(shown, forward);
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipSteps,
                         ::testing::Values(StepCase{"Raw", ClipKind::Raw, 8}, StepCase{"Mjpeg", ClipKind::Mjpeg, 8},
                                           StepCase{"Dv", ClipKind::Dv, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FastCase {
  const char* name;
  int multiplier;
  int32_t from;
  bool backward;
  std::vector<Shown> expected;
};

class FastSteps : public ClipPlayer, public ::testing::WithParamInterface<FastCase> {};

// Fast steps of several frames stop at either end of a 10-frame clip and report the frame
// they reached.
TEST_P(FastSteps, StopAtTheEndTheyReach) {
  const FastCase& p = GetParam();
  Player(Record(ClipKind::Mjpeg, 10));
  c->SetPlayerFastSeekMultiplier(p.multiplier);
  c->OpenPlayer();
  SeekPlayerToFrame(lc(), p.from);
  shown.clear();
  if (p.backward)
    c->RunPlayerFastBackward();
  else
    c->RunPlayerFastForward();
  ASSERT_TRUE(StepUntilStopped());
  EXPECT_EQ(shown, p.expected);
}

INSTANTIATE_TEST_SUITE_P(Multipliers, FastSteps,
                         ::testing::Values(FastCase{"BackFromThreeByFour", 4, 3, true, Frames({1, 1})},
                                           FastCase{"BackFromTenByFour", 4, 10, true, Frames({6, 2, 1, 1})},
                                           FastCase{"ForwardFromOneByFour", 4, 1, false, Frames({5, 9, 10, 10})},
                                           FastCase{"ForwardFromLastRestarts", 3, 10, false, Frames({1, 4, 7, 10, 10})}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SeekCase {
  const char* name;
  void (*seek)(TLC&);
  std::vector<Shown> expected;
  std::vector<int64_t> times;
};

class ClipSeeks : public ClipPlayer, public ::testing::WithParamInterface<SeekCase> {};

// Seeks of a paused 10-frame clip (400,000 per frame): the frame and time reported, and the
// picture then on show.
TEST_P(ClipSeeks, ReportTheFrameTheyShow) {
  const SeekCase& p = GetParam();
  Player(Record(ClipKind::Raw, 10));
  c->OpenPlayer();
  SeekPlayerToFrame(lc(), 6);
  shown.clear();
  times.clear();
  p.seek(lc());
  EXPECT_EQ(shown, p.expected);
  EXPECT_EQ(times, p.times);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ClipSeeks,
    ::testing::Values(
        SeekCase{"FrameZero", [](TLC& s) { SeekPlayerToFrame(s, 0); }, Frames({1}), {0}},
        SeekCase{"TimeZero", [](TLC& s) { SeekPlayerToTime(s, 0); }, Frames({1}), {0}},
        SeekCase{"NegativeTime", [](TLC& s) { SeekPlayerToTime(s, -1); }, {}, {}},
        SeekCase{"HalfwayIntoFrameThree", [](TLC& s) { SeekPlayerToTime(s, 1000000); }, Frames({3}), {1000000}},
        SeekCase{"LastFrame", [](TLC& s) { SeekPlayerToFrame(s, 10); }, Frames({10}), {3600000}},
        SeekCase{"PastTheLastFrame", [](TLC& s) { SeekPlayerToFrame(s, 15); }, Frames({10}), {3600000}},
        SeekCase{"PastTheEnd", [](TLC& s) { SeekPlayerToTime(s, 4000010); }, Frames({10}), {4000010}},
        SeekCase{"WhileCannotSeek",
                 [](TLC& s) {
                   s.CanSeek = false;
                   SeekPlayerToFrame(s, 2);
                 },
                 {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A tick that comes while a frame's progress is being reported does nothing: the steps stay
// one frame each, in order.
TEST_F(ClipPlayer, ATickInsideTheProgressEventIsDropped) {
  Player(Record(ClipKind::Mjpeg, 5));
  c->OpenPlayer();
  duringProgress = [this] { OnFastSeekTimer(lc()); };
  c->RunPlayerBackward();
  ASSERT_TRUE(StepUntilStopped());
  EXPECT_EQ(shown, Frames({5, 4, 3, 2, 1, 1}));
}

// ---- playing ------------------------------------------------------------------------------------------

struct RateCase {
  const char* name;
  double rate;
  int64_t expectedMs;  // the last of 25 frames is due at 24 frame times
};

class ClipPlays : public ClipPlayer, public ::testing::WithParamInterface<RateCase> {};

// A 25 fps clip plays at the set rate on the platform clock, pauses at its end with the last
// frame reported, and a second run from there starts again at frame 1.
TEST_P(ClipPlays, AtTheRateToItsEndAndAgainFromTheStart) {
  const RateCase& p = GetParam();
  Player(Record(ClipKind::Raw, 25, 160, 120));
  c->SetPlayerFrameRate(p.rate);
  c->OpenPlayer();
  ASSERT_EQ(lc().MediaState, 1);
  const int64_t start = win::clock::NowMs();
  c->RunPlayer();
  ASSERT_TRUE(PumpUntil([&] { return ended == 1; }, 5000));
  const int64_t elapsed = win::clock::NowMs() - start;
  EXPECT_GE(elapsed, p.expectedMs);
  EXPECT_LT(elapsed, p.expectedMs + p.expectedMs / 2);
  EXPECT_EQ(lc().MediaState, 1);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().reported, 25);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i].reported, shown[i - 1].reported);

  shown.clear();
  c->RunPlayer();
  ASSERT_TRUE(PumpUntil([&] { return ended == 2; }, 5000));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), (Shown{1, 0}));
  EXPECT_EQ(shown.back().reported, 25);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClipPlays,
                         ::testing::Values(RateCase{"Normal", 1.0, 960}, RateCase{"Twice", 2.0, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a second clip closes the first one (its progress reset reaches the application)
// and shows the new one's first frame.
TEST_F(ClipPlayer, OpeningAnotherClipClosesTheOpenOne) {
  const std::string first = Record(ClipKind::Raw, 6), second = Record(ClipKind::Mjpeg, 4);
  Player(first);
  c->OpenPlayer();
  SeekPlayerToFrame(lc(), 5);
  shown.clear();
  c->SetPlayerFileName(second);
  c->OpenPlayer();
  EXPECT_EQ(started, 2);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().reported, 0);  // the closed clip's reset
  EXPECT_EQ(lc().ClipFrameCount, 4);
  EXPECT_EQ(StillNumber(), 0);
  SeekPlayerToFrame(lc(), 4);
  EXPECT_EQ(shown.back(), (Shown{4, 3}));
}

// Sound only: no picture chain and no grabber; the frame count comes from the duration at
// 24 frames a second, and the clip plays to its end.
TEST_F(ClipPlayer, ASoundOnlyClipPlaysWithoutAPicture) {
  const std::string file = dir.File("sound.avi");
  ASSERT_EQ(testsupport::RecordSoundClip(file, 25), com::S_OK);  // one second
  Player(file, true);
  c->OpenPlayer();
  ASSERT_EQ(lc().Mode, md_Playing);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(lc().GrabberBlock.load());
  EXPECT_EQ(lc().ClipDuration, 10000000);
  EXPECT_EQ(lc().FrameHandOver.FrameDuration, kDefaultTimePerFrame);
  EXPECT_EQ(lc().ClipFrameCount, 24);
  EXPECT_EQ(lc().Timer->Interval(), 42u);
  EXPECT_TRUE(PumpUntil([&] { return ended == 1; }, 5000));
}

// A graph that never reports its state settled keeps no command waiting beyond the bound.
TEST_F(ClipPlayer, AGraphThatNeverSettlesDoesNotHoldTheCommands) {
  const std::string file = Record(ClipKind::Raw, 4);
  win::clock::UseStepped();
  dshow::GraphFaults faults;
  faults.stateNeverSettles = true;
  dshow::SetNewGraphFaults(faults);
  EnableLog();
  Player(file);
  const int64_t start = win::clock::NowMs();
  c->OpenPlayer();
  SeekPlayerToFrame(lc(), 3);
  c->RunPlayer();
  c->PausePlayer();
  EXPECT_EQ(lc().Mode, md_Playing);
  EXPECT_LT(win::clock::NowMs() - start, 60000);
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "graph state not reached in time"), lines.end());
  c->ClosePlayer();
  EXPECT_EQ(lc().Mode, md_Idle);
}

struct EndCase {
  const char* name;
  int frames;
  std::string (*damage)(std::string);
};

class ClipEnds : public ClipPlayer, public ::testing::WithParamInterface<EndCase> {};

// Short and cut clips play what they hold and end; stepping back from their first frame ends
// at frame 1.
TEST_P(ClipEnds, PlayWhatTheyHoldAndEnd) {
  const EndCase& p = GetParam();
  std::string file = Record(ClipKind::Mjpeg, p.frames);
  if (p.damage) testsupport::WriteFile(file, p.damage(testsupport::ReadFile(file)));
  Player(file);
  c->OpenPlayer();
  ASSERT_EQ(lc().Mode, md_Playing);
  EXPECT_TRUE(errors.empty());
  c->RunPlayer();
  ASSERT_TRUE(PumpUntil([&] { return ended == 1; }, 5000));
  EXPECT_EQ(lc().MediaState, 1);
  for (const Shown& s : shown) EXPECT_LE(s.reported, p.frames);
  shown.clear();
  SeekPlayerToFrame(lc(), 1);
  EXPECT_EQ(shown, Frames({1}));
  c->ClosePlayer();
}

INSTANTIATE_TEST_SUITE_P(Files, ClipEnds,
                         ::testing::Values(EndCase{"OneFrame", 1, nullptr},
                                           EndCase{"CutInItsFrames", 8,
                                                   [](std::string s) { return s.substr(0, s.size() / 2); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- commands without a clip, or with one that cannot seek -----------------------------------------------

struct CommandCase {
  const char* name;
  void (*command)(TLumicor&);
  const char* line;  // in the process log
};

class IdleCommands : public ClipPlayer, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(IdleCommands, OnlyWriteTheirLogLine) {
  EnableLog();
  Player("");
  GetParam().command(*c);
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().line), lines.end());
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(lc().Timer->Enabled());
  EXPECT_FALSE(lc().FilterGraph);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, IdleCommands,
    ::testing::Values(CommandCase{"Close", [](TLumicor& c) { c.ClosePlayer(); }, "4 Err: already closed"},
                      CommandCase{"Run", [](TLumicor& c) { c.RunPlayer(); }, "46 Err: no clip opened"},
                      CommandCase{"Backward", [](TLumicor& c) { c.RunPlayerBackward(); }, "46 Err: no clip opened"},
                      CommandCase{"FastForward", [](TLumicor& c) { c.RunPlayerFastForward(); },
                                  "46 Err: no clip opened"},
                      CommandCase{"Pause", [](TLumicor& c) { c.PausePlayer(); }, "46 Err: not playing"},
                      CommandCase{"Stop", [](TLumicor& c) { c.StopPlayer(); }, "46 Err: not playing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Stepping either way needs a clip that seeks; the warning is the same both ways.
TEST_F(ClipPlayer, AClipThatCannotSeekIsNotStepped) {
  Player(Record(ClipKind::Raw, 4));
  c->OpenPlayer();
  lc().CanSeek = false;
  c->RunPlayerBackward();
  c->RunPlayerFastForward();
  EXPECT_EQ(errors, (std::vector<std::string>{"46 Warning: this clip cannot be played backwards",
                                              "46 Warning: this clip cannot be played backwards"}));
  EXPECT_FALSE(lc().Timer->Enabled());
}

// A busy component queues the player's commands and runs them in order once it is free.
TEST_F(ClipPlayer, CommandsWhileBusyRunAfterwards) {
  Player(Record(ClipKind::Raw, 5));
  {
    BusySection busy(lc());
    c->OpenPlayer();
    c->StopPlayer();
    EXPECT_NE(lc().Mode, md_Playing);
  }
  EXPECT_EQ(lc().Mode, md_Playing);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(shown.back(), (Shown{1, 0}));
}

// A stream header claiming 25 million frames a second: ten frames last 4 units, less than
// half a unit each, yet the time per frame and the stepping interval stay above 0 and it seeks.
TEST_F(ClipPlayer, AClipOfAbsurdRateStillSeeks) {
  std::string file = Record(ClipKind::Raw, 10);
  std::string bytes = testsupport::ReadFile(file);
  const size_t strh = bytes.find("strh");
  ASSERT_NE(strh, std::string::npos);
  const uint32_t scale = 1, rate = 25000000;
  std::memcpy(&bytes[strh + 28], &scale, 4);
  std::memcpy(&bytes[strh + 32], &rate, 4);
  testsupport::WriteFile(file, bytes);
  Player(file);
  c->OpenPlayer();
  ASSERT_EQ(lc().Mode, md_Playing);
  EXPECT_EQ(lc().ClipFrameCount, 10);
  EXPECT_EQ(lc().ClipDuration, 4);
  EXPECT_EQ(lc().FrameHandOver.FrameDuration, 1);
  EXPECT_EQ(lc().Timer->Interval(), 1u);
  SeekPlayerToTime(lc(), 5);
  SeekPlayerToFrame(lc(), 3);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().reported, 3);
  c->ClosePlayer();
}

}  // namespace
