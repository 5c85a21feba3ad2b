// Tee outputs: type from the input, the shared allocator, and the copy fallback.
#include "platform/dshow/filters/tee_output.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/control_interfaces.h"

namespace dshow::filters {

// Gives a tee's output its media type and its buffers from the input pin. At connection
// DecideAllocator sets copy_, and that flag later steers DeliverShared as well as Active and
// Inactive. With copy_ false the upstream sample goes straight on; with it true, DecideBufferSize
// sizes an allocator for this output and each sample is copied. The input pin is held as a plain
// pointer and must outlive this pin.
TeeOutputPin::TeeOutputPin(const char* className, CBaseFilter* filter, CBaseInputPin* input, const wchar_t* name)
    : CBaseOutputPin(className, filter, name), input_(input) {}

HRESULT TeeOutputPin::CheckConnect(IPin* pin) {
  if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT TeeOutputPin::CheckMediaType(const CMediaType& mt) {
  if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CMediaType::Equal(mt, input_->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TeeOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // An unconnected input gives an empty list, not an error; a connected one offers its current
  // type at position 0.
  if (!input_->IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(input_->CurrentMediaType());
}

HRESULT TeeOutputPin::DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* allocator) {
  copy_ = false;
  IMemAllocator* upstream = input_->Allocator();
  // Several branches see the same buffer: none may write into it.
  if (upstream && SUCCEEDED(pin->NotifyAllocator(upstream, TRUE))) {
    *allocator = upstream;
    return S_OK;
  }
  // Reached when the input has no allocator or the downstream pin refuses it.
  copy_ = true;
  return CBaseOutputPin::DecideAllocator(pin, allocator);
}

HRESULT TeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES upstream;
  IMemAllocator* in = input_->Allocator();
  // Without usable upstream sizes, the media type's sample size and two buffers stand in.
  if (!in || FAILED(in->GetProperties(&upstream)) || upstream.cbBuffer <= 0) {
    upstream.cbBuffer = static_cast<LONG>(CurrentMediaType().lSampleSize);
    upstream.cBuffers = 2;
  }
  if (upstream.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  // The larger count wins: a request for 1 with 4 upstream becomes 4, and a request for 6 stays 6.
  request->cBuffers = std::max<LONG>(request->cBuffers, std::max<LONG>(upstream.cBuffers, 1));
  request->cbBuffer = std::max(request->cbBuffer, upstream.cbBuffer);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than requested; buffers smaller than upstream's could not hold a
  // full copy.
  return actual.cbBuffer >= upstream.cbBuffer ? S_OK : E_FAIL;
}

HRESULT TeeOutputPin::BreakConnect() {
  copy_ = false;
  return CBaseOutputPin::BreakConnect();
}

HRESULT TeeOutputPin::DeliverShared(IMediaSample* sample) {
  if (!copy_) return Deliver(sample);
  com::ComPtr<IMediaSample> out;
  HRESULT hr = GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  const LONG length = sample->GetActualDataLength();
  // Checked before the copy, so an oversized or negative length never reaches memcpy.
  if (FAILED(sample->GetPointer(&src)) || FAILED(out->GetPointer(&dst)) || length < 0 || length > out->GetSize())
    return E_UNEXPECTED;
  std::memcpy(dst, src, static_cast<size_t>(length));
  out->SetActualDataLength(length);
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT timed = sample->GetTime(&start, &stop);
  if (timed == S_OK)
    out->SetTime(&start, &stop);
  else if (timed == VFW_S_NO_STOP_TIME)
    out->SetTime(&start, nullptr);
  // IsSyncPoint answers no with S_FALSE, which is a success code, so the test has to be for S_OK
  // itself.
  out->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  out->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
  return Deliver(out.Get());
}

}  // namespace dshow::filters
