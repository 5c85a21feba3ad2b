// IAMStreamControl: starts and stops a pin's stream at reference times (null: now).
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"

namespace dshow {

// Declares the interface that schedules the start and stop of a pin's stream and reports the
// settings back in one record.
inline constexpr IID IID_IAMStreamControl = MakeGuid("36B73881-C2C8-11CF-8B46-00805F6CEF60");

struct AM_STREAM_INFO {
  // Both times are in 100 ns units, so one second is 10000000.
  REFERENCE_TIME tStart = 0;
  REFERENCE_TIME tStop = 0;
  DWORD dwStartCookie = 0;
  DWORD dwStopCookie = 0;
  DWORD dwFlags = 0;
};

class IAMStreamControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMStreamControl;
  // Start and stop each take a cookie of their own, matching the two cookie fields of
  // AM_STREAM_INFO.
  virtual HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) = 0;
  virtual HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
  virtual HRESULT GetInfo(AM_STREAM_INFO* info) = 0;
};

}  // namespace dshow
