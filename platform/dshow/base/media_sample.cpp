// CMediaSample: sample state and its return to the allocator.
#include "platform/dshow/base/media_sample.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/base/allocator.h"

namespace dshow {

// Keeps the state of one reusable buffer: its times, flags, data length and optional type. The
// flag word decides which values hold, so setters raise or clear bits and getters test them before
// copying anything out; media times have a bool of their own. PrepareForUse resets this for the
// next holder, and the final release hands the sample back through ReleaseBuffer. The state has no
// lock here, and the allocator pointer holds no reference.
CMediaSample::CMediaSample(const char* className, CBaseAllocator* allocator, BYTE* buffer, LONG size)
    : Object(className), allocator_(allocator), buffer_(buffer), size_(size) {}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // A sample with only a start still gets a usable range: start 500 gives stop 501, with a success
  // code that tells the caller the stop was made up.
  if (!(flags_ & AM_SAMPLE_STOPVALID)) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  SetFlag(AM_SAMPLE_TIMEVALID, start != nullptr);
  // A stop counts only together with a start; a stop given alone is stored, but GetTime refuses
  // it.
  SetFlag(AM_SAMPLE_STOPVALID, start != nullptr && stop != nullptr);
  if (start) start_ = *start;
  if (stop) stop_ = *stop;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  SetFlag(AM_SAMPLE_SPLICEPOINT, sync != 0);
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  SetFlag(AM_SAMPLE_PREROLL, preroll != 0);
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // With S_FALSE the caller gets null; with S_OK it gets a copy of its own to free with
  // DeleteMediaType.
  if (!(flags_ & AM_SAMPLE_TYPECHANGED) || !type_) return S_FALSE;
  *type = CreateMediaType(type_.get());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  if (!type) {
    type_.reset();
    SetFlag(AM_SAMPLE_TYPECHANGED, false);
    return S_OK;
  }
  // The copy is completed before the old type is replaced, so a failure leaves the previous type
  // and its flag as they were.
  auto copy = std::make_unique<CMediaType>();
  if (FAILED(copy->Set(*type))) return E_OUTOFMEMORY;
  type_ = std::move(copy);
  SetFlag(AM_SAMPLE_TYPECHANGED, true);
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  SetFlag(AM_SAMPLE_DATADISCONTINUITY, discontinuity != 0);
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  mediaTimeValid_ = start && stop;
  if (mediaTimeValid_) {
    mediaStart_ = *start;
    mediaStop_ = *stop;
  }
  return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES p;
  p.dwSampleFlags = flags_;
  p.lActual = actual_;
  p.tStart = start_;
  p.tStop = stop_;
  p.dwStreamId = streamId_;
  // Unlike GetMediaType this lends the sample's own type: the caller must not free it, and it dies
  // when the type is replaced or the sample reused.
  p.pMediaType = (flags_ & AM_SAMPLE_TYPECHANGED) ? type_.get() : nullptr;
  p.pbBuffer = buffer_;
  p.cbBuffer = size_;
  // A caller with a shorter structure gets just its leading bytes; one with a larger size gets the
  // whole structure and nothing beyond it.
  std::memcpy(properties, &p, std::min<size_t>(size, sizeof p));
  return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  // The fields taken over below lie before pbBuffer, so a prefix up to there is enough. The buffer
  // and its size are never taken from the caller.
  if (size < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES p;
  std::memcpy(&p, properties, std::min<size_t>(size, sizeof p));
  if (p.lActual < 0 || p.lActual > size_) return VFW_E_BUFFER_OVERFLOW;
  if (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    HRESULT hr = SetMediaType(p.pMediaType);
    if (FAILED(hr)) return hr;
  }
  // The whole flag word is replaced. Without the type-change bit an older type may stay in type_,
  // but the getters hide it.
  flags_ = p.dwSampleFlags;
  actual_ = p.lActual;
  start_ = p.tStart;
  stop_ = p.tStop;
  streamId_ = p.dwStreamId;
  return S_OK;
}

void CMediaSample::PrepareForUse() {
  flags_ = 0;
  actual_ = 0;
  streamId_ = AM_STREAM_MEDIA;
  mediaTimeValid_ = false;
  type_.reset();
  // The count is set, not raised, because the previous holder's last release has already used it
  // up.
  SetReferenceCount(1);
}

void CMediaSample::SetBuffer(BYTE* buffer, LONG size) {
  buffer_ = buffer;
  size_ = size;
}

const IMemAllocator* CMediaSample::Allocator() const { return allocator_; }

void CMediaSample::OnFinalRelease() { allocator_->ReleaseBuffer(this); }

}  // namespace dshow
