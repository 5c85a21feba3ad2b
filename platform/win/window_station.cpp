// The window station: listing top-level windows in the desktop folder, finding other
// processes' windows there, and the datagram socket that carries their posted messages.
//
// The desktop folder (the platform home's "desktop", 0700, owned by the user) holds
//   <pid>.sock             a process's datagram socket (0600)
//   <hwnd, 16 hex>.window  one listed window (0600): the line "vcap-window 1", then lines
//                          "key value" for pid, hwnd (16 hex), stamp, class and caption; in the
//                          class and caption "\\", "\n" and "\r" stand for \, LF and CR
//   .<hwnd, 16 hex>.tmp    an entry being written; it is renamed into place whole
// A window handle carries its process id in its upper 32 bits, so every file names its process,
// and the files of a process that has ended can be removed by anyone who notices.
#include "platform/win/window_station.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/home.h"
#include "platform/win/posix_file.h"
#include "platform/win/window.h"

namespace win {
namespace station {
namespace {

constexpr int kPostTimeoutMs = 1000;  // how long a post waits for room in a full queue
constexpr int kListenerPollMs = 500;  // the listener looks at its stop flag at least this often
constexpr size_t kMaxEntryBytes = 65536;
constexpr int kMaxPassedFds = 8;

struct WindowEntry {
  pid_t pid = 0;
  HWND hwnd = nullptr;
  uint64_t stamp = 0;  // when it was listed; the most recent is on top
  std::string className;
  std::string caption;
};

void Report(const std::string& text) { std::fprintf(stderr, "vcap: window station: %s\n", text.c_str()); }

using posix::UniqueFd;

// ---- names in the desktop folder ---------------------------------------------------------

uint64_t HandleValue(HWND hwnd) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)); }
HWND HandleOf(uint64_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }
pid_t PidOf(uint64_t handle) { return static_cast<pid_t>(handle >> 32); }

std::string Hex16(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string EntryPath(const std::string& desktop, uint64_t handle) { return desktop + "/" + Hex16(handle) + ".window"; }
std::string TempEntryPath(const std::string& desktop, uint64_t handle) {
  return desktop + "/." + Hex16(handle) + ".tmp";
}
std::string SocketPath(const std::string& desktop, pid_t pid) { return desktop + "/" + std::to_string(pid) + ".sock"; }

template <class T>
bool ParseNumber(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

enum class FileKind { Entry, TempEntry, Socket, Other };

struct DesktopFile {
  std::string name;
  FileKind kind = FileKind::Other;
  uint64_t handle = 0;  // entries only
  pid_t pid = 0;
};

DesktopFile Classify(std::string name) {
  DesktopFile file{std::move(name)};
  std::string_view n = file.name;
  auto takeHandle = [&](std::string_view hex, FileKind kind) {
    if (hex.size() == 16 && ParseNumber(hex, &file.handle, 16) && PidOf(file.handle) > 0) {
      file.kind = kind;
      file.pid = PidOf(file.handle);
    }
  };
  if (n.ends_with(".window")) {
    takeHandle(n.substr(0, n.size() - 7), FileKind::Entry);
  } else if (n.starts_with(".") && n.ends_with(".tmp") && n.size() > 5) {
    takeHandle(n.substr(1, n.size() - 5), FileKind::TempEntry);
  } else if (n.ends_with(".sock")) {
    if (ParseNumber(n.substr(0, n.size() - 5), &file.pid) && file.pid > 0) file.kind = FileKind::Socket;
  }
  return file;
}

std::vector<DesktopFile> ListDesktop(const std::string& desktop) {
  std::vector<DesktopFile> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(desktop.c_str()), closedir);
  if (!dir) return files;
  while (dirent* e = readdir(dir.get())) {
    DesktopFile f = Classify(e->d_name);
    if (f.kind != FileKind::Other) files.push_back(std::move(f));
  }
  return files;
}

void RemoveProcessFiles(const std::string& desktop, pid_t pid) {
  for (const DesktopFile& f : ListDesktop(desktop))
    if (f.pid == pid) unlink((desktop + "/" + f.name).c_str());
}

// ---- entry files -------------------------------------------------------------------------

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::string EntryText(const WindowEntry& e) {
  return "vcap-window 1\npid " + std::to_string(e.pid) + "\nhwnd " + Hex16(HandleValue(e.hwnd)) + "\nstamp " +
         std::to_string(e.stamp) + "\nclass " + Escape(e.className) + "\ncaption " + Escape(e.caption) + "\n";
}

// An entry that does not hold together (or names another window than its file) is no entry.
std::optional<WindowEntry> ParseEntry(std::string_view text, uint64_t handle) {
  constexpr std::string_view kHeader = "vcap-window 1\n";
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  WindowEntry e;
  uint64_t named = 0;
  bool havePid = false, haveHandle = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "pid")
      havePid = ParseNumber(value, &e.pid);
    else if (key == "hwnd")
      haveHandle = ParseNumber(value, &named, 16);
    else if (key == "stamp")
      ParseNumber(value, &e.stamp);
    else if (key == "class")
      e.className = Unescape(value);
    else if (key == "caption")
      e.caption = Unescape(value);
  }
  if (!havePid || !haveHandle || named != handle || PidOf(named) != e.pid || e.className.empty()) return std::nullopt;
  e.hwnd = HandleOf(named);
  return e;
}

// Taken from regular files only, opened without blocking: a FIFO or a device named like an
// entry must not stall the finder.
std::optional<std::string> ReadEntryFile(const std::string& path) {
  std::string text;
  posix::ReadOptions options;
  options.maxBytes = kMaxEntryBytes;
  options.regularOnly = true;
  options.noFollow = true;
  if (posix::ReadWholeFile(path, text, options) != 0) return std::nullopt;
  return text;
}

// Entries live as long as their process: no fsync, a crash leaves a stale entry the next scan drops.
bool WriteEntryFile(const std::string& desktop, const WindowEntry& e) {
  uint64_t handle = HandleValue(e.hwnd);
  posix::ReplaceOptions options;
  options.sync = false;
  options.tempPath = TempEntryPath(desktop, handle);
  int error = posix::ReplaceFile(EntryPath(desktop, handle), EntryText(e), options);
  if (error) Report("cannot list the window " + Hex16(handle) + " in " + desktop + ": " + std::strerror(error));
  return error == 0;
}

// ---- sockets -----------------------------------------------------------------------------

// A socket address for a path of any length. A path longer than an address holds is reached
// through /proc/self/fd/<its folder>/<name>; the folder stays open while the address is used.
class SocketAddress {
 public:
  // 0, or the errno that prevents the address (ENAMETOOLONG without /proc).
  int Make(const std::string& path) {
    addr_ = sockaddr_un{};
    addr_.sun_family = AF_UNIX;
    std::string name = path;
    if (path.size() >= sizeof addr_.sun_path) {
      folder_ = UniqueFd(open(posix::FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder_.Valid()) return errno;
      name = "/proc/self/fd/" + std::to_string(folder_.Get()) + path.substr(path.rfind('/'));
      struct stat st {};
      if (name.size() >= sizeof addr_.sun_path || stat(("/proc/self/fd/" + std::to_string(folder_.Get())).c_str(), &st) != 0)
        return ENAMETOOLONG;
    }
    std::memcpy(addr_.sun_path, name.c_str(), name.size() + 1);
    return 0;
  }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  UniqueFd folder_;
};

UniqueFd ConnectTo(const std::string& path, int* error) {
  SocketAddress addr;
  if ((*error = addr.Make(path)) != 0) return UniqueFd();
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() || connect(fd.Get(), addr.Get(), addr.Size()) != 0) {
    *error = errno;
    return UniqueFd();
  }
  return fd;
}

enum class Peer { Listening, Gone, Unreachable };

Peer ProbePeer(const std::string& desktop, pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return Peer::Gone;
  int error = 0;
  if (ConnectTo(SocketPath(desktop, pid), &error).Valid()) return Peer::Listening;
  // No one bound to the socket (or no socket): the process has ended, or its pid is another's now.
  return error == ECONNREFUSED || error == ENOENT ? Peer::Gone : Peer::Unreachable;
}

bool SendWithin(int fd, const std::array<uint8_t, kDatagramSize>& bytes, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n >= 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

void Accept(const uint8_t* bytes, size_t size, const std::optional<ucred>& sender, bool carriedFds) {
  if (!SenderAllowed(sender, getuid())) {
    Report(sender ? "dropped a datagram from uid " + std::to_string(sender->uid)
                  : std::string("dropped a datagram without sender credentials"));
    return;
  }
  if (carriedFds) return Report("dropped a datagram that carried file descriptors");
  std::string why;
  std::optional<PostedMessage> m = DecodeDatagram(bytes, size, &why);
  if (!m) return Report("dropped a datagram: " + why);
  if (!IsLocalWindow(m->hwnd)) {
    Report("dropped message " + std::to_string(m->msg) + " for the unknown window " + Hex16(HandleValue(m->hwnd)));
    return;
  }
  if (m->kind == DatagramKind::Raise) return DeliverExternalRaise(m->hwnd);
  DeliverExternalMessage(m->hwnd, m->msg, m->wParam, m->lParam);
}

// Receives on the process's socket and posts what it receives into the owning threads' queues.
class Listener {
 public:
  static std::unique_ptr<Listener> Open(const std::string& path) {
    auto l = std::unique_ptr<Listener>(new Listener(path));
    return l->Bind() && l->StartThread() ? std::move(l) : nullptr;
  }
  ~Listener() {
    if (abandoned_) return;
    stop_ = true;
    uint64_t one = 1;
    if (wake_.Valid() && write(wake_.Get(), &one, sizeof one) < 0) Report("cannot wake the listener");
    if (thread_ && thread_->joinable()) thread_->join();
    if (bound_) unlink(path_.c_str());
  }
  // In a forked child: the thread and the socket file are the parent's.
  void Abandon() {
    abandoned_ = true;
    (void)thread_.release();  // the thread does not exist here; its object must not be destroyed
  }

 private:
  explicit Listener(std::string path) : path_(std::move(path)) {}

  bool Bind() {
    SocketAddress addr;
    if (int error = addr.Make(path_)) {
      Report("cannot open the socket " + path_ + ": " + std::strerror(error));
      return false;
    }
    socket_ = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int on = 1;
    // A socket of an earlier process that had our pid is stale by definition.
    unlink(path_.c_str());
    if (!socket_.Valid() || setsockopt(socket_.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(socket_.Get(), addr.Get(), addr.Size()) != 0) {
      Report("cannot open the socket " + path_ + ": " + std::strerror(errno));
      return false;
    }
    bound_ = true;
    if (chmod(path_.c_str(), 0600) != 0) {
      Report("cannot restrict the socket " + path_ + ": " + std::strerror(errno));
      return false;
    }
    wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.Valid()) Report(std::string("cannot make the listener's wake-up: ") + std::strerror(errno));
    return wake_.Valid();
  }

  bool StartThread() {
    // The listener never takes the process's signals (SIGINT and SIGTERM close the main window).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::make_unique<std::thread>([this] { Run(); });
    } catch (const std::system_error& e) {
      Report(std::string("cannot start the listener: ") + e.what());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread_ != nullptr;
  }

  void Run() {
    while (!stop_) {
      pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
      int n = poll(fds, 2, kListenerPollMs);
      if (n < 0 && errno != EINTR) {
        Report(std::string("the listener stops: ") + std::strerror(errno));
        return;
      }
      if (n > 0 && (fds[0].revents & POLLIN))
        while (!stop_ && ReceiveOne()) {
        }
    }
  }

  // False once the socket has nothing more to read.
  bool ReceiveOne() {
    uint8_t bytes[kDatagramSize + 8];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
    iovec iov{bytes, sizeof bytes};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    // MSG_TRUNC: the result is the datagram's real length, so an oversized one is seen as such.
    ssize_t n = recvmsg(socket_.Get(), &mh, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Report(std::string("cannot receive: ") + std::strerror(errno));
      return false;
    }
    std::optional<ucred> sender;
    bool carriedFds = (mh.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred u;
        std::memcpy(&u, CMSG_DATA(c), sizeof u);
        sender = u;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        // Descriptors passed to us would stay open in this process; close them at once.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          close(fd);
        }
        carriedFds = true;
      }
    }
    // Decoding checks the size first, so a longer datagram is refused without reading past `bytes`.
    Accept(bytes, static_cast<size_t>(n), sender, carriedFds);
    return true;
  }

  std::string path_;
  UniqueFd socket_;
  UniqueFd wake_;
  std::unique_ptr<std::thread> thread_;
  std::atomic<bool> stop_{false};
  bool bound_ = false;
  bool abandoned_ = false;
};

// ---- the station -------------------------------------------------------------------------

// The listed windows of other live processes, most recent first. The files of processes that
// have ended are removed on the way.
std::vector<WindowEntry> ScanOthers(const std::string& desktop) {
  const pid_t self = getpid();
  std::map<pid_t, Peer> peers;
  std::vector<WindowEntry> found;
  for (const DesktopFile& f : ListDesktop(desktop)) {
    if (f.pid == self) continue;
    peers.emplace(f.pid, Peer::Unreachable);
    if (f.kind != FileKind::Entry) continue;
    if (auto text = ReadEntryFile(desktop + "/" + f.name))
      if (auto e = ParseEntry(*text, f.handle)) found.push_back(std::move(*e));
  }
  for (auto& [pid, peer] : peers) {
    peer = ProbePeer(desktop, pid);
    if (peer == Peer::Gone) RemoveProcessFiles(desktop, pid);
  }
  std::erase_if(found, [&](const WindowEntry& e) { return peers[e.pid] != Peer::Listening; });
  std::sort(found.begin(), found.end(), [](const WindowEntry& a, const WindowEntry& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    return HandleValue(a.hwnd) > HandleValue(b.hwnd);
  });
  return found;
}

BOOL SendToOther(const std::string& desktop, const PostedMessage& message) {
  HWND hwnd = message.hwnd;
  uint64_t handle = HandleValue(hwnd);
  pid_t pid = PidOf(handle);
  struct stat st {};
  if (pid <= 0 || stat(EntryPath(desktop, handle).c_str(), &st) != 0) return FALSE;  // not a listed window
  if (kill(pid, 0) != 0 && errno == ESRCH) {
    RemoveProcessFiles(desktop, pid);
    return FALSE;
  }
  int error = 0;
  UniqueFd fd = ConnectTo(SocketPath(desktop, pid), &error);
  if (!fd.Valid()) {
    if (error == ECONNREFUSED || error == ENOENT) RemoveProcessFiles(desktop, pid);
    return FALSE;
  }
  return SendWithin(fd.Get(), EncodeDatagram(message), kPostTimeoutMs) ? TRUE : FALSE;
}

bool EnsureDesktop(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Report("cannot create the folder " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Report(path + " is not a folder");
    return false;
  }
  if (st.st_uid != geteuid()) {
    Report(path + " belongs to another user");
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    Report("cannot restrict the folder " + path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

uint64_t RealTimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

class Station {
 public:
  bool Start() {
    std::lock_guard lock(m_);
    if (running_ && owner_ == getpid()) return true;
    if (running_) ForgetInheritedLocked();
    std::string desktop = DesktopPath();
    if (desktop != home::Path() + "/desktop" && !EnsureDesktop(posix::FolderOf(desktop))) return false;
    if (!EnsureDesktop(desktop)) return false;
    RemoveProcessFiles(desktop, getpid());  // left by an earlier process that had our pid
    auto listener = Listener::Open(SocketPath(desktop, getpid()));
    if (!listener) return false;
    desktop_ = desktop;
    listener_ = std::move(listener);
    owner_ = getpid();
    running_ = true;
    SetWindowObserver([this](HWND hwnd, WindowChange change) { OnWindowChange(hwnd, change); });
    SetExternalFinder([this](const char* className, const char* caption) { return Find(className, caption); });
    SetExternalPoster([this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
      return SendToOther(Desktop(), {DatagramKind::Post, hwnd, msg, w, l});
    });
    SetExternalRaiser([this](HWND hwnd) { return SendToOther(Desktop(), {DatagramKind::Raise, hwnd, 0, 0, 0}); });
    for (HWND hwnd : TopLevelWindows()) UpdateLocked(hwnd);
    return true;
  }

  void Stop() {
    std::lock_guard lock(m_);
    if (!running_) return;
    SetWindowObserver({});
    SetExternalFinder({});
    SetExternalPoster({});
    SetExternalRaiser({});
    if (owner_ != getpid()) return ForgetInheritedLocked();
    for (const auto& [handle, stamp] : listed_) unlink(EntryPath(desktop_, handle).c_str());
    listed_.clear();
    listener_.reset();
    running_ = false;
  }

  std::string Desktop() {
    std::lock_guard lock(m_);
    return running_ ? desktop_ : DesktopPath();
  }

 private:
  void OnWindowChange(HWND hwnd, WindowChange change) {
    std::lock_guard lock(m_);
    if (!running_ || owner_ != getpid()) return;
    // The list holds class, caption and parenthood only.
    if (change != WindowChange::Created && change != WindowChange::Renamed && change != WindowChange::Reparented &&
        change != WindowChange::Destroyed)
      return;
    if (change == WindowChange::Destroyed)
      UnlistLocked(HandleValue(hwnd));
    else
      UpdateLocked(hwnd);
  }

  HWND Find(const char* className, const char* caption) {
    for (const WindowEntry& e : ScanOthers(Desktop())) {
      if (className && !posix::SameName(e.className, className)) continue;
      if (caption && e.caption != caption) continue;
      return e.hwnd;
    }
    return nullptr;
  }

  // Lists a top-level window with a class name (again, after a change); takes off the list one
  // that no longer is such a window.
  void UpdateLocked(HWND hwnd) {
    uint64_t handle = HandleValue(hwnd);
    std::string className = GetClassName(hwnd);
    if (!IsLocalWindow(hwnd) || GetParent(hwnd) || className.empty()) return UnlistLocked(handle);
    auto it = listed_.find(handle);
    uint64_t stamp = it != listed_.end() ? it->second : NextStamp();
    WindowEntry e{getpid(), hwnd, stamp, className, GetWindowText(hwnd)};
    if (WriteEntryFile(desktop_, e)) listed_[handle] = stamp;
  }

  void UnlistLocked(uint64_t handle) {
    if (listed_.erase(handle)) unlink(EntryPath(desktop_, handle).c_str());
  }

  // The state a forked child inherits belongs to its parent: leave its files and thread alone.
  void ForgetInheritedLocked() {
    if (listener_) listener_->Abandon();
    listener_.reset();
    listed_.clear();
    running_ = false;
  }

  uint64_t NextStamp() {
    lastStamp_ = std::max(RealTimeNs(), lastStamp_ + 1);
    return lastStamp_;
  }

  std::mutex m_;
  bool running_ = false;
  pid_t owner_ = 0;
  std::string desktop_;
  std::map<uint64_t, uint64_t> listed_;  // handle -> stamp
  uint64_t lastStamp_ = 0;
  std::unique_ptr<Listener> listener_;
};

// Never destroyed: hooks copied by other threads may still call into it while the process exits.
Station& TheStation() {
  static auto* station = new Station;
  return *station;
}

void PutLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// A home that cannot hold the desktop folder (read-only, a file, not creatable) lists its windows
// in a folder of the user's under /tmp named after the home, so that its programs, the parent
// among them, still meet there.
std::string DesktopPath() {
  std::string home = home::Path();
  std::string inHome = home + "/desktop";
  struct stat st {};
  if (lstat(inHome.c_str(), &st) == 0 ? S_ISDIR(st.st_mode)
                                       : stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                             access(home.c_str(), W_OK | X_OK) == 0)
    return inHome;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same name in every process
  for (unsigned char c : home) hash = (hash ^ c) * 1099511628211ull;
  return "/tmp/vcap-" + std::to_string(geteuid()) + "/desktop-" + Hex16(hash);
}

std::array<uint8_t, kDatagramSize> EncodeDatagram(const PostedMessage& m) {
  std::array<uint8_t, kDatagramSize> b{};
  PutLE(&b[0], kDatagramMagic, 4);
  PutLE(&b[4], kDatagramVersion, 4);
  PutLE(&b[8], HandleValue(m.hwnd), 8);
  PutLE(&b[16], m.msg, 4);
  PutLE(&b[20], static_cast<uint32_t>(m.kind), 4);
  PutLE(&b[24], m.wParam, 8);
  PutLE(&b[32], static_cast<uint64_t>(m.lParam), 8);
  return b;
}

std::optional<PostedMessage> DecodeDatagram(const uint8_t* bytes, size_t size, std::string* why) {
  if (size != kDatagramSize) {
    *why = "size " + std::to_string(size) + ", expected " + std::to_string(kDatagramSize);
    return std::nullopt;
  }
  if (uint64_t magic = GetLE(bytes, 4); magic != kDatagramMagic) {
    *why = "wrong magic " + Hex16(magic).substr(8);
    return std::nullopt;
  }
  if (uint64_t version = GetLE(bytes + 4, 4); version != kDatagramVersion) {
    *why = "version " + std::to_string(version) + ", expected " + std::to_string(kDatagramVersion);
    return std::nullopt;
  }
  uint64_t kind = GetLE(bytes + 20, 4);
  if (kind > static_cast<uint32_t>(DatagramKind::Raise)) {
    *why = "unknown kind " + std::to_string(kind);
    return std::nullopt;
  }
  PostedMessage m;
  m.kind = static_cast<DatagramKind>(kind);
  m.hwnd = HandleOf(GetLE(bytes + 8, 8));
  m.msg = static_cast<UINT>(GetLE(bytes + 16, 4));
  m.wParam = static_cast<WPARAM>(GetLE(bytes + 24, 8));
  m.lParam = static_cast<LPARAM>(GetLE(bytes + 32, 8));
  return m;
}

bool SenderAllowed(const std::optional<ucred>& sender, uid_t ours) { return sender && sender->uid == ours; }

}  // namespace station

namespace {
struct StopAtExit {
  ~StopAtExit() { StopWindowStation(); }
};
}  // namespace

bool StartWindowStation() {
  if (!station::TheStation().Start()) return false;
  static StopAtExit stopAtExit;
  return true;
}

void StopWindowStation() { station::TheStation().Stop(); }

}  // namespace win
