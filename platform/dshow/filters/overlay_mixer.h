// The Overlay Mixer: one input that offers IOverlay (the colour key), one output that passes
// the input's video on unchanged to a renderer.
#pragma once
#include "platform/dshow/types.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_OverlayMixer = MakeGuid("A60F5566-19E4-4BE0-812B-2484AEB6CF92");

}  // namespace dshow::filters
