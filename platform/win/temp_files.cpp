// Unique temporary files, created with O_EXCL so a planted name is never reused.
#include "platform/win/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace win {

// Joins path, at most three characters of prefix and a hex number, and creates that file, drawing
// new random numbers while the name is taken.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer) {
  if (!path || !prefix || !buffer) return 0;
  std::string base = path;
  if (!base.empty() && base.back() != '/') base += '/';
  base += std::string(prefix).substr(0, 3);
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The low bit is forced on because 0 means failure to the caller: a draw of 0 becomes 1 and a
    // draw of 0x1A2 gives "1A3.tmp".
    UINT number = unique ? unique : (pick() & 0xFFFF) | 1;
    char name[16];
    std::snprintf(name, sizeof name, "%X.tmp", number);
    std::string full = base + name;
    if (full.size() >= MAX_PATH) return 0;
    // A number chosen by the caller only builds the name; no file is created or looked for.
    if (unique) {
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return unique;
    }
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return number;
    }
    // Only a taken name is worth another draw; a missing folder, for example, would fail the same
    // way each time.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

}  // namespace win
