// The DV decoder's settings: RGB 219 range and the display resolution taken from the
// selected video size.
#pragma once
#include <cstdint>
#include <string>

namespace dshow {
class IBaseFilter;
}

namespace lumicor {

class TLC;

// DV decoder display resolutions.
enum TDVDecoderResolution : int32_t {
  DVDECODERRESOLUTION_720x480 = 1000,
  DVDECODERRESOLUTION_360x240 = 1001,
  DVDECODERRESOLUTION_180x120 = 1002,
  DVDECODERRESOLUTION_88x60 = 1003,
};

// The resolution a line of the sizes list names ("dc", "quarter", "half", "full", compared
// exactly after trimming); any other line gives half.
int32_t DVDecoderResolution(const std::string& SizeLine);
// Called right after a graph inserts the DV decoder. Returns the display resolution handed
// to the decoder, 0 when the sizes list is empty and none was.
int32_t SetupDVDecoder(TLC& State, dshow::IBaseFilter* Decoder);

}  // namespace lumicor
