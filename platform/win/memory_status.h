// The machine's memory as GlobalMemoryStatus reports it, read from /proc/meminfo, in 64 bits
// so machines with more than 4 GB report their real size.
#pragma once
#include <cstdint>
#include <string>

namespace win {

struct MEMORYSTATUS {
  uint32_t dwLength = sizeof(MEMORYSTATUS);
  uint32_t dwMemoryLoad = 0;  // percent of physical memory in use
  uint64_t dwTotalPhys = 0;   // bytes
  uint64_t dwAvailPhys = 0;
  uint64_t dwTotalPageFile = 0;
  uint64_t dwAvailPageFile = 0;
  uint64_t dwTotalVirtual = 0;
  uint64_t dwAvailVirtual = 0;
};

// Zeroes when the file cannot be read.
void GlobalMemoryStatus(MEMORYSTATUS* status);

namespace testing {
// Reads this file instead of /proc/meminfo (empty: back to it).
void SetMeminfoPath(const std::string& path);
}  // namespace testing

}  // namespace win
