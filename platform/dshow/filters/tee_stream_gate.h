// IAMStreamControl for the outputs of the tees: the stream flows between a start and a stop
// reference time (null: now; kMaxReferenceTime: never); a blocked output lets go of its
// samples at once, so the few buffers upstream keep coming back while a capture waits.
#pragma once
#include <atomic>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/stream_control.h"

namespace dshow::filters {

class TeeStreamGate {
 public:
  explicit TeeStreamGate(CBaseFilter* filter) : filter_(filter) {}

  HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie);
  HRESULT StopAt(const REFERENCE_TIME* stop, DWORD cookie);
  HRESULT GetInfo(AM_STREAM_INFO* info);
  // Whether a sample arriving now goes out.
  bool Flowing() const;

 private:
  REFERENCE_TIME Now() const;

  CBaseFilter* filter_;
  std::atomic<REFERENCE_TIME> start_{INT64_MIN};
  std::atomic<REFERENCE_TIME> stop_{kMaxReferenceTime};
  std::atomic<DWORD> startCookie_{0};
  std::atomic<DWORD> stopCookie_{0};
};

}  // namespace dshow::filters
