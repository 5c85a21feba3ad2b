// Drive queries over statvfs, statfs and the mount table, with a per-path override for tests.
#include "platform/win/drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace win {
namespace {

// Answers free-space and drive-type queries for a path by asking the file system that holds it.
// Both queries make the path absolute, look for a test override, then climb to the nearest
// existing folder and question that. The drive type comes from the mount table by name, with the
// statfs magic number as fallback. Overrides sit in one process-wide list behind a mutex, and
// their prefixes are normalised by the same function as the queried paths, so the two compare as
// plain text.
std::string Normal(const char* path) {
  std::error_code ec;
  std::filesystem::path p =
      (path && *path) ? std::filesystem::path(path) : std::filesystem::path(".");
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  // Purely textual: "." and ".." are folded but symbolic links stay, so MountType has to resolve
  // them later. The loop below drops trailing slashes, so "/data/" and "/data" become the same
  // key, yet keeps a lone "/".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when `path` is `prefix` or lies below it (whole folder names).
bool Below(const std::string& path, const std::string& prefix) {
  // The root needs its own case: the check below wants a "/" right after the prefix, and in
  // "/data" the character at index 1 is "d".
  if (prefix == "/") return true;
  // The character after the prefix decides: "/data" covers "/data/x" but not "/database", where
  // index 5 holds "b".
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

std::string NearestExisting(std::string path, struct stat& st) {
  // With only "/a" present, "/a/b/c" is tried as "/a/b/c", "/a/b" and "/a". On success st
  // describes the folder returned, not the path asked for.
  while (::stat(path.c_str(), &st) != 0) {
    if (path == "/") return "";
    size_t slash = path.rfind('/');
    // A slash at index 0 means the parent is the root; cutting there would leave an empty string.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

struct Override {
  std::string prefix;
  uint64_t freeBytes;
  UINT type;
};

struct Overrides {
  std::mutex mutex;
  std::vector<Override> list;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

std::optional<Override> OverrideFor(const std::string& path) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  // Points into the list, so it is good only while the lock is held; the caller gets a copy.
  const Override* best = nullptr;
  for (const Override& e : o.list)
    if (Below(path, e.prefix) && (!best || e.prefix.size() > best->prefix.size())) best = &e;
  return best ? std::optional<Override>(*best) : std::nullopt;
}

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  auto octal = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // Three octal digits make one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32, a blank. The loop's own
      // step passes the backslash, and the extra 3 passes the digits.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Mount {
  dev_t dev;
  std::string point;
  std::string type;
};

std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  // If the table cannot be opened, the list stays empty and GetDriveTypeA falls back to statfs.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devText, root, point, word;
    if (!(fields >> id >> parent >> devText >> root >> point)) continue;
    // A varying number of optional fields precedes the lone "-", so the type can't be found by
    // position. On a line without the separator this runs to the end, and the read of the type
    // then fails and skips the line.
    while (fields >> word && word != "-") {
    }
    std::string type;
    if (!(fields >> type)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2) continue;
    mounts.push_back({makedev(major, minor), Unescape(point), type});
  }
  return mounts;
}

// The mount table's type for the file system holding `path` (which exists).
std::string MountType(const std::string& path, dev_t dev) {
  char resolved[PATH_MAX];
  // The table lists real mount points, so a path through a symbolic link must be resolved before
  // prefixes are compared.
  std::string real = ::realpath(path.c_str(), resolved) ? resolved : path;
  const Mount* byDev = nullptr;
  const Mount* byPrefix = nullptr;
  std::vector<Mount> mounts = Mounts();
  for (const Mount& m : mounts) {
    bool below = Below(real, m.point);
    // A device match beats a prefix match. Among entries of the same device, a longer mount point
    // above the path replaces the earlier pick.
    if (m.dev == dev && (!byDev || (below && m.point.size() > byDev->point.size()))) byDev = &m;
    // Needed when stat reports a device the table does not list, as btrfs subvolumes do. The >=
    // lets a later line win on an equal mount point, because a mount stacked there hides the
    // earlier one.
    if (below && (!byPrefix || m.point.size() >= byPrefix->point.size())) byPrefix = &m;
  }
  if (byDev) return byDev->type;
  return byPrefix ? byPrefix->type : "";
}

UINT DriveTypeOfMagic(long magic) {
  // Keeps the low 32 bits, since a magic with its top bit set can arrive sign-extended:
  // 0xFFFFFFFFFF534D42 must still match 0xFF534D42.
  switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return DRIVE_REMOTE;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DRIVE_CDROM;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return DRIVE_RAMDISK;
    default:
      return DRIVE_FIXED;
  }
}

}  // namespace

UINT DriveTypeOfFileSystem(std::string_view fsType) {
  static constexpr std::string_view kRemote[] = {"nfs",
                                                 "nfs4",
                                                 "cifs",
                                                 "smb3",
                                                 "smbfs",
                                                 "ncpfs",
                                                 "afs",
                                                 "ceph",
                                                 "9p",
                                                 "glusterfs",
                                                 "lustre",
                                                 "davfs",
                                                 "fuse.sshfs",
                                                 "fuse.rclone",
                                                 "fuse.s3fs",
                                                 "fuse.glusterfs",
                                                 "fuse.cephfs",
                                                 "fuse.davfs2",
                                                 "fuse.gvfsd-fuse",
                                                 "fuse.smbnetfs",
                                                 "fuse.curlftpfs"};
  // Names must match whole, so each network FUSE type is listed with its "fuse." prefix. A name
  // found in no list, such as "ext4", counts as a fixed drive.
  for (std::string_view r : kRemote)
    if (fsType == r) return DRIVE_REMOTE;
  if (fsType == "iso9660" || fsType == "udf") return DRIVE_CDROM;
  if (fsType == "tmpfs" || fsType == "ramfs") return DRIVE_RAMDISK;
  return DRIVE_FIXED;
}

BOOL GetDiskFreeSpaceExA(const char* lpDirectoryName, uint64_t* lpFreeBytesAvailableToCaller,
                         uint64_t* lpTotalNumberOfBytes, uint64_t* lpTotalNumberOfFreeBytes) {
  std::string path = Normal(lpDirectoryName);
  std::optional<Override> fake = OverrideFor(path);
  struct stat st {};
  std::string existing = NearestExisting(path, st);
  struct statvfs vfs {};
  bool real = !existing.empty() && ::statvfs(existing.c_str(), &vfs) == 0;
  // An override alone is enough for an answer, even if statvfs fails; the real total is then 0.
  if (!real && !fake) return FALSE;
  // statvfs counts blocks in f_frsize units: 1000 blocks of 4096 bytes are 4,096,000 bytes.
  uint64_t unit = real ? vfs.f_frsize : 0;
  uint64_t total = real ? vfs.f_blocks * unit : 0;
  uint64_t avail = fake ? fake->freeBytes : vfs.f_bavail * unit;
  uint64_t free = fake ? fake->freeBytes : vfs.f_bfree * unit;
  // Keeps the total from falling below the free space: an override of 100 GB on a 50 GB disk
  // reports 100 GB in all.
  if (fake) total = std::max(total, fake->freeBytes);
  if (lpFreeBytesAvailableToCaller) *lpFreeBytesAvailableToCaller = avail;
  if (lpTotalNumberOfBytes) *lpTotalNumberOfBytes = total;
  if (lpTotalNumberOfFreeBytes) *lpTotalNumberOfFreeBytes = free;
  return TRUE;
}

UINT GetDriveTypeA(const char* lpRootPathName) {
  std::string path = Normal(lpRootPathName);
  // Checked before the disk is touched, so an overridden path need not exist.
  if (std::optional<Override> fake = OverrideFor(path)) return fake->type;
  struct stat st {};
  std::string existing = NearestExisting(path, st);
  if (existing.empty()) return DRIVE_NO_ROOT_DIR;
  std::string type = MountType(existing, st.st_dev);
  if (!type.empty()) return DriveTypeOfFileSystem(type);
  struct statfs fs {};
  if (::statfs(existing.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  return DriveTypeOfMagic(static_cast<long>(fs.f_type));
}

namespace testing {

void SetDriveInfo(const std::string& pathPrefix, uint64_t freeBytes, UINT type) {
  std::string prefix = Normal(pathPrefix.c_str());
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  // One entry per prefix: setting a prefix again replaces its values, so OverrideFor never meets
  // two matches of equal length.
  auto it = std::find_if(o.list.begin(), o.list.end(),
                         [&](const Override& e) { return e.prefix == prefix; });
  if (it != o.list.end())
    *it = {prefix, freeBytes, type};
  else
    o.list.push_back({prefix, freeBytes, type});
}

void ClearDriveInfo() {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  o.list.clear();
}

}  // namespace testing

}  // namespace win
