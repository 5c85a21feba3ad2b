// Drive checks of the capture: the drive of a path, whether it has room for a capture to go
// on, and whether it is a slow one (network, CD-ROM or RAM). The drive of a path is the file
// system that holds it: the path's nearest existing folder.
#pragma once
#include <cstdint>
#include <string>

namespace lumicor {

constexpr int64_t kMinFreeCaptureBytes = 25000000;

// The nearest existing folder of Path made absolute (of the current folder for a relative or
// empty path); false when none can be named.
bool GetDriveRoot(const std::string& Path, std::string& Root);
// True when the drive has at least kMinFreeCaptureBytes free, and when it cannot be asked.
bool HasEnoughDiskSpace(const std::string& Path);
// True for a network, CD-ROM or RAM drive; false when the drive cannot be asked.
bool IsSlowDrive(const std::string& Path);

}  // namespace lumicor
