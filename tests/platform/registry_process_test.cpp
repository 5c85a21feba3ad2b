// The hive shared between processes: two writers at once lose nothing, and a writer killed in
// the middle of a save leaves the old or the new hive, never a broken one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/platform_home.h"
#include "platform/win/home.h"
#include "platform/win/registry.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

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

class RegistryProcesses : public testsupport::PlatformHomeTest {
 protected:

  static HKEY Create(const char* path) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }
  // Waits for a child at most `seconds`; kills it when it overruns. Returns its exit status.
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
  size_t CountFiles(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(home_))
      n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  }

};

// Each writer sets its own values; a writer that saved from a stale hive would drop the other's.
TEST_F(RegistryProcesses, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto writeAll = [](const char* prefix) {
    HKEY key = Create("Software\\Shared");
    bool ok = key != nullptr;
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      DWORD value = static_cast<DWORD>(i);
      ok &= RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) ==
            ERROR_SUCCESS;
      HKEY sub = nullptr;
      ok &= RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            nullptr) == ERROR_SUCCESS;
      RegCloseKey(sub);
    }
    RegCloseKey(key);
    return ok;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  ChildGuard guard{child};
  if (child == 0) {
    char c;
    close(go[1]);
    bool started = read(go[0], &c, 1) == 1;
    _exit(started && writeAll("child") ? 0 : 1);
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  bool parentOk = writeAll("parent");
  int status = Reap(child);
  ASSERT_TRUE(parentOk);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  win::testing::ReloadRegistry();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0, subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kEach);
  EXPECT_EQ(subkeys, 2u * kEach);
  for (const char* prefix : {"parent", "child"}) {
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      DWORD value = 0, size = 4;
      ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(value, static_cast<DWORD>(i)) << name;
    }
  }
}

// One value holds a counter and a body derived from it, so a mix of two saves shows.
constexpr size_t kBlobSize = 48 * 1024;

std::string Blob(uint64_t n) {
  std::string blob(kBlobSize, '\0');
  std::memcpy(blob.data(), &n, sizeof n);
  for (size_t i = sizeof n; i < blob.size(); ++i) blob[i] = static_cast<char>((n * 31 + i) & 0xFF);
  return blob;
}

// The counter of a whole blob; 0 when there is none; -1 when the blob is not whole.
int64_t ReadCounter() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Crash", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  std::string blob(kBlobSize, '\0');
  DWORD size = kBlobSize, type = 0;
  LONG r =
      RegQueryValueExA(key, "Blob", nullptr, &type, reinterpret_cast<BYTE*>(blob.data()), &size);
  RegCloseKey(key);
  if (r == ERROR_FILE_NOT_FOUND) return 0;
  uint64_t n = 0;
  if (r != ERROR_SUCCESS || type != REG_BINARY || size != kBlobSize) return -1;
  std::memcpy(&n, blob.data(), sizeof n);
  return blob == Blob(n) ? static_cast<int64_t>(n) : -1;
}

TEST_F(RegistryProcesses, WriterKilledDuringSaveLeavesOldOrNewHive) {
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int64_t last = 0;
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    ChildGuard guard{child};
    if (child == 0) {
      close(ready[0]);
      int64_t n = ReadCounter();
      HKEY key = Create("Software\\Crash");
      for (bool told = false;; told = true) {
        std::string blob = Blob(static_cast<uint64_t>(++n));
        if (RegSetValueExA(key, "Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                           kBlobSize) != ERROR_SUCCESS)
          _exit(2);
        if (!told && write(ready[1], "r", 1) != 1) _exit(3);
      }
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the writer never saved";
    close(ready[0]);
    // Until the kill, the hive read alongside the saves is always a whole one.
    auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 20000);
    do {
      win::testing::ReloadRegistry();
      int64_t seen = ReadCounter();
      ASSERT_GE(seen, last) << "a reader saw a broken or older hive";
      last = seen;
    } while (std::chrono::steady_clock::now() < killAt);
    kill(child, SIGKILL);
    int status = Reap(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    win::testing::ReloadRegistry();
    ::testing::internal::CaptureStderr();
    int64_t n = ReadCounter();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_GE(n, last) << "round " << round << ": the hive lost saves or holds a broken blob";
    ASSERT_GT(n, 0);
    EXPECT_EQ(CountFiles("registry.txt.damaged-"), 0u);
    last = n;
  }
  // The next save clears the temporary files the killed writers left.
  HKEY key = Create("Software\\After");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(CountFiles("registry.txt.tmp-"), 0u);
  EXPECT_EQ(ReadCounter(), last);
}

}  // namespace
