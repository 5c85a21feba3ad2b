// The POSIX file kit of the window layer: descriptors, whole-file reads and writes, atomic
// replacement, cross-process locks with a deadline, the sweep of stale temporary files, and
// the name comparison the registry and profile files share.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace win::posix {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset();
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct ReadOptions {
  size_t maxBytes = SIZE_MAX;  // a longer file gives EFBIG
  bool regularOnly = false;    // anything but a regular file gives EINVAL; opened without
                               // blocking, so a FIFO or a device never stalls the reader
  bool noFollow = false;       // a symbolic link gives ELOOP
};

// Reads the whole file; 0, or the errno that stopped it (ENOENT: there is none). `out` is
// empty unless the read succeeded. `st` receives the file's status when given.
int ReadWholeFile(const std::string& path, std::string& out, const ReadOptions& options = {},
                  struct stat* st = nullptr);
// Reads from offset 0 to the end; 0 or errno (EFBIG past maxBytes).
int ReadWholeFd(int fd, std::string& out, size_t maxBytes = SIZE_MAX);
// Writes all of `data`; 0 or errno.
int WriteAll(int fd, std::string_view data);

struct ReplaceOptions {
  mode_t mode = 0600;
  bool sync = true;      // fsync the file before the rename and the folder after it
  std::string tempPath;  // a fixed temporary name; empty: "<path>.tmp-XXXXXX", made unique
};

// Replaces `path` by a file holding `text`: written beside it, then renamed over it, so a reader
// or a crash sees the old file or the new one whole. 0 or errno; `written` receives the new
// file's status. Nothing is left behind when it fails.
int ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options = {},
                struct stat* written = nullptr);

// The folder part of a path ("." without one, "/" for the root's files).
std::string FolderOf(const std::string& path);
// fsync of a folder, so a rename in it survives a crash.
void SyncFolder(const std::string& folder);

// An exclusive flock held until destruction; Acquire waits at most `deadlineMs`.
class FileLock {
 public:
  // Locks a lock file, created 0600 when missing.
  int Acquire(const std::string& path, int deadlineMs);
  // Locks a folder (which must exist).
  int AcquireFolder(const std::string& path, int deadlineMs);
  // Locks an open descriptor borrowed for the lock's lifetime.
  int AcquireFd(int fd, int deadlineMs);
  bool Held() const { return held_; }

 private:
  UniqueFd own_;
  bool held_ = false;
};

// Removes "<prefix>XXXXXX" files (six characters after the prefix) of a folder: temporary files
// of writers that died before their rename. Call while holding the lock those writers take.
void SweepStaleTemps(const std::string& folder, const std::string& prefix);

// Names compare without regard to ASCII case (registry keys and values, INI sections and keys).
bool SameName(std::string_view a, std::string_view b);
struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

// The text of an errno for messages.
std::string ErrorText(int error);

}  // namespace win::posix
