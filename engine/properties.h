// Published properties of the capture component: the design-time hints that replace the
// setters of the device-dependent properties in the form designer.
#pragma once
#include <string>

namespace lumicor {

class TLumicor;

// Each shows its message and returns true only when the component's window exists, it is
// loaded and it is in the form designer. Video picks "video"/"Video" over "audio"/"Audio".
bool ShowDeviceValueHint(TLumicor& Component, bool Video, const std::string& PropertyName);
bool ShowDeviceIndexHint(TLumicor& Component, bool Video, const std::string& PropertyName);
bool ShowPlatformIndexHint(TLumicor& Component, const std::string& PropertyName);

}  // namespace lumicor
