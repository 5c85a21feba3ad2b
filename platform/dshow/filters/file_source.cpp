// AVI file source: outputs from our header walk, chunks from libavformat, seeking by
// flushing and restarting the streams at the new position.
#include "platform/dshow/filters/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/filters/avi_demuxer.h"
#include "platform/dshow/filters/avi_riff_writer.h"

namespace dshow::filters {
namespace {

// Serves the streams of an AVI file as output pins and implements seeking on the filter itself.
// Load walks the headers, turns stream formats into media types and adds an AviOutput for each
// stream it can deliver. When an output becomes active it copies the start position and rate,
// opens its own demuxer there and lets its thread fill samples with times counted from that start.
// SetPositions changes the shared positions under seekLock_ and, unless the filter is stopped,
// flushes and restarts the connected outputs.
constexpr LONG kMinBuffer = 64 * 1024;
// Caps what sizes taken from the file can ask for. It also keeps them within a LONG, where a large
// unsigned value would turn negative.
constexpr LONG kMaxBuffer = 64 * 1024 * 1024;

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not reach
// the sign bit of an int. Reading by bytes also works at any alignment.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void Log(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "vcap: AVI source: %s: %s\n", file.c_str(), what.c_str());
}

// Owns the descriptor and closes it when the last shared_ptr goes. Reads name their offset and
// leave no file position behind, so several streams can read through one object.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() { ::close(fd_); }
  // Goes on after short reads and interrupted calls. A result below size means the end of the file
  // or a read error, which the caller cannot tell apart.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

 private:
  int fd_;
};

// In units of 100 ns, rounded down: scale 1001 and rate 30000 give 333,666. A zero rate gives 0
// instead of a division by zero.
REFERENCE_TIME FramePeriod(const avi::WalkedStream& s) {
  return s.rate ? REFERENCE_TIME(uint64_t(s.scale) * kUnitsPerSecond / s.rate) : 0;
}

// The media type a walked stream gets, from its exact format block; false for streams
// this source does not deliver.
bool TypeFromWalk(const avi::WalkedStream& s, CMediaType* mt, LONG* bufferSize) {
  mt->Clear();
  const auto& f = s.format;
  LONG suggested = LONG(std::min<uint32_t>(s.suggestedBuffer, uint32_t(kMaxBuffer)));
  if (s.type == avi::FourCC("vids")) {
    if (f.size() < sizeof(BITMAPINFOHEADER)) return false;
    // The format block replaces the BITMAPINFOHEADER at the end of the VIDEOINFOHEADER, so
    // whatever follows the header in the file, such as a palette, is kept. A 40-byte header with
    // 1024 bytes of palette makes a block of sizeof(VIDEOINFOHEADER) + 1024.
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) - sizeof(BITMAPINFOHEADER) + f.size());
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    *vih = VIDEOINFOHEADER{};
    std::memcpy(&vih->bmiHeader, f.data(), f.size());
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    // The height may be negative, which marks rows stored top down, but not zero. The width must
    // be positive.
    if (bmi.biWidth <= 0 || bmi.biWidth > 32768 || bmi.biHeight == 0 || std::abs(bmi.biHeight) > 32768) return false;
    vih->AvgTimePerFrame = FramePeriod(s);
    GUID subtype = FourCCGuid(bmi.biCompression);
    // These two values are not FourCCs, so the bit depth chooses the subtype. A depth not listed,
    // such as 4, makes the stream one that is not delivered.
    if (bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS) {
      switch (bmi.biBitCount) {
        case 24: subtype = MEDIASUBTYPE_RGB24; break;
        case 32: subtype = MEDIASUBTYPE_RGB32; break;
        case 16: subtype = MEDIASUBTYPE_RGB555; break;
        case 8: subtype = MEDIASUBTYPE_RGB8; break;
        default: return false;
      }
    }
    // The buffer becomes the largest of the file's suggestion, this image size and 64 KiB, with
    // the first two capped at kMaxBuffer. For 640 by 480 at 24 bits the image is 921,600 bytes,
    // which wins over a smaller suggestion.
    DWORD image = DibImageSize(bmi);
    mt->SetType(MEDIATYPE_Video);
    mt->SetSubtype(subtype);
    mt->SetFormatType(FORMAT_VideoInfo);
    mt->SetFormat(block.data(), ULONG(block.size()));
    // Raw pictures get a fixed sample size. Any compressed format is marked as temporally
    // compressed.
    bool raw = bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS;
    if (raw) mt->SetSampleSize(image);
    mt->SetTemporalCompression(!raw);
    *bufferSize = std::max<LONG>({suggested, LONG(std::min<DWORD>(image, DWORD(kMaxBuffer))), kMinBuffer});
    return true;
  }
  if (s.type == avi::FourCC("auds")) {
    // Sixteen bytes is the shortest wave format, the one that ends with the bits per sample; the
    // extra size field needs two more.
    if (f.size() < 16) return false;
    uint16_t cbSize = f.size() >= 18 ? Le16(f.data() + 16) : 0;
    // An extra size that runs past the block is dropped, not trimmed. In a 30-byte block 12 extra
    // bytes fit exactly (18 + 12), while a stated 14 becomes 0.
    if (18u + cbSize > f.size()) cbSize = 0;
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + cbSize);
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(block.data());
    wf->wFormatTag = Le16(f.data());
    wf->nChannels = Le16(f.data() + 2);
    wf->nSamplesPerSec = Le32(f.data() + 4);
    wf->nAvgBytesPerSec = Le32(f.data() + 8);
    wf->nBlockAlign = Le16(f.data() + 12);
    wf->wBitsPerSample = Le16(f.data() + 14);
    wf->cbSize = cbSize;
    // In the file the extra bytes start at 18, in memory after sizeof(WAVEFORMATEX), which need
    // not be the same number. That is also why the fields above are copied one by one.
    if (cbSize) std::memcpy(block.data() + sizeof(WAVEFORMATEX), f.data() + 18, cbSize);
    // The block alignment becomes the sample size of the type, so zero cannot be used.
    if (!wf->nChannels || !wf->nBlockAlign) return false;
    mt->SetType(MEDIATYPE_Audio);
    // Audio subtypes are built from the format tag in the same way as from a FourCC; tag 1 gives
    // MEDIASUBTYPE_PCM.
    mt->SetSubtype(FourCCGuid(wf->wFormatTag));
    mt->SetFormatType(FORMAT_WaveFormatEx);
    mt->SetFormat(block.data(), ULONG(block.size()));
    mt->SetSampleSize(wf->nBlockAlign);
    *bufferSize = std::max<LONG>(suggested, LONG(std::min<DWORD>(wf->nAvgBytesPerSec, DWORD(kMaxBuffer))));
    *bufferSize = std::max(*bufferSize, kMinBuffer);
    return true;
  }
  // The copy stops at sizeof(DVINFO), so a longer format block is cut. The buffer holds at least
  // two 625/50 frames, 288,000 bytes.
  if (s.type == avi::FourCC("iavs")) {
    DVINFO info;
    std::memcpy(&info, f.data(), std::min(f.size(), sizeof info));
    mt->SetType(MEDIATYPE_Interleaved);
    // The stream handler names the DV variant; without one, dvsd is assumed.
    mt->SetSubtype(FourCCGuid(s.handler ? s.handler : MakeFourCC('d', 'v', 's', 'd')));
    mt->SetFormatType(FORMAT_DvInfo);
    mt->SetFormat(&info, sizeof info);
    *bufferSize = std::max<LONG>(suggested, 144000 * 2);
    return true;
  }
  return false;
}

class AviFileSource;

// One output pin for one stream of the file, offering exactly the type Load found for it. It keeps
// two kinds of time: positions in the file, which seeking and LastStart use, and sample times,
// which count from the start of the run.
class AviOutput : public CSourceStream {
 public:
  AviOutput(AviFileSource* source, const wchar_t* name, int stream, const CMediaType& mt, LONG bufferSize);

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return CMediaType::Equal(mt, type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override { return OnlyMediaType(type_, position, mt); }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return RequestBuffers(allocator, request, 4, bufferSize_);
  }
  HRESULT Active() override;
  // The start of the last chunk downstream took: while it plays, the one on show.
  REFERENCE_TIME LastStart() const { return lastStart_.load(); }
  // Interleaved DV counts as video too, as only the audio major type is excluded.
  bool IsVideo() const { return !(type_.majortype == MEDIATYPE_Audio); }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override;
  bool CuesWhenPaused() const override { return true; }
  // Published only after delivery, so the reported position does not run ahead to a chunk that has
  // been read but not yet taken.
  void OnDelivered(IMediaSample*) override { lastStart_.store(filledStart_); }

 private:
  AviFileSource* source_;
  int stream_;
  CMediaType type_;
  LONG bufferSize_;
  std::unique_ptr<avi::StreamDemuxer> demuxer_;  // streaming thread, and Active before it
  // This and rate_ are copies made in Active. A seek or a new rate therefore cannot shift the
  // sample times in the middle of a run.
  REFERENCE_TIME segmentStart_ = 0;
  double rate_ = 1.0;
  REFERENCE_TIME filledStart_ = 0;  // streaming thread
  std::atomic<REFERENCE_TIME> lastStart_{0};
};

class AviFileSource : public com::Extends<CSource, IFileSourceFilter, IMediaSeeking> {
 public:
  AviFileSource() : Extends("AviFileSource", CLSID_AviFileSource) {}

  // Loads one file per filter. file_ is set only after the wanted streams have passed a trial
  // open, and once it is set a further Load returns E_UNEXPECTED.
  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    std::lock_guard lock(FilterLock());
    if (file_) return E_UNEXPECTED;
    name_ = com::Narrow(file);
    int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only a regular file has the fixed size that the header walk is given and supports reads at
    // any offset.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      Log(name_, fd < 0 ? std::strerror(errno) : "not a regular file");
      if (fd >= 0) ::close(fd);
      return fd < 0 && errno == ENOENT ? E_FAIL : VFW_E_INVALID_FILE_FORMAT;
    }
    auto handle = std::make_shared<File>(fd);
    // The function holds the shared_ptr, so the descriptor stays open as long as any copy of the
    // reader exists. The returns below need not close it.
    avi::ReadAtFn read = [handle](uint64_t at, uint8_t* buf, size_t n) { return handle->ReadAt(at, buf, n); };
    std::string error;
    if (!avi::WalkAviHeaders(read, uint64_t(st.st_size), &walked_, &error)) {
      Log(name_, error);
      return VFW_E_INVALID_FILE_FORMAT;
    }
    // The reader must see each stream we expose, or the file is refused whole.
    std::vector<std::pair<int, CMediaType>> outputs;
    std::vector<LONG> sizes;
    for (size_t i = 0; i < walked_.streams.size(); ++i) {
      CMediaType mt;
      LONG size = 0;
      // A stream of an unsupported type or format is passed over; only a demuxer that cannot open
      // a supported stream refuses the file.
      if (!TypeFromWalk(walked_.streams[i], &mt, &size)) continue;
      avi::StreamDemuxer probe;
      if (!probe.Open(read, walked_, int(i), &error)) {
        Log(name_, error);
        return VFW_E_INVALID_FILE_FORMAT;
      }
      outputs.emplace_back(int(i), mt);
      sizes.push_back(size);
    }
    if (outputs.empty()) {
      Log(name_, "no video, audio or DV stream");
      return VFW_E_INVALID_FILE_FORMAT;
    }
    read_ = read;
    file_ = handle;
    for (size_t k = 0; k < outputs.size(); ++k) {
      bool audio = outputs[k].second.majortype == MEDIATYPE_Audio;
      const wchar_t* base = audio ? L"Audio" : L"Video";
      // The number counts outputs of both kinds, so a video stream followed by an audio stream
      // gives "Video 1" and "Audio 2". A single output has no number.
      std::wstring name = outputs.size() == 1 ? base : std::wstring(base) + L" " + std::to_wstring(k + 1);
      names_.push_back(name);
      outputsList_.push_back(AddStream<AviOutput>(this, names_.back().c_str(), outputs[k].first, outputs[k].second,
                                                  sizes[k]));
    }
    fileName_ = file;
    return S_OK;
  }
  // The type is filled in even when no file is loaded. The name is a task memory copy, which the
  // caller frees.
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* pmt) override {
    if (!file) return E_POINTER;
    *file = nullptr;
    if (pmt) {
      *pmt = AM_MEDIA_TYPE{};
      pmt->majortype = MEDIATYPE_Stream;
      pmt->subtype = MEDIASUBTYPE_Avi;
    }
    if (fileName_.empty()) return E_FAIL;
    *file = com::TaskMemStrDup(fileName_);
    return *file ? S_OK : E_OUTOFMEMORY;
  }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = kCaps;
    return S_OK;
  }
  // S_OK when all the asked capabilities are present, S_FALSE when some are and E_FAIL when none
  // are. The mask is reduced in place, so the request has to be saved first. Asking for nothing
  // gives S_OK.
  HRESULT CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    DWORD asked = *caps;
    *caps &= kCaps;
    return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    // Frames are offered only when FrameStream finds a stream with a usable rate to count them by.
    return *format == TIME_FORMAT_MEDIA_TIME || (*format == TIME_FORMAT_FRAME && FrameStream()) ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    std::lock_guard lock(seekLock_);
    *format = timeFormat_;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    std::lock_guard lock(seekLock_);
    return *format == timeFormat_ ? S_OK : S_FALSE;
  }
  HRESULT SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    if (IsFormatSupported(format) != S_OK) return E_INVALIDARG;
    std::lock_guard lock(seekLock_);
    timeFormat_ = *format;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard lock(seekLock_);
    *duration = ToFormat(Duration());
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* stop) override {
    if (!stop) return E_POINTER;
    std::lock_guard lock(seekLock_);
    *stop = ToFormat(std::min(stop_, Duration()));
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    std::lock_guard lock(seekLock_);
    *current = ToFormat(CurrentTime());
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    std::lock_guard lock(seekLock_);
    // A null format stands for the one currently set. Conversion goes through time: at 25 frames a
    // second, frame 10 becomes 4,000,000 units of 100 ns.
    GUID from = sourceFormat ? *sourceFormat : timeFormat_;
    GUID to = targetFormat ? *targetFormat : timeFormat_;
    if (IsFormatSupported(&from) != S_OK || IsFormatSupported(&to) != S_OK) return E_INVALIDARG;
    REFERENCE_TIME t = from == TIME_FORMAT_FRAME ? FrameToTime(source) : source;
    *target = to == TIME_FORMAT_FRAME ? TimeToFrame(t) : t;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) GetCurrentPosition(current);
    if (stop) GetStopPosition(stop);
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    std::lock_guard lock(seekLock_);
    if (earliest) *earliest = 0;
    if (latest) *latest = ToFormat(Duration());
    return S_OK;
  }
  HRESULT SetRate(double rate) override {
    // Written as a negation so that a NaN is refused along with zero and negative rates. An
    // accepted rate is used from the next Active, not by streams already running.
    if (!(rate > 0)) return E_INVALIDARG;
    std::lock_guard lock(seekLock_);
    rate_ = rate;
    return S_OK;
  }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    std::lock_guard lock(seekLock_);
    *rate = rate_;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  const avi::ReadAtFn& Reader() const { return read_; }
  const avi::WalkedFile& Walked() const { return walked_; }
  const std::string& Name() const { return name_; }
  void StartOfRun(REFERENCE_TIME* start, double* rate) {
    std::lock_guard lock(seekLock_);
    *start = start_;
    *rate = rate_;
  }
  // Asked for each chunk, so a new stop position works without restarting the streams.
  REFERENCE_TIME StopTime() {
    std::lock_guard lock(seekLock_);
    return stop_;
  }

 private:
  static constexpr DWORD kCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                 AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                 AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

  // The first video or DV stream whose rate and scale are both nonzero. FrameToTime and
  // TimeToFrame divide by one or the other and rely on this.
  const avi::WalkedStream* FrameStream() const {
    for (auto& s : walked_.streams)
      if ((s.type == avi::FourCC("vids") || s.type == avi::FourCC("iavs")) && s.rate && s.scale) return &s;
    return nullptr;
  }
  // The frame stream sets the length even if the sound runs longer; audio counts only when there
  // is no such stream. With scale 1 and rate 25, 250 frames give 100,000,000 units, or 10 seconds.
  REFERENCE_TIME Duration() const {
    if (auto* s = FrameStream()) return av_rescale(s->length, int64_t(s->scale) * kUnitsPerSecond, s->rate);
    for (auto& s : walked_.streams)
      if (s.type == avi::FourCC("auds") && s.rate) return av_rescale(s.length, int64_t(s.scale) * kUnitsPerSecond, s.rate);
    return 0;
  }
  // Frame n starts at n * scale / rate seconds.
  REFERENCE_TIME FrameToTime(LONGLONG frame) const {
    auto* s = FrameStream();
    if (!s || frame <= 0) return 0;
    return av_rescale(frame, int64_t(s->scale) * kUnitsPerSecond, s->rate);
  }
  // At 30000/1001 frame 2 starts at 667,333.33 and is stored as 667,333. Rounding down on the way
  // back would give frame 1, while rounding to the nearest gives 2.
  LONGLONG TimeToFrame(REFERENCE_TIME t) const {
    auto* s = FrameStream();
    if (!s || t <= 0) return 0;
    // Frame times are rounded to the nearest 100 ns, so the nearest frame is the one meant.
    return av_rescale(t, s->rate, int64_t(s->scale) * kUnitsPerSecond);
  }
  // Adds half a unit before rounding down, written as 2 * t + 1 over twice the unit, to make up
  // for frame starts that were rounded down. At 30000/1001, t = 667,333 finds frame 2, and 667,332
  // finds frame 1, which starts at 333,667. Without a frame stream the time itself is returned,
  // but not below 0.
  REFERENCE_TIME FrameStartAtOrBefore(REFERENCE_TIME t) const {
    auto* s = FrameStream();
    if (!s || t <= 0) return std::max<REFERENCE_TIME>(t, 0);
    const int64_t unit = int64_t(s->scale) * kUnitsPerSecond;
    return FrameToTime(av_rescale_rnd(2 * t + 1, s->rate, 2 * unit, AV_ROUND_DOWN));
  }
  // Reads timeFormat_, so this and FromFormat are called with seekLock_ held.
  LONGLONG ToFormat(REFERENCE_TIME t) const { return timeFormat_ == TIME_FORMAT_FRAME ? TimeToFrame(t) : t; }
  REFERENCE_TIME FromFormat(LONGLONG v) const { return timeFormat_ == TIME_FORMAT_FRAME ? FrameToTime(v) : v; }
  // Stopped, the asked position; otherwise the chunk last taken downstream, video first.
  REFERENCE_TIME CurrentTime() const {
    if (IsStopped()) return start_;
    // The first connected video output in file order answers, then the first connected output of
    // any kind. With none connected, the asked start remains.
    for (auto* o : outputsList_)
      if (o->IsVideo() && o->IsConnected()) return o->LastStart();
    for (auto* o : outputsList_)
      if (o->IsConnected()) return o->LastStart();
    return start_;
  }

  std::string name_;
  std::wstring fileName_;
  std::shared_ptr<File> file_;
  avi::ReadAtFn read_;
  avi::WalkedFile walked_;
  std::vector<std::wstring> names_;
  std::vector<AviOutput*> outputsList_;
  // Guards the four members that follow. SetPositions takes it inside the filter lock and lets it
  // go before stopping the outputs: their threads take it in StopTime, so waiting for them while
  // holding it could deadlock. It is not recursive, so CurrentTime and the conversions leave the
  // locking to their callers.
  std::mutex seekLock_;
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = kMaxReferenceTime;
  double rate_ = 1.0;

  // AviOutput::Active calls the private FrameStartAtOrBefore.
  friend class AviOutput;
};

AviOutput::AviOutput(AviFileSource* source, const wchar_t* name, int stream, const CMediaType& mt, LONG bufferSize)
    : CSourceStream("AviOutput", source, name), source_(source), stream_(stream), type_(mt), bufferSize_(bufferSize) {}

// Prepares a run from scratch with a new demuxer, so nothing of an earlier position is left over.
// The base class call comes last because it starts the thread that uses these members. A failed
// open returns before the old demuxer is replaced.
HRESULT AviOutput::Active() {
  source_->StartOfRun(&segmentStart_, &rate_);
  auto demuxer = std::make_unique<avi::StreamDemuxer>();
  std::string error;
  if (!demuxer->Open(source_->Reader(), source_->Walked(), stream_, &error)) {
    Log(source_->Name(), error);
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (segmentStart_ > 0) demuxer->Seek(segmentStart_);
  demuxer_ = std::move(demuxer);
  // Gives LastStart a value before the first chunk is delivered. For video it is the start of the
  // frame showing at that position, not the position itself.
  lastStart_.store(IsVideo() ? source_->FrameStartAtOrBefore(segmentStart_) : segmentStart_);
  return CSourceStream::Active();
}

// Turns the next chunk into a sample; S_FALSE ends the stream. A chunk is preroll if it ends at or
// before the run's start, and counting its duration as at least 1 keeps a chunk of zero length
// that lies exactly on the start from being marked.
HRESULT AviOutput::FillBuffer(IMediaSample* sample) {
  avi::DemuxedPacket p;
  int r = demuxer_->Next(&p);
  if (r == 0) return S_FALSE;
  if (r < 0) {
    Log(source_->Name(), "the file is damaged");
    return VFW_E_INVALID_FILE_FORMAT;
  }
  // Compared in file time, before the start is subtracted and the rate applied.
  if (p.start >= source_->StopTime()) return S_FALSE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
  // Must come before the copy: the buffer size was settled from the headers, and a chunk may be
  // larger.
  if (p.size > size_t(sample->GetSize())) {
    Log(source_->Name(), "a chunk is larger than the stream announces");
    return VFW_E_INVALID_FILE_FORMAT;
  }
  std::memcpy(data, p.data, p.size);
  sample->SetActualDataLength(LONG(p.size));
  // Sample times count from the start of the run and shrink with a higher rate. With a start of
  // 20,000,000 and rate 2, a chunk at 24,000,000 lasting 400,000 runs from 2,000,000 to 2,200,000.
  // Chunks before the start get negative times.
  REFERENCE_TIME start = REFERENCE_TIME(double(p.start - segmentStart_) / rate_);
  REFERENCE_TIME stop = start + REFERENCE_TIME(double(p.duration) / rate_);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(p.keyframe || !IsVideo());
  // Chunks before the asked position feed a decoder but are not shown.
  sample->SetPreroll(p.start + std::max<int64_t>(p.duration, 1) <= segmentStart_);
  // Kept in file time for OnDelivered, not the shifted time put on the sample.
  filledStart_ = p.start;
  return S_OK;
}

HRESULT AviFileSource::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  DWORD curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  // A null pointer is allowed only for a position that is not being set.
  if ((curMode != AM_SEEKING_NoPositioning && !current) || (stopMode != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  // Held to the end, so the filter's state stays put during the restart. seekLock_ is held only in
  // the inner block, as StartOfRun below takes it again.
  std::lock_guard filterLock(FilterLock());
  bool moved = false;
  {
    std::lock_guard lock(seekLock_);
    if (curMode != AM_SEEKING_NoPositioning) {
      REFERENCE_TIME t = FromFormat(*current);
      if (curMode == AM_SEEKING_RelativePositioning) t = CurrentTime() + t;
      // The start is kept between 0 and the duration.
      start_ = std::clamp<REFERENCE_TIME>(t, 0, std::max<REFERENCE_TIME>(Duration(), 0));
      moved = true;
    }
    if (stopMode != AM_SEEKING_NoPositioning) {
      // The largest time means no stop and is kept as it is; read as a frame number it would be
      // converted into something else.
      REFERENCE_TIME t = *stop == kMaxReferenceTime ? kMaxReferenceTime : FromFormat(*stop);
      if (stopMode == AM_SEEKING_RelativePositioning && t != kMaxReferenceTime) t = start_ + t;
      stop_ = t;
    }
  }
  // A new stop alone needs no restart, because FillBuffer asks for it as it goes. In a stopped
  // filter the new start is picked up by the next Active.
  if (!moved || IsStopped()) return S_OK;
  // Restart every stream at the new position: what is in flight is flushed first.
  for (auto* o : outputsList_) {
    if (!o->IsConnected()) continue;
    // The order matters: the flush frees a thread that is blocked delivering downstream, Inactive
    // can then end that thread, and only after that does downstream accept data again, so no old
    // chunk slips in.
    o->DeliverBeginFlush();
    o->Inactive();
    o->DeliverEndFlush();
  }
  REFERENCE_TIME start;
  double rate;
  StartOfRun(&start, &rate);
  HRESULT result = S_OK;
  // A second loop, so that no output starts at the new position while another still runs at the
  // old one. The new segment is announced before the thread can deliver data for it.
  for (auto* o : outputsList_) {
    if (!o->IsConnected()) continue;
    o->DeliverNewSegment(start, stop_, rate);
    HRESULT hr = o->Active();
    // The first error is kept for the caller, and the remaining outputs are still restarted.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

const com::BuiltInClass kAviFileSourceClass(CLSID_AviFileSource, "AVI file source", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<AviFileSource>(riid, ppv);
});

}  // namespace

// Gives code outside this unnamed namespace a way to create the filter. On success the caller owns
// the reference.
HRESULT CreateAviFileSource(IBaseFilter** filter) {
  return com::CreateInstanceOf<AviFileSource>(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters
