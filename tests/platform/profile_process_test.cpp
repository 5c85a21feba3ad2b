// INI files shared between processes: a write is seen by another process's next read, two
// writers at once keep both changes, and a writer killed while saving leaves a whole file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "support/platform_home.h"
#include "platform/vcl/inifiles.h"
#include "platform/win/home.h"

namespace fs = std::filesystem;
using vcl::TIniFile;

namespace {

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Kills and reaps a child that is still running when a test leaves early.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ProfileProcesses : public testsupport::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    file_ = fs::path(win::home::WindowsPath()) / "Vistamod_WDM.ini";
  }
  static int Reap(pid_t pid, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
  }
  fs::path file_;
};

TEST_F(ProfileProcesses, AWriteIsSeenByTheOtherProcessAtOnce) {
  TIniFile ini("Vistamod_WDM.ini");
  ini.WriteInteger("Video Capture Device", "Index", 1);
  // The parent reads through an object it already holds; the child changes the file between.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  ChildGuard guard{child};
  if (child == 0) {
    TIniFile mine("Vistamod_WDM.ini");
    char c;
    bool ok = mine.ReadInteger("Video Capture Device", "Index", -1) == 1;
    mine.WriteInteger("Video Capture Device", "Index", 2);
    ok &= write(toParent[1], "w", 1) == 1;
    ok &= read(toChild[0], &c, 1) == 1;  // the parent has written meanwhile
    ok &= mine.ReadInteger("Audio Capture Device", "Index", -1) == 5;
    _exit(ok ? 0 : 1);
  }
  pollfd p{toParent[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(ini.ReadInteger("Video Capture Device", "Index", -1), 2);
  ini.WriteInteger("Audio Capture Device", "Index", 5);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = Reap(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not see the write";
  EXPECT_EQ(ReadFileBytes(file_),
            "[Video Capture Device]\nIndex=2\n[Audio Capture Device]\nIndex=5\n");
}

TEST_F(ProfileProcesses, TwoWritersAtOnceKeepBothChanges) {
  constexpr int kEach = 60;
  auto writeAll = [](const std::string& section) {
    TIniFile ini("Vistamod_WDM.ini");
    for (int i = 0; i < kEach; ++i) ini.WriteInteger(section, "Key" + std::to_string(i), i);
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  ChildGuard guard{child};
  if (child == 0) {
    try {
      writeAll("Child");
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  writeAll("Parent");
  int status = Reap(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TIniFile ini("Vistamod_WDM.ini");
  for (const char* section : {"Parent", "Child"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(ini.ReadInteger(section, "Key" + std::to_string(i), -1), i) << section << " " << i;
}

// A body derived from the counter, so a file mixing two saves or cut short shows.
std::string Body(int n) { return std::string(30000, static_cast<char>('a' + n % 26)); }

// The counter of a whole file as the writer below leaves it; -1 when the file is not whole.
// Each step writes the body of n and then the counter n, so the body may be one step ahead.
int WholeCounter(const std::string& text) {
  const std::string head = "[Crash]\nBody=";
  size_t bodyEnd = text.find('\n', head.size());
  if (text.compare(0, head.size(), head) != 0 || bodyEnd == std::string::npos) return -1;
  std::string body = text.substr(head.size(), bodyEnd - head.size());
  std::string rest = text.substr(bodyEnd + 1);
  if (rest.rfind("Counter=", 0) != 0 || rest.back() != '\n') return -1;
  std::string digits = rest.substr(8, rest.size() - 9);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  int n = std::stoi(digits);
  return body == Body(n) || body == Body(n + 1) ? n : -1;
}

TEST_F(ProfileProcesses, WriterKilledWhileSavingLeavesAWholeFile) {
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TIniFile(file_.string()).WriteString("Crash", "Body", Body(0));
  TIniFile(file_.string()).WriteInteger("Crash", "Counter", 0);
  int last = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    ChildGuard guard{child};
    if (child == 0) {
      close(ready[0]);
      TIniFile ini("Vistamod_WDM.ini");
      int n = ini.ReadInteger("Crash", "Counter", 0);
      for (bool told = false;; told = true) {
        ++n;
        ini.WriteString("Crash", "Body", Body(n));
        ini.WriteInteger("Crash", "Counter", n);
        if (!told && write(ready[1], "r", 1) != 1) _exit(3);
      }
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the writer never saved";
    close(ready[0]);
    // Until the kill, the file read alongside the saves is always a whole one.
    auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 20000);
    do {
      int seen = WholeCounter(ReadFileBytes(file_));
      ASSERT_GE(seen, last) << "a reader saw a cut or older file";
      last = seen;
    } while (std::chrono::steady_clock::now() < killAt);
    kill(child, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(Reap(child)));

    int n = WholeCounter(ReadFileBytes(file_));
    ASSERT_GE(n, last) << "the file lost saves or is not whole";
    last = n;
  }
}

}  // namespace
