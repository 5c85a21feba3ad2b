// The system reference clock: the platform clock in 100 ns units (CLSID_SystemClock), the
// clock a graph chooses when no filter offers one.
#pragma once
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

HRESULT CreateSystemClock(IReferenceClock** clock);

}  // namespace dshow
