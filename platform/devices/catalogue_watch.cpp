// The catalogue file's watcher thread.
#include "platform/devices/catalogue_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/devices/catalogue_file.h"

namespace devices {
namespace {

// A background thread compares the catalogue file's stat signature with the last one it acted on,
// and on a difference waits for the file to settle and calls ApplyCatalogueFile. Callers reach the
// single Watcher through the two functions at the end. They share the path and last signature with
// the thread under one mutex, and the stop flag is atomic. inotify only shortens the wait, so the
// loop also works by polling when inotify is unavailable.
constexpr int kPollMs = 200;
constexpr int kSettleMs = 50;
constexpr int kSettleTries = 20;

// What tells a changed file: its identity, size and time stamps (or that it is missing).
struct Signature {
  // A missing file leaves every field at its default, so two missing readings compare equal, and a
  // deletion or a reappearance counts as a change.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  friend bool operator==(const Signature&, const Signature&) = default;
};

Signature SignatureOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true,
          st.st_dev,
          st.st_ino,
          st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Gives "a" for "a/b.json", "/" for "/b.json" and "." for a bare "b.json".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class Watcher {
 public:
  void Watch(const std::string& path) {
    std::lock_guard lock(m_);
    path_ = path;
    last_ = SignatureOf(path);  // the caller has just read the file
    // With a thread already running, the new path and signature are enough: the loop fetches the
    // path again on each pass.
    if (thread_.joinable()) return;
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
    static bool atExit = [] { return std::atexit([] { Instance().Stop(); }) == 0; }();
    (void)atExit;
  }

  void Stop() {
    std::thread t;
    {
      std::lock_guard lock(m_);
      stop_.store(true);
      // The thread is moved out under the lock but joined after it is released, because Run takes
      // the same mutex and could otherwise never finish.
      t = std::move(thread_);
    }
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }

  static Watcher& Instance() {
    static Watcher* w = new Watcher;  // its thread may run while statics are destroyed
    return *w;
  }

 private:
  void Run() {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // only wakes us early; stat decides
    int wd = -1;
    std::string watchedFolder;
    while (!stop_.load()) {
      std::string path = Path();
      // The folder is watched rather than the file, so a file that is replaced by a rename, or
      // does not exist yet, still raises events.
      if (fd >= 0 && FolderOf(path) != watchedFolder) {
        if (wd >= 0) inotify_rm_watch(fd, wd);
        watchedFolder = FolderOf(path);
        wd = inotify_add_watch(
            fd, watchedFolder.c_str(),
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB);
      }
      WaitForEvent(fd);
      if (stop_.load()) break;
      Signature now = SignatureOf(path);
      if (now == Last()) continue;
      now = Settle(path, now);
      // Stored before the file is read, so a write that lands during the reading differs from it
      // and causes another pass.
      SetLast(path, now);
      ApplyCatalogueFile(path);
    }
    if (fd >= 0) close(fd);
  }

  void WaitForEvent(int fd) {
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      return;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0) {
      char buf[4096];
      // Empties the queue so that old events do not wake the next poll. The loop ends because the
      // descriptor is non-blocking.
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
  }

  // A writer may still be busy: wait until the file stops changing (bounded).
  Signature Settle(const std::string& path, Signature seen) {
    // At most 20 waits of 50 ms, about one second, so a file that is written constantly is still
    // read.
    for (int i = 0; i < kSettleTries && !stop_.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
      Signature again = SignatureOf(path);
      if (again == seen) break;
      seen = again;
    }
    return seen;
  }

  std::string Path() {
    std::lock_guard lock(m_);
    return path_;
  }
  Signature Last() {
    std::lock_guard lock(m_);
    return last_;
  }
  void SetLast(const std::string& path, const Signature& s) {
    std::lock_guard lock(m_);
    // If Watch moved to another path meanwhile, its own signature must not be overwritten by one
    // of the old file.
    if (path == path_) last_ = s;
  }

  std::mutex m_;
  std::string path_;
  Signature last_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace

void WatchCatalogueFile(const std::string& path) { Watcher::Instance().Watch(path); }

void StopWatchingCatalogueFile() { Watcher::Instance().Stop(); }

}  // namespace devices
