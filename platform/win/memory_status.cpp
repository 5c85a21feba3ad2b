// GlobalMemoryStatus over /proc/meminfo.
#include "platform/win/memory_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace win {
namespace {

// Guards the path string, which SetMeminfoPath may replace while another thread asks for the
// memory status.
std::mutex gMutex;
std::string& MeminfoPath() {
  static std::string path = "/proc/meminfo";
  return path;
}

constexpr uint64_t kKiB = 1024;

}  // namespace

void testing::SetMeminfoPath(const std::string& path) {
  std::lock_guard lock(gMutex);
  MeminfoPath() = path.empty() ? "/proc/meminfo" : path;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  *status = MEMORYSTATUS{};
  std::string path;
  {
    // Copying the path under the lock lets the file be read without holding it.
    std::lock_guard lock(gMutex);
    path = MeminfoPath();
  }
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return;
  uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0, swapTotal = 0, swapFree = 0;
  bool haveAvailable = false;
  char key[64];
  unsigned long long value = 0;
  // The count of 2 covers the conversions only, so a line without the "kB" unit still keeps the
  // loop going. It ends at the end of the file or at the first line of another shape.
  while (std::fscanf(f, "%63s %llu kB\n", key, &value) == 2) {
    if (!std::strcmp(key, "MemTotal:")) total = value;
    else if (!std::strcmp(key, "MemAvailable:")) available = value, haveAvailable = true;
    else if (!std::strcmp(key, "MemFree:")) free = value;
    else if (!std::strcmp(key, "Buffers:")) buffers = value;
    else if (!std::strcmp(key, "Cached:")) cached = value;
    else if (!std::strcmp(key, "SwapTotal:")) swapTotal = value;
    else if (!std::strcmp(key, "SwapFree:")) swapFree = value;
  }
  std::fclose(f);
  // Kernels before 3.14 have no MemAvailable: free, buffers and cache are what can be had.
  if (!haveAvailable) available = free + buffers + cached;
  // Keeps total - available below from wrapping around in unsigned arithmetic.
  available = std::min(available, total);
  status->dwTotalPhys = total * kKiB;
  status->dwAvailPhys = available * kKiB;
  status->dwTotalPageFile = (total + swapTotal) * kKiB;
  status->dwAvailPageFile = (available + std::min(swapFree, swapTotal)) * kKiB;
  status->dwTotalVirtual = status->dwTotalPageFile;
  status->dwAvailVirtual = status->dwAvailPageFile;
  // With total 8000 and available 2000 the load is 6000 * 100 / 8000 = 75. A file without MemTotal
  // leaves total at 0, which must not become a divisor.
  status->dwMemoryLoad = total ? static_cast<uint32_t>((total - available) * 100 / total) : 0;
}

}  // namespace win
