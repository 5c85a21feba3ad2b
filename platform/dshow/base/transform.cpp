// Transform filter: pins, receive path, state changes that wait for a running receive.
#include "platform/dshow/base/transform.h"

#include <algorithm>

namespace dshow {

// ---- input pin -----------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* className, CTransformFilter* filter, const wchar_t* name)
    : CBaseInputPin(className, filter, name), filter_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType& mt) { return filter_->CheckInputType(mt); }

// The base pin takes the type first, and the filter's hook runs only if that succeeded.
// CheckConnect and CompleteConnect keep the same order, so a hook never runs for a step the base
// has refused.
HRESULT CTransformInputPin::SetMediaType(const CMediaType& mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  return FAILED(hr) ? hr : filter_->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  return FAILED(hr) ? hr : filter_->CheckConnect(PINDIR_INPUT, pin);
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  return FAILED(hr) ? hr : filter_->CompleteConnect(PINDIR_INPUT, receivePin);
}

// The filter hears of the break before the base pin undoes the connection, the reverse of the
// order used when connecting. The hook's result is ignored, so it cannot prevent the break.
HRESULT CTransformInputPin::BreakConnect() {
  filter_->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  // The lock is held through the filter's whole Receive, including delivery downstream. That is
  // why Stop can wait for a running sample just by taking this lock once.
  std::lock_guard lock(filter_->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(sample);
  // The comparison is with S_OK rather than FAILED, because S_FALSE is a success code that also
  // means the sample must not be processed.
  if (hr != S_OK) return hr;
  return filter_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  // Taking the receive lock keeps the end of stream from overtaking a sample that is still being
  // transformed on another thread.
  std::lock_guard lock(filter_->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return filter_->EndOfStream();
}

// Flushing must not wait for the receive lock: it is what unblocks a waiting receive.
HRESULT CTransformInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  return FAILED(hr) ? hr : filter_->BeginFlush();
}

// Downstream leaves the flush before this pin does. In the other order, a new sample could pass
// this pin and reach a filter that is still flushing.
HRESULT CTransformInputPin::EndFlush() {
  HRESULT hr = filter_->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  return filter_->NewSegment(start, stop, rate);
}

// ---- output pin ----------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* className, CTransformFilter* filter, const wchar_t* name)
    : CBaseOutputPin(className, filter, name), filter_(filter) {}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType& mt) {
  CTransformInputPin* in = filter_->InputPin();
  if (!in || !in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return filter_->CheckTransform(in->CurrentMediaType(), mt);
}

// No type can be derived before the input is connected, so the list is then empty. The filter is
// asked only when the input's type is known.
HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  CTransformInputPin* in = filter_->InputPin();
  if (!in || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return filter_->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType& mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  return FAILED(hr) ? hr : filter_->SetMediaType(PINDIR_OUTPUT, mt);
}

// The input must be connected first, since the output's types are derived from its type. This is
// tested before the base pin does any work.
HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  CTransformInputPin* in = filter_->InputPin();
  if (!in || !in->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = CBaseOutputPin::CheckConnect(pin);
  return FAILED(hr) ? hr : filter_->CheckConnect(PINDIR_OUTPUT, pin);
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  return FAILED(hr) ? hr : filter_->CompleteConnect(PINDIR_OUTPUT, receivePin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  filter_->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return filter_->DecideBufferSize(allocator, request);
}

// ---- filter --------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* className, REFCLSID clsid) : CBaseFilter(className, clsid) {}

CTransformFilter::~CTransformFilter() = default;

std::unique_ptr<CTransformInputPin> CTransformFilter::MakeInputPin() {
  return std::make_unique<CTransformInputPin>("TransformInputPin", this, L"XForm In");
}

std::unique_ptr<CTransformOutputPin> CTransformFilter::MakeOutputPin() {
  return std::make_unique<CTransformOutputPin>("TransformOutputPin", this, L"XForm Out");
}

// Call this before anything asks for a pin. MakePins fills only empty slots, so a pin set here
// stays, while a call made later would destroy the pin already handed out. The new pin version
// tells existing pin enumerators that they are out of date.
void CTransformFilter::SetInputPin(std::unique_ptr<CTransformInputPin> pin) {
  std::lock_guard lock(FilterLock());
  input_ = std::move(pin);
  IncrementPinVersion();
}

// InputPin and OutputPin test the pointers without the lock, so each is tested again here under
// it; a second thread then finds the pins made and leaves them alone. The Make methods are
// virtual, so a request from a base constructor would not reach a derived class's override.
void CTransformFilter::MakePins() {
  std::lock_guard lock(FilterLock());
  if (!input_) input_ = MakeInputPin();
  if (!output_) output_ = MakeOutputPin();
}

CTransformInputPin* CTransformFilter::InputPin() {
  if (!input_ || !output_) MakePins();
  return input_.get();
}

CTransformOutputPin* CTransformFilter::OutputPin() {
  if (!input_ || !output_) MakePins();
  return output_.get();
}

CBasePin* CTransformFilter::GetPin(int n) {
  if (n == 0) return InputPin();
  if (n == 1) return OutputPin();
  return nullptr;
}

HRESULT CTransformFilter::Pause() {
  std::lock_guard lock(FilterLock());
  // StartStreaming runs only on the way out of the stopped state; going from running back to
  // paused skips it. If it fails, the base filter is never asked to pause and streaming_ stays
  // false.
  if (IsStopped() && !streaming_) {
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    streaming_ = true;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) {
    // Clearing the flag along with the StopStreaming call keeps a later Stop from calling the hook
    // a second time.
    streaming_ = false;
    StopStreaming();
  }
  return hr;
}

HRESULT CTransformFilter::Stop() {
  // The state turns to stopped first, so a receive that takes the lock after this sees
  // it and refuses; one already inside finishes before Stop returns. The filter lock is
  // not held while waiting, since a receive may need it for a type change.
  HRESULT hr = CBaseFilter::Stop();
  { std::lock_guard wait(receiveLock_); }
  std::lock_guard lock(FilterLock());
  // The state is tested again because no filter lock was held during the wait, and another thread
  // may have paused the filter meanwhile. The flag limits StopStreaming to one call per start, so
  // stopping a filter that is already stopped does not call it. Its error is returned only when
  // the base stop succeeded.
  if (streaming_ && IsStopped()) {
    streaming_ = false;
    HRESULT stopped = StopStreaming();
    if (SUCCEEDED(hr)) hr = stopped;
  }
  return hr;
}

// A filter that keeps the default Receive must override this. One that replaces Receive, as the
// in-place filter does with its one-sample Transform, never gets here.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, com::ComPtr<IMediaSample>* out) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool timed = SUCCEEDED(in->GetTime(&start, &stop));
  // IsSyncPoint answers no with S_FALSE, which SUCCEEDED would take for yes, hence the comparison
  // with S_OK.
  DWORD flags = in->IsSyncPoint() == S_OK ? 0 : AM_GBF_NOTASYNCPOINT;
  HRESULT hr = OutputPin()->GetDeliveryBuffer(out->ReleaseAndGetAddressOf(), timed ? &start : nullptr,
                                              timed ? &stop : nullptr, flags);
  // Success without a buffer becomes E_UNEXPECTED, so callers can rely on a non-null sample
  // whenever this method succeeds.
  if (FAILED(hr) || !*out) return FAILED(hr) ? hr : E_UNEXPECTED;
  return CopySampleProperties(in, out->Get());
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  com::ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out.Get());
  // The dropped buffer is released when out leaves scope, and upstream sees success and carries
  // on.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  return OutputPin()->Deliver(out.Get());
}

// With nothing connected downstream there is nobody to tell, and that counts as success. The flush
// and segment calls below follow the same rule.
HRESULT CTransformFilter::EndOfStream() { return OutputPin()->IsConnected() ? OutputPin()->DeliverEndOfStream() : S_OK; }

HRESULT CTransformFilter::BeginFlush() { return OutputPin()->IsConnected() ? OutputPin()->DeliverBeginFlush() : S_OK; }

HRESULT CTransformFilter::EndFlush() { return OutputPin()->IsConnected() ? OutputPin()->DeliverEndFlush() : S_OK; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return OutputPin()->IsConnected() ? OutputPin()->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- sample properties ---------------------------------------------------------------

namespace {

// Properties that src lacks are cleared on dst rather than skipped, because allocator buffers are
// reused and could still carry values from an earlier sample.
HRESULT CopyPlainProperties(IMediaSample* src, IMediaSample* dst) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT timed = src->GetTime(&start, &stop);
  if (timed == S_OK) {
    dst->SetTime(&start, &stop);
  } else if (timed == VFW_S_NO_STOP_TIME) {
    dst->SetTime(&start, nullptr);
  } else {
    dst->SetTime(nullptr, nullptr);
  }
  LONGLONG mstart = 0;
  LONGLONG mstop = 0;
  if (SUCCEEDED(src->GetMediaTime(&mstart, &mstop))) {
    dst->SetMediaTime(&mstart, &mstop);
  } else {
    dst->SetMediaTime(nullptr, nullptr);
  }
  dst->SetSyncPoint(src->IsSyncPoint() == S_OK);
  dst->SetPreroll(src->IsPreroll() == S_OK);
  dst->SetDiscontinuity(src->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* changed = nullptr;
  HRESULT hr = S_OK;
  // GetMediaType gives S_FALSE and no type when the format has not changed. A type it does return
  // is a copy owned by the caller, so it is freed here whether or not dst accepted it.
  if (src->GetMediaType(&changed) == S_OK && changed) {
    hr = dst->SetMediaType(changed);
    DeleteMediaType(changed);
  }
  LONG length = std::min(src->GetActualDataLength(), dst->GetSize());
  HRESULT set = dst->SetActualDataLength(length);
  // The length is set even if the type change failed, and the type's error is the one reported
  // when both fail.
  return FAILED(hr) ? hr : set;
}

}  // namespace

HRESULT CopySampleProperties(IMediaSample* src, IMediaSample* dst) {
  if (!src || !dst) return E_POINTER;
  HRESULT hr = CopyPlainProperties(src, dst);
  if (FAILED(hr)) return hr;
  com::ComPtr<IMediaSample2> src2;
  com::ComPtr<IMediaSample2> dst2;
  // Only the stream id needs the IMediaSample2 interface. A sample without it has still had
  // everything else copied, so this counts as success.
  if (FAILED(com::QueryTo(src, &src2)) || FAILED(com::QueryTo(dst, &dst2))) return S_OK;
  AM_SAMPLE2_PROPERTIES from;
  AM_SAMPLE2_PROPERTIES to;
  if (FAILED(src2->GetProperties(sizeof from, reinterpret_cast<BYTE*>(&from))) ||
      FAILED(dst2->GetProperties(sizeof to, reinterpret_cast<BYTE*>(&to))))
    return S_OK;
  if (to.dwStreamId == from.dwStreamId) return S_OK;
  // The structure written back was read from dst after the plain properties were set, so changing
  // this one field leaves the others as they were. Writing the source's structure instead would
  // also carry over values that describe its own buffer.
  to.dwStreamId = from.dwStreamId;
  return dst2->SetProperties(sizeof to, reinterpret_cast<const BYTE*>(&to));
}

}  // namespace dshow
