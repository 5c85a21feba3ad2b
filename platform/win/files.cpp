// The temporary folder.
#include "platform/win/files.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace win {

// Builds the temporary folder's path from the environment and copies it to the caller's buffer.
DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string path = env && *env ? env : "/tmp";
  if (path.back() != '/') path += '/';
  // The size needed counts the terminating NUL, the length written does not: "/tmp/" gives 6 or 5.
  if (path.size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

}  // namespace win
