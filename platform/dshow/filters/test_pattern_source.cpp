// Test pattern source: a CSource with one stream drawing TestPattern frames.
#include "platform/dshow/filters/test_pattern_source.h"

#include <atomic>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/filters/test_pattern.h"

namespace dshow::filters {
namespace {

// Makes numbered picture frames and sends them downstream as time-stamped samples. The filter
// object checks the arguments and the graph state, then hands the work to its one stream, which
// holds the pattern, the format and the counters. One frame index drives both the drawing and the
// time stamps, and it restarts at zero whenever the stream goes active. Format changes are
// confined to the stopped, unconnected state, while the frame limit and pacing are atomics that
// may change during a run.
constexpr LONG kBuffers = 3;
constexpr DWORD kFourCCYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

class PatternStream : public CSourceStream {
 public:
  explicit PatternStream(CSource* filter) : CSourceStream("TestPatternStream", filter, L"Output") {}

  // Builds the new pattern to one side, so a size or subtype it refuses leaves the old pattern and
  // format untouched and still matching each other. The version step marks media type enumerators
  // already handed out as out of date.
  HRESULT Configure(const TestPatternFormat& f) {
    // The duration is the step between time stamps and a divisor in the bit rate, so zero or less
    // cannot be used.
    if (f.avgTimePerFrame <= 0) return E_INVALIDARG;
    TestPattern pattern;
    HRESULT hr = pattern.Configure(f.width, f.height, f.subtype);
    if (FAILED(hr)) return hr;
    pattern_ = std::move(pattern);
    format_ = f;
    IncrementTypeVersion();
    return S_OK;
  }
  const TestPatternFormat& Format() const { return format_; }
  void SetFrameLimit(LONG n) { frameLimit_.store(n); }
  void SetPaced(bool on) { paced_.store(on); }
  LONG Made() const { return made_.load(); }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return TestPatternMediaType(format_, pattern_.BitCount(), pattern_.ImageSize(), mt);
  }

  HRESULT CheckMediaType(const CMediaType& mt) override {
    // The accepted type is built by the same code that lists it, so what the pin offers and what
    // it takes cannot drift apart.
    CMediaType own;
    if (GetMediaType(0, &own) != S_OK) return E_FAIL;
    return CMediaType::Equal(mt, own) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    LONG size = static_cast<LONG>(pattern_.ImageSize());
    // Only raises the request: 1 buffer becomes 3, while 5 stays 5.
    request->cBuffers = std::max(request->cBuffers, kBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant other values than those asked for. One buffer is enough to stream,
    // but each must hold a whole picture.
    return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
  }

  // The counters are reset before the base call because that call starts the thread which uses
  // next_ without a lock.
  HRESULT Active() override {
    next_ = 0;
    made_.store(0);
    return CSourceStream::Active();
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    LONG limit = frameLimit_.load();
    // S_FALSE ends the stream. With a limit of 2, frames 0 and 1 are made and the call with next_
    // at 2 stops; a limit of 0 skips the test.
    if (limit > 0 && next_ >= static_cast<uint32_t>(limit)) return S_FALSE;
    // Multiplied from the index, widened to 64 bits first. At 333333 units a frame, frame 3 runs
    // from 999999 to 1333332, exactly where frame 4 starts.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(next_) * format_.avgTimePerFrame;
    REFERENCE_TIME stop = start + format_.avgTimePerFrame;
    if (paced_.load() && !WaitForStreamTime(start)) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    LONG size = static_cast<LONG>(pattern_.ImageSize());
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    pattern_.Draw(data, next_);
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Advanced only once the sample is complete, so a frame given up earlier keeps its number and
    // is not counted.
    ++next_;
    made_.fetch_add(1);
    return S_OK;
  }

 private:
  TestPattern pattern_;
  TestPatternFormat format_;
  uint32_t next_ = 0;  // streaming thread, and Active before it starts
  std::atomic<LONG> frameLimit_{0};
  std::atomic<bool> paced_{true};
  std::atomic<LONG> made_{0};
};

class TestPatternSource : public com::Extends<CSource, ITestPatternSource> {
 public:
  TestPatternSource() : Extends("TestPatternSource", CLSID_TestPatternSource) {
    stream_ = AddStream<PatternStream>(this);
    // The default format gives the pin a type to offer before SetFormat is called.
    stream_->Configure(TestPatternFormat{});
  }

  HRESULT SetFormat(const TestPatternFormat& format) override {
    // Held over both checks and the change. The streaming thread reads the pattern without this
    // lock, hence the stopped test; a connected peer has already agreed to the old type and buffer
    // size.
    std::lock_guard lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (stream_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    return stream_->Configure(format);
  }
  HRESULT GetFormat(TestPatternFormat* format) override {
    if (!format) return E_POINTER;
    std::lock_guard lock(FilterLock());
    *format = stream_->Format();
    return S_OK;
  }
  HRESULT SetFrameLimit(LONG frames) override {
    if (frames < 0) return E_INVALIDARG;
    stream_->SetFrameLimit(frames);
    return S_OK;
  }
  HRESULT SetPaced(BOOL paced) override {
    stream_->SetPaced(paced != 0);
    return S_OK;
  }
  LONG FramesMade() override { return stream_->Made(); }

 protected:
  // A live source: nothing is cued while paused.
  HRESULT StateResult() override { return State() == State_Paused ? VFW_S_CANT_CUE : S_OK; }

 private:
  PatternStream* stream_;
};

const com::BuiltInClass kTestPatternSourceClass(CLSID_TestPatternSource, "Test Pattern Source",
                                                [](REFIID riid, void** ppv) {
                                                  return com::CreateInstanceOf<TestPatternSource>(riid, ppv);
                                                });

}  // namespace

HRESULT TestPatternMediaType(const TestPatternFormat& format, WORD bitCount, DWORD imageSize, CMediaType* mt) {
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = format.avgTimePerFrame;
  vih.bmiHeader.biWidth = format.width;
  vih.bmiHeader.biHeight = format.height;
  vih.bmiHeader.biBitCount = bitCount;
  bool rgb565 = format.subtype == MEDIASUBTYPE_RGB565;
  vih.bmiHeader.biCompression = format.subtype == MEDIASUBTYPE_YUY2 ? kFourCCYUY2 : rgb565 ? BI_BITFIELDS : BI_RGB;
  vih.bmiHeader.biSizeImage = imageSize;
  // Guards the division. A 320x240 RGB24 picture of 230400 bytes at 333333 units gives 55296055
  // bits a second; the product on the way needs 64 bits.
  if (format.avgTimePerFrame > 0)
    vih.dwBitRate = static_cast<DWORD>(static_cast<int64_t>(imageSize) * 8 * kUnitsPerSecond / format.avgTimePerFrame);
  mt->Clear();
  mt->SetType(MEDIATYPE_Video);
  mt->SetSubtype(format.subtype);
  mt->SetFormatType(FORMAT_VideoInfo);
  mt->SetSampleSize(imageSize);
  if (!rgb565) return mt->SetFormat(&vih, sizeof vih);
  // Bit fields: the three colour masks follow the bitmap header.
  struct {
    VIDEOINFOHEADER vih;
    DWORD masks[3];
  } withMasks{vih, {0xF800, 0x07E0, 0x001F}};
  // The sizes are summed because sizeof withMasks may include tail padding: 88 + 12 is 100 bytes,
  // where 8-byte alignment would round the struct up to 104.
  return mt->SetFormat(&withMasks, sizeof(VIDEOINFOHEADER) + sizeof withMasks.masks);
}

HRESULT CreateTestPatternSource(const TestPatternFormat& format, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  auto source = com::Make<TestPatternSource>();
  if (!source) return E_OUTOFMEMORY;
  // The format is applied before the caller gets an interface, so a refused format leaves *filter
  // null.
  HRESULT hr = source->SetFormat(format);
  if (FAILED(hr)) return hr;
  return source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters
