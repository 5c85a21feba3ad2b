// The POSIX file kit: the one place that opens, reads, replaces and locks files for the
// registry, the profile files and the window station.
#include "platform/win/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace win::posix {

// Setting -1 makes a second Reset, or the destructor, harmless: the number may by then belong to
// another open file.
void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads with pread, so the descriptor's position neither matters nor moves, but the descriptor
// must be seekable.
int ReadWholeFd(int fd, std::string& out, size_t maxBytes) {
  out.clear();
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the string is cleared, so that no later call can change errno.
      int error = errno;
      out.clear();
      return error;
    }
    if (n == 0) return 0;
    // Checked before appending, so out never grows past the limit. With maxBytes 100000, a first
    // block of 65536 fits, and a second full one would make 131072 and gives EFBIG.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      out.clear();
      return EFBIG;
    }
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

int ReadWholeFile(const std::string& path, std::string& out, const ReadOptions& options,
                  struct stat* st) {
  out.clear();
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.regularOnly) flags |= O_NONBLOCK;
  if (options.noFollow) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.Valid()) return errno;
  struct stat own {};
  struct stat& status = st ? *st : own;
  // The status comes from the open descriptor, so it describes the very file that is read even if
  // the path is replaced meanwhile.
  if (::fstat(fd.Get(), &status) != 0) return errno;
  if (options.regularOnly && !S_ISREG(status.st_mode)) return EINVAL;
  // Refuses a large file before reading any of it. ReadWholeFd applies the limit again, since a
  // file can grow or, as in /proc, report a size of 0.
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > options.maxBytes) return EFBIG;
  return ReadWholeFd(fd.Get(), out, options.maxBytes);
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of 0 bytes sets no errno, so EIO stands in; returning 0 would report success.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Best effort: neither a failed open nor a failed fsync reaches the caller.
void SyncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

namespace {

// A new temporary file beside `path`; its name is left in `temp`.
UniqueFd MakeTemp(const std::string& path, const ReplaceOptions& options, std::string& temp) {
  // A fixed name is truncated and used again, so its writers must keep each other out, and it must
  // lie on the target's file system for the rename to work.
  if (!options.tempPath.empty()) {
    temp = options.tempPath;
    return UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.mode));
  }
  temp = path + ".tmp-XXXXXX";
  // mkostemp writes the chosen name into temp, which the later rename and unlink rely on.
  return UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
}

}  // namespace

int ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options,
                struct stat* written) {
  std::string temp;
  UniqueFd fd = MakeTemp(path, options, temp);
  if (!fd.Valid()) return errno;
  // mkostemp ignores options.mode and open applies the umask to it, so the mode is set explicitly.
  // From here each step runs only while error is 0, except the close, which always happens.
  int error = ::fchmod(fd.Get(), options.mode) == 0 ? 0 : errno;
  if (!error) error = WriteAll(fd.Get(), text);
  // Synced before the rename; otherwise a crash could leave the new name on a file whose data
  // never reached the disk.
  if (!error && options.sync && ::fsync(fd.Get()) != 0) error = errno;
  if (!error && written && ::fstat(fd.Get(), written) != 0) error = errno;
  // close() reports what a delayed write-back could not store (a full disk over NFS, say).
  if (::close(fd.Release()) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename has already taken effect, so the folder's sync does not change the result.
  if (options.sync) SyncFolder(FolderOf(path));
  return 0;
}

int FileLock::Acquire(const std::string& path, int deadlineMs) {
  own_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!own_.Valid()) return errno;
  return AcquireFd(own_.Get(), deadlineMs);
}

int FileLock::AcquireFolder(const std::string& path, int deadlineMs) {
  own_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own_.Valid()) return errno;
  return AcquireFd(own_.Get(), deadlineMs);
}

// The deadline is looked at only after a failed try, so even 0 ms gets one attempt. The steady
// clock keeps changes of the system time out of the wait.
int FileLock::AcquireFd(int fd, int deadlineMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  auto pause = std::chrono::microseconds(100);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() > deadline) return ETIMEDOUT;
    // flock has no timed form: back off, so a long holder costs few wake-ups.
    std::this_thread::sleep_for(pause);
    // The pauses run 100, 200, 400, 800, 1600, 3200 and then 5000 microseconds.
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  held_ = true;  // closing the descriptor (ours, or the borrowed one) releases it
  return 0;
}

void SweepStaleTemps(const std::string& folder, const std::string& prefix) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  // The length test matches the six characters mkostemp fills in. For "reg.dat" the prefix is
  // "reg.dat.tmp-", 12 characters, so only names of 18 are removed.
  while (dirent* e = ::readdir(dir.get()))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && std::strlen(e->d_name) == prefix.size() + 6)
      ::unlinkat(::dirfd(dir.get()), e->d_name, 0);
}

namespace {
// Folds only A to Z, independent of the locale; the unsigned type makes bytes from 0x80 up sort
// after ASCII.
unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}
}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Uses the same folding as SameName, so names that differ only in case are one key in an ordered
// container. A shorter name sorts before its extensions: "Run" and "RunOnce" agree for 3
// characters, then 3 < 7 decides.
bool NameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace win::posix
