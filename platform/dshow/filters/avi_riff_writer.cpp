// RIFF/OpenDML writing: fixed-size headers regenerated from the counts, staged chunk data,
// segment closing with ix## (and idx1 for the first segment when asked).
#include "platform/dshow/filters/avi_riff_writer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace dshow::avi {
namespace {

// Writes an AVI file that can grow past one RIFF segment and stays readable while it grows.
// Streams are added first, Begin writes the headers and opens the first movi list, and WriteChunk
// appends data and index entries, closing and opening segments as the size limit requires. Refresh
// and Finish rebuild the headers from the running counts and write them over the old ones at
// offset 0, which works only because their length never changes. A failed write sets failed_,
// which stops further chunks.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
constexpr uint32_t kAvifTrustCkType = 0x800;
constexpr uint32_t kAviifKeyframe = 0x10;
// Set in the size field of an ix## entry, which is why WriteChunk refuses sizes that reach the top
// bit.
constexpr uint32_t kNotKeyframe = 0x80000000u;
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr size_t kDirectBytes = 64 * 1024;
// Room a segment keeps for what closes it beyond its indexes.
constexpr uint64_t kSegmentSlack = 64;

// Appends integers in the host's byte order, so it relies on a little-endian machine to produce
// RIFF data.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void I16(int16_t v) { Raw(&v, 2); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Raw(const void* p, size_t n) {
    if (n == 0) return;
    size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }
  // Opens a chunk (or list) and returns where its size goes.
  size_t Open(uint32_t id, uint32_t listType = 0) {
    U32(id);
    size_t at = out_.size();
    U32(0);
    if (listType) U32(listType);
    return at;
  }
  // Takes the index returned by Open, which stays valid when the vector reallocates, so lists can
  // be nested. The size leaves out the id, the size field and the pad byte: a 5-byte payload
  // stores 5 and is followed by one zero.
  void Close(size_t at) {
    uint32_t size = static_cast<uint32_t>(out_.size() - at - 4);
    std::memcpy(&out_[at], &size, 4);
    if (size & 1) U8(0);
  }

 private:
  std::vector<uint8_t>& out_;
};

uint32_t ChunkId(int index, const char* suffix) {
  char id[5] = {char('0' + index / 10), char('0' + index % 10), suffix[0], suffix[1], 0};
  return FourCC(reinterpret_cast<const char(&)[5]>(id));
}

// ix## carries the stream number after the two letters.
uint32_t IndexId(int index) {
  return uint32_t('i') | uint32_t('x') << 8 | uint32_t('0' + index / 10) << 16 | uint32_t('0' + index % 10) << 24;
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// num/den reduced until both fit in 32 bits.
void Reduce(uint64_t num, uint64_t den, uint32_t* outNum, uint32_t* outDen) {
  if (num == 0 || den == 0) {
    *outNum = 0;
    *outDen = 1;
    return;
  }
  uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Halving both sides keeps the ratio approximately, and rounding up keeps either from reaching
  // zero.
  while (num > 0xFFFFFFFFu || den > 0xFFFFFFFFu) {
    num = (num + 1) / 2;
    den = (den + 1) / 2;
  }
  *outNum = static_cast<uint32_t>(std::max<uint64_t>(num, 1));
  *outDen = static_cast<uint32_t>(std::max<uint64_t>(den, 1));
}

}  // namespace

RiffWriter::RiffWriter(ByteSink& sink, const WriterOptions& options) : sink_(sink), options_(options) {
  options_.segmentBytes = std::clamp<uint64_t>(options_.segmentBytes, 4096, 0xFFF00000u);
  options_.stagingBytes = std::max<uint32_t>(options_.stagingBytes, 4096);
  staging_.reserve(options_.stagingBytes);
}

int RiffWriter::AddStream(const StreamSpec& spec) {
  // Chunk ids have two digits for the stream, and a stream added after Begin would change the
  // header length.
  if (begun_ || streams_.size() >= 99) return -1;
  Stream s;
  s.spec = spec;
  int index = static_cast<int>(streams_.size());
  const char* suffix = spec.kind == StreamKind::Audio ? "wb" : (spec.compressed || spec.kind == StreamKind::Interleaved ? "dc" : "db");
  s.chunkId = ChunkId(index, suffix);
  s.segment.reserve(4096);
  s.super.reserve(kSuperIndexEntries);
  streams_.push_back(std::move(s));
  return index;
}

// May be called after Begin, because the fields keep their width; the file shows the change at the
// next header write.
void RiffWriter::SetFrameRate(int stream, uint32_t rate, uint32_t scale, int32_t width, int32_t height) {
  if (stream < 0 || size_t(stream) >= streams_.size() || !rate || !scale) return;
  StreamSpec& spec = streams_[size_t(stream)].spec;
  spec.rate = rate;
  spec.scale = scale;
  spec.width = width;
  spec.height = height;
}

uint64_t RiffWriter::ChunksOf(int stream) const {
  return stream >= 0 && size_t(stream) < streams_.size() ? streams_[size_t(stream)].chunks : 0;
}

uint64_t RiffWriter::BytesOf(int stream) const {
  return stream >= 0 && size_t(stream) < streams_.size() ? streams_[size_t(stream)].bytes : 0;
}

int RiffWriter::FrameStream() const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].spec.kind != StreamKind::Audio) return static_cast<int>(i);
  return -1;
}

// Counted in the units Rate describes: 176400 bytes of audio with a block of 4 give 44100, while
// other streams count chunks.
uint32_t RiffWriter::Length(const Stream& s) const {
  if (s.spec.kind == StreamKind::Audio) return Clamp32(s.bytes / std::max<uint32_t>(s.spec.blockAlign, 1));
  return Clamp32(s.chunks);
}

// Audio uses its byte rate over its block size. Other streams take the first that applies: the
// master's duration, an explicit rate, then the frame period, where 400000 units reduce to 25/1.
void RiffWriter::Rate(const Stream& s, uint32_t* scale, uint32_t* rate) const {
  if (s.spec.kind == StreamKind::Audio) {
    *scale = std::max<uint32_t>(s.spec.blockAlign, 1);
    *rate = std::max<uint32_t>(s.spec.bytesPerSecond, 1);
    return;
  }
  int64_t period = s.spec.framePeriod > 0 ? s.spec.framePeriod : kUnitsPerSecond / 30;
  // With an audio master stream the video rate follows the sound's real duration.
  int m = options_.masterStream;
  // Waits for finished_, because the totals are final only then. For example, 300 frames beside
  // 1764000 bytes of sound at 176400 bytes per second last 10 seconds, so the rate becomes 30/1.
  if (finished_ && m >= 0 && size_t(m) < streams_.size() && &streams_[size_t(m)] != &s) {
    const Stream& master = streams_[size_t(m)];
    if (master.spec.kind == StreamKind::Audio && master.bytes > 0 && s.chunks > 0 && master.spec.bytesPerSecond > 0) {
      // rate/scale = frames per second = chunks * bytesPerSecond / bytes
      Reduce(s.chunks * uint64_t(master.spec.bytesPerSecond), master.bytes, rate, scale);
      return;
    }
  }
  if (s.spec.rate && s.spec.scale) {
    *rate = s.spec.rate;
    *scale = s.spec.scale;
    return;
  }
  Reduce(uint64_t(kUnitsPerSecond), uint64_t(period), rate, scale);
}

// The output length depends only on the format block, not on the counts, because the index is
// always written with its full number of entries.
void RiffWriter::AppendStreamList(std::vector<uint8_t>& out, const Stream& s) const {
  Bytes b(out);
  size_t strl = b.Open(FourCC("LIST"), FourCC("strl"));
  size_t strh = b.Open(FourCC("strh"));
  uint32_t type = s.spec.kind == StreamKind::Audio ? FourCC("auds")
                  : s.spec.kind == StreamKind::Interleaved ? FourCC("iavs")
                                                           : FourCC("vids");
  uint32_t scale = 1, rate = 1;
  Rate(s, &scale, &rate);
  b.U32(type);
  b.U32(s.spec.handler);
  b.U32(0);  // flags
  b.U16(0);  // priority
  b.U16(0);  // language
  b.U32(0);  // initial frames
  b.U32(scale);
  b.U32(rate);
  b.U32(0);  // start
  b.U32(Length(s));
  b.U32(s.largest + (s.largest & 1));
  b.U32(0xFFFFFFFFu);  // quality: default
  b.U32(s.spec.kind == StreamKind::Audio ? s.spec.blockAlign : 0);
  b.I16(0);
  b.I16(0);
  b.I16(static_cast<int16_t>(std::clamp(s.spec.width, 0, 32767)));
  b.I16(static_cast<int16_t>(std::clamp(std::abs(s.spec.height), 0, 32767)));
  b.Close(strh);
  size_t strf = b.Open(FourCC("strf"));
  b.Raw(s.spec.strf.data(), s.spec.strf.size());
  b.Close(strf);
  size_t indx = b.Open(FourCC("indx"));
  b.U16(4);
  b.U8(0);
  b.U8(kIndexOfIndexes);
  b.U32(static_cast<uint32_t>(s.super.size()));
  b.U32(s.chunkId);
  b.Zeros(12);
  // Unused entries are written as zeros, reserving room for segments closed later.
  for (size_t i = 0; i < kSuperIndexEntries; ++i) {
    SuperEntry e = i < s.super.size() ? s.super[i] : SuperEntry{0, 0, 0};
    b.U64(e.offset);
    b.U32(e.size);
    b.U32(e.duration);
  }
  b.Close(indx);
  b.Close(strl);
}

const std::vector<uint8_t>& RiffWriter::Headers() {
  std::vector<uint8_t>& out = headers_;
  out.clear();
  out.reserve(headerSize_ ? headerSize_ : 8192);
  Bytes b(out);
  b.U32(FourCC("RIFF"));
  // Once the first segment is closed, pos_ lies beyond it, so the saved size is used. The value
  // written by Begin's first call is provisional; the Refresh at the end of Begin replaces it.
  b.U32(segmentsClosed_ == 0 ? static_cast<uint32_t>(pos_ - 8) : firstRiffSize_);
  b.U32(FourCC("AVI "));
  size_t hdrl = b.Open(FourCC("LIST"), FourCC("hdrl"));
  int frames = FrameStream();
  const Stream* fs = frames >= 0 ? &streams_[size_t(frames)] : nullptr;
  uint32_t scale = 1, rate = 1;
  if (fs) Rate(*fs, &scale, &rate);
  uint32_t largest = 0;
  uint64_t bytesPerSec = 0;
  for (auto& s : streams_) {
    largest = std::max(largest, s.largest);
    if (s.spec.kind == StreamKind::Audio) bytesPerSec += s.spec.bytesPerSecond;
  }
  if (fs) bytesPerSec += uint64_t(fs->largest) * rate / std::max<uint32_t>(scale, 1);
  size_t avih = b.Open(FourCC("avih"));
  // Microseconds per frame: a scale of 1001 and a rate of 30000 give 33366.
  b.U32(fs ? Clamp32(uint64_t(scale) * 1000000 / std::max<uint32_t>(rate, 1)) : 0);
  b.U32(Clamp32(bytesPerSec));
  b.U32(0);
  b.U32(kAvifIsInterleaved | kAvifTrustCkType | (options_.compatibilityIndex ? kAvifHasIndex : 0));
  // The main header counts frames of the first RIFF segment only; the dmlh chunk below carries the
  // total.
  b.U32(fs ? Clamp32(segmentsClosed_ == 0 ? fs->chunks : fs->firstSegmentChunks) : 0);
  b.U32(0);
  b.U32(static_cast<uint32_t>(streams_.size()));
  b.U32(largest + 8 + (largest & 1));
  b.U32(fs ? static_cast<uint32_t>(std::max(fs->spec.width, 0)) : 0);
  b.U32(fs ? static_cast<uint32_t>(std::abs(fs->spec.height)) : 0);
  b.Zeros(16);
  b.Close(avih);
  for (auto& s : streams_) AppendStreamList(out, s);
  size_t odml = b.Open(FourCC("LIST"), FourCC("odml"));
  size_t dmlh = b.Open(FourCC("dmlh"));
  b.U32(fs ? Length(*fs) : 0);
  b.Zeros(244);
  b.Close(dmlh);
  b.Close(odml);
  b.Close(hdrl);
  return out;
}

// stagedAt_ is the file offset of the first staged byte, so stagedAt_ plus the staged size equals
// pos_. The buffer is emptied even after a failure, since nothing more will be written from it.
bool RiffWriter::FlushStaging() {
  if (staging_.empty()) return !failed_;
  if (!failed_ && !sink_.WriteAt(stagedAt_, staging_.data(), staging_.size())) failed_ = true;
  stagedAt_ += staging_.size();
  staging_.clear();
  return !failed_;
}

bool RiffWriter::Put(const void* data, size_t size) {
  if (failed_) return false;
  // Large payloads (frames) skip the staging copy and go to the file as they are.
  bool direct = size >= kDirectBytes;
  // Staged bytes precede this block in the file, so they are flushed before a direct write or when
  // the block would overfill the buffer.
  if ((direct || staging_.size() + size > options_.stagingBytes) && !FlushStaging()) return false;
  if (direct) {
    if (!sink_.WriteAt(pos_, data, size)) failed_ = true;
    pos_ += size;
    stagedAt_ = pos_;
    return !failed_;
  }
  auto p = static_cast<const uint8_t*>(data);
  staging_.insert(staging_.end(), p, p + size);
  pos_ += size;
  return true;
}

bool RiffWriter::Begin() {
  if (begun_) return false;
  begun_ = true;
  const std::vector<uint8_t>& headers = Headers();
  headerSize_ = headers.size();
  // Marks the writer as failed and returns false in one expression.
  if (!sink_.WriteAt(0, headers.data(), headers.size())) return !(failed_ = true);
  pos_ = stagedAt_ = headerSize_;
  segmentStart_ = 0;
  moviStart_ = pos_;
  uint32_t movi[3] = {FourCC("LIST"), 4, FourCC("movi")};
  if (!Put(movi, sizeof movi)) return false;
  return Refresh();
}

// Upper estimate for closing the segment now, with one more chunk counted in each index. An ix##
// chunk needs 32 bytes plus 8 per entry, so one stream with 99 entries and no idx1 needs 64 + 32 +
// 800 = 896.
uint64_t RiffWriter::ClosingBytes() const {
  uint64_t bytes = kSegmentSlack;
  for (auto& s : streams_) bytes += 32 + 8 * (s.segment.size() + 1);
  if (options_.compatibilityIndex && segmentsClosed_ == 0) bytes += 8 + 16 * (oldIndex_.size() + 1);
  return bytes;
}

bool RiffWriter::WriteChunk(int stream, const uint8_t* data, size_t size, bool keyframe) {
  if (!begun_ || finished_ || failed_ || full_ || stream < 0 || size_t(stream) >= streams_.size()) return false;
  if (size > 0x7FFFFFF0u) return false;
  bool segmentHasData = false;
  // A segment without chunks is never closed for size, so a chunk larger than the limit still gets
  // written in a segment of its own.
  for (auto& s : streams_) segmentHasData = segmentHasData || !s.segment.empty();
  uint64_t chunk = 8 + size + (size & 1);
  // Room for the chunk, the staged bytes and the closing indexes is claimed before anything is
  // written, so a full drive still leaves space to finish the file. The 24 bytes cover the headers
  // of a new segment.
  if (!sink_.Reserve(staging_.size() + chunk + ClosingBytes() + 24)) {
    full_ = true;
    return false;
  }
  if (segmentHasData && pos_ - segmentStart_ + chunk + ClosingBytes() > options_.segmentBytes) {
    if (!CloseSegment() || !OpenSegment()) return false;
  }
  Stream& s = streams_[size_t(stream)];
  // Points at the payload, past the 8-byte chunk header, and counts from the segment start that
  // CloseSegment stores as the index base.
  uint64_t dataOffset = pos_ + 8 - segmentStart_;
  s.segment.push_back({static_cast<uint32_t>(dataOffset), static_cast<uint32_t>(size) | (keyframe ? 0 : kNotKeyframe)});
  // These offsets count from the movi word to the chunk header, so the first chunk has offset 4.
  if (options_.compatibilityIndex && segmentsClosed_ == 0)
    oldIndex_.push_back({s.chunkId, keyframe ? kAviifKeyframe : 0, static_cast<uint32_t>(pos_ - moviStart_ - 8),
                         static_cast<uint32_t>(size)});
  uint32_t header[2] = {s.chunkId, static_cast<uint32_t>(size)};
  if (!Put(header, sizeof header) || !Put(data, size)) return false;
  if (size & 1) {
    uint8_t pad = 0;
    if (!Put(&pad, 1)) return false;
  }
  ++s.chunks;
  s.bytes += size;
  s.segmentBytes += size;
  s.largest = std::max(s.largest, static_cast<uint32_t>(size));
  return true;
}

bool RiffWriter::PatchSizes() {
  uint32_t riff = static_cast<uint32_t>(pos_ - segmentStart_ - 8);
  uint32_t movi = static_cast<uint32_t>(pos_ - moviStart_ - 8);
  if (!sink_.WriteAt(segmentStart_ + 4, &riff, 4) || !sink_.WriteAt(moviStart_ + 4, &movi, 4)) failed_ = true;
  return !failed_;
}

// Covers preallocated space after the data with JUNK chunks, writing only their headers. pos_ does
// not move, so the next chunk overwrites them. A tail above the 32-bit limit takes several chunks,
// and fewer than 8 leftover bytes stay as they are.
bool RiffWriter::WriteJunkTail() {
  uint64_t length = sink_.Length();
  uint64_t at = pos_;
  while (!failed_ && length >= at + 8) {
    uint64_t rest = length - at - 8;
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(rest, 0xFFFFFFF0u));
    uint32_t junk[2] = {FourCC("JUNK"), size};
    if (!sink_.WriteAt(at, junk, sizeof junk)) failed_ = true;
    at += 8 + uint64_t(size) + (size & 1);
  }
  return !failed_;
}

bool RiffWriter::Refresh() {
  if (!begun_ || finished_) return !failed_;
  // Data goes out before the sizes that cover it, so the headers never promise bytes still held in
  // memory.
  if (!FlushStaging() || !PatchSizes()) return false;
  const std::vector<uint8_t>& headers = Headers();
  if (headers.size() != headerSize_ || !sink_.WriteAt(0, headers.data(), headers.size())) failed_ = true;
  return WriteJunkTail();
}

// Appends an ix## chunk for each stream with data, records it in that stream's super index, and
// then fixes the segment's sizes. A stream whose super index has no entry left makes the writer
// fail.
bool RiffWriter::CloseSegment() {
  for (size_t i = 0; i < streams_.size(); ++i) {
    Stream& s = streams_[i];
    if (s.segment.empty()) continue;
    if (s.super.size() >= kSuperIndexEntries) return !(failed_ = true);
    uint64_t at = pos_;
    std::vector<uint8_t> ix;
    ix.reserve(32 + 8 * s.segment.size());
    Bytes b(ix);
    size_t open = b.Open(IndexId(static_cast<int>(i)));
    b.U16(2);
    b.U8(0);
    b.U8(kIndexOfChunks);
    b.U32(static_cast<uint32_t>(s.segment.size()));
    b.U32(s.chunkId);
    b.U64(segmentStart_);
    b.U32(0);
    for (auto& e : s.segment) {
      b.U32(e.offset);
      b.U32(e.size);
    }
    b.Close(open);
    if (!Put(ix.data(), ix.size())) return false;
    uint64_t duration =
        s.spec.kind == StreamKind::Audio ? s.segmentBytes / std::max<uint32_t>(s.spec.blockAlign, 1) : s.segment.size();
    // The recorded size includes the ix## chunk's own 8-byte header.
    s.super.push_back({at, static_cast<uint32_t>(ix.size()), Clamp32(duration)});
    s.segment.clear();
    s.segmentBytes = 0;
  }
  // Taken here because the ix## chunks belong to the movi list while idx1 follows it.
  uint64_t moviEnd = pos_;
  if (segmentsClosed_ == 0 && options_.compatibilityIndex) {
    uint32_t head[2] = {FourCC("idx1"), static_cast<uint32_t>(16 * oldIndex_.size())};
    if (!Put(head, sizeof head)) return false;
    if (!oldIndex_.empty() && !Put(oldIndex_.data(), oldIndex_.size() * sizeof(OldIndexEntry))) return false;
    oldIndex_.clear();
    oldIndex_.shrink_to_fit();
  }
  if (!FlushStaging()) return false;
  uint32_t movi = static_cast<uint32_t>(moviEnd - moviStart_ - 8);
  uint32_t riff = static_cast<uint32_t>(pos_ - segmentStart_ - 8);
  if (!sink_.WriteAt(moviStart_ + 4, &movi, 4) || !sink_.WriteAt(segmentStart_ + 4, &riff, 4)) return !(failed_ = true);
  // Frozen now for later header rebuilds, since chunks and pos_ go on growing in the following
  // segments.
  if (segmentsClosed_ == 0) {
    firstRiffSize_ = riff;
    int fs = FrameStream();
    if (fs >= 0) streams_[size_t(fs)].firstSegmentChunks = streams_[size_t(fs)].chunks;
  }
  ++segmentsClosed_;
  return true;
}

bool RiffWriter::OpenSegment() {
  segmentStart_ = pos_;
  // A size of 4 covers just the type word until a refresh or close patches in the real one.
  uint32_t riff[3] = {FourCC("RIFF"), 4, FourCC("AVIX")};
  if (!Put(riff, sizeof riff)) return false;
  moviStart_ = pos_;
  uint32_t movi[3] = {FourCC("LIST"), 4, FourCC("movi")};
  return Put(movi, sizeof movi);
}

bool RiffWriter::Finish() {
  if (!begun_ || finished_) return !failed_;
  bool ok = CloseSegment();
  // Must precede Headers, because Rate applies the master stream's duration only when this is set.
  finished_ = true;
  if (!FlushStaging()) return false;
  const std::vector<uint8_t>& headers = Headers();
  if (!ok || headers.size() != headerSize_ || !sink_.WriteAt(0, headers.data(), headers.size())) return !(failed_ = true);
  return WriteJunkTail();
}

}  // namespace dshow::avi
