// Start and stop times of a tee output's stream.
#include "platform/dshow/filters/tee_stream_gate.h"

#include "platform/win/clock.h"

namespace dshow::filters {

// Stream control states, as AM_STREAM_INFO reports them.
constexpr DWORD AM_STREAM_INFO_START_DEFINED = 0x1;
constexpr DWORD AM_STREAM_INFO_STOP_DEFINED = 0x2;
constexpr DWORD AM_STREAM_INFO_DISCARDING = 0x4;

REFERENCE_TIME TeeStreamGate::Now() const {
  REFERENCE_TIME now = 0;
  if (auto clock = filter_->Clock(); clock && SUCCEEDED(clock->GetTime(&now))) return now;
  // Reference times count units of 100 ns, so one second, 1,000,000,000 ns, becomes 10,000,000.
  return win::clock::NowNs() / 100;
}

HRESULT TeeStreamGate::StartAt(const REFERENCE_TIME* start, DWORD cookie) {
  start_.store(start ? *start : Now());
  startCookie_.store(cookie);
  return S_OK;
}

HRESULT TeeStreamGate::StopAt(const REFERENCE_TIME* stop, DWORD cookie) {
  stop_.store(stop ? *stop : Now());
  stopCookie_.store(cookie);
  return S_OK;
}

HRESULT TeeStreamGate::GetInfo(AM_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  info->tStart = start_.load();
  info->tStop = stop_.load();
  info->dwStartCookie = startCookie_.load();
  info->dwStopCookie = stopCookie_.load();
  info->dwFlags = 0;
  // INT64_MIN is the initial value and means that no start was set; kMaxReferenceTime plays the
  // same part for the stop.
  if (info->tStart != INT64_MIN) info->dwFlags |= AM_STREAM_INFO_START_DEFINED;
  if (info->tStop != kMaxReferenceTime) info->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
  if (!Flowing()) info->dwFlags |= AM_STREAM_INFO_DISCARDING;
  return S_OK;
}

bool TeeStreamGate::Flowing() const {
  const REFERENCE_TIME start = start_.load();
  const REFERENCE_TIME stop = stop_.load();
  // A start of never, or a stop at or before the start, leaves no time in which samples can flow.
  if (start == kMaxReferenceTime || stop <= start) return false;
  // With neither time set the answer needs no clock reading.
  if (start == INT64_MIN && stop == kMaxReferenceTime) return true;
  const REFERENCE_TIME now = Now();
  // The start is included and the stop is not: with 100 and 200, a sample at 100 or 199 flows and
  // one at 200 does not.
  return start <= now && now < stop;
}

}  // namespace dshow::filters
