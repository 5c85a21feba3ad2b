// The RIFF/OpenDML writer behind the AVI Mux: headers of fixed size rewritten in place,
// movi chunks staged in a buffer and written at positions, ix## standard indexes closing
// each RIFF segment, the super index in each stream header, the old idx1 on request, and a
// JUNK chunk over whatever an older, longer file holds past the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dshow::avi {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Where the bytes go: positioned writes into a file that may be longer than what is written.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
  // The length of the file as it is now (an older, longer file included).
  virtual uint64_t Length() = 0;
  // False when `bytes` more of chunk data would leave too little room to close the file.
  virtual bool Reserve(uint64_t bytes) { return true; }
};

enum class StreamKind { Video, Audio, Interleaved };

struct StreamSpec {
  StreamKind kind = StreamKind::Video;
  uint32_t handler = 0;      // strh fccHandler (the video compression, or dvsd)
  bool compressed = false;   // video chunks are ##dc rather than ##db
  std::vector<uint8_t> strf;  // the stream format as it goes into the file
  // Video and interleaved: frame period (100 ns); audio: bytes per second and per block.
  int64_t framePeriod = 0;
  uint32_t rate = 0, scale = 0;  // an exact frame rate, when known (wins over framePeriod)
  uint32_t bytesPerSecond = 0;
  uint32_t blockAlign = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct WriterOptions {
  bool compatibilityIndex = false;  // idx1 at the end of the first RIFF
  uint64_t segmentBytes = 1ull << 30;  // largest RIFF segment
  int masterStream = -1;  // its duration sets the video rate at the end
  uint32_t stagingBytes = 1u << 20;
};

class RiffWriter {
 public:
  RiffWriter(ByteSink& sink, const WriterOptions& options);

  int AddStream(const StreamSpec& spec);
  // Writes the headers and opens the first movi list.
  bool Begin();
  bool WriteChunk(int stream, const uint8_t* data, size_t size, bool keyframe);
  // Headers, RIFF and movi sizes brought up to date; staged bytes written.
  bool Refresh();
  // Indexes, final headers and the JUNK tail; the writer is done afterwards.
  bool Finish();

  size_t StreamCount() const { return streams_.size(); }
  uint64_t ChunksOf(int stream) const;
  uint64_t BytesOf(int stream) const;
  int Segments() const { return static_cast<int>(segmentsClosed_) + (begun_ && !finished_ ? 1 : 0); }
  bool Failed() const { return failed_; }
  // The sink refused more data: chunks are refused, the file can still be finished.
  bool Full() const { return full_; }
  // For streams whose rate is known only from their first chunk (DV).
  void SetFrameRate(int stream, uint32_t rate, uint32_t scale, int32_t width, int32_t height);
  uint64_t End() const { return pos_; }

 private:
  struct IndexEntry {
    uint32_t offset;  // of the chunk data, from the segment's start
    uint32_t size;    // bit 31 set: not a keyframe
  };
  struct SuperEntry {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
  };
  struct Stream {
    StreamSpec spec;
    uint32_t chunkId = 0;
    uint64_t chunks = 0;
    uint64_t bytes = 0;
    uint32_t largest = 0;
    uint64_t firstSegmentChunks = 0;
    std::vector<IndexEntry> segment;  // entries of the open segment
    uint64_t segmentBytes = 0;
    std::vector<SuperEntry> super;
  };
  struct OldIndexEntry {
    uint32_t chunkId;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
  };

  // Into the kept buffer, whose capacity stays between refreshes.
  const std::vector<uint8_t>& Headers();
  void AppendStreamList(std::vector<uint8_t>& out, const Stream& s) const;
  uint32_t Length(const Stream& s) const;
  void Rate(const Stream& s, uint32_t* scale, uint32_t* rate) const;
  int FrameStream() const;
  bool Put(const void* data, size_t size);
  bool FlushStaging();
  bool PatchSizes();
  bool WriteJunkTail();
  uint64_t ClosingBytes() const;
  bool CloseSegment();
  bool OpenSegment();

  ByteSink& sink_;
  WriterOptions options_;
  std::vector<Stream> streams_;
  std::vector<uint8_t> staging_;
  std::vector<uint8_t> headers_;
  uint64_t stagedAt_ = 0;  // file position of staging_[0]
  uint64_t pos_ = 0;       // end of what is written or staged
  uint64_t segmentStart_ = 0;
  uint64_t moviStart_ = 0;  // position of the 'LIST' of the open movi
  uint32_t segmentsClosed_ = 0;
  uint32_t firstRiffSize_ = 0;
  std::vector<OldIndexEntry> oldIndex_;
  size_t headerSize_ = 0;
  bool begun_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool full_ = false;
};

// Capacity of each stream's super index: this many RIFF segments.
constexpr size_t kSuperIndexEntries = 256;

}  // namespace dshow::avi
