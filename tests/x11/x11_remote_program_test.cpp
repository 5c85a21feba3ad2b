// The capture program on a desktop, asked by the parent for a frame on the clipboard: another
// X client reads the frame as a picture of the video's size, and the frame around the video
// is red while the command runs and its usual colour again afterwards.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tests/x11/x11_fixture.h"

#ifdef VCAP_PROGRAM
namespace {

namespace fs = std::filesystem;
using x11test::Eventually;
using x11test::Shell;

bool PngSize(const std::string& bytes, int* w, int* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  png_image_free(&img);
  return true;
}

class RemoteOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server (./test.sh starts one)";
    fs::create_directories(dir.File("program"));
    program = dir.File("program/WDMVistamod");
    fs::copy_file(VCAP_PROGRAM, program);
    home = dir.File("home");
    fs::create_directories(dir.File("work"));
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.File("work").c_str()) != 0) _exit(126);
      setenv("VCAP_HOME", home.c_str(), 1);
      setenv("VCAP_DISPLAY", "x11", 1);
      unsetenv("VCAP_DEVICES");
      if (!freopen(dir.File("stderr.txt").c_str(), "w", stderr)) _exit(125);
      execl(program.c_str(), program.c_str(), "79153", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(Eventually([&] { return !(window = Shell("xdotool search --class '^TCapForm$'")).empty(); }, 15000));
    window = window.substr(0, window.find('\n'));
    // Shown while the start-up still runs: give it time to put its message hook in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  void TearDown() override {
    if (pid <= 0) return;
    Parent("post TCapForm 16");
    int status = 0;
    if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "program did not end";
    }
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << testsupport::ReadFile(dir.File("stderr.txt"));
  }
  int Parent(const std::string& args) {
    std::string cmd = "VCAP_HOME='" + home + "' '" VCAP_PARENT_TOOL "' " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The colour of the window's pixel (x, y) on the server, as ImageMagick prints it.
  std::string Pixel(int x, int y) {
    std::string out = Shell("import -window " + window + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                            " -depth 8 txt:- 2>/dev/null");
    size_t line = out.find('\n');  // past the header line, which starts with '#' too
    size_t at = line == std::string::npos ? line : out.find('#', line);
    return at == std::string::npos ? out : out.substr(at, 7);
  }

  testsupport::TempDir dir;
  std::string program, home, window;
  pid_t pid = -1;
};

TEST_F(RemoteOnDesktop, ACaptureFrameRequestPutsTheFrameOnTheClipboardWithTheFrameRedMeanwhile) {
  const std::string usual = Pixel(2, 2);  // inside the recording frame around the video
  ASSERT_EQ(Parent("post TCapForm 1054"), 0);
  EXPECT_TRUE(Eventually([&] { return Pixel(2, 2) == "#FF0000"; }, 900)) << usual;
  EXPECT_TRUE(Eventually([&] { return Pixel(2, 2) == usual; }, 3000)) << Pixel(2, 2);
  std::string targets;
  ASSERT_TRUE(Eventually([&] {
    return (targets = Shell("xclip -selection clipboard -t TARGETS -o 2>/dev/null")).find("image/png") !=
           std::string::npos;
  }, 3000)) << targets;
  int w = 0, h = 0;
  ASSERT_TRUE(PngSize(Shell("xclip -selection clipboard -t image/png -o"), &w, &h));
  EXPECT_EQ(w, 320);  // the camera's first size
  EXPECT_EQ(h, 240);
}

}  // namespace
#endif
