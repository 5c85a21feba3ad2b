// DV decoder set-up. The DV decoder filter and its two settings interfaces come with the
// system filters; until then the settings are worked out but have no decoder to go to.
#include "engine/dv_decoder.h"

#include "engine/component_state.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/vcl/sysutils.h"

namespace lumicor {
namespace {

void SetDecoderRGB219(dshow::IBaseFilter*, bool) {}

void SetDecoderDisplay(dshow::IBaseFilter*, int32_t) {}

}  // namespace

int32_t DVDecoderResolution(const std::string& SizeLine) {
  std::string line = vcl::Trim(SizeLine);
  if (line == "dc") return DVDECODERRESOLUTION_88x60;
  if (line == "quarter") return DVDECODERRESOLUTION_180x120;
  if (line == "half") return DVDECODERRESOLUTION_360x240;
  if (line == "full") return DVDECODERRESOLUTION_720x480;
  return DVDECODERRESOLUTION_360x240;
}

int32_t SetupDVDecoder(TLC& State, dshow::IBaseFilter* Decoder) {
  SetDecoderRGB219(Decoder, State.DVRgb219);
  const vcl::TStringList& sizes = State.VideoSizes;
  if (sizes.Count() == 0) {
    WriteProcessLog(nullptr, "ERROR: NO FORMATS");
    return 0;
  }
  TSaveInfo& size = VideoEntry(State, "VideoSize");
  if (size.IntValue < 0 || size.IntValue >= sizes.Count()) {
    size.IntValue = 0;
    LogIf(State, true, lvWarning, 40, "VideoSize index out of range, index 0 used instead");
  }
  int32_t resolution = DVDecoderResolution(sizes[size.IntValue]);
  SetDecoderDisplay(Decoder, resolution);
  return resolution;
}

}  // namespace lumicor
