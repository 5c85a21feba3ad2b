// Sample pusher: a thread-less source whose samples are delivered by the test's calls.
#include "platform/dshow/filters/sample_pusher.h"

#include "platform/dshow/base/allocator.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/filters/test_pattern.h"

namespace dshow::filters {
namespace {

// Draws numbered test pictures and sends them downstream when the caller asks, on the caller's
// thread. The filter guards the settings: format and allocator policy can change only while its
// single pin is unconnected, because the connection agrees on a type and buffers derived from
// them. Each push takes a buffer from the connection's allocator, draws the picture, stamps times
// computed from the frame number and delivers the sample.
class PusherPin : public CBaseOutputPin {
 public:
  explicit PusherPin(CBaseFilter* filter) : CBaseOutputPin("SamplePusherPin", filter, L"Output") {}

  HRESULT Configure(const TestPatternFormat& f) {
    if (f.avgTimePerFrame <= 0) return E_INVALIDARG;
    // Tried out on a local object, so a refused format leaves the previous pattern and format in
    // use together.
    TestPattern pattern;
    HRESULT hr = pattern.Configure(f.width, f.height, f.subtype);
    if (FAILED(hr)) return hr;
    pattern_ = std::move(pattern);
    format_ = f;
    // Changes the type version, by which media type enumerators can tell that the offered type is
    // no longer the same.
    IncrementTypeVersion();
    return S_OK;
  }
  void SetPolicy(AllocatorPolicy p) { policy_ = p; }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return TestPatternMediaType(format_, pattern_.BitCount(), pattern_.ImageSize(), mt);
  }

  HRESULT CheckMediaType(const CMediaType& mt) override {
    CMediaType own;
    if (GetMediaType(0, &own) != S_OK) return E_FAIL;
    return CMediaType::Equal(mt, own) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    LONG size = static_cast<LONG>(pattern_.ImageSize());
    // Larger wishes already in the request are kept; it is only raised to one buffer of a whole
    // picture.
    if (request->cBuffers < 1) request->cBuffers = 1;
    if (request->cbBuffer < size) request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed yet grant less than was asked, and Push needs room for a full
    // picture.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
  }

  // Sharing leaves the choice to the base class. Read-only takes the allocator offered by the
  // downstream pin and announces it as read-only; the remaining policy uses an allocator made by
  // this pin, announced as writable. Either way out is set only after the downstream pin has
  // accepted the allocator.
  HRESULT DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* out) override {
    if (policy_ == AllocatorPolicy::kShareDownstream) return CBaseOutputPin::DecideAllocator(pin, out);
    ALLOCATOR_PROPERTIES request;
    com::ComPtr<IMemAllocator> allocator;
    if (policy_ == AllocatorPolicy::kReadOnly) {
      HRESULT hr = pin->GetAllocator(allocator.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    } else {
      HRESULT hr = InitAllocator(&allocator);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = DecideBufferSize(allocator.Get(), &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(allocator.Get(), policy_ == AllocatorPolicy::kReadOnly);
    if (FAILED(hr)) return hr;
    *out = allocator;
    return S_OK;
  }

  HRESULT Push(uint32_t n, DWORD streamId) {
    com::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    LONG size = static_cast<LONG>(pattern_.ImageSize());
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    pattern_.Draw(data, n);
    // Noted before delivery, so the address can be compared while the sample is still downstream.
    // It is a bare pointer that keeps neither the sample nor its memory alive.
    last_ = data;
    // Times follow from the number alone, so skipped or repeated numbers give gaps or repeats:
    // with 333333 units per frame, frame 3 runs from 999999 to 1333332.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(n) * format_.avgTimePerFrame;
    REFERENCE_TIME stop = start + format_.avgTimePerFrame;
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Other stream ids can be set only through IMediaSample2. The properties are read after the
    // length, times and sync point were set, so writing the whole structure back keeps them.
    if (streamId != AM_STREAM_MEDIA) {
      com::ComPtr<IMediaSample2> s2;
      AM_SAMPLE2_PROPERTIES props;
      if (FAILED(com::QueryTo(sample.Get(), &s2)) ||
          FAILED(s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))))
        return E_NOINTERFACE;
      props.dwStreamId = streamId;
      s2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props));
    }
    return Deliver(sample.Get());
  }
  const BYTE* Last() const { return last_; }

 private:
  TestPattern pattern_;
  TestPatternFormat format_;
  AllocatorPolicy policy_ = AllocatorPolicy::kShareDownstream;
  const BYTE* last_ = nullptr;
};

class SamplePusher : public com::Extends<CBaseFilter, ISamplePusher> {
 public:
  // A default format is set at once, so the pin has a type to offer before SetFormat is called.
  SamplePusher() : Extends("SamplePusher", CLSID_SamplePusher), pin_(this) { pin_.Configure(TestPatternFormat{}); }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  HRESULT SetFormat(const TestPatternFormat& format) override {
    std::lock_guard lock(FilterLock());
    if (pin_.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    return pin_.Configure(format);
  }
  HRESULT SetAllocatorPolicy(AllocatorPolicy policy) override {
    std::lock_guard lock(FilterLock());
    if (pin_.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    pin_.SetPolicy(policy);
    return S_OK;
  }
  HRESULT Push(uint32_t frameNumber, DWORD streamId) override {
    // A stopped filter is refused here, before a buffer is asked for.
    if (IsStopped()) return VFW_E_WRONG_STATE;
    return pin_.Push(frameNumber, streamId);
  }
  HRESULT PushEndOfStream() override { return pin_.DeliverEndOfStream(); }
  const BYTE* LastBuffer() override { return pin_.Last(); }

 private:
  PusherPin pin_;
};

}  // namespace

// The format is applied before the filter is handed out, so a bad format returns its error and
// leaves the caller's pointer null.
HRESULT CreateSamplePusher(const TestPatternFormat& format, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  auto pusher = com::Make<SamplePusher>();
  if (!pusher) return E_OUTOFMEMORY;
  HRESULT hr = pusher->SetFormat(format);
  if (FAILED(hr)) return hr;
  // The query gives the caller a reference of its own, which outlives the local pointer.
  return pusher->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters
