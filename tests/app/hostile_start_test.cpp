// The capture program started where things are against it: a platform home it cannot write, a
// home path longer than a socket address, a damaged or bloated registry file, a bad clock
// scale, close signals at any moment, and a FIFO posing as a window entry. Whatever happens,
// the module stays reachable by its parent and closes cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/program_fixture.h"

namespace {

using testsupport::ProgramRun;
using testsupport::ProgramTest;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (fs::is_regular_file(root)) files[root] = ReadFile(root);
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[it->path().string()] = ReadFile(it->path().string());
  return files;
}

class HostileStart : public ProgramTest {
 public:
  const std::string rule = std::string(80, '=');
  // A stored value the start-up replaces, so that it must write the settings file.
  void NeedAWrite() {
    std::string ini = Ini();
    size_t at = ini.find("TimeLimit=10");
    ASSERT_NE(at, std::string::npos) << ini;
    ini.replace(at, 12, "TimeLimit=-5");
    WriteFile(home + "/windows/Vistamod_WDM.ini", ini);
  }
  std::string Log() const { return ReadFile(dir.File("work/log.txt")); }
  bool LogEndsClean() const {
    std::string end = " END TLumicor v6.0_24_01_2003 process log\r\n" + rule + "\r\n\r\n";
    std::string log = Log();
    return log.size() >= end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0;
  }
  // Window entries and sockets a process left in a desktop folder.
  static std::vector<std::string> LeftBy(const std::string& desktop, pid_t pid) {
    std::vector<std::string> left;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x", static_cast<unsigned>(pid));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(desktop, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0 || name == std::to_string(pid) + ".sock") left.push_back(name);
    }
    return left;
  }
};

// ---- a home that cannot be written ----------------------------------------------------------

struct UnwritableHome {
  const char* name;
  bool firstRunMakesFiles;  // a run before that leaves the registry and the settings file
  void (*breakIt)(HostileStart&);
  const char* reason;  // as the report gives it
};

class UnwritableHomes : public HostileStart, public ::testing::WithParamInterface<UnwritableHome> {};

TEST_P(UnwritableHomes, AreReportedOnceLeftWholeAndTheModuleRunsOnInMemory) {
  const UnwritableHome& c = GetParam();
  RunAsOrdinaryUser();  // root would write into a read-only home all the same
  if (c.firstRunMakesFiles) {
    ASSERT_EQ(StartAndClose().exitCode, 0);
  }
  c.breakIt(*this);
  std::string where = fs::exists(home) ? home : fs::path(home).parent_path().string();
  auto before = Snapshot(where);

  ProgramRun run = StartAndClose();
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(Count(run.stderrText, "cannot store settings"), 1u) << run.stderrText;
  EXPECT_NE(run.stderrText.find(home), std::string::npos) << run.stderrText;
  EXPECT_NE(run.stderrText.find(c.reason), std::string::npos) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("terminate"), std::string::npos) << run.stderrText;
  // Every file there is as it was (the desktop folder aside, where windows come and go).
  auto after = Snapshot(where);
  std::erase_if(before, [](const auto& f) { return f.first.find("/desktop") != std::string::npos; });
  std::erase_if(after, [](const auto& f) { return f.first.find("/desktop") != std::string::npos; });
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, UnwritableHomes,
    ::testing::Values(
        UnwritableHome{"ReadOnly", true,
                       [](HostileStart& t) {
                         t.NeedAWrite();
                         chmod((t.home + "/windows").c_str(), 0555);
                         chmod(t.home.c_str(), 0555);
                       },
                       "Permission denied"},
        // A full disk: no file may grow past a few hundred bytes (window entries still fit).
        UnwritableHome{"Full", true,
                       [](HostileStart& t) {
                         t.NeedAWrite();
                         t.beforeExec = [] {
                           signal(SIGXFSZ, SIG_IGN);
                           rlimit small{320, 320};
                           setrlimit(RLIMIT_FSIZE, &small);
                         };
                       },
                       "File too large"},
        UnwritableHome{"AFileInItsPlace", false,
                       [](HostileStart& t) {
                         fs::remove_all(t.home);
                         WriteFile(t.home, "not a folder\n");
                       },
                       "Not a directory"},
        UnwritableHome{"NotCreatable", false,
                       [](HostileStart& t) {
                         fs::remove_all(t.home);
                         std::string parent = t.dir.File("locked");
                         fs::create_directories(parent);
                         testsupport::ProgramTest::ChownTree(parent);
                         chmod(parent.c_str(), 0555);
                         t.home = parent + "/home";
                       },
                       "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a home with a long path ----------------------------------------------------------------

TEST_F(HostileStart, AHomePastTheLengthOfASocketAddressStaysReachable) {
  home = dir.File(std::string(60, 'h') + "/" + std::string(60, 'o') + "/home");
  ASSERT_GT(home.size() + std::string("/desktop/4194304.sock").size(), 108u);
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  ProgramRun run = StartAndClose();  // the parent finds the window and closes it
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_TRUE(LogEndsClean()) << Log();
}

// ---- the registry file ---------------------------------------------------------------------

struct RegistryHarm {
  const char* name;
  std::string (*line)();  // put into the first device key
  const char* report;
};

class RegistryHarms : public HostileStart, public ::testing::WithParamInterface<RegistryHarm> {};

// The first run discovers the devices and saves their settings; the harm goes into one device
// key; the second run must keep every saved setting, drop only the harmful line and say so.
TEST_P(RegistryHarms, DropOnlyTheLineAndKeepEverySavedDeviceSetting) {
  ASSERT_EQ(StartAndClose().exitCode, 0);
  std::string file = home + "/registry.txt";
  std::string text = ReadFile(file);
  size_t key = text.find("key \"Software\" \"Lumicor\" \"Devices\"");
  ASSERT_NE(key, std::string::npos) << text;
  size_t afterKey = text.find('\n', key) + 1;
  size_t valuesBefore = Count(text, "\nvalue ");
  text.insert(afterKey, GetParam().line() + "\n");
  WriteFile(file, text);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = Start();
  EXPECT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_LT(seconds, 5.0) << "start-up stalled";
  EXPECT_NE(run.stderrText.find(GetParam().report), std::string::npos) << run.stderrText.substr(0, 500);

  std::string kept = ReadFile(file);
  EXPECT_EQ(Count(kept, "\nvalue "), valuesBefore) << "every saved value is still there";
  EXPECT_EQ(kept.find(GetParam().line()), std::string::npos);
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().rfind("registry.txt.damaged-", 0) == 0) aside.push_back(ReadFile(e.path()));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0], GetParam().line() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryHarms,
    ::testing::Values(RegistryHarm{"DamagedLine", [] { return std::string("value \"Broken\" dword twelve"); },
                                   "(malformed value line)"},
                      // Tens of megabytes of text for one value past the limit: refused as it is read, not decoded.
                      RegistryHarm{"OversizedValue",
                                   [] { return "value \"Huge\" binary " + std::string(33u << 20, 'a'); },
                                   "over the limit of"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the clock scale -----------------------------------------------------------------------

struct ScaleCase {
  const char* name;
  const char* value;
  bool refused;
};

class ClockScales : public HostileStart, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ClockScales, OutsideTheBoundAreRefusedWithAMessageAndTheModuleStillCloses) {
  const ScaleCase& c = GetParam();
  ProgramRun run = StartAndClose({std::string("VCAP_CLOCK_SCALE=") + c.value});
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  std::string message = std::string("VCAP_CLOCK_SCALE=") + c.value + " refused";
  EXPECT_EQ(Count(run.stderrText, message), c.refused ? 1u : 0u) << run.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Values, ClockScales,
                         ::testing::Values(ScaleCase{"Huge", "1e9", true}, ScaleCase{"Zero", "0", true},
                                           ScaleCase{"Negative", "-1", true}, ScaleCase{"NotANumber", "abc", true},
                                           ScaleCase{"Infinite", "inf", true}, ScaleCase{"Twice", "2", false},
                                           ScaleCase{"Fastest", "1000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- close signals -------------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  bool duringStartUp;  // sent as soon as the process listens, before its main window is shown
};

class CloseSignals : public HostileStart, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CloseSignals, EndInTheCleanClose) {
  const SignalCase& c = GetParam();
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  pid_t pid = Start();
  if (c.duringStartUp) {
    std::string socket = home + "/desktop/" + std::to_string(pid) + ".sock";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(fs::exists(socket));
  } else {
    ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  }
  kill(pid, c.signal);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_TRUE(LogEndsClean()) << Log();
  EXPECT_EQ(LeftBy(home + "/desktop", pid), std::vector<std::string>{}) << "no stale window entries";
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignals,
                         ::testing::Values(SignalCase{"HangUp", SIGHUP, false}, SignalCase{"HangUpEarly", SIGHUP, true},
                                           SignalCase{"TerminateEarly", SIGTERM, true},
                                           SignalCase{"InterruptEarly", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the desktop folder --------------------------------------------------------------------

TEST_F(HostileStart, AFifoNamedLikeAWindowEntryDoesNotStallTheParent) {
  std::string desktop = home + "/desktop";
  fs::create_directories(desktop);
  chmod(desktop.c_str(), 0700);
  // Named as a window of process 1, which is always alive.
  ASSERT_EQ(mkfifo((desktop + "/0000000100000001.window").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  ProgramRun run = StartAndClose();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_LT(seconds, 10.0);
}

}  // namespace
