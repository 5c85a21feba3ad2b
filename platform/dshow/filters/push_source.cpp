// Push source: outputs with fixed types; Push fills one buffer and delivers it at once.
#include "platform/dshow/filters/push_source.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/output_pin.h"

namespace dshow::filters {
namespace {

// Delivers caller-supplied bytes as media samples on the calling thread. The filter keeps a
// growing list of output pins, each fixed at creation to one media type and buffer size; a push
// looks up the pin by index, copies the data into a buffer from that pin's allocator and returns
// what delivery answers. Outputs are added while the filter is stopped, and pushes are refused in
// that state.
class PushOutput : public CBaseOutputPin {
 public:
  PushOutput(CBaseFilter* filter, const wchar_t* name, const CMediaType& mt, LONG bufferSize)
      : CBaseOutputPin("PushOutput", filter, name), type_(mt), bufferSize_(bufferSize) {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return CMediaType::Equal(mt, type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override { return OnlyMediaType(type_, position, mt); }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return RequestBuffers(allocator, request, 2, bufferSize_);
  }

  HRESULT Push(const BYTE* data, LONG size, REFERENCE_TIME start, REFERENCE_TIME stop, BOOL sync) {
    // A null data pointer is accepted only together with size 0, which delivers an empty sample.
    if (size < 0 || size > bufferSize_ || (!data && size)) return E_INVALIDARG;
    com::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    // The size is checked again because the allocator in use may have smaller buffers than
    // bufferSize_.
    if (FAILED(sample->GetPointer(&buffer)) || sample->GetSize() < size) return E_UNEXPECTED;
    if (size) std::memcpy(buffer, data, static_cast<size_t>(size));
    // Without this the receiver could not tell the bytes copied here from the rest of the buffer.
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(sync);
    return Deliver(sample.Get());
  }

 private:
  CMediaType type_;
  LONG bufferSize_;
};

class PushSource : public com::Extends<CBaseFilter, IPushSource> {
 public:
  PushSource() : Extends("PushSource", CLSID_PushSource) {}

  int GetPinCount() override { return static_cast<int>(outputs_.size()); }
  CBasePin* GetPin(int n) override { return n >= 0 && size_t(n) < outputs_.size() ? outputs_[size_t(n)].get() : nullptr; }

  HRESULT AddOutput(const AM_MEDIA_TYPE* mt, LONG bufferSize, LONG* index) override {
    if (!mt) return E_POINTER;
    if (bufferSize <= 0) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // A copy of the caller's type is made first, so running out of memory here leaves the list of
    // outputs unchanged.
    CMediaType type;
    if (FAILED(type.Set(*mt))) return E_OUTOFMEMORY;
    wchar_t name[16];
    // Names count from 1 and indexes from 0: the first output is "Out 1" with index 0. Even the
    // largest int needs only 15 of the 16 characters, terminator included.
    std::swprintf(name, 16, L"Out %d", static_cast<int>(outputs_.size()) + 1);
    // Each pin is a separate heap object, so pointers to existing pins stay valid when the vector
    // grows.
    outputs_.push_back(std::make_unique<PushOutput>(this, name, type, bufferSize));
    // Changes the pin version, by which pin enumerators can tell that their list is out of date.
    IncrementPinVersion();
    if (index) *index = static_cast<LONG>(outputs_.size()) - 1;
    return S_OK;
  }
  HRESULT Push(LONG output, const BYTE* data, LONG size, REFERENCE_TIME start, REFERENCE_TIME stop,
               BOOL syncPoint) override {
    PushOutput* out = Output(output);
    if (!out) return E_INVALIDARG;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    return out->Push(data, size, start, stop, syncPoint);
  }
  HRESULT PushEndOfStream(LONG output) override {
    PushOutput* out = Output(output);
    if (!out) return E_INVALIDARG;
    return out->DeliverEndOfStream();
  }

 private:
  // Null for an index out of range, which both callers turn into E_INVALIDARG.
  PushOutput* Output(LONG n) { return n >= 0 && size_t(n) < outputs_.size() ? outputs_[size_t(n)].get() : nullptr; }

  std::vector<std::unique_ptr<PushOutput>> outputs_;
};

const com::BuiltInClass kPushSourceClass(CLSID_PushSource, "Push Source", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<PushSource>(riid, ppv);
});

}  // namespace

HRESULT CreatePushSource(IBaseFilter** filter) {
  return com::CreateInstanceOf<PushSource>(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters
