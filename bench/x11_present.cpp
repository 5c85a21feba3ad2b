// Presenting BGRx frames on an X server through shared memory, against GStreamer's ximagesink
// showing the same frame on the same server in the same run. Without $DISPLAY an Xvfb of the
// bench's own is started.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/x11_desktop.h"
#include "platform/win/window.h"

namespace {

// Finds the X server that both sides of the comparison draw on. A non-empty $DISPLAY is taken as
// it is and pid stays -1; otherwise an Xvfb is forked and its number read back through a pipe. An
// empty name means that no server came up, which BM_ShmPresent tests first.
struct Server {
  pid_t pid = -1;
  std::string name;
  Server() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) {
      name = d;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The pipe end is created without close-on-exec, so its number still works in Xvfb, which
      // picks a free display and writes that number there once it is ready.
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      // Reached only when execlp fails; _exit keeps the child from running the parent's exit
      // handlers.
      _exit(127);
    }
    // With the parent's write end closed, read returns 0 if the child dies without writing; left
    // open, it would block for good.
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    char shown[32];
    // "99\n" becomes ":99", as atoi stops at the newline.
    std::snprintf(shown, sizeof shown, ":%d", std::atoi(buf));
    if (n > 0) name.assign(shown);
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~Server() {
    // Only an Xvfb forked here is stopped and reaped; a server named by $DISPLAY keeps running.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

std::vector<uint32_t> Frame(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>((x ^ y) * 0x010203);
  return px;
}

// Seconds GStreamer takes to show `frames` copies of the frame with ximagesink, unsynchronised.
double XImageSinkSeconds(const std::string& file, int w, int h, int frames) {
  std::string cmd = "DISPLAY=";
  cmd += TheServer().name;
  cmd += " gst-launch-1.0 -q multifilesrc location=" + file;
  cmd += " loop=true num-buffers=" + std::to_string(frames);
  cmd += " caps=video/x-raw,format=BGRx,width=" + std::to_string(w) + ",height=" + std::to_string(h);
  cmd += ",framerate=1000/1 ! ximagesink sync=false >/dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// ximagesink's time a frame, its start-up taken out by two runs of different lengths.
double XImageSinkPerFrame(int w, int h) {
  // The library may call a benchmark several times while it settles the iteration count, so each
  // size is measured once. A failure (-1) is kept too and not retried.
  static std::map<std::pair<int, int>, double> cache;
  auto key = std::make_pair(w, h);
  if (cache.count(key)) return cache[key];
  std::string file = "/tmp/vcap-bench-frame-" + std::to_string(getpid()) + ".raw";
  auto px = Frame(w, h);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // GStreamer opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size() * 4);
  const int few = 20, many = 220;
  double a = XImageSinkSeconds(file, w, h, few), b = XImageSinkSeconds(file, w, h, many);
  std::remove(file.c_str());
  // Start-up is in both runs and cancels out: 0.5 s and 0.9 s give 0.4 / 200 = 0.002 s a frame.
  double perFrame = (a < 0 || b < 0) ? -1 : (b - a) / (many - few);
  cache[key] = perFrame;
  return perFrame;
}

void BM_ShmPresent(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (TheServer().name.empty()) return state.SkipWithError("no X server");
  std::string error;
  auto desktop = display::x11::Desktop::Open(TheServer().name.c_str(), &error);
  if (!desktop) return state.SkipWithError(error.c_str());
  win::WindowDesc d;
  d.className = "BenchWindow";
  d.rect = win::RECT{0, 0, w, h};
  d.style = win::WS_VISIBLE;
  win::HWND hwnd = win::CreateWindowDesc(d);
  desktop->Sync(hwnd);
  auto px = Frame(w, h);
  for (auto _ : state) {
    if (!desktop->Present(hwnd, reinterpret_cast<const uint8_t*>(px.data()), w, h, static_cast<size_t>(w) * 4)) {
      state.SkipWithError("present failed");
      break;
    }
  }
  if (!desktop->UsingShm(hwnd)) state.SkipWithError("server refused shared memory");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(px.size() * 4));
  desktop.reset();
  win::DestroyWindow(hwnd);
  double ref = XImageSinkPerFrame(w, h);
  // Without a usable reference both counters are left out. kIsRate divides by the elapsed time:
  // 1000 frames in 0.5 s against 0.002 s a frame give 1000 * 0.002 / 0.5 = 4.
  if (ref > 0) {
    state.counters["ximagesink_fps"] = 1.0 / ref;
    // Above 1: we present faster than ximagesink.
    state.counters["fps_vs_ximagesink"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ref, benchmark::Counter::kIsRate);
  }
}

// Wall time counts here because the server does its share of the work in another process, which
// this one's CPU time leaves out.
BENCHMARK(BM_ShmPresent)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
