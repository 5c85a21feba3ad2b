// Frame files. "/" is the folder separator; a "\" in a name is an ordinary character.
#include "engine/frame_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/auto_file_names.h"
#include "engine/component_state.h"
#include "engine/process_log.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/sysutils.h"

namespace lumicor {
namespace {

// One write may take only part of the data: if 6 of 10 bytes go out, done becomes 6 and the next
// round asks for the remaining 4.
void WriteAll(int fd, const uint8_t* data, size_t length, const std::string& name) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk instead of with a stale code.
    if (n <= 0) throw vcl::EWriteError("Error writing \"" + name + "\". " + strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as missing.
bool FolderExists(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works from the top down by recursion. For "/a/b/" with neither folder there, the slash is
// dropped, "/a/" is handled first, and its own parent "/" becomes empty and ends the descent; then
// "/a" and "/a/b" are created.
void CreateFolderPath(const std::string& Path) {
  if (Path.empty()) throw vcl::Exception("cannot create directory");
  std::string path = Path;
  if (path.back() == '/') path.pop_back();
  if (path.empty() || FolderExists(path)) return;
  const std::string parent = vcl::ExtractFilePath(path);
  if (parent != path) CreateFolderPath(parent);
  vcl::CreateDir(path);
}

// The expanded path serves only to find and create the folder; the result is built from Name as
// given, so a relative name stays relative.
std::string NormalizeFrameFileName(TLC& State, const std::string& Name, int Kind) {
  const std::string ext = Kind == 0 ? "bmp" : Kind == 1 ? "jpg" : "";
  const std::string full = vcl::ExpandFileName(Name);
  const size_t slash = full.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    if (!FolderExists(folder)) {
      CreateFolderPath(folder);
      // CreateFolderPath ignores what CreateDir returns, so this second look decides whether the
      // folder is there.
      if (!FolderExists(folder)) {
        LogIf(State, true, lvError, 9, "cannot create directory: " + folder);
        return "";
      }
    }
  }
  // A dot inside a folder name is no extension: in "shots.v2/cam" the dot is at 5 and the name
  // starts at 9, so ".bmp" is appended. "cam.png" as a JPEG becomes "cam.jpg", while "cam.JPG" is
  // kept.
  const size_t nameStart = Name.rfind('/') == std::string::npos ? 0 : Name.rfind('/') + 1;
  const size_t dot = Name.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return Name + "." + ext;
  if (vcl::LowerCase(Name.substr(dot + 1)) == ext) return Name;
  return Name.substr(0, dot + 1) + ext;
}

// A created automatic file that was never written goes again.
TFrameFileTarget::~TFrameFileTarget() {
  // A negative Fd means a given name, a target moved from or a file already written, and none of
  // these may be deleted.
  if (Fd < 0) return;
  close(Fd);
  unlink(Name.c_str());
}

TFrameFileTarget CreateAutoFrameFile(TLC& State, int Kind) {
  int64_t& counter = Kind == 0 ? State.BmpFileCounter : State.JpegFileCounter;
  const bool dated = State.AutoFileName == fn_DateTime;
  // Equal date-and-time names within one millisecond replace each other, as they always did.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (dated ? O_TRUNC : O_EXCL);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    TFrameFileTarget target(MakeAutoFileName(State, counter, Kind));
    target.Fd = open(target.Name.c_str(), flags, 0666);
    if (target.Fd >= 0) return target;
    // Only a taken numbered name is worth another try. The failed target still has Fd at -1, so
    // its destructor leaves the other owner's file alone.
    if (errno != EEXIST || dated) throw vcl::EFCreateError("Cannot create file \"" + target.Name + "\". " + strerror(errno));
  }
  throw vcl::EFCreateError("Cannot create a frame file in \"" + State.StoragePath + "\"");
}

void WriteFrameFile(TFrameFileTarget& Target, const uint8_t* Data, size_t Length) {
  if (Target.Fd >= 0) {
    try {
      WriteAll(Target.Fd, Data, Length, Target.Name);
      if (close(Target.Fd) != 0) {
        // Cleared before raising, so that the target's destructor does not close the same
        // descriptor again.
        Target.Fd = -1;
        throw vcl::EWriteError("Error writing \"" + Target.Name + "\". " + strerror(errno));
      }
      // Marks the file as finished; with Fd still set the destructor would delete it.
      Target.Fd = -1;
    } catch (...) {
      unlink(Target.Name.c_str());
      throw;
    }
    return;
  }
  std::string temp;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    temp = Target.Name + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A clash of the random suffix draws a new one; another error would only repeat, and its errno
    // is kept for the message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw vcl::EFCreateError("Cannot create file \"" + Target.Name + "\". " + strerror(errno));
  try {
    // The inner handler closes fd only when WriteAll raised. A failing close further down is past
    // it, so the descriptor is not closed twice, and the outer handler removes the temporary file
    // in both cases.
    try {
      WriteAll(fd, Data, Length, Target.Name);
    } catch (...) {
      close(fd);
      throw;
    }
    // Closing comes before the rename because an error may surface only here, while the earlier
    // file still stands under the name.
    if (close(fd) != 0) throw vcl::EWriteError("Error writing \"" + Target.Name + "\". " + strerror(errno));
    if (rename(temp.c_str(), Target.Name.c_str()) != 0)
      throw vcl::EFCreateError("Cannot create file \"" + Target.Name + "\". " + strerror(errno));
  } catch (...) {
    unlink(temp.c_str());
    throw;
  }
}

}  // namespace lumicor
