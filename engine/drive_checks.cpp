// Drive checks over the platform's drive queries.
#include "engine/drive_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/win/drives.h"

namespace lumicor {
namespace {

bool CurrentFolder(std::string& Folder) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return false;
  Folder = buf;
  return true;
}

}  // namespace

bool GetDriveRoot(const std::string& Path, std::string& Root) {
  Root.clear();
  std::string path;
  if (!Path.empty() && Path[0] == '/') {
    path = Path;
  } else {
    // An empty path resolves to the current folder itself.
    if (!CurrentFolder(path)) return false;
    if (!Path.empty()) path += "/" + Path;
  }
  // Walks up until stat finds something. If only /data exists, /data/cap/a.avi is tried, then
  // /data/cap, then /data, which becomes the root. Failing at "/" itself ends the walk with false.
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) break;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    // A slash at position 0 needs its own case: cutting there would leave an empty path instead of
    // "/".
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  Root = path;
  return true;
}

bool HasEnoughDiskSpace(const std::string& Path) {
  std::string root;
  uint64_t freeBytes = 0;
  if (!GetDriveRoot(Path, root) || !win::GetDiskFreeSpaceExA(root.c_str(), &freeBytes, nullptr, nullptr)) return true;
  return freeBytes >= static_cast<uint64_t>(kMinFreeCaptureBytes);
}

// A fixed drive is type 3, binary 011, so the bit 4 is clear and it is not slow; CD-ROM, 101, has
// it set.
bool IsSlowDrive(const std::string& Path) {
  std::string root;
  if (!GetDriveRoot(Path, root)) return false;
  // Remote (4), CD-ROM (5) and RAM drives (6) share the bit 4.
  return (win::GetDriveTypeA(root.c_str()) & 4) != 0;
}

}  // namespace lumicor
