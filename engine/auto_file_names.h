// Automatic file names in StoragePath: a prefix and a six-digit sequence number that
// continues after the highest one in the folder, or a date-and-time stamp.
#pragma once
#include <cstdint>
#include <string>

namespace lumicor {

class TLC;

// Last sequence number used per kind of file; 0 = not yet taken from the folder.
struct TAutoFileCounters {
  int64_t CaptureFileCounter = 0;
  int64_t BmpFileCounter = 0;
  int64_t JpegFileCounter = 0;
};

// Kind 0 BMP frame file, 1 JPEG frame file, 2 capture file (with Extension).
std::string MakeAutoFileName(TLC& State, int64_t& Counter, int Kind, const std::string& Extension = "");
// Raises Counter to the highest sequence number of the folder's names with the prefix and
// extension.
void ScanHighestSequence(TLC& State, int64_t& Counter, const std::string& Extension);

}  // namespace lumicor
