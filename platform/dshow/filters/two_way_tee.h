// A small tee for tests of tee insertion: one input, two outputs ("Capture", "Preview") that
// both get every sample in the input's type. Created by class only, never inserted by
// intelligent connect.
#pragma once
#include "platform/dshow/types.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_TwoWayTee = MakeGuid("61A8DE54-4972-460D-9C23-41AA78BD511A");
// The same with only its first output (a tee that cannot give two).
inline constexpr CLSID CLSID_OneWayTee = MakeGuid("28801F13-3D19-45F2-AD45-E7CEFE12EAB9");

}  // namespace dshow::filters
