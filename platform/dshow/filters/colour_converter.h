// The Colour Space Converter: YUY2, UYVY, I420 (IYUV, YV12) and RGB in; RGB32, RGB24, RGB565
// and RGB555 DIBs out at the input's size, in the stride and orientation the downstream
// type asks for (a bottom-up DIB keeps the picture upright). One libswscale context each.
#pragma once
#include "platform/dshow/types.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_Colour = MakeGuid("1569616F-D632-4462-A3CD-3E5893C2DF4D");

}  // namespace dshow::filters
