// The platform home folder: where it is, and making it (0700) the first time it is needed.
#include "platform/win/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace win {
namespace home {
namespace {

// Works out the home folder once from the environment, remembers it, and creates it and its
// windows subfolder on demand. The public calls that use this one shared state take its mutex, and
// the helpers that receive a State expect it to be held already. A failure to create a folder does
// not stop the caller: the path is returned anyway and a single message goes to stderr.
struct State {
  std::mutex mutex;
  std::optional<std::string> path;
  bool homeMade = false;
  bool windowsMade = false;
  bool reported = false;
};

State& state() {
  static State s;
  return s;
}

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string UserHome() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit, so a default size is used.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* result = nullptr;
  // A user without an entry gives 0 with a null result, so both are checked. pw_dir points into
  // buffer and is copied into the returned string before buffer goes.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
    return result->pw_dir;
  return "/tmp";
}

std::string Absolute(const std::string& p) {
  std::filesystem::path path(p);
  std::error_code ec;
  if (path.is_relative()) path = std::filesystem::current_path(ec) / path;
  // Works on the text alone, so the folder need not exist and links are not followed: "/a/b/../c/"
  // becomes "/a/c".
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string FromEnvironment() {
  std::string home = EnvValue("VCAP_HOME");
  if (!home.empty()) return Absolute(home);
  // Relative XDG values are to be ignored.
  std::string xdg = EnvValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return Absolute(xdg + "/vcap");
  return Absolute(UserHome() + "/.config/vcap");
}

// Creates every missing folder of `path` with mode 0700; true when it ends as a folder.
bool MakeFolders(const std::string& path, int& error) {
  // Starts at 1 to skip the root slash and runs to size() to include the whole path: "/a/b" makes
  // "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    // EEXIST also comes back when a plain file has the name, so the stat below decides. Folders
    // already there keep their mode.
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  // Set ahead of the result; it has meaning only when false is returned.
  error = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

void ReportLocked(State& s, const std::string& path, const std::string& reason) {
  if (s.reported) return;
  s.reported = true;
  std::fprintf(stderr, "vcap: the platform home %s cannot store settings (%s: %s); they are kept in memory for this run\n",
               s.path ? s.path->c_str() : "", path.c_str(), reason.c_str());
}

void ReportLocked(State& s, const std::string& path, int error) { ReportLocked(s, path, std::strerror(error)); }

void Ensure(State& s, const std::string& path, bool& made) {
  if (made) return;
  int error = 0;
  // The flag is set only on success, so a failed attempt is repeated on the next call. After a
  // success the disk is not checked again.
  made = MakeFolders(path, error);
  if (!made) ReportLocked(s, path, error);
}

std::string HomeLocked(State& s) {
  // Later changes to the environment have no effect until ResetForTests clears the path.
  if (!s.path) s.path = FromEnvironment();
  Ensure(s, *s.path, s.homeMade);
  return *s.path;
}

}  // namespace

std::string Path() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return HomeLocked(s);
}

std::string WindowsPath() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string windows = HomeLocked(s) + "/windows";
  Ensure(s, windows, s.windowsMade);
  return windows;
}

void ResetForTests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.path.reset();
  s.homeMade = false;
  s.windowsMade = false;
  s.reported = false;
}

void ReportNotWritable(const std::string& path, int error) { ReportNotWritable(path, std::string(std::strerror(error))); }

void ReportNotWritable(const std::string& path, const std::string& reason) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The message names the home folder, so it is worked out here, but not created.
  if (!s.path) s.path = FromEnvironment();
  ReportLocked(s, path, reason);
}

// Tells errors that mean the place cannot store files from others, such as EINTR, which give
// false.
bool IsNotWritable(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ENOTDIR:
    case ENOENT:
    case EEXIST:
    case ELOOP:
    case EIO:
      return true;
    default:
      return false;
  }
}

}  // namespace home

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  std::string path = home::WindowsPath();
  // The terminator needs room too: a 20-character path with size 20 returns 21 and leaves the
  // buffer alone, while size 21 returns 20. A result above size therefore means nothing was
  // written.
  if (!buffer || size <= path.size()) return static_cast<UINT>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<UINT>(path.size());
}

}  // namespace win
