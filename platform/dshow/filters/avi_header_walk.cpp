// AVI header walk: RIFF 'AVI ' -> LIST hdrl -> avih, LIST strl (strh, strf); then the
// RIFF 'AVIX' segments that follow.
#include "platform/dshow/filters/avi_header_walk.h"

#include <cstring>

#include "platform/dshow/filters/avi_riff_writer.h"

namespace dshow::avi {
namespace {

// Gathers an AVI file's main header, its stream headers with their format bytes, and the offset
// where its chain of RIFF segments ends. WalkAviHeaders checks the signature and finds the header
// list, HeaderList passes stream lists on to StreamList, and a completed stream is appended to the
// output. The Walker holds the read callback, file size and error text they share. Damaged headers
// fail the walk with a reason, whereas a later segment that does not match just ends the chain.
constexpr size_t kMaxStreams = 100;
constexpr uint32_t kMaxFormatBytes = 1u << 16;
constexpr int kMaxSegments = 100000;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Walker {
  const ReadAtFn& read;
  uint64_t fileSize;
  std::string* error;

  bool Fail(const char* why) {
    if (error) *error = why;
    return false;
  }
  // A short read counts as failure, so callers never parse a partly filled buffer.
  bool Read(uint64_t at, uint8_t* buf, size_t n) { return at + n <= fileSize && read(at, buf, n) == n; }
  // A chunk header at `at` inside [.., end): id and size; false when it does not fit.
  bool Chunk(uint64_t at, uint64_t end, uint32_t* id, uint32_t* size) {
    uint8_t h[8];
    if (at + 8 > end || !Read(at, h, 8)) return false;
    *id = Le32(h);
    *size = Le32(h + 4);
    // The sum is 64-bit, so a size near 4 GiB cannot wrap round and seem to fit.
    return at + 8 + *size <= end;
  }

  // Requires strh but not strf, and skips other chunks by their size. The stream is added only
  // after the whole list has parsed, so a failed list leaves no half-filled entry.
  bool StreamList(uint64_t at, uint64_t end, WalkedFile* out) {
    WalkedStream s;
    bool haveHeader = false;
    for (uint64_t p = at; p + 8 <= end;) {
      uint32_t id, size;
      if (!Chunk(p, end, &id, &size)) return Fail("a stream header chunk runs past its list");
      if (id == FourCC("strh")) {
        uint8_t h[48];
        if (size < 48 || !Read(p + 8, h, 48)) return Fail("a stream header is too short");
        s.type = Le32(h);
        s.handler = Le32(h + 4);
        s.scale = Le32(h + 20);
        s.rate = Le32(h + 24);
        s.start = Le32(h + 28);
        s.length = Le32(h + 32);
        s.suggestedBuffer = Le32(h + 36);
        s.sampleSize = Le32(h + 44);
        haveHeader = true;
      } else if (id == FourCC("strf")) {
        // The limit comes before the resize, since the size is read from the file and could ask
        // for almost 4 GiB.
        if (size > kMaxFormatBytes) return Fail("a stream format is too large");
        s.format.resize(size);
        if (size && !Read(p + 8, s.format.data(), size)) return Fail("a stream format cannot be read");
      }
      // Chunks start on even offsets and the pad byte is not in the size: a 5-byte payload moves p
      // by 14.
      p += 8 + uint64_t(size) + (size & 1);
    }
    if (!haveHeader) return Fail("a stream list has no stream header");
    if (out->streams.size() >= kMaxStreams) return Fail("too many streams");
    out->streams.push_back(std::move(s));
    return true;
  }

  bool HeaderList(uint64_t at, uint64_t end, WalkedFile* out) {
    bool haveMain = false;
    for (uint64_t p = at; p + 8 <= end;) {
      uint32_t id, size;
      if (!Chunk(p, end, &id, &size)) return Fail("a header chunk runs past the header list");
      if (id == FourCC("avih")) {
        uint8_t h[40];
        if (size < 40 || !Read(p + 8, h, 40)) return Fail("the main header is too short");
        out->microSecPerFrame = Le32(h);
        out->totalFrames = Le32(h + 16);
        haveMain = true;
      } else if (id == FourCC("LIST") && size >= 4) {
        uint8_t t[4];
        if (!Read(p + 8, t, 4)) return Fail("a list cannot be read");
        if (Le32(t) == FourCC("strl") && !StreamList(p + 12, p + 8 + size, out)) return false;
      }
      p += 8 + uint64_t(size) + (size & 1);
    }
    return haveMain ? true : Fail("the file has no main header");
  }
};

}  // namespace

bool WalkAviHeaders(const ReadAtFn& read, uint64_t fileSize, WalkedFile* out, std::string* error) {
  Walker w{read, fileSize, error};
  *out = WalkedFile{};
  uint8_t h[12];
  if (!w.Read(0, h, 12) || Le32(h) != FourCC("RIFF") || Le32(h + 8) != FourCC("AVI "))
    return w.Fail("not an AVI file");
  // A file cut short still reads up to where it ends.
  uint64_t riffEnd = std::min<uint64_t>(8 + uint64_t(Le32(h + 4)), fileSize);
  bool haveHeaders = false;
  for (uint64_t p = 12; p + 12 <= riffEnd && !haveHeaders;) {
    uint8_t c[12];
    if (!w.Read(p, c, 12)) break;
    uint32_t size = Le32(c + 4);
    if (Le32(c) == FourCC("LIST") && Le32(c + 8) == FourCC("hdrl")) {
      // The size counts the four-byte list type already read, so a valid list has at least 4.
      if (size < 4 || p + 8 + size > riffEnd) return w.Fail("the header list runs past the file");
      if (!w.HeaderList(p + 12, p + 8 + size, out)) return false;
      haveHeaders = true;
    }
    p += 8 + uint64_t(size) + (size & 1);
  }
  if (!haveHeaders) return w.Fail("the file has no header list");
  if (out->streams.empty()) return w.Fail("the file has no streams");
  out->chainEnd = riffEnd;
  out->segments = 1;
  for (uint64_t p = riffEnd + (riffEnd & 1); p + 12 <= fileSize && out->segments < kMaxSegments;) {
    uint8_t c[12];
    if (!w.Read(p, c, 12) || Le32(c) != FourCC("RIFF") || Le32(c + 8) != FourCC("AVIX")) break;
    uint64_t end = std::min<uint64_t>(p + 8 + uint64_t(Le32(c + 4)), fileSize);
    out->chainEnd = end;
    ++out->segments;
    // The end is at least p + 8 even for a zero size, so the loop always moves forward.
    p = end + (end & 1);
  }
  return true;
}

}  // namespace dshow::avi
