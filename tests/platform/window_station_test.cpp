// The window station: windows listed for other processes, messages posted between processes
// through the desktop sockets (with the parent stand-in as the other process), the files a dead
// process leaves, and the datagrams the listener refuses.
#include "platform/win/window_station.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/home.h"
#include "platform/win/window.h"

// Handed to posix_spawn so that the tool inherits VCAP_HOME from the fixture and works in the same
// desktop folder as the test.
extern char** environ;

namespace fs = std::filesystem;
using namespace win;

namespace {

using Clock = std::chrono::steady_clock;

// A window handle as a plain 64-bit number, the form in which it is used in file names and for
// arithmetic.
uint64_t Value(HWND hwnd) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)); }
// The upper half of a handle is the id of the process that owns the window: for process 4242
// (0x1092) the handles start with 00001092.
pid_t PidOf(HWND hwnd) { return static_cast<pid_t>(Value(hwnd) >> 32); }
HWND Handle(uint64_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

// Pads with zeros to at least the given number of digits. The buffer holds 16 digits and the
// terminator, enough for any 64-bit value.
std::string Hex(uint64_t v, int digits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// vcap_parent run as a child process; killed and reaped when the test leaves early.
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& args, bool captureOutput = false) {
    std::vector<std::string> all{VCAP_PARENT_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change from here until the process
    // has been started.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both ends are closed in the child on exec; only the copy made on its standard output remains
    // open there.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      out_ = pipeFds[0];
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its copy of the writing end. With it open, Output would never see
    // the end of the text, even after the tool had gone.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
  }
  ~Tool() {
    // A process that was already collected is left alone: its id may have been given to another
    // process by now. Otherwise the wait after the kill keeps a zombie from staying behind.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  pid_t Pid() const { return pid_; }
  bool Running() { return !reaped_ && waitpid(pid_, &status_, WNOHANG) == 0; }
  // The exit code, or -1 when the tool did not exit on its own in time (it is killed then).
  int ExitCode(int seconds = 20) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!reaped_) {
      pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        break;
      }
      // On a timeout reaped_ stays false, so the kill is left to the destructor.
      if (r < 0 || Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A tool that was ended by a signal has no exit code of its own and also counts as -1.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // SIGKILL can't be caught, so the tool gets no chance to take its files away, which is what the
  // DeadProcess tests need. The process has been collected by the time this returns.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  // Standard output up to its end.
  std::string Output(int seconds = 20) {
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    char buf[512];
    while (out_ >= 0 && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waits in steps of 100 ms so that the deadline is checked even when the tool prints
      // nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(out_, buf, sizeof buf);
      // Zero means that the last writing end was closed, normally because the tool exited.
      // Whatever was read until then is returned, also on a timeout.
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// One message as a window procedure got it. The comparison covers all fields, so a test can
// compare whole lists.
struct Received {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Received&) const = default;
};

// Lets a failed comparison print the messages readably, with the handle in the same 16 digits as
// its file name.
std::ostream& operator<<(std::ostream& os, const Received& r) {
  return os << "{" << Hex(Value(r.hwnd), 16) << " msg=" << r.msg << " w=" << r.wParam << " l=" << r.lParam << "}";
}

// Gives each test a home folder of its own with a running window station, and collects the
// messages that reach its windows. Tools started by a test share that folder through the
// environment.
class WindowStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("VCAP_HOME")) oldHome_ = old;
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char pattern[] = "/tmp/vcap-station-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("VCAP_HOME", (root_ + "/home").c_str(), 1);
    // Comes after the variable is set and before the station starts, so that the station settles
    // in the new folder and not in one looked up earlier.
    home::ResetForTests();
    StopWindowStation();  // one left running would serve another home
    ASSERT_TRUE(StartWindowStation());
    desktop_ = station::DesktopPath();
  }
  void TearDown() override {
    // The windows go first: their procedures write into received_, which belongs to this test
    // object.
    for (HWND h : windows_) DestroyWindow(h);
    StopWindowStation();
    if (oldHome_.empty())
      unsetenv("VCAP_HOME");
    else
      setenv("VCAP_HOME", oldHome_.c_str(), 1);
    // Done once the old variable is back, so the next lookup of the home finds the user's own
    // again.
    home::ResetForTests();
    std::error_code ec;
    // The error code form does not throw, so a folder that can't be removed does not fail the
    // test.
    fs::remove_all(root_, ec);
  }

  HWND MakeWindow(const std::string& className, const std::string& caption = "", HWND parent = nullptr) {
    WindowDesc d;
    d.className = className;
    d.caption = caption;
    d.parent = parent;
    d.proc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // WM_DESTROY is left out so that taking a window down does not count as a message that was
      // posted to it.
      if (m != WM_DESTROY) received_.push_back({h, m, w, l});
      return 0;
    };
    windows_.push_back(CreateWindowDesc(d));
    return windows_.back();
  }

  // Dispatches this thread's messages until `done` holds or `ms` of real time have passed.
  bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    MSG m;
    // The condition is checked before the deadline, so a condition that holds already succeeds
    // without any message being dispatched.
    while (!done()) {
      if (Clock::now() > deadline) return false;
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A tool needs a moment to start and list its window, so the search is repeated every 10 ms.
  // Returns null when the time is up.
  static HWND WaitForWindow(const char* className, const char* caption, int ms = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      if (HWND h = FindWindowA(className, caption)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  // Names in the desktop folder that belong to `pid`: its socket and its windows' entries.
  std::vector<std::string> FilesOf(pid_t pid) const {
    std::vector<std::string> names;
    // Entries are named after the handle, whose first eight digits are the process id. For process
    // 4242 this matches 4242.sock, names starting with 00001092 and the same with a leading dot.
    std::string prefix = Hex(static_cast<uint32_t>(pid), 8);
    for (const auto& e : fs::directory_iterator(desktop_)) {
      std::string n = e.path().filename().string();
      if (n == std::to_string(pid) + ".sock" || n.starts_with(prefix) || n.starts_with("." + prefix))
        names.push_back(n);
    }
    // A folder is listed in no particular order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string EntryPath(HWND hwnd) const { return desktop_ + "/" + Hex(Value(hwnd), 16) + ".window"; }
  std::string OwnSocket() const { return desktop_ + "/" + std::to_string(getpid()) + ".sock"; }

  std::string root_;
  std::string oldHome_;
  std::string desktop_;
  std::vector<HWND> windows_;
  std::vector<Received> received_;
};

// A file that can't be opened reads as empty text, so HasLine is false for a missing entry.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns only lines that end in a newline: "a\nb" gives just "a", so a half-written last line is
// not taken for a whole one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1)
    lines.push_back(text.substr(start, eol - start));
  return lines;
}

bool HasLine(const std::string& path, const std::string& line) {
  auto lines = Lines(ReadText(path));
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// lstat looks at the entry itself and not at what a link points to. The value for a missing file
// lies outside the 07777 mask, so it can't equal any real mode.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// Sends raw bytes to a socket path, with a descriptor attached when passFd >= 0.
bool SendRaw(const std::string& path, const std::vector<uint8_t>& bytes, int passFd = -1) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was cleared above and its last byte is left out of the copy, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // iovec has no const form; sendmsg only reads from the buffer.
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  // The control buffer has to be aligned for the cmsghdr that is written into it.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    // The receiver is given a duplicate of the descriptor. The caller keeps its own and still has
    // to close it.
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
  }
  // An empty datagram passes as well: zero bytes sent equals zero bytes asked for.
  ok = ok && sendmsg(fd, &mh, 0) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return ok;
}

// Encodes a well-formed posted message, used as it is or as the base for a damaged one.
std::vector<uint8_t> Datagram(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto a = station::EncodeDatagram({station::DatagramKind::Post, hwnd, msg, w, l});
  return std::vector<uint8_t>(a.begin(), a.end());
}

// The count includes the descriptor that reads the folder itself. It is there each time, so two
// counts can still be compared.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// ---- another process posts to us -----------------------------------------------------------

struct PostCase {
  // Pairs the numbers as typed on the command line with the values that must arrive.
  const char* name;
  std::vector<std::string> args;  // message, wParam, lParam as typed
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class ToolPosts : public WindowStation, public ::testing::WithParamInterface<PostCase> {};

TEST_P(ToolPosts, IntoOurQueueWithItsArgumentsIntact) {
  const PostCase& c = GetParam();
  MakeWindow("TMainForm");  // of another class: the tool must pick the right window
  HWND target = MakeWindow("TCapForm", "Video Capture Window");
  std::vector<std::string> args{"post", "TCapForm"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Tool tool(args);
  ASSERT_EQ(tool.ExitCode(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  // The condition never holds, so this pumps for the full 50 ms and its false result is expected.
  // A message delivered twice would show up in the list below.
  PumpUntil([] { return false; }, 50);  // nothing else follows
  EXPECT_EQ(received_, (std::vector<Received>{{target, c.msg, c.wParam, c.lParam}}));
}

// The values sit at the edges of the number parsing. 0x41F is 1055; 0x80000000 must arrive as
// 2147483648 without its high bit being spread upwards; -1 as wParam wraps to the largest 64-bit
// value; left out arguments become 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, ToolPosts,
    ::testing::Values(PostCase{"CaptureFrame", {"1054"}, 1054, 0, 0},
                      PostCase{"RecordWithTheHighBitOfAnInt32", {"0x41F", "0x80000000", "-5"}, 1055, 0x80000000u, -5},
                      PostCase{"CloseWithTheWidestValues",
                               {"1064", "18446744073709551615", "-9223372036854775808"},
                               1064,
                               UINT64_MAX,
                               INT64_MIN},
                      PostCase{"NegativeWParam", {"0x428", "-1", "0x7fffffffffffffff"}, 1064, UINT64_MAX, INT64_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- we post to another process --------------------------------------------------------------

TEST_F(WindowStation, TheListenerPrintsWhatWePostAndLeavesNoTraceWhenItExits) {
  Tool listener({"listen", "TMainForm", "Parent"}, true);
  HWND parent = WaitForWindow("TMainForm", "Parent");
  ASSERT_NE(parent, nullptr);
  // The handle found here carries the id of the process that made the window.
  EXPECT_EQ(PidOf(parent), listener.Pid());
  EXPECT_TRUE(PostMessageA(parent, 1615, 0, 0));
  // WM_USER + 1 is 1025. The listener prints wParam as unsigned and lParam as signed, so both ends
  // of the range are seen to survive.
  EXPECT_TRUE(PostMessageA(parent, WM_USER + 1, UINT64_MAX, -2));
  // WM_CLOSE, which is message 16, makes the listener exit. That closes the pipe and lets Output
  // return.
  EXPECT_TRUE(PostMessageA(parent, WM_CLOSE, 0, 0));
  EXPECT_EQ(listener.Output(),
            "msg=1615 wParam=0 lParam=0\n"
            "msg=1025 wParam=18446744073709551615 lParam=-2\n"
            "msg=16 wParam=0 lParam=0\n");
  // The exit is awaited before the folder is looked at, so the listener has finished its tidying
  // up.
  EXPECT_EQ(listener.ExitCode(), 0);
  EXPECT_EQ(FilesOf(listener.Pid()), std::vector<std::string>{});
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), nullptr);
  EXPECT_FALSE(PostMessageA(parent, 1615, 0, 0));
}

// The module raises the parent before it posts the request: the parent sees both in that order.
TEST_F(WindowStation, ARaiseOfTheListenersWindowIsCarriedOutThereInItsTurn) {
  Tool listener({"listen", "TMainForm", "Parent"}, true);
  HWND parent = WaitForWindow("TMainForm", "Parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(BringWindowToTop(parent));
  EXPECT_TRUE(PostMessageA(parent, 1615, 0, 0));
  EXPECT_TRUE(PostMessageA(parent, WM_CLOSE, 0, 0));
  // The raise was asked for first and has to be printed first; had it overtaken or trailed the
  // posted messages, the order would differ.
  EXPECT_EQ(listener.Output(),
            "raised\n"
            "msg=1615 wParam=0 lParam=0\n"
            "msg=16 wParam=0 lParam=0\n");
  EXPECT_EQ(listener.ExitCode(), 0);
  EXPECT_FALSE(BringWindowToTop(parent));  // gone with its process
}

TEST_F(WindowStation, TheMostRecentWindowOfAClassIsFoundFirst) {
  Tool first({"listen", "TMainForm", "first"}, true);
  HWND a = WaitForWindow("TMainForm", "first");
  ASSERT_NE(a, nullptr);
  Tool second({"listen", "TMainForm", "second"}, true);
  HWND b = WaitForWindow("TMainForm", "second");
  ASSERT_NE(b, nullptr);
  // Also shows that the case of the class name does not matter.
  EXPECT_EQ(FindWindowA("tmainform", nullptr), b);
  ASSERT_TRUE(PostMessageA(b, WM_CLOSE, 0, 0));
  // Once the newer listener has exited, the search must fall back to the older one.
  ASSERT_EQ(second.ExitCode(), 0);
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), a);
  // A window of our own comes before those of other processes.
  HWND mine = MakeWindow("TMainForm");
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), mine);
  // Posted to the handle and not to the class, since a search by class would now find the test's
  // own window.
  ASSERT_TRUE(PostMessageA(a, WM_CLOSE, 0, 0));
  EXPECT_EQ(first.ExitCode(), 0);
}

// ---- a process that ended without tidying up --------------------------------------------------

class DeadProcess : public WindowStation, public ::testing::WithParamInterface<bool> {};

// Finding and posting must each be able to notice a dead process and remove its files. The
// parameter decides which of the two comes first.
TEST_P(DeadProcess, ItsFilesAreRemovedAndPostingToItFails) {
  const bool findFirst = GetParam();
  Tool listener({"listen", "TMainForm", "Doomed"}, true);
  HWND doomed = WaitForWindow("TMainForm", "Doomed");
  ASSERT_NE(doomed, nullptr);
  pid_t pid = listener.Pid();
  // The process is killed and collected, so its id no longer belongs to anything when the station
  // checks on it.
  listener.Kill();
  std::vector<std::string> left{Hex(Value(doomed), 16) + ".window", std::to_string(pid) + ".sock"};
  std::sort(left.begin(), left.end());
  ASSERT_EQ(FilesOf(pid), left);  // killed: it could not take itself off the list
  if (findFirst) {
    EXPECT_EQ(FindWindowA("TMainForm", nullptr), nullptr);
    EXPECT_EQ(FilesOf(pid), std::vector<std::string>{});
  }
  // With the search first, the socket is already gone at this point; otherwise this call is the
  // one that meets the dead process and clears up.
  EXPECT_FALSE(PostMessageA(doomed, 1615, 0, 0));
  EXPECT_EQ(FilesOf(pid), std::vector<std::string>{});
  EXPECT_EQ(FindWindowA("TMainForm", "Doomed"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(WhoNoticesFirst, DeadProcess, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "FindWindow" : "PostMessage"); });

// ---- the tool's command line --------------------------------------------------------------------

struct CommandCase {
  // One command line of the tool and its exit code: 0 when it did its work, 1 when no such window
  // was found, 2 when the arguments were not understood.
  const char* name;
  std::vector<std::string> args;
  int exitCode;
};

class ToolCommands : public WindowStation, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ToolCommands, ExitCodeTellsTheOutcome) {
  // A window of the class is present, so the cases with bad arguments fail because of the
  // arguments and not for want of a target.
  MakeWindow("TCapForm", "Video Capture Window");
  Tool tool(GetParam().args);
  EXPECT_EQ(tool.ExitCode(), GetParam().exitCode);
}

// Message numbers are 32 bits wide: 0x100000000 is the first value that no longer fits. The class
// TNoSuchForm has no window, so those two cases end with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommands,
    ::testing::Values(CommandCase{"NoCommand", {}, 2}, CommandCase{"UnknownCommand", {"fly"}, 2},
                      CommandCase{"PostWithoutMessage", {"post", "TCapForm"}, 2},
                      CommandCase{"PostWithBadNumber", {"post", "TCapForm", "12x"}, 2},
                      CommandCase{"PostWithMessageBeyond32Bits", {"post", "TCapForm", "0x100000000"}, 2},
                      CommandCase{"PostWithNegativeMessage", {"post", "TCapForm", "-1"}, 2},
                      CommandCase{"PostWithTooManyArguments", {"post", "TCapForm", "1054", "1", "2", "3"}, 2},
                      CommandCase{"WaitWithoutClass", {"wait"}, 2},
                      CommandCase{"WaitWithBadTimeout", {"wait", "TCapForm", "soon"}, 2},
                      CommandCase{"PostToAMissingClass", {"post", "TNoSuchForm", "1054"}, 1},
                      CommandCase{"WaitForAMissingClass", {"wait", "TNoSuchForm", "100"}, 1},
                      CommandCase{"WaitForOurWindow", {"wait", "TCapForm", "100"}, 0},
                      CommandCase{"PostIgnoresTheCaseOfTheClass", {"post", "tcapform", "0x41e"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStation, WaitReturnsOnceTheWindowAppears) {
  Tool waiter({"wait", "TLateForm", "10000"});
  // Gives the tool time to start; that it still runs afterwards shows that it waits instead of
  // giving up at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(waiter.Running());
  MakeWindow("TLateForm");
  auto start = Clock::now();
  EXPECT_EQ(waiter.ExitCode(), 0);
  // The limit lies well below the tool's own 10 s timeout, so the window must have been what ended
  // the wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// ---- what the desktop folder shows ---------------------------------------------------------------

TEST_F(WindowStation, ListingFollowsTheWindowsLife) {
  // The fixture has started the station already. It is stopped so that one window can be made
  // without it; starting again must list that window too.
  StopWindowStation();
  HWND app = MakeWindow("TApplication", "Capture");  // made before the station starts
  ASSERT_TRUE(StartWindowStation());
  HWND form = MakeWindow("TCapForm", "Video Capture Window");
  HWND panel = MakeWindow("TPanel", "", form);
  HWND nameless = MakeWindow("");

  EXPECT_TRUE(HasLine(EntryPath(app), "class TApplication"));
  EXPECT_TRUE(HasLine(EntryPath(app), "caption Capture"));
  EXPECT_TRUE(HasLine(EntryPath(form), "pid " + std::to_string(getpid())));
  EXPECT_TRUE(HasLine(EntryPath(form), "hwnd " + Hex(Value(form), 16)));
  // Only top-level windows with a class name are listed; a child and a window without a class are
  // not.
  EXPECT_FALSE(fs::exists(EntryPath(panel)));
  EXPECT_FALSE(fs::exists(EntryPath(nameless)));

  // Each field is one line of the entry, so a backslash is written as two and a newline as
  // backslash and n. Otherwise the caption could start a line of its own.
  SetWindowTextA(form, "Recording...\\ \nnext");
  EXPECT_TRUE(HasLine(EntryPath(form), "caption Recording...\\\\ \\nnext"));
  // Losing its parent makes the panel a top-level window and puts it on the list; getting one
  // again takes it off.
  SetParent(panel, nullptr);
  EXPECT_TRUE(HasLine(EntryPath(panel), "class TPanel"));
  SetParent(panel, form);
  EXPECT_FALSE(fs::exists(EntryPath(panel)));
  DestroyWindow(form);  // takes its child with it
  EXPECT_FALSE(fs::exists(EntryPath(form)));

  // The folder, the socket and the entries are open to their owner only.
  EXPECT_EQ(Mode(desktop_), 0700u);
  EXPECT_EQ(Mode(OwnSocket()), 0600u);
  EXPECT_EQ(Mode(EntryPath(app)), 0600u);
  StopWindowStation();
  // One window still exists at this point, so stopping has to remove its entry as well as the
  // socket.
  EXPECT_EQ(FilesOf(getpid()), std::vector<std::string>{});
}

// ---- what the listener refuses -------------------------------------------------------------------

struct BadDatagram {
  // A datagram to be refused. Its bytes come from a function because they contain a handle that
  // exists only once the test has made its window.
  const char* name;
  std::function<std::vector<uint8_t>(HWND ours)> bytes;
  bool passDescriptor;
  const char* report;
};

class Refused : public WindowStation, public ::testing::WithParamInterface<BadDatagram> {};

TEST_P(Refused, DatagramIsDroppedWithAReportAndTheNextOneArrives) {
  const BadDatagram& c = GetParam();
  HWND target = MakeWindow("TCapForm");
  // Opened before the descriptors are counted, so that it is part of both counts.
  int passed = c.passDescriptor ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  size_t before = OpenDescriptors();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(SendRaw(OwnSocket(), c.bytes(target), passed));
  // Datagrams on one socket arrive in the order they were sent, so once this one is in, the bad
  // one has been dealt with.
  ASSERT_TRUE(SendRaw(OwnSocket(), Datagram(target, 1054, 77, -77)));
  bool arrived = PumpUntil([&] { return !received_.empty(); });
  // The capture is ended before any assertion can leave the test, so error output is not swallowed
  // afterwards.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(OpenDescriptors(), before);  // a passed descriptor is not left open in this process
  if (passed >= 0) close(passed);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(received_, (std::vector<Received>{{target, 1054, 77, -77}}));
  EXPECT_NE(err.find(c.report), std::string::npos) << err;
}

// A valid message 1055, different from the 1054 that follows in the test, so a bad datagram let
// through by mistake would be seen in the list.
std::vector<uint8_t> Good(HWND h) { return Datagram(h, 1055, 1, 1); }

// A valid datagram has 40 bytes, with the magic at byte 0, the version at byte 4 and the kind at
// byte 20. Each case damages one thing only, so the report can name nothing else.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, Refused,
    ::testing::Values(
        BadDatagram{"Empty", [](HWND) { return std::vector<uint8_t>{}; }, false, "size 0, expected 40"},
        BadDatagram{"Short",
                    [](HWND h) {
                      auto b = Good(h);
                      b.resize(12);
                      return b;
                    },
                    false, "size 12, expected 40"},
        BadDatagram{"Long",
                    [](HWND h) {
                      // The first 40 bytes are a valid datagram, so it is refused for its length
                      // alone.
                      std::vector<uint8_t> b(200, 0xAB);  // not resize(): GCC 12 -O3 sees a false overflow
                      auto good = Good(h);
                      std::copy(good.begin(), good.end(), b.begin());
                      return b;
                    },
                    false, "size 200, expected 40"},
        BadDatagram{"WrongMagic",
                    [](HWND h) {
                      auto b = Good(h);
                      b[0] ^= 0xFF;
                      return b;
                    },
                    false, "wrong magic"},
        BadDatagram{"WrongVersion",
                    [](HWND h) {
                      auto b = Good(h);
                      b[4] = 2;
                      return b;
                    },
                    false, "version 2, expected 1"},
        BadDatagram{"UnknownKind",
                    [](HWND h) {
                      auto b = Good(h);
                      b[20] = 7;
                      return b;
                    },
                    false, "unknown kind 7"},
        BadDatagram{"UnknownWindowOfOurs", [](HWND h) { return Datagram(Handle(Value(h) + 100000), 1055, 1, 1); },
                    false, "unknown window"},
        BadDatagram{"WindowOfAnotherProcess",
                    [](HWND h) { return Datagram(Handle(Value(h) + (uint64_t{1} << 32)), 1055, 1, 1); }, false,
                    "unknown window"},
        BadDatagram{"CarriesADescriptor", [](HWND h) { return Good(h); }, true, "carried file descriptors"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStation, ADatagramFromAnotherUserIsDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can send as another uid";
  HWND target = MakeWindow("TCapForm");
  constexpr uid_t kNobody = 65534;
  // Everything the child needs is made before the fork: it only makes system calls.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, OwnSocket().c_str(), sizeof addr.sun_path - 1);
  // Message 1064, while the good one sent later is 1054, so the two can't be confused.
  const auto bytes = Datagram(target, 1064, 1, 1);
  ::testing::internal::CaptureStderr();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Connect while allowed into the folder, then become another user and send.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // The folder and socket admit only their owner, so the connection is made before the user is
    // changed. It stays usable afterwards.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
    // The group goes first: after setuid the process would no longer have the right to change it.
    // Code 3 tells the parent that the change was refused, which skips the test and does not fail
    // it.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    // _exit ends the child at once, without running the destructors and exit handlers it inherited
    // from the test process.
    _exit(send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    ::testing::internal::GetCapturedStderr();
    GTEST_SKIP() << "setuid to another uid is refused here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A good datagram from our own user follows; its arrival shows that the foreign one has been
  // handled and that the listener still works.
  ASSERT_TRUE(SendRaw(OwnSocket(), Datagram(target, 1054, 2, 2)));
  bool arrived = PumpUntil([&] { return !received_.empty(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(received_, (std::vector<Received>{{target, 1054, 2, 2}}));
  EXPECT_NE(err.find("dropped a datagram from uid 65534"), std::string::npos) << err;
}

TEST(WindowStationSender, OnlyOurOwnUserWithCredentialsIsAllowed) {
  struct Case {
    std::optional<ucred> sender;
    uid_t ours;
    bool allowed;
  };
  // The fields are process, user and group. Only an equal user id counts: root is refused by user
  // 1000, a matching group does not help, and a sender without credentials is refused.
  const Case cases[] = {
      {std::nullopt, 1000, false},         {ucred{1, 1000, 1000}, 1000, true}, {ucred{1, 0, 0}, 1000, false},
      {ucred{1, 1001, 1000}, 1000, false}, {ucred{1, 1000, 0}, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(station::SenderAllowed(c.sender, c.ours), c.allowed)
        << (c.sender ? std::to_string(c.sender->uid) : std::string("none")) << " vs " << c.ours;
}

}  // namespace
