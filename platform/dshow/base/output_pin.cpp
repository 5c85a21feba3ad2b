// CBaseOutputPin: allocator decision and delivery downstream.
#include "platform/dshow/base/output_pin.h"

#include <algorithm>

#include "platform/dshow/base/allocator.h"

namespace dshow {

// Leads the connection from the sending side and pushes samples to the peer. CheckConnect obtains
// the IMemInputPin that CompleteConnect needs to settle an allocator; Active then commits it,
// GetDeliveryBuffer draws samples from it and Deliver hands them to that same input. End of
// stream, flushes and segments go to the peer's IPin instead. BreakConnect gives up both the
// allocator and the input.
CBaseOutputPin::CBaseOutputPin(const char* className, CBaseFilter* filter, const wchar_t* name)
    : CBasePin(className, filter, name, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  hr = com::QueryTo(pin, &input_);
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  if (!input_) return E_UNEXPECTED;
  return DecideAllocator(input_.Get(), &allocator_);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* out) {
  ALLOCATOR_PROPERTIES required;
  pin->GetAllocatorRequirements(&required);  // E_NOTIMPL leaves the zeroed request
  // A request left zeroed would carry an alignment of 0; 1 asks for no special alignment.
  if (required.cbAlign == 0) required.cbAlign = 1;

  com::ComPtr<IMemAllocator> allocator;
  HRESULT hr = pin->GetAllocator(allocator.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && allocator) {
    // DecideBufferSize may raise the fields, as RequestBuffers does, so each attempt works on its
    // own copy of the requirements.
    ALLOCATOR_PROPERTIES request = required;
    hr = DecideBufferSize(allocator.Get(), &request);
    // The input hears of the allocator only after the sizes were accepted. FALSE means it may
    // write into the buffers.
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(allocator.Get(), FALSE);
    if (SUCCEEDED(hr)) {
      *out = allocator;
      return S_OK;
    }
  }
  // The input has none or refused it: offer our own.
  hr = InitAllocator(&allocator);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = required;
  hr = DecideBufferSize(allocator.Get(), &request);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(allocator.Get(), FALSE);
  // There is no third candidate, so this failure becomes the result of the connection and out
  // stays untouched.
  if (FAILED(hr)) return hr;
  *out = allocator;
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(com::ComPtr<IMemAllocator>* allocator) {
  com::ComPtr<CMemAllocator> own = com::Make<CMemAllocator>();
  if (!own) return E_OUTOFMEMORY;
  *allocator = own;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_.Reset();
  }
  input_.Reset();
  return S_OK;
}

// Starting without an allocator is an error, but stopping without one is not, so Inactive answers
// S_OK in that case.
HRESULT CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  // Receive answers S_FALSE during a flush, so callers must compare with S_OK rather than test
  // FAILED.
  return input_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* peer = GetConnected();
  return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = GetConnected();
  return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = GetConnected();
  return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* peer = GetConnected();
  return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG count, LONG size) {
  // The input's needs and the pin's are merged by taking the larger of each: 4 buffers of 1000
  // bytes against a count of 1 and a size of 4096 asks for 4 of 4096.
  request->cBuffers = std::max(request->cBuffers, count);
  request->cbBuffer = std::max(request->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // Size is binding but count is not: 2 buffers granted for 4 asked is accepted, while a buffer
  // one byte short fails.
  return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT OnlyMediaType(const CMediaType& type, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // This is a success code that leaves mt unset, so an enumerating caller must compare with S_OK.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type;
  return S_OK;
}

}  // namespace dshow
