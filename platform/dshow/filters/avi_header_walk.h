// Our own walk of an AVI file's headers: the RIFF/AVIX chain and its end, the main header,
// and each stream's header and exact format block. Every size is checked against the
// chunk that holds it and against the file, since the file is outside input.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dshow::avi {

struct WalkedStream {
  uint32_t type = 0;  // vids, auds, iavs, ...
  uint32_t handler = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggestedBuffer = 0;
  uint32_t sampleSize = 0;
  std::vector<uint8_t> format;  // the strf bytes as they stand
};

struct WalkedFile {
  uint32_t microSecPerFrame = 0;
  uint32_t totalFrames = 0;
  std::vector<WalkedStream> streams;
  uint64_t chainEnd = 0;  // end of the last RIFF of the chain: nothing past it is read
  int segments = 0;
};

// Reads up to `size` bytes at `offset`; returns how many were read.
using ReadAtFn = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t size)>;

// False with a reason for a file that is not a usable AVI file.
bool WalkAviHeaders(const ReadAtFn& read, uint64_t fileSize, WalkedFile* out, std::string* error);

}  // namespace dshow::avi
