// The Infinite Pin Tee: one input, and outputs that each get every sample; whenever all its
// outputs are connected it offers one more.
#pragma once
#include "platform/dshow/filter_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_InfTee = MakeGuid("F8388A40-D5BB-11D0-BE5A-0080C706568E");

}  // namespace dshow::filters
