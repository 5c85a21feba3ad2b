// The system's Sample Grabber class. Applications here create it only to learn that the
// graph support is present; they grab frames with filters of their own.
#pragma once
#include "platform/dshow/filter_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_SampleGrabber = MakeGuid("C1F400A0-3F08-11D3-9F0B-006008039E37");

}  // namespace dshow::filters
