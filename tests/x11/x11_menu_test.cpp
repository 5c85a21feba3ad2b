// The popup menu of the capture program on a desktop: a right click on the video opens it at
// the pointer in a window of its own, the keys walk it, a click on a frame rate keeps it in the
// settings file; and the tray icon docks in a system tray and opens the same menu.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"
#include "tests/x11/x11_fixture.h"

#ifdef VCAP_PROGRAM
namespace {

namespace fs = std::filesystem;
using x11test::Eventually;
using x11test::Shell;

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};
// Reads the position and size out of xwininfo's text, line by line; a field whose label doesn't
// turn up stays 0.
Geometry GeometryOf(const std::string& id) {
  Geometry g;
  std::istringstream in(Shell("xwininfo -id " + id));
  std::string line;
  while (std::getline(in, line)) {
    // std::stoi skips the blanks between the label and the number, so the text after the label can
    // be passed on as it is.
    auto value = [&](const char* key, int* v) {
      size_t at = line.find(key);
      if (at != std::string::npos) *v = std::stoi(line.substr(at + std::strlen(key)));
    };
    value("Absolute upper-left X:", &g.x);
    value("Absolute upper-left Y:", &g.y);
    value("Width:", &g.w);
    value("Height:", &g.h);
  }
  return g;
}
// xdotool takes the pattern as a regular expression, so callers anchor it with ^ and $ to match a
// whole class name. It prints one id a line; no match gives an empty list.
std::vector<std::string> Windows(const std::string& classPattern) {
  std::vector<std::string> ids;
  std::istringstream in(Shell("xdotool search --onlyvisible --class '" + classPattern + "' 2>/dev/null"));
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

class MenuOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::getenv("DISPLAY");
    // A skip here leaves pid at -1, and TearDown, which runs even then, has nothing to close.
    if (!display || !*display) GTEST_SKIP() << "no X server (./test.sh starts one)";
    fs::create_directories(dir.File("program"));
    program = dir.File("program/WDMVistamod");
    fs::copy_file(VCAP_PROGRAM, program);
    home = dir.File("home");
    fs::create_directories(dir.File("work"));
  }
  void TearDown() override {
    if (pid > 0) {
      // 16 is WM_CLOSE (0x10): the program gets the chance to end by itself before it is killed.
      Shell("VCAP_HOME='" + home + "' '" VCAP_PARENT_TOOL "' post TCapForm 16 >/dev/null 2>&1");
      int status = 0;
      // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so
      // polling also reaps it. After SIGKILL the blocking call does the reaping.
      if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  }
  // The child leaves with _exit on each failed step, so it never goes on running tests or the
  // parent's exit handlers. The code tells the step: 126 the folder, 125 the stderr file, 127 the
  // exec.
  void Start(const std::string& displayName) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.File("work").c_str()) != 0) _exit(126);
      setenv("VCAP_HOME", home.c_str(), 1);
      setenv("DISPLAY", displayName.c_str(), 1);
      unsetenv("VCAP_DISPLAY");
      unsetenv("VCAP_DEVICES");
      if (!freopen(dir.File("stderr.txt").c_str(), "w", stderr)) _exit(125);
      execl(program.c_str(), program.c_str(), "79153", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  std::string Ini() { return testsupport::ReadFile(home + "/windows/Vistamod_WDM.ini"); }
  // The highlighted row of a menu window, in screen coordinates; false when none.
  static bool HotRow(const std::string& id, int* x, int* y) {
    // Scans only the window's middle column for the highlight colour and takes the midpoint of the
    // first and last hit. Hits from row 40 to row 57 give (40 + 57) / 2 = 48, added to the
    // window's top. Pixels of another colour in between, such as text, do no harm.
    Geometry g = GeometryOf(id);
    x11test::Peer peer;
    auto px = peer.Pixels(static_cast<xcb_window_t>(std::stoul(id)), 0, 0, g.w, g.h);
    // A failed or short read would put the index below past the end of the vector.
    if (px.size() != static_cast<size_t>(g.w) * g.h) return false;
    int first = -1, last = -1;
    for (int row = 0; row < g.h; ++row)
      if (px[static_cast<size_t>(row) * g.w + g.w / 2] == 0x08246A) {
        if (first < 0) first = row;
        last = row;
      }
    if (first < 0) return false;
    *x = g.x + g.w / 2;
    *y = g.y + (first + last) / 2;
    return true;
  }

  const char* display = nullptr;
  testsupport::TempDir dir;
  std::string program, home;
  // Stays -1 until Start; TearDown only acts on a value above 0, since waitpid and kill give 0 and
  // negative pids another meaning.
  pid_t pid = -1;
};

TEST_F(MenuOnDesktop, ARightClickOpensTheMenuAtThePointerAndAFrameRateClickIsKept) {
  Start(display);
  std::vector<std::string> main;
  // The assignment inside the condition keeps the list of the successful try for the lines after
  // it.
  ASSERT_TRUE(Eventually([&] { return !(main = Windows("^TCapForm$")).empty(); }, 15000));
  Geometry g = GeometryOf(main[0]);
  int px = g.x + 80, py = g.y + 70;
  Shell("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.2 click 3");
  std::vector<std::string> menus;
  ASSERT_TRUE(Eventually([&] { return !(menus = Windows("^#32768$")).empty(); }, 10000));
  Geometry m = GeometryOf(menus[0]);
  EXPECT_EQ(m.x, px);
  EXPECT_EQ(m.y, py);
  EXPECT_GT(m.w, 100);
  EXPECT_GT(m.h, 150);
  if (const char* shot = std::getenv("VCAP_MENU_SHOT")) Shell(std::string("import -window root ") + shot);
  // Device Settings, its Frame Rate, then "25": the keys walk the menu, a click chooses.
  Shell("xdotool key --delay 60 Down Down Down Down Down Right Down Down Right Down Down Down");
  // Each open menu level is a window of its own: the main menu, Device Settings and Frame Rate
  // make three.
  ASSERT_TRUE(Eventually([&] { return Windows("^#32768$").size() == 3; }, 10000));
  int hx = 0, hy = 0;
  // Polled again because a submenu can be listed before its highlight is drawn. The last id is
  // accepted as the submenu only if it lies to the right of the main menu's left edge and has a
  // highlighted row.
  ASSERT_TRUE(Eventually([&] {
    auto open = Windows("^#32768$");
    return open.size() == 3 && HotRow(open.back(), &hx, &hy) && GeometryOf(open.back()).x > m.x;
  }, 10000));
  Shell("xdotool mousemove " + std::to_string(hx) + " " + std::to_string(hy) + " sleep 0.2 click 1");
  // The value has to be on the line straight after the section header: the search goes to the
  // header's line end, steps one past it and compares the 8 characters of "Value=25".
  EXPECT_TRUE(Eventually([&] {
    std::string ini = Ini();
    size_t at = ini.find("[Video Frame Rate]");
    return at != std::string::npos && ini.compare(ini.find('\n', at) + 1, 8, "Value=25") == 0;
  }, 10000)) << Ini();
  EXPECT_TRUE(Eventually([&] { return Windows("^#32768$").empty(); }, 10000));
}

TEST_F(MenuOnDesktop, TheTrayIconDocksInATrayAndOpensTheMenu) {
  if (Shell("command -v trayer").empty()) GTEST_SKIP() << "trayer is not installed";
  pid_t tray = fork();
  if (tray == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("trayer", "trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
           "--heighttype", "pixel", "--height", "30", "--SetDockType", "false", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<std::string> panel;
  // The program is started only after the panel is visible, so a tray already exists when it comes
  // up.
  ASSERT_TRUE(Eventually([&] { return !(panel = Windows("^trayer$")).empty(); }, 10000));
  Start(display);
  ASSERT_TRUE(Eventually([&] { return !Windows("^TCapForm$").empty(); }, 15000));
  std::vector<std::string> icons;
  ASSERT_TRUE(Eventually([&] { return !(icons = Windows("^TTrayIcon$")).empty(); }, 10000));
  Geometry icon = GeometryOf(icons[0]);
  // Docked: the tray took the icon into its panel at the top of the screen, at its size.
  EXPECT_LT(icon.y, 30);
  // The panel is 200 by 30 pixels at the top left, so a docked icon's corner must lie within those
  // bounds.
  EXPECT_LT(icon.x, 200);
  EXPECT_EQ(icon.w, 24);
  Shell("xdotool mousemove " + std::to_string(icon.x + icon.w / 2) + " " + std::to_string(icon.y + icon.h / 2) +
        " sleep 0.2 click 3");
  EXPECT_TRUE(Eventually([&] { return !Windows("^#32768$").empty(); }, 10000));
  Shell("xdotool mousemove 900 900 sleep 0.1 click 1");  // outside: the menu closes
  EXPECT_TRUE(Eventually([&] { return Windows("^#32768$").empty(); }, 10000));
  kill(tray, SIGTERM);
  // Reaps the tray, so that it is gone before the next test looks for windows.
  waitpid(tray, nullptr, 0);
}

}  // namespace
#endif
