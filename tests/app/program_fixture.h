// The capture program run as a user runs it: a program folder, a platform home and a working
// folder of its own, optionally as an ordinary user (when the tests run as root), and the parent
// stand-in to find and close its window.
#pragma once
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

// The user that runs what root must not: the usual unprivileged account.
constexpr uid_t kOrdinaryUid = 65534;
constexpr gid_t kOrdinaryGid = 65534;
constexpr const char* kDefaultLaunchToken = "79153";

struct ProgramRun {
  int exitCode = -1;
  std::string stderrText;
};

class ProgramTest : public ::testing::Test {
 public:  // cases of a table set up the run through these too
  void SetUp() override {
    chmod(dir.Path().c_str(), 0755);  // another user may run the program from here
    programDir = dir.File("program");
    fs::create_directories(programDir);
    program = programDir + "/WDMVistamod";
    fs::copy_file(VCAP_PROGRAM, program);
    home = dir.File("home");
    fs::create_directories(dir.File("work"));
  }

  std::string Ini() const { return ReadFile(home + "/windows/Vistamod_WDM.ini"); }

  // Lines without their line ends.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  // Without arguments the program is started as its parent starts it: with the launch token,
  // so no splash window holds up the start.
  pid_t Start(const std::vector<std::string>& extraEnv = {},
              const std::vector<std::string>& args = {std::string(kDefaultLaunchToken)}) {
    std::string errPath = dir.File("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
      if (beforeExec) beforeExec();
      if (asOrdinaryUser && !DropToOrdinaryUser()) _exit(125);
      if (chdir(dir.File("work").c_str()) != 0) _exit(126);
      setenv("VCAP_HOME", home.c_str(), 1);
      setenv("VCAP_DISPLAY", "headless", 1);
      unsetenv("VCAP_DEVICES");
      for (const auto& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
      FILE* err = freopen(errPath.c_str(), "w", stderr);
      (void)err;
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for the process; kills it after timeoutMs.
  ProgramRun Finish(pid_t pid, int timeoutMs = 20000) {
    ProgramRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "program did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.stderrText = ReadFile(dir.File("stderr.txt"));
    return run;
  }

  // Runs the parent stand-in with the platform home of the program.
  int Parent(const std::vector<std::string>& args) {
    std::string cmd = "VCAP_HOME='" + home + "' ";
    if (asOrdinaryUser && geteuid() == 0)
      cmd += "setpriv --reuid=" + std::to_string(kOrdinaryUid) + " --regid=" + std::to_string(kOrdinaryGid) +
             " --clear-groups ";
    cmd += "timeout 30 '" VCAP_PARENT_TOOL "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    int status = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts the program, waits for its window, closes it as a parent would.
  ProgramRun StartAndClose(const std::vector<std::string>& env = {}) {
    pid_t pid = Start(env);
    EXPECT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
    EXPECT_EQ(Parent({"post", "TCapForm", "16"}), 0);  // WM_CLOSE
    return Finish(pid);
  }

  // Runs the program (and the parent) as an ordinary user when the tests run as root: the
  // folders it needs are handed to that user.
  void RunAsOrdinaryUser() {
    asOrdinaryUser = true;
    if (geteuid() != 0) return;
    fs::create_directories(home);
    WriteFile(dir.File("stderr.txt"), "");
    for (const std::string& p : {programDir, dir.File("work"), home, dir.File("stderr.txt")}) ChownTree(p);
  }
  static void ChownTree(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (chown(path.c_str(), kOrdinaryUid, kOrdinaryGid) != 0) ADD_FAILURE() << "chown " << path;
    if (fs::is_directory(path, ec))
      for (const auto& e : fs::recursive_directory_iterator(path))
        if (lchown(e.path().c_str(), kOrdinaryUid, kOrdinaryGid) != 0) ADD_FAILURE() << "chown " << e.path();
  }
  static bool DropToOrdinaryUser() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kOrdinaryGid) == 0 && setuid(kOrdinaryUid) == 0;
  }

  TempDir dir;
  std::string programDir, program, home;
  bool asOrdinaryUser = false;
  std::function<void()> beforeExec;  // runs in the child, before it drops rights and execs
};

}  // namespace testsupport
