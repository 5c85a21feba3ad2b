// The capture program on a desktop: one X window a script finds by class, closed by the window
// manager's close request with its log ended; with no desktop it runs headless as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/temp_dir.h"
#include "tests/x11/x11_fixture.h"

#ifdef VCAP_PROGRAM
namespace {

namespace fs = std::filesystem;
using x11test::Eventually;
using x11test::Shell;

class ProgramOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.File("program"));
    program = dir.File("program/WDMVistamod");
    fs::copy_file(VCAP_PROGRAM, program);
    home = dir.File("home");
    fs::create_directories(dir.File("work"));
    // LogEnded looks for the closing line in this file, which lies in the folder the child changes
    // to before the exec.
    testsupport::WriteFile(dir.File("work/log.txt"), "");
  }
  // `display`/`vcapDisplay` null: unset in the program's environment.
  pid_t Start(const char* display, const char* vcapDisplay) {
    // Returns the child's pid to the test, which must hand it to Finish to have it reaped. A
    // failed step in the child ends it with 125, 126 or 127, which Finish then reports as the exit
    // code.
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.File("work").c_str()) != 0) _exit(126);
      setenv("VCAP_HOME", home.c_str(), 1);
      // A null has to remove the variable, because the child inherits the test's own environment,
      // where DISPLAY may well be set.
      display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
      vcapDisplay ? setenv("VCAP_DISPLAY", vcapDisplay, 1) : unsetenv("VCAP_DISPLAY");
      unsetenv("VCAP_DEVICES");
      if (!freopen(dir.File("stderr.txt").c_str(), "w", stderr)) _exit(125);
      execl(program.c_str(), program.c_str(), "79153", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // Returns the exit code, or -1 when a signal ended the program, including the SIGKILL sent here
  // after 20 seconds.
  int Finish(pid_t pid) {
    int status = 0;
    bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // ADD_FAILURE lets the function go on and return a value; the ASSERT macros only work in
      // functions returning void.
      ADD_FAILURE() << "program did not end";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the parent tool with the same VCAP_HOME as the program and returns its exit code: 0 done,
  // 1 no such window or timed out, 2 wrong usage.
  int Parent(const std::string& args) {
    std::string cmd = "VCAP_HOME='" + home + "' '" VCAP_PARENT_TOOL "' " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() { return testsupport::ReadFile(dir.File("stderr.txt")); }
  // Meaningful only after Finish, since the closing line is the last thing looked for in a run.
  bool LogEnded() {
    return testsupport::ReadFile(dir.File("work/log.txt")).find("END TLumicor v6.0_24_01_2003 process log") !=
           std::string::npos;
  }

  testsupport::TempDir dir;
  std::string program, home;
};

TEST_F(ProgramOnDesktop, ShowsOneWindowFoundByClassAndClosesOnDeleteWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server (./test.sh starts one)";
  pid_t pid = Start(display, nullptr);
  std::string found;
  ASSERT_TRUE(Eventually([&] { return !(found = Shell("xdotool search --class '^TCapForm$'")).empty(); }, 15000))
      << Stderr();
  std::string tree = Shell("xwininfo -root -tree");
  // xwininfo prints the instance and class names as a pair in brackets. The second search starts
  // one character further on, so it can only find another window.
  size_t first = tree.find("(\"TCapForm\" \"TCapForm\")");
  ASSERT_NE(first, std::string::npos) << tree;
  EXPECT_EQ(tree.find("(\"TCapForm\" \"TCapForm\")", first + 1), std::string::npos) << "more than one window";
  // Cuts out the window's own line: from just after the line break before the match to the next
  // one.
  size_t lineStart = tree.rfind('\n', first) + 1;
  std::string line = tree.substr(lineStart, tree.find('\n', first) - lineStart);
  // A titled window is listed as "caption": ("instance" "class"), an untitled one as (has no
  // name): (...), so a quote before the colon proves a caption.
  EXPECT_NE(line.find("\": ("), std::string::npos) << line;  // a caption is there
  EXPECT_EQ(line.find("(has no name)"), std::string::npos) << line;
  x11test::Peer peer;
  // std::stoul stops at the line break after the id.
  peer.SendDeleteWindow(static_cast<xcb_window_t>(std::stoul(found)));
  EXPECT_EQ(Finish(pid), 0) << Stderr();
  EXPECT_TRUE(LogEnded());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ProgramOnDesktop, AServerThatGoesAwayClosesTheModuleCleanly) {
  // A server of its own can be killed without taking the display away from the other tests.
  x11test::PrivateXvfb server;
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  pid_t pid = Start(server.Name().c_str(), nullptr);
  ASSERT_TRUE(Eventually([&] {
    return !Shell("DISPLAY=" + server.Name() + " xdotool search --class '^TCapForm$'").empty();
  }, 15000)) << Stderr();
  server.Kill();
  // Losing the server must count as an ordinary close: exit code 0, the log ended, the settings
  // file written and exactly one line on stderr.
  EXPECT_EQ(Finish(pid), 0) << Stderr();
  EXPECT_TRUE(LogEnded());
  EXPECT_NE(testsupport::ReadFile(home + "/windows/Vistamod_WDM.ini").find("[Video Capture Device]"), std::string::npos);
  EXPECT_EQ(Stderr(), "The X display went away; the module closes.\n");
}

// The program previews the first simulated camera at start-up: its window shows the moving
// test pattern, so two reads a moment apart differ and neither is one flat colour.
TEST_F(ProgramOnDesktop, ShowsTheCamerasLivePictureInItsWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server (./test.sh starts one)";
  pid_t pid = Start(display, nullptr);
  std::string found;
  ASSERT_TRUE(Eventually([&] { return !(found = Shell("xdotool search --class '^TCapForm$'")).empty(); }, 15000))
      << Stderr();
  const auto window = static_cast<xcb_window_t>(std::stoul(found));
  x11test::Peer peer;
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(peer.Geometry(window, &x, &y, &width, &height));
  // Counts the distinct colours. It sorts a copy because the caller still needs the pixels in
  // picture order for the later comparison.
  auto colours = [](const std::vector<uint32_t>& px) {
    std::vector<uint32_t> sorted(px);
    std::sort(sorted.begin(), sorted.end());
    return std::unique(sorted.begin(), sorted.end()) - sorted.begin();
  };
  std::vector<uint32_t> first;
  // An empty read counts 0 colours and a plain window 1, so both are tried again until the pattern
  // is drawn.
  ASSERT_TRUE(Eventually([&] {
    first = peer.Pixels(window, 0, 0, width, height);
    return colours(first) >= 6;  // the pattern's bars are there
  }, 15000)) << Stderr();
  std::vector<uint32_t> later;
  EXPECT_TRUE(Eventually([&] {
    later = peer.Pixels(window, 0, 0, width, height);
    // Without the size check a failed, empty read would pass for a changed picture.
    return later.size() == first.size() && later != first;
  }, 5000));
  x11test::Peer closer;
  closer.SendDeleteWindow(window);
  EXPECT_EQ(Finish(pid), 0) << Stderr();
}

// A null display or vcapDisplay means the variable is unset; errorLines is the exact number of
// lines expected on stderr.
struct HeadlessCase {
  const char* name;
  const char* display;
  const char* vcapDisplay;
  int errorLines;
};

// The base is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test.
class ProgramHeadless : public ProgramOnDesktop, public ::testing::WithParamInterface<HeadlessCase> {};

TEST_P(ProgramHeadless, RunsAndClosesWithTheExpectedErrorLines) {
  pid_t pid = Start(GetParam().display, GetParam().vcapDisplay);
  // With no X window to search for, the program is found through the parent tool, which must see
  // the window before the close is posted.
  ASSERT_EQ(Parent("wait TCapForm 15000"), 0) << Stderr();
  EXPECT_EQ(Parent("post TCapForm 16"), 0);
  EXPECT_EQ(Finish(pid), 0);
  std::string err = Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), GetParam().errorLines) << err;
  if (GetParam().errorLines) {
    EXPECT_NE(err.find("VCAP_DISPLAY=x11"), std::string::npos) << err;
  }
  EXPECT_TRUE(LogEnded());
}

// The first case falls back silently; the second asks for X11 by name, so its failure must be
// reported in one line that names the setting.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramHeadless,
                         ::testing::Values(HeadlessCase{"NoDisplay", nullptr, nullptr, 0},
                                           HeadlessCase{"AskedForX11WithNoServer", ":97", "x11", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
#endif
