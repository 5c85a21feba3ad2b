// Loadable modules: LoadLibrary, GetProcAddress and FreeLibrary over dlopen, and loading a
// module from bytes the program carries. Those bytes go into a sealed memfd, are read back
// and compared, and the module is loaded from that descriptor, so no file ever shows in a
// shared folder and a noexec temporary folder does not matter. Where memfd is refused, a
// private 0700 folder and an exclusively created file are used, checked, loaded from the
// checked descriptor and removed at once.
#pragma once
#include <cstddef>
#include <string>

#include "platform/win/types.h"

namespace win {

struct HMODULE__;
using HMODULE = HMODULE__*;
using FARPROC = void*;

// dlopen(RTLD_NOW | RTLD_LOCAL); null on failure.
HMODULE LoadLibraryA(const char* path);
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
// LoadLibraryA; the error mode has nothing to suppress here.
HMODULE SafeLoadLibrary(const std::string& path, UINT errorMode = SEM_NOOPENFILEERRORBOX);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string Sha256Hex(const void* data, size_t size);

enum class ImageLoadError {
  kNone,
  kNoTempPath,     // fallback only: no temporary folder
  kNoTempFile,     // fallback only: no private folder or file could be made
  kWriteFailed,    // the bytes could not be written
  kVerifyFailed,   // what was written is not what was given
  kLoadFailed,     // the loader refused the module
};

struct ImageLoad {
  HMODULE module = nullptr;
  ImageLoadError error = ImageLoadError::kNone;
  std::string detail;  // the system's reason, for a log line
};

// Loads the module in image[0..size) under the given name. Nothing is left behind on
// failure: no file, no descriptor.
ImageLoad LoadLibraryFromImage(const BYTE* image, size_t size, const char* name);

namespace testing {
// Makes memfd_create fail as where it is refused, so the fallback runs.
void RefuseMemfd(bool refuse);
}  // namespace testing

}  // namespace win
