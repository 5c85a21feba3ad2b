// Process log and result reporting. The log file is opened without following links and
// without creating it; each line is appended, which gives the same bytes as re-writing the
// whole file from its lines (CR LF after every line).
#include "engine/process_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

namespace lumicor {
namespace {

struct LogState {
  bool initialised = false;
  bool enabled = false;
  std::string fileName;
  uint32_t previousTick = 0;
};

LogState& Log() {
  static LogState state;
  return state;
}

// Falls back to "." when getcwd fails, for instance on a path longer than the buffer.
std::string CurrentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// lstat looks at the link itself, so a symbolic link fails the regular-file test even if its
// target would pass.
bool IsRegularFileOfUser(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Embedded line breaks of any kind become CR LF, as a line list read back and saved would.
std::string NormaliseBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair so that it counts as one break: "a\r\nb\nc" becomes
      // "a\r\nb\r\nc".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool AppendToLog(const std::string& bytes) {
  int fd = open(Log().fileName.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked. If 60 of 100 go out, the next call sends the remaining
  // 40 from offset 60.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

// Empties the log at the first call; a log that cannot be emptied stops the program.
void ResetLogFile() {
  LogState& log = Log();
  int fd = open(log.fileName.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return;
  }
  log.enabled = false;
  std::string text = log.fileName + " in use. Application stopped.";
  win::MessageBoxA(nullptr, text.c_str(), "Error", win::MB_OK | win::MB_ICONERROR);
  vcl::Halt(1);
}

std::string BannerTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &local);
  return buf;
}

void WriteLine(char marker, const std::string& msg);

void InitialiseLog() {
  LogState& log = Log();
  if (log.initialised) return;
  // Set before the work, so the decision is made once: a log.txt that appears later does not
  // switch logging on. The full path is fixed here too, and a later change of directory does not
  // move the log.
  log.initialised = true;
  log.fileName = CurrentDirectory() + "/log.txt";
  struct stat st{};
  bool exists = lstat(log.fileName.c_str(), &st) == 0;
  if (exists && !IsRegularFileOfUser(log.fileName)) {
    std::fprintf(stderr, "%s is not a regular file of this user; the process log stays off\n", log.fileName.c_str());
    exists = false;
  }
  log.enabled = exists;
  if (!log.enabled) return;
  ResetLogFile();
  if (!log.enabled) return;
  WriteLine('=', "BEGIN TLumicor v6.0_24_01_2003 process log (" + BannerTime() + ")");
}

void WriteLine(char marker, const std::string& msg) {
  LogState& log = Log();
  if (!log.enabled || access(log.fileName.c_str(), F_OK) != 0) return;
  std::string line = NormaliseBreaks(msg);
  uint32_t tick = win::GetTickCount();
  if (log.previousTick != 0) {
    // Unsigned subtraction stays right when the tick count wraps: from 4294967000 to 704 gives
    // 1000 ms, printed as "1.000 ". The first line has no predecessor and gets no prefix.
    uint32_t elapsed = tick - log.previousTick;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%u.%03u ", elapsed / 1000, elapsed % 1000);
    line = prefix + line;
  }
  log.previousTick = tick;
  std::string bytes;
  if (marker) {
    std::string rule(80, marker);
    bytes = "\r\n" + rule + "\r\n" + line + "\r\n" + rule + "\r\n\r\n";
  } else {
    bytes = line + "\r\n";
  }
  AppendToLog(bytes);
}

}  // namespace

void WriteProcessLog(const char* Marker, const std::string& Msg) {
  // Leaves before InitialiseLog, so a log call at design time does not empty an existing log.
  if (vcl::Application && vcl::Application->IsDesigning()) return;
  InitialiseLog();
  WriteLine(Marker && *Marker ? Marker[0] : 0, Msg);
}

void WriteLogYesNo(const std::string& Msg, bool Value) { WriteProcessLog(nullptr, Msg + (Value ? ": YES" : ": no")); }

bool LogEnabled() {
  // The first query already opens and empties the log, just as the first written line would.
  InitialiseLog();
  return Log().enabled;
}

std::string LogFileName() {
  InitialiseLog();
  return Log().fileName;
}

void ProcessPendingMessages() {
  if (vcl::Application) return vcl::Application->ProcessMessages();
  win::MSG msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    // PeekMessageA has removed WM_QUIT, so it is posted again for the outer message loop. Without
    // the break this loop would keep fetching its own repost.
    if (msg.message == win::WM_QUIT) {
      win::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    win::DispatchMessageA(&msg);
  }
}

bool LogResult(TLC& State, HRESULT Result, int Level, int Code, const std::string& Msg) {
  // An HRESULT signals failure by its sign: S_OK (0) and S_FALSE (1) are successes, E_FAIL is
  // negative.
  bool success = Result >= 0;
  const char* prefix = "ok: ";
  if (!success) {
    switch (Level) {
      case lvInfo: prefix = "Info: "; break;
      case lvWarning: prefix = "Warning: "; break;
      case lvError: prefix = "Error: "; break;
      default: prefix = "Err: "; break;
    }
  }
  TLumicor* owner = State.Owner;
  if (owner && owner->IsDesigning()) return success;
  if (LogEnabled()) WriteProcessLog(nullptr, std::to_string(Code) + " " + prefix + Msg);
  bool raises = !success && Level >= lvInfo && Level <= lvError;
  if (raises && State.ComponentLoaded && !State.Destroying && owner && owner->OnErrorLog)
    owner->OnErrorLog(owner, Code, prefix + Msg);
  // Messages are handled on every report outside design time, successes included. Any LogIf call
  // can therefore let a new command in, and callers must hold a busy or graph section where that
  // would disturb them.
  ProcessPendingMessages();
  return success;
}

// Condition is the problem, not the success. When it is false, a line such as "65 ok: stop capture
// first" is still logged, and callers can branch on the returned condition.
bool LogIf(TLC& State, bool Condition, int Level, int Code, const std::string& Msg) {
  LogResult(State, Condition ? E_FAIL : S_OK, Level, Code, Msg);
  return Condition;
}

namespace testing {
// Clears initialised as well, so the next log call looks for log.txt again and empties it.
void ResetProcessLog() { Log() = LogState{}; }
}  // namespace testing

}  // namespace lumicor
