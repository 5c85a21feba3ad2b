// The capture program driven by a parent process through the window station, as the parent
// stand-in drives it: the frame request to a listening "TMainForm" window, two closes during a
// recording, and F1 opening the program's help file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/program_fixture.h"
#include "support/shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ProgramRun;
using testsupport::ProgramTest;

// vcap_parent listen, with what it prints read as it comes.
class Listener {
 public:
  explicit Listener(const std::string& home) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::string env = "VCAP_HOME=" + home;
    std::vector<char*> envp{env.data()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("VCAP_HOME=", 0) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string tool = VCAP_PARENT_TOOL, listen = "listen";
    char* argv[] = {tool.data(), listen.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Listener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // What it printed once `lines` lines are there (or the time is up).
  std::string Lines(size_t lines, int timeoutMs = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) < lines && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

void Settle(const std::string& home);

// A program a failed assertion left running is ended with the test.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Request {
  const char* name;
  std::vector<std::string> message;  // as posted: number, wParam
};

class ParentRequest : public ProgramTest, public ::testing::WithParamInterface<Request> {};

TEST_P(ParentRequest, TheListeningParentIsRaisedThenAskedAndTheModuleCapturesNothing) {
  pid_t pid = Start();
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  Listener listener(home);
  ASSERT_EQ(Parent({"wait", "TMainForm", "10000"}), 0);
  std::vector<std::string> post{"post", "TCapForm"};
  post.insert(post.end(), GetParam().message.begin(), GetParam().message.end());
  ASSERT_EQ(Parent(post), 0);
  EXPECT_EQ(listener.Lines(2), "raised\nmsg=1615 wParam=0 lParam=0\n");
  EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(programDir + "/TEMPORAL", ec))
    ADD_FAILURE() << "the module captured " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Inputs, ParentRequest,
                         ::testing::Values(Request{"Space", {"256", "32"}}, Request{"Enter", {"256", "13"}},
                                           Request{"MiddleButton", {"519"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caption of the program's TCapForm window as the window station lists it.
std::string ListedCaption(const std::string& home) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home + "/desktop", ec)) {
    if (e.path().extension() != ".window") continue;
    std::string text = testsupport::ReadFile(e.path().string());
    if (text.find("\nclass TCapForm\n") == std::string::npos) continue;
    size_t at = text.find("\ncaption ");
    if (at != std::string::npos) return text.substr(at + 9, text.find('\n', at + 9) - at - 9);
  }
  return {};
}

// The window is listed while the start-up still runs, before the message hook is in place:
// a parent waits until the start-up has named the window and had time to finish.
void Settle(const std::string& home) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ListedCaption(home) != "Video Capture Module" && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

// Posts 1055 until the recording's caption shows (a request the start-up took is lost).
bool StartRecording(const std::function<int(const std::vector<std::string>&)>& parent, const std::string& home,
                    const std::string& caption) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (parent({"post", "TCapForm", "1055", "1"}) != 0) return false;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
      if (ListedCaption(home) == caption) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return false;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ProgramTest, TwoClosesDuringARecordingEndTheProgramOnceAndCleanly) {
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  pid_t pid = Start();
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  auto parent = [this](const std::vector<std::string>& a) { return Parent(a); };
  ASSERT_TRUE(StartRecording(parent, home, "Recording...    -    Time Limit = 10 Sec."));
  auto closed = Clock::now();
  EXPECT_EQ(Parent({"post", "TCapForm", "1064"}), 0);
  Parent({"post", "TCapForm", "1064"});  // the window may already be gone
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  // It ends with the close, not after the recording's eleven seconds.
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(6));
  std::string log = testsupport::ReadFile(dir.File("work/log.txt"));
  EXPECT_EQ(Count(log, "END TLumicor v6.0_24_01_2003 process log"), 1u) << log;
  // The close stops the capture; the recording's own stop after it is refused once. A second
  // close would be refused once more.
  EXPECT_EQ(Count(log, "not capturing"), 1u) << log;
  size_t clips = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(programDir + "/TEMPORAL", ec))
    clips += e.path().filename().string().rfind("Vf_", 0) == 0;
  EXPECT_EQ(clips, 1u);
  EXPECT_EQ(run.stderrText.find("Unhandled"), std::string::npos) << run.stderrText;
}

// ---- F1 ---------------------------------------------------------------------------------------

struct HelpCase {
  const char* name;
  bool inProgramFolder;  // else only a file planted in the folder the program runs in
};

class HelpKey : public ProgramTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpKey, OpensOnlyTheProgramsOwnHelpFileWithoutAShell) {
  // A stand-in for the desktop's opener that notes what it was given.
  std::string bin = dir.File("bin"), opened = dir.File("opened.txt");
  fs::create_directories(bin);
  testsupport::WriteFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + opened + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  std::string help = programDir + "/CORVANE.HLP";
  testsupport::WriteFile(GetParam().inProgramFolder ? help : dir.File("work/CORVANE.HLP"), "help\n");
  std::string path = "PATH=" + bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  pid_t pid = Start({path});
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  ASSERT_EQ(Parent({"post", "TCapForm", "256", "112"}), 0);
  auto deadline = Clock::now() + std::chrono::seconds(GetParam().inProgramFolder ? 10 : 1);
  while (!fs::exists(opened) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  if (GetParam().inProgramFolder) {
    deadline = Clock::now() + std::chrono::seconds(5);
    while (testsupport::ReadFile(opened).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testsupport::ReadFile(opened), help + "\n");  // one argument, the absolute name
  } else {
    EXPECT_FALSE(fs::exists(opened));
    EXPECT_NE(run.stderrText.find("cannot open " + help), std::string::npos) << run.stderrText;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HelpKey,
                         ::testing::Values(HelpCase{"InTheProgramFolder", true},
                                           HelpCase{"PlantedInTheCurrentFolderOnly", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string ShellOutput(const std::string& cmd) { return testsupport::Shell(cmd); }

// A timed recording from the parent's 1055: one Vf_ clip of the time limit plus a second.
TEST_F(ProgramTest, ARecordingRequestWritesAClipOfTheTimeLimitAndASecond) {
  fs::create_directories(home + "/windows");
  testsupport::WriteFile(home + "/windows/Vistamod_WDM.ini",
                         "[Video Recording Time Limit in seconds]\nTimeLimit=1\n[Video Frame Rate]\nValue=25\n");
  pid_t pid = Start();
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  const std::string recording = "Recording...    -    Time Limit = 1 Sec.";
  auto parent = [this](const std::vector<std::string>& a) { return Parent(a); };
  ASSERT_TRUE(StartRecording(parent, home, recording));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ListedCaption(home) == recording && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::vector<std::string> clips;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(programDir + "/TEMPORAL", ec))
    if (e.path().filename().string().rfind("Vf_", 0) == 0) clips.push_back(e.path().string());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(fs::path(clips[0]).extension(), ".avi");
  // libavformat (through ffprobe) counts the frames: two seconds at 25 per second.
  std::string frames = ShellOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + clips[0] + "'");
  int count = std::atoi(frames.c_str());
  std::printf("recorded frames: %d\n", count);
  EXPECT_GE(count, 45) << frames;
  EXPECT_LE(count, 55) << frames;
}

// What the parent's wParam must be for a recording: the low 32 bits, positive as a signed value.
class RecordingRequest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordingRequest, WithoutAPositiveLowHalfRecordsNothing) {
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  pid_t pid = Start();
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  ASSERT_EQ(Parent({"post", "TCapForm", "1055", GetParam()}), 0);
  // Queued behind the request: the window takes them in order, so the request has been seen.
  ASSERT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::string log = testsupport::ReadFile(dir.File("work/log.txt"));
  // A recording stops its capture at its end; the close stops none, since nothing was busy.
  EXPECT_EQ(Count(log, "not capturing"), 0u) << log;
  EXPECT_EQ(Count(log, "END TLumicor v6.0_24_01_2003 process log"), 1u);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(programDir + "/TEMPORAL", ec)) ADD_FAILURE() << "recorded " << e.path();
}

INSTANTIATE_TEST_SUITE_P(WParams, RecordingRequest, ::testing::Values("0", "-1", "0x100000000", "0x80000000"));

}  // namespace

namespace {

// No parent listening: Space makes the module save the frame itself, as a Pf_ JPEG file.
TEST_F(ProgramTest, WithoutAParentSpaceSavesAJpegFrameThatAnotherDecoderReads) {
  pid_t pid = Start();
  Reaper reaper{pid};
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  Settle(home);
  auto framesNow = [&] {
    std::vector<std::string> frames;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(programDir + "/TEMPORAL", ec))
      if (e.path().filename().string().rfind("Pf_", 0) == 0) frames.push_back(e.path().string());
    return frames;
  };
  // A request made while the start-up still rebuilds its preview goes with the old graph, as
  // a user's key would: press again, as a user would, until a frame comes.
  std::vector<std::string> frames;
  for (int press = 0; press < 6 && frames.empty(); ++press) {
    ASSERT_EQ(Parent({"post", "TCapForm", "256", "32"}), 0);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while ((frames = framesNow()).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(fs::path(frames[0]).extension(), ".jpg");
  EXPECT_EQ(ShellOutput("djpeg -pnm '" + frames[0] + "' | head -n 2"), "P6\n320 240\n");
}

}  // namespace
