// AVI Mux: stream headers from the connected media types, chunks written as samples
// arrive (each released at once), a header refresh every second of stream time, the file
// finished at Stop before the writer closes it.
#include "platform/dshow/filters/avi_mux.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filters/avi_riff_writer.h"
#include "platform/dshow/filters/file_writer.h"

namespace dshow::filters {
namespace {

// Turns samples from several input pins into one AVI file, written through the file channel of the
// connected writer. Pause from the stopped state builds the sink and RIFF writer and registers the
// connected inputs as streams. Samples then go from Receive through the input's time gate to
// Write. Stop, or destruction, completes the file. The filter lock covers state and most settings,
// and writeLock_ guards the writer shared by the streaming threads; where both are held, the
// filter lock is taken first.
constexpr REFERENCE_TIME kRefreshInterval = kUnitsPerSecond;
// Stands for "now" in the gate: as a start it lets any time through, as a stop it lets none
// through.
constexpr REFERENCE_TIME kMinTime = INT64_MIN;
constexpr size_t kDvNtscFrame = 120000;
constexpr size_t kDvPalFrame = 144000;

void Put16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

bool IsFourCCSubtype(const GUID& g) { return FourCCGuid(g.Data1) == g; }

bool VideoSpec(const AM_MEDIA_TYPE& mt, avi::StreamSpec* spec) {
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  // Only the width must be positive; a negative height marks a top-down bitmap and is kept with
  // its sign.
  if (!bmi || bmi->biWidth <= 0 || bmi->biHeight == 0) return false;
  size_t at = reinterpret_cast<const BYTE*>(bmi) - mt.pbFormat;
  size_t tail = mt.cbFormat - at;  // the header and what follows it (masks, palette, codec data)
  spec->kind = avi::StreamKind::Video;
  spec->strf.assign(mt.pbFormat + at, mt.pbFormat + at + tail);
  spec->compressed = bmi->biCompression != BI_RGB && bmi->biCompression != BI_BITFIELDS;
  spec->handler = spec->compressed ? bmi->biCompression : 0;
  spec->width = bmi->biWidth;
  spec->height = bmi->biHeight;
  REFERENCE_TIME period = 0;
  if (mt.formattype == FORMAT_VideoInfo)
    period = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  else
    period = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  spec->framePeriod = period > 0 ? period : kUnitsPerSecond / 30;
  return true;
}

bool AudioSpec(const AM_MEDIA_TYPE& mt, avi::StreamSpec* spec) {
  if (!(mt.formattype == FORMAT_WaveFormatEx) || mt.cbFormat < 16 || !mt.pbFormat) return false;
  WAVEFORMATEX wf;
  std::memcpy(&wf, mt.pbFormat, std::min<size_t>(sizeof wf, mt.cbFormat));
  // cbSize occupies bytes 16 and 17, so a shorter format block never filled it in.
  if (mt.cbFormat < 18) wf.cbSize = 0;
  if (wf.nBlockAlign == 0 || wf.nAvgBytesPerSec == 0 || wf.nChannels == 0) return false;
  // Extra bytes follow the 18 serialised bytes, or the record as laid out in memory.
  const BYTE* extra = nullptr;
  // The longer layout is tried first. If the structure takes 20 bytes in memory and cbSize is 22,
  // a 42-byte block has its extra bytes at 20, while a 40-byte block has them at 18. When neither
  // fits, the extra bytes are dropped and the stored cbSize becomes 0.
  if (wf.cbSize && mt.cbFormat >= sizeof(WAVEFORMATEX) + wf.cbSize)
    extra = mt.pbFormat + sizeof(WAVEFORMATEX);
  else if (wf.cbSize && mt.cbFormat >= 18u + wf.cbSize)
    extra = mt.pbFormat + 18;
  uint16_t cbSize = extra ? wf.cbSize : 0;
  spec->kind = avi::StreamKind::Audio;
  spec->strf.clear();
  // Writing field by field gives exactly 18 bytes before the extra data, whatever padding the
  // structure has in memory.
  Put16(spec->strf, wf.wFormatTag);
  Put16(spec->strf, wf.nChannels);
  Put32(spec->strf, wf.nSamplesPerSec);
  Put32(spec->strf, wf.nAvgBytesPerSec);
  Put16(spec->strf, wf.nBlockAlign);
  Put16(spec->strf, wf.wBitsPerSample);
  Put16(spec->strf, cbSize);
  if (extra) spec->strf.insert(spec->strf.end(), extra, extra + cbSize);
  spec->bytesPerSecond = wf.nAvgBytesPerSec;
  spec->blockAlign = wf.nBlockAlign;
  return true;
}

// Starts from NTSC values, 30000/1001 or about 29.97 frames per second, because the media type may
// not tell the system. Write switches to PAL when the first frame has the PAL size. Without a
// usable DVINFO block the format stays zeroed.
bool InterleavedSpec(const AM_MEDIA_TYPE& mt, avi::StreamSpec* spec) {
  spec->kind = avi::StreamKind::Interleaved;
  spec->handler = IsFourCCSubtype(mt.subtype) ? mt.subtype.Data1 : MakeFourCC('d', 'v', 's', 'd');
  spec->strf.assign(sizeof(DVINFO), 0);
  if (mt.formattype == FORMAT_DvInfo && mt.pbFormat && mt.cbFormat >= sizeof(DVINFO))
    std::memcpy(spec->strf.data(), mt.pbFormat, sizeof(DVINFO));
  spec->width = 720;
  spec->height = 480;
  spec->rate = 30000;
  spec->scale = 1001;
  return true;
}

// Both CheckMediaType and StartFile go through here, so a type is accepted at connection by the
// same test that later describes its stream.
bool SpecFromType(const AM_MEDIA_TYPE& mt, avi::StreamSpec* spec) {
  if (mt.majortype == MEDIATYPE_Video) return VideoSpec(mt, spec);
  if (mt.majortype == MEDIATYPE_Audio) return AudioSpec(mt, spec);
  if (mt.majortype == MEDIATYPE_Interleaved) return InterleavedSpec(mt, spec);
  return false;
}

// The writer's channel as the RIFF writer's sink.
class ChannelSink : public avi::ByteSink {
 public:
  explicit ChannelSink(IFileChannel* channel) : channel_(channel) {}
  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      // The channel takes a 32-bit count, so a large block goes out in pieces of at most 1 GiB.
      ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
      if (FAILED(channel_->WriteAt(offset, p, piece))) return false;
      offset += piece;
      p += piece;
      size -= piece;
    }
    return true;
  }
  uint64_t Length() override {
    ULONGLONG length = 0;
    // A failed query gives 0, which makes the RIFF writer's junk tail step write nothing.
    return SUCCEEDED(channel_->GetLength(&length)) ? length : 0;
  }
  bool Reserve(uint64_t bytes) override { return channel_->ReserveData(bytes) == S_OK; }

 private:
  com::ComPtr<IFileChannel> channel_;
};

class AviMux;

// Start and stop times of one input (IAMStreamControl); null means now, the maximum never.
class StreamGate {
 public:
  void StartAt(const REFERENCE_TIME* t) { start_.store(t ? *t : kMinTime); }
  void StopAt(const REFERENCE_TIME* t) { stop_.store(t ? *t : kMinTime); }
  // The window includes its start and excludes its stop: with 10000000 and 20000000, a sample at
  // 10000000 passes and one at 20000000 is held back. A start at the maximum blocks everything,
  // even a sample stamped with that same maximum. Each call adds to one of the two counters.
  bool Pass(REFERENCE_TIME t) {
    REFERENCE_TIME start = start_.load(), stop = stop_.load();
    bool pass = start != kMaxReferenceTime && t >= start && t < stop;
    (pass ? passed_ : blocked_).fetch_add(1);
    return pass;
  }
  void Info(AM_STREAM_INFO* info) const {
    info->tStart = start_.load();
    info->tStop = stop_.load();
    info->dwFlags = 0;
    if (info->tStart != kMinTime) info->dwFlags |= 1;  // start defined
    if (info->tStop != kMaxReferenceTime) info->dwFlags |= 2;  // stop defined
    if (info->tStart == kMaxReferenceTime || info->tStop == kMinTime) info->dwFlags |= 4;  // discarding
  }
  void ResetCounts() {
    passed_.store(0);
    blocked_.store(0);
  }
  ULONGLONG Passed() const { return passed_.load(); }
  ULONGLONG Blocked() const { return blocked_.load(); }

 private:
  std::atomic<REFERENCE_TIME> start_{kMinTime};
  std::atomic<REFERENCE_TIME> stop_{kMaxReferenceTime};
  std::atomic<ULONGLONG> passed_{0};
  std::atomic<ULONGLONG> blocked_{0};
};

class AviMuxInput : public com::Extends<CBaseInputPin, IAMStreamControl> {
 public:
  AviMuxInput(AviMux* mux, const wchar_t* name);
  HRESULT CheckMediaType(const CMediaType& mt) override {
    avi::StreamSpec spec;
    return SpecFromType(mt, &spec) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  HRESULT StartAt(const REFERENCE_TIME* start, DWORD) override {
    gate_.StartAt(start);
    return S_OK;
  }
  HRESULT StopAt(const REFERENCE_TIME* stop, BOOL, DWORD) override {
    gate_.StopAt(stop);
    return S_OK;
  }
  HRESULT GetInfo(AM_STREAM_INFO* info) override {
    if (!info) return E_POINTER;
    gate_.Info(info);
    return S_OK;
  }

  StreamGate& Gate() { return gate_; }
  int stream = -1;  // set while stopped, read by the streaming thread after Pause
  // Keeps a repeated end of stream on this input from being counted twice.
  bool ended = false;

 private:
  AviMux* mux_;
  StreamGate gate_;
};

class AviMuxOutput : public CBasePin {
 public:
  explicit AviMuxOutput(CBaseFilter* filter) : CBasePin("AviMuxOutput", filter, L"AVI Out", PINDIR_OUTPUT) {}
  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    mt->Clear();
    mt->SetType(MEDIATYPE_Stream);
    mt->SetSubtype(MEDIASUBTYPE_Avi);
    mt->SetFormatType(FORMAT_None);
    return S_OK;
  }
  // The peer must offer IFileChannel, since the file data travels through that interface and not
  // as samples.
  HRESULT CompleteConnect(IPin* receivePin) override {
    return com::QueryTo(receivePin, &channel_) == S_OK ? S_OK : E_NOINTERFACE;
  }
  HRESULT BreakConnect() override {
    channel_.Reset();
    return S_OK;
  }
  IFileChannel* Channel() const { return channel_.Get(); }

 private:
  com::ComPtr<IFileChannel> channel_;
};

struct StreamCount {
  ULONGLONG chunks = 0;
  ULONGLONG bytes = 0;
};

class AviMux : public com::Extends<CBaseFilter, IConfigAviMux, IConfigInterleaving, IAviMuxControl> {
 public:
  AviMux() : Extends("AviMux", CLSID_AviDest), output_(this) { AddInput(); }
  ~AviMux() override { FinishFile(); }

  int GetPinCount() override { return 1 + static_cast<int>(inputs_.size()); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &output_;
    return n > 0 && size_t(n - 1) < inputs_.size() ? inputs_[size_t(n - 1)].get() : nullptr;
  }

  // The file is started only when coming from the stopped state, so pausing a running filter
  // carries on with the same file. It is ready before the base class pauses, because samples may
  // follow at once; if that pause fails, the file is finished again.
  HRESULT Pause() override {
    std::lock_guard lock(FilterLock());
    if (IsStopped()) {
      HRESULT hr = StartFile();
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) FinishFile();
    return hr;
  }
  // A sample that arrives after FinishFile finds no writer and is refused with VFW_E_WRONG_STATE.
  HRESULT Stop() override {
    std::lock_guard lock(FilterLock());
    HRESULT hr = CBaseFilter::Stop();
    FinishFile();
    return hr;
  }

  // IConfigAviMux
  HRESULT SetMasterStream(LONG stream) override {
    // There is no upper check here; the RIFF writer ignores a master number that matches no
    // stream.
    if (stream < -1) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    master_ = stream;
    return S_OK;
  }
  HRESULT GetMasterStream(LONG* stream) override {
    if (!stream) return E_POINTER;
    *stream = master_;
    return S_OK;
  }
  HRESULT SetOutputCompatibilityIndex(BOOL on) override {
    std::lock_guard lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    compatibilityIndex_ = on != 0;
    return S_OK;
  }
  HRESULT GetOutputCompatibilityIndex(BOOL* on) override {
    if (!on) return E_POINTER;
    *on = compatibilityIndex_;
    return S_OK;
  }

  // IConfigInterleaving
  HRESULT put_Mode(InterleavingMode mode) override {
    // Tested before the range check, because this mode lies within the range and would otherwise
    // be accepted.
    if (mode == INTERLEAVE_FULL) return E_NOTIMPL;
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    mode_ = mode;
    return S_OK;
  }
  HRESULT get_Mode(InterleavingMode* mode) override {
    if (!mode) return E_POINTER;
    *mode = mode_;
    return S_OK;
  }
  HRESULT put_Interleaving(const REFERENCE_TIME* leave, const REFERENCE_TIME* preroll) override {
    // Both values are checked before either is stored, so a refused call changes nothing. A null
    // pointer leaves that setting as it was.
    if ((leave && *leave < 0) || (preroll && *preroll < 0)) return E_INVALIDARG;
    if (leave) leave_ = *leave;
    if (preroll) preroll_ = *preroll;
    return S_OK;
  }
  HRESULT get_Interleaving(REFERENCE_TIME* leave, REFERENCE_TIME* preroll) override {
    if (!leave || !preroll) return E_POINTER;
    *leave = leave_;
    *preroll = preroll_;
    return S_OK;
  }

  // IAviMuxControl
  HRESULT SetSegmentSize(ULONGLONG bytes) override {
    std::lock_guard lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // The same limits as the RIFF writer's own clamp, so an accepted size is used unchanged. The
    // upper one stays below 4 GiB because RIFF sizes are 32-bit.
    if (bytes < 4096 || bytes > 0xFFF00000u) return E_INVALIDARG;
    segmentBytes_ = bytes;
    return S_OK;
  }
  HRESULT GetStreamCounts(LONG stream, ULONGLONG* chunks, ULONGLONG* bytes) override {
    if (!chunks || !bytes) return E_POINTER;
    std::lock_guard lock(writeLock_);
    // While a file is open the counts come live from the writer; afterwards they come from the
    // copy FinishFile made.
    if (writer_) {
      if (stream < 0 || size_t(stream) >= writer_->StreamCount()) return E_INVALIDARG;
      *chunks = writer_->ChunksOf(stream);
      *bytes = writer_->BytesOf(stream);
      return S_OK;
    }
    if (stream < 0 || size_t(stream) >= lastCounts_.size()) return E_INVALIDARG;
    *chunks = lastCounts_[size_t(stream)].chunks;
    *bytes = lastCounts_[size_t(stream)].bytes;
    return S_OK;
  }
  HRESULT GetGateCounts(LONG stream, ULONGLONG* passed, ULONGLONG* blocked) override {
    if (!passed || !blocked) return E_POINTER;
    std::lock_guard lock(FilterLock());
    for (auto& in : inputs_)
      if (in->stream == stream && in->IsConnected()) {
        *passed = in->Gate().Passed();
        *blocked = in->Gate().Blocked();
        return S_OK;
      }
    return E_INVALIDARG;
  }

  // One unconnected input at a time.
  void InputConnected() {
    for (auto& in : inputs_)
      if (!in->IsConnected()) return;
    AddInput();
  }
  HRESULT Write(AviMuxInput* input, IMediaSample* sample);
  HRESULT InputEnded(AviMuxInput* input);

 private:
  void AddInput() {
    wchar_t name[16];
    std::swprintf(name, 16, L"Input %02d", static_cast<int>(inputs_.size()) + 1);
    inputs_.push_back(std::make_unique<AviMuxInput>(this, name));
    IncrementPinVersion();
  }
  HRESULT StartFile();
  void FinishFile();
  void ReportFailure(const char* what);

  AviMuxOutput output_;
  std::vector<std::unique_ptr<AviMuxInput>> inputs_;
  LONG master_ = -1;
  bool compatibilityIndex_ = true;
  InterleavingMode mode_ = INTERLEAVE_CAPTURE;
  REFERENCE_TIME leave_ = kUnitsPerSecond;
  REFERENCE_TIME preroll_ = 0;
  ULONGLONG segmentBytes_ = 1ull << 30;

  std::mutex writeLock_;  // the streaming threads' chunks, and start/finish
  std::unique_ptr<ChannelSink> sink_;
  // Holds a reference to *sink_, so it must go first; declaring it after sink_ ensures that on
  // destruction too.
  std::unique_ptr<avi::RiffWriter> writer_;
  REFERENCE_TIME nextRefresh_ = kRefreshInterval;
  bool failureReported_ = false;
  int endedInputs_ = 0;
  // Number of inputs registered by StartFile, which InputEnded compares with endedInputs_.
  int streams_ = 0;
  std::vector<StreamCount> lastCounts_;
};

AviMuxInput::AviMuxInput(AviMux* mux, const wchar_t* name) : Extends("AviMuxInput", mux, name), mux_(mux) {}

HRESULT AviMuxInput::CompleteConnect(IPin*) {
  mux_->InputConnected();
  return S_OK;
}

HRESULT AviMuxInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time is gated as if it began at 0.
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  // S_OK tells the upstream filter to keep delivering, so a later start time can still take
  // effect.
  if (!gate_.Pass(start)) return S_OK;  // held back, and released at once
  return mux_->Write(this, sample);
}

HRESULT AviMuxInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return mux_->InputEnded(this);
}

HRESULT AviMux::StartFile() {
  IFileChannel* channel = output_.Channel();
  if (!channel) return VFW_E_NOT_CONNECTED;
  std::lock_guard lock(writeLock_);
  avi::WriterOptions options;
  options.compatibilityIndex = compatibilityIndex_;
  options.segmentBytes = segmentBytes_;
  options.masterStream = master_;
  sink_ = std::make_unique<ChannelSink>(channel);
  writer_ = std::make_unique<avi::RiffWriter>(*sink_, options);
  streams_ = 0;
  // All streams must be added before Begin, which fixes the header size. Numbers follow the
  // connected inputs only: with the first and third connected, they become streams 0 and 1.
  for (auto& in : inputs_) {
    in->stream = -1;
    in->ended = false;
    in->Gate().ResetCounts();
    if (!in->IsConnected()) continue;
    avi::StreamSpec spec;
    if (!SpecFromType(in->CurrentMediaType(), &spec)) continue;
    in->stream = writer_->AddStream(spec);
    ++streams_;
  }
  nextRefresh_ = kRefreshInterval;
  failureReported_ = false;
  endedInputs_ = 0;
  if (!writer_->Begin()) {
    std::fprintf(stderr, "vcap: AVI mux: cannot write the file headers\n");
    // The writer is released before the sink it refers to, and a null writer_ makes later writes
    // fail cleanly.
    writer_.reset();
    sink_.reset();
    return E_FAIL;
  }
  return S_OK;
}

// Reports one abort per started file, however many samples fail after it.
void AviMux::ReportFailure(const char* what) {
  if (failureReported_) return;
  failureReported_ = true;
  std::fprintf(stderr, "vcap: AVI mux: %s\n", what);
  NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
}

// The lock is held from the state check to the end of the chunk, so chunks from different inputs
// cannot mix and FinishFile cannot remove the writer halfway.
HRESULT AviMux::Write(AviMuxInput* input, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  LONG length = sample->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  std::lock_guard lock(writeLock_);
  if (!writer_ || input->stream < 0) return VFW_E_WRONG_STATE;
  if (writer_->Full() || writer_->Failed()) return S_FALSE;
  // Everything before this second of stream time reaches the file's headers first.
  if (timed && start >= nextRefresh_) {
    if (!writer_->Refresh()) ReportFailure("cannot bring the file headers up to date");
    // Rounds up to the next whole second after the sample: a start of 25000000 gives 30000000. A
    // gap of several seconds therefore causes one refresh, not one for each second missed.
    nextRefresh_ = (start / kRefreshInterval + 1) * kRefreshInterval;
  }
  const CMediaType& mt = input->CurrentMediaType();
  bool interleaved = mt.majortype == MEDIATYPE_Interleaved;
  // The size of the first frame decides the system: 144000 bytes means PAL, so the header switches
  // to 25 fps and 720 by 576. The next header refresh carries the new values.
  if (interleaved && writer_->ChunksOf(input->stream) == 0 && size_t(length) == kDvPalFrame)
    writer_->SetFrameRate(input->stream, 25, 1, 720, 576);
  // Only plain video can hold dependent frames here; audio and interleaved chunks are always
  // marked as key.
  bool key = mt.majortype != MEDIATYPE_Video || sample->IsSyncPoint() == S_OK;
  if (writer_->WriteChunk(input->stream, data, static_cast<size_t>(length), key)) return S_OK;
  if (!writer_->Full()) ReportFailure("cannot write to the file");
  return S_FALSE;  // the drive is full: the writer raised the abort
}

HRESULT AviMux::InputEnded(AviMuxInput* input) {
  bool all = false;
  {
    std::lock_guard lock(writeLock_);
    if (!writer_) return VFW_E_WRONG_STATE;
    if (!input->ended) {
      input->ended = true;
      ++endedInputs_;
    }
    all = endedInputs_ >= streams_;
    // Brings the file up to date before the downstream filter hears that the data has ended.
    if (all) writer_->Refresh();
  }
  // Sent after writeLock_ is released, so a downstream call that comes back into this filter
  // cannot deadlock on it.
  if (all)
    if (IPin* writer = output_.GetConnected()) writer->EndOfStream();
  return S_OK;
}

// Does nothing without an open writer, so Stop followed by the destructor is harmless. The counts
// are taken after Finish and before the writer goes away, the channel is committed once all bytes
// have been handed over, and the sink goes last.
void AviMux::FinishFile() {
  std::lock_guard lock(writeLock_);
  if (!writer_) return;
  if (!writer_->Finish()) std::fprintf(stderr, "vcap: AVI mux: cannot finish the file\n");
  lastCounts_.clear();
  for (size_t i = 0; i < writer_->StreamCount(); ++i)
    lastCounts_.push_back({writer_->ChunksOf(int(i)), writer_->BytesOf(int(i))});
  writer_.reset();
  if (IFileChannel* channel = output_.Channel()) channel->Commit();
  sink_.reset();
}

const com::BuiltInClass kAviMuxClass(CLSID_AviDest, "AVI Mux", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<AviMux>(riid, ppv);
});

}  // namespace

HRESULT CreateAviMux(IBaseFilter** filter) {
  return com::CreateInstanceOf<AviMux>(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters
