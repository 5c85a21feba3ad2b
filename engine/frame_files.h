// Frame files: folders, the names of frame files, and writing them so that no half-written
// file stands under a frame file's name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lumicor {

class TLC;

bool FolderExists(const std::string& Path);
// Creates a folder with its missing parents; an empty path raises "cannot create directory".
void CreateFolderPath(const std::string& Path);
// Kind 0 "bmp", 1 "jpg". '' (after reporting code 9) when the folder cannot be created.
std::string NormalizeFrameFileName(TLC& State, const std::string& Name, int Kind);

// Where a frame file goes: an automatic name already created (Fd open) or a given name.
struct TFrameFileTarget {
  std::string Name;
  int Fd = -1;
  TFrameFileTarget() = default;
  explicit TFrameFileTarget(std::string name) : Name(std::move(name)) {}
  TFrameFileTarget(TFrameFileTarget&& o) noexcept : Name(std::move(o.Name)), Fd(o.Fd) { o.Fd = -1; }
  TFrameFileTarget& operator=(TFrameFileTarget&&) = delete;
  ~TFrameFileTarget();
};

// The next automatic name of the kind, created O_EXCL|O_NOFOLLOW: a name taken meanwhile (by
// another component or process) moves on to the next number. Raises EFCreateError.
TFrameFileTarget CreateAutoFrameFile(TLC& State, int Kind);

// Writes the bytes: into the created file, or for a given name into a temporary file of the
// same folder renamed over it at the end. A failure removes what was written and raises
// EFCreateError or EWriteError.
void WriteFrameFile(TFrameFileTarget& Target, const uint8_t* Data, size_t Length);

}  // namespace lumicor
