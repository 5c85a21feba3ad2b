// A source for the codec tests: it delivers the bytes it is given, one sample each with the
// times it is given, on the caller's thread, in the one media type it was made with.
#pragma once
#include <algorithm>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/output_pin.h"

namespace dshow::testing {

// Acts as a one-pin source whose samples are pushed by the test itself, with no thread of its own.
// The pin offers and accepts a single media type, and its allocator is sized from the byte count
// given at construction. Push takes a buffer from that allocator, copies the data in and delivers
// it downstream before returning the result. The pin therefore has to be connected and active
// first, and PushEndOfStream belongs after the last Push.
class BytePusher : public CBaseFilter {
 public:
  class Pin : public CBaseOutputPin {
   public:
    Pin(BytePusher* f, const CMediaType& mt, LONG bufferBytes)
        : CBaseOutputPin("BytePusherPin", f, L"Out"), mt_(mt), bytes_(bufferBytes) {}
    // S_FALSE is a refusal here: only S_OK accepts a type.
    HRESULT CheckMediaType(const CMediaType& mt) override { return CMediaType::Equal(mt, mt_) ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      return mt->Set(mt_);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      // Replaces whatever the connected input pin asked for. With two buffers, a receiver that
      // holds on to both makes the next Push wait.
      request->cBuffers = 2;
      request->cbBuffer = bytes_;
      ALLOCATOR_PROPERTIES actual;
      return allocator->SetProperties(request, &actual);
    }

   private:
    CMediaType mt_;
    LONG bytes_;
  };

  BytePusher(const CMediaType& mt, LONG bufferBytes) : CBaseFilter("BytePusher", GUID_NULL), pin_(this, mt, bufferBytes) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  // Without a start pointer the sample's time is not set.
  HRESULT Push(const BYTE* data, size_t size, REFERENCE_TIME* start = nullptr, REFERENCE_TIME* stop = nullptr) {
    com::ComPtr<IMediaSample> s;
    HRESULT hr = pin_.GetDeliveryBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Checked against the buffer's real size, and before the copy, so data that is too long is
    // never written past its end.
    if (size > static_cast<size_t>(s->GetSize())) return E_INVALIDARG;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::copy(data, data + size, p);
    s->SetActualDataLength(static_cast<LONG>(size));
    if (start) s->SetTime(start, stop);
    return pin_.Deliver(s.Get());
  }
  HRESULT Push(const std::vector<BYTE>& bytes) { return Push(bytes.data(), bytes.size()); }
  HRESULT PushEndOfStream() { return pin_.DeliverEndOfStream(); }

 private:
  Pin pin_;
};

}  // namespace dshow::testing
