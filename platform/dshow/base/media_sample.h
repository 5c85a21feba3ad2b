// CMediaSample: one buffer of an allocator with its times, flags and an optional type
// change. When its last reference goes it returns to its allocator instead of dying.
#pragma once
#include <memory>

#include "platform/com/object.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/pin_interfaces.h"

namespace dshow {

class CBaseAllocator;

class CMediaSample : public com::Object<IMediaSample2> {
 public:
  CMediaSample(const char* className, CBaseAllocator* allocator, BYTE* buffer, LONG size);

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT GetProperties(DWORD size, BYTE* properties) override;
  HRESULT SetProperties(DWORD size, const BYTE* properties) override;

  // The allocator hands the sample out again: one reference, no times, no flags.
  void PrepareForUse();
  void SetBuffer(BYTE* buffer, LONG size);
  void SetStreamId(DWORD id) { streamId_ = id; }
  // The allocator the sample belongs to (compared, never used through this).
  const IMemAllocator* Allocator() const;

 protected:
  void OnFinalRelease() override;

 private:
  void SetFlag(DWORD flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

  CBaseAllocator* allocator_;
  BYTE* buffer_;
  LONG size_;
  LONG actual_ = 0;
  DWORD flags_ = 0;
  DWORD streamId_ = AM_STREAM_MEDIA;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  bool mediaTimeValid_ = false;
  std::unique_ptr<CMediaType> type_;  // set only with a type change
};

}  // namespace dshow
