// The platform home: the per-user folder that holds the registry hive, the Windows folder
// (INI files) and the desktop sockets. Read once from the environment:
//   VCAP_HOME, else $XDG_CONFIG_HOME/vcap, else ~/.config/vcap
#pragma once
#include <string>

#include "platform/win/types.h"

namespace win {

namespace home {

// The home folder as an absolute path without a trailing "/". Missing folders on the way are
// created 0700 on first use; when that fails the path is still returned (the caller's file
// operation then fails and reports).
std::string Path();
// Path() + "/windows", created 0700 on first use.
std::string WindowsPath();
// Forgets the folder read from the environment, so the next call reads VCAP_HOME again.
void ResetForTests();

// Says once per process, on standard error, that the settings cannot be stored: `path` is the
// file or folder that refused, `error` the errno. Stores that call it go on in memory.
void ReportNotWritable(const std::string& path, int error);
void ReportNotWritable(const std::string& path, const std::string& reason);
// True for the errors that mean the home cannot take a write (read-only, full, not a folder,
// not there, not ours), as against a passing failure.
bool IsNotWritable(int error);

}  // namespace home

// Copies the Windows folder (no trailing "/") with its NUL. Returns the length without the NUL,
// or the size needed including the NUL when `size` is too small (nothing copied then).
UINT GetWindowsDirectoryA(char* buffer, UINT size);

}  // namespace win
