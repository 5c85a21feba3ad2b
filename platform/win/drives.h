// Drives: free space and the kind of storage behind a path. There are no drive letters; the
// "drive" of a path is the file system that holds it, or would hold it: a path that does not
// exist yet is answered for its nearest existing parent folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace win {

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// Bytes free to this user, total bytes and bytes free in all (statvfs); any output may be NULL.
// NULL or "" is the current folder. FALSE when nothing on the path can be queried.
BOOL GetDiskFreeSpaceExA(const char* lpDirectoryName, uint64_t* lpFreeBytesAvailableToCaller,
                         uint64_t* lpTotalNumberOfBytes, uint64_t* lpTotalNumberOfFreeBytes);
// DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK or DRIVE_FIXED from the file system's type as
// /proc/self/mountinfo names it (statfs when it does not list the path); DRIVE_NO_ROOT_DIR when
// the path cannot be queried. NULL or "" is the current folder.
UINT GetDriveTypeA(const char* lpRootPathName);

// The drive type for a file system type name as mountinfo gives it ("nfs4", "fuse.sshfs").
UINT DriveTypeOfFileSystem(std::string_view fsType);

namespace testing {

// From now on every path at or below `pathPrefix` (whole folder names; the path as written,
// made absolute) reports `freeBytes` free (to the caller and in all) and drive type `type`.
// The longest matching prefix wins.
void SetDriveInfo(const std::string& pathPrefix, uint64_t freeBytes, UINT type);
void ClearDriveInfo();

}  // namespace testing

}  // namespace win
