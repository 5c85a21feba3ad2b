// Start-up of the capture program: from exec to its main window listed in the desktop folder
// (what a parent waits for), beside a trivial process and a one-buffer GStreamer pipeline
// started, run and ended in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

// Measures process start-up with manual timing, from just before the spawn. The trivial process
// and the GStreamer pipeline are timed until they have exited. The capture program is timed until
// a window entry of the right class is moved into a private desktop folder, which an inotify watch
// reports; it is then terminated and reaped before the next run. Spawn copies this environment
// into each child and adds the variables a run needs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 when it cannot be started. The pointer arrays borrow the callers'
// strings, which need to live only until the spawn call returns, and both arrays must end in a
// null pointer.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Searches PATH for a name without a slash, such as gst-launch-1.0. Failure comes back as the
  // return value, so any nonzero result counts.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A run of a whole process, from spawn to exit.
void RunToEnd(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto start = Clock::now();
    pid_t pid = Spawn(argv, {});
    // The pid is tested first because waitpid with -1 would wait for any child. A nonzero status,
    // from an exit code or a signal, also ends the benchmark.
    if (pid < 0 || Reap(pid) != 0) {
      state.SkipWithError(("cannot run " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_TrivialProcess(benchmark::State& state) { RunToEnd(state, {"/bin/true"}); }
BENCHMARK(BM_TrivialProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GStreamerOneBufferPipeline(benchmark::State& state) {
  RunToEnd(state, {"gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "fakesink"});
}
BENCHMARK(BM_GStreamerOneBufferPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

// The match needs a line break on both sides, so a longer class name starting with TCapForm does
// not pass. A file that cannot be opened reads as empty and gives false.
bool IsMainWindowEntry(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\nclass TCapForm\n") != std::string::npos;
}

// Waits (at most 10 s) for a TCapForm entry to be renamed into the desktop folder.
bool WaitForMainWindow(int inotifyFd, const std::string& desktop) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  alignas(inotify_event) char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd p{inotifyFd, POLLIN, 0};
    // Waits in steps of 100 ms so that the deadline is looked at even when nothing happens in the
    // folder.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(inotifyFd, buffer, sizeof buffer);
    // One read can return several events of different lengths. Each is a 16-byte header plus len
    // bytes of name, so with len 32 the next one starts 48 bytes on. A failed read gives -1 and
    // skips the loop.
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buffer + at);
      std::string name = e->len ? e->name : "";
      if (name.ends_with(".window") && IsMainWindowEntry(desktop + "/" + name)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

void BM_CaptureProgramFirstWindow(benchmark::State& state) {
  std::string root = (fs::temp_directory_path() / "vcap-bench-XXXXXX").string();
  root = mkdtemp(root.data());
  std::string home = root + "/home", desktop = home + "/desktop";
  std::vector<std::string> env = {"VCAP_HOME=" + home, "VCAP_DISPLAY=headless"};
  std::vector<std::string> argv = {VCAP_PROGRAM, "79153"};  // the launch token: no splash window
  fs::create_directories(desktop);
  fs::permissions(desktop, fs::perms::owner_all);
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch exists before the first spawn, so no entry can appear unseen. A move is reported
  // once the file has its final name.
  inotify_add_watch(fd, desktop.c_str(), IN_MOVED_TO);
  // One run ahead discovers the devices; the timed runs read their saved settings.
  auto runOnce = [&](double* seconds) {
    auto start = Clock::now();
    pid_t pid = Spawn(argv, env);
    bool shown = pid > 0 && WaitForMainWindow(fd, desktop);
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (pid > 0) {
      // The time is already taken, so shutting down is not measured. Reaping makes sure the old
      // process is gone before another uses the same home folder.
      kill(pid, SIGTERM);
      Reap(pid);
    }
    return shown;
  };
  double seconds = 0;
  if (!runOnce(&seconds)) state.SkipWithError("the main window did not appear");
  for (auto _ : state) {
    if (!runOnce(&seconds)) {
      state.SkipWithError("the main window did not appear");
      break;
    }
    state.SetIterationTime(seconds);
  }
  close(fd);
  fs::remove_all(root);
}
BENCHMARK(BM_CaptureProgramFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
