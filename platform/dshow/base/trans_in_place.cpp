// In-place transform: allocator sharing through the filter, and the copy step.
#include "platform/dshow/base/trans_in_place.h"

#include <algorithm>
#include <cstring>

namespace dshow {

// ---- input pin -----------------------------------------------------------------------

CTransInPlaceInputPin::CTransInPlaceInputPin(const char* className, CTransInPlaceFilter* filter,
                                             const wchar_t* name)
    : CTransformInputPin(className, filter, name), filter_(filter) {}

// Once the output is connected, the request goes straight to the downstream input pin, so upstream
// and downstream can settle on one allocator and no copy is needed. Without a connection, or when
// the connected pin has no memory input interface to ask, the base pin answers.
HRESULT CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CTransformOutputPin* out = filter_->OutputPin();
  if (out->IsConnected() && out->ConnectedInput()) return out->ConnectedInput()->GetAllocator(allocator);
  return CTransformInputPin::GetAllocator(allocator);
}

// The types come from downstream because the output passes the input's type on unchanged, so a
// type offered here has to suit the next filter too.
HRESULT CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  IPin* downstream = filter_->OutputPin()->GetConnected();
  if (downstream) return downstream->EnumMediaTypes(e);
  return CTransformInputPin::EnumMediaTypes(e);
}

// ---- output pin ----------------------------------------------------------------------

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* className, CTransInPlaceFilter* filter,
                                               const wchar_t* name)
    : CTransformOutputPin(className, filter, name), filter_(filter) {}

// The connection test comes first because the comparison needs the input's agreed type. A type
// equal to it must still pass CheckInputType, where any result but S_OK, S_FALSE included, counts
// as a refusal.
HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType& mt) {
  CTransformInputPin* in = filter_->InputPin();
  if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!CMediaType::Equal(mt, in->CurrentMediaType())) return VFW_E_TYPE_NOT_ACCEPTED;
  return filter_->CheckInputType(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Position 0 is the input's connection type and later positions are the end of the list. An
// unconnected input gives an empty list rather than an error.
HRESULT CTransInPlaceOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  CTransformInputPin* in = filter_->InputPin();
  if (position > 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(in->CurrentMediaType());
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* allocator) {
  CTransformInputPin* in = filter_->InputPin();
  IMemAllocator* upstream = in->Allocator();
  bool mustCopy = in->IsReadOnly() && filter_->ModifiesData();
  // The read-only flag is passed along so that downstream knows it may not write into these
  // buffers. Success here makes both pins hold the same allocator, which is what
  // UsingDifferentAllocators tests on each sample. Read-only input to a modifying filter skips
  // this branch, since Transform would write into buffers it must not touch.
  if (upstream && !mustCopy && SUCCEEDED(pin->NotifyAllocator(upstream, in->IsReadOnly()))) {
    *allocator = upstream;
    return S_OK;
  }
  return CTransformOutputPin::DecideAllocator(pin, allocator);
}

// ---- filter --------------------------------------------------------------------------

CTransInPlaceFilter::CTransInPlaceFilter(const char* className, REFCLSID clsid, bool modifiesData)
    : CTransformFilter(className, clsid), modifiesData_(modifiesData) {}

std::unique_ptr<CTransformInputPin> CTransInPlaceFilter::MakeInputPin() {
  return std::make_unique<CTransInPlaceInputPin>("TransInPlaceInputPin", this, L"Input");
}

std::unique_ptr<CTransformOutputPin> CTransInPlaceFilter::MakeOutputPin() {
  return std::make_unique<CTransInPlaceOutputPin>("TransInPlaceOutputPin", this, L"Output");
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType& in, const CMediaType& out) {
  return CMediaType::Equal(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* mt) {
  // This relies on the in-place output pin answering from the input's type by itself. The plain
  // CTransformOutputPin::GetMediaType calls back into the filter, so putting such a pin here would
  // recurse without end.
  return OutputPin()->GetMediaType(position, mt);
}

// Each wanted value is the largest of the request, the input allocator's properties and the type's
// sample size. With a request of 1 buffer of 0 bytes, an input allocator of 4 by 1000 and a sample
// size of 1200, it asks for 4 buffers of 1200 bytes.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = *request;
  if (IMemAllocator* upstream = InputPin()->Allocator()) {
    ALLOCATOR_PROPERTIES in;
    if (SUCCEEDED(upstream->GetProperties(&in))) {
      wanted.cBuffers = std::max(wanted.cBuffers, in.cBuffers);
      wanted.cbBuffer = std::max(wanted.cbBuffer, in.cbBuffer);
    }
  }
  wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 1);
  LONG sampleSize = static_cast<LONG>(InputPin()->CurrentMediaType().lSampleSize);
  wanted.cbBuffer = std::max(wanted.cbBuffer, sampleSize);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than wanted are accepted as long as there is one, but a smaller buffer is not,
  // since a copied sample might not fit in it.
  return actual.cbBuffer >= wanted.cbBuffer && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

bool CTransInPlaceFilter::UsingDifferentAllocators() {
  return InputPin()->Allocator() != OutputPin()->Allocator();
}

com::ComPtr<IMediaSample> CTransInPlaceFilter::Copy(IMediaSample* source) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool timed = SUCCEEDED(source->GetTime(&start, &stop));
  com::ComPtr<IMediaSample> out;
  HRESULT hr = OutputPin()->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), timed ? &start : nullptr,
                                              timed ? &stop : nullptr, 0);
  if (FAILED(hr) || !out) return nullptr;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  if (FAILED(source->GetPointer(&from)) || FAILED(out->GetPointer(&to))) return nullptr;
  // The copy is bounded by both sides: 1000 bytes of data going into an 800-byte buffer copies
  // 800. CopySampleProperties clips the length it sets in the same way, so the two agree.
  LONG length = std::min(source->GetActualDataLength(), out->GetSize());
  if (length > 0) std::memcpy(to, from, static_cast<size_t>(length));
  if (FAILED(CopySampleProperties(source, out.Get()))) return nullptr;
  return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  com::ComPtr<IMediaSample> work(sample);
  // With a shared allocator, work stays the received sample and Transform changes it in place.
  // Otherwise Transform and Deliver see only the copy, and the source is left as it came.
  if (UsingDifferentAllocators()) {
    work = Copy(sample);
    if (!work) return E_UNEXPECTED;
  }
  HRESULT hr = Transform(work.Get());
  // A dropped sample is reported upstream as success, because another result could make the sender
  // stop streaming.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  return OutputPin()->Deliver(work.Get());
}

}  // namespace dshow
