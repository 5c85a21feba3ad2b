// The video-node watcher: inotify on the device folder, read on its own thread with a
// bounded poll so that stopping never waits long.
#include "platform/devices/v4l2_hotplug.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win/window.h"

namespace devices {
namespace {

// Turns changes to video nodes in a folder into broadcast device-change messages. Start sets up an
// inotify watch and hands its descriptor to a thread, which posts an arrival or removal per
// matching event until stopped. A single Watcher serves the process, and its mutex keeps Start and
// Stop from overlapping.
constexpr win::WPARAM kArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr win::WPARAM kRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
constexpr int kPollMs = 100;

bool IsVideoNode(const char* name) { return std::strncmp(name, "video", 5) == 0; }

class Watcher {
 public:
  ~Watcher() { Stop(); }

  bool Start(const std::string& folder) {
    std::lock_guard lock(lock_);
    // Ends an earlier watch first; assigning to a thread that is still joinable would terminate
    // the program.
    StopLocked();
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    if (inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      close(fd);
      return false;
    }
    // StopLocked has just set the flag, so it must be cleared before the thread starts or Run
    // would leave at once.
    stop_.store(false);
    thread_ = std::thread([this, fd] { Run(fd); });
    return true;
  }
  void Stop() {
    std::lock_guard lock(lock_);
    StopLocked();
  }

 private:
  void StopLocked() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  void Run(int fd) {
    alignas(inotify_event) char buffer[4096];
    while (!stop_.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
      ssize_t got = read(fd, buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: a 16-byte header with a 16-byte name field moves on by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (!e->len || !IsVideoNode(e->name)) continue;
        bool arrived = e->mask & (IN_CREATE | IN_MOVED_TO);
        win::PostMessageA(win::HWND_BROADCAST, win::WM_DEVICECHANGE, arrived ? kArrival : kRemoveComplete, 0);
      }
    }
    close(fd);
  }

  std::mutex lock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

}  // namespace

bool WatchVideoNodes(const std::string& folder) { return TheWatcher().Start(folder); }

void StopWatchingVideoNodes() { TheWatcher().Stop(); }

}  // namespace devices
