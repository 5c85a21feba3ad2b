// The decoders intelligent connect and RenderFile insert for the streams the compressors
// write: MJPEG and MPEG-4 video to the RGB formats the renderers take (libavcodec, then
// libswscale), and IMA ADPCM, GSM 6.10, A-law and mu-law sound to 16-bit PCM.
#pragma once
#include "platform/dshow/filter_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_MjpegDecoder = MakeGuid("6C1F3A52-0E4B-4B7D-9A35-1D2E8F7C6B01");
inline constexpr CLSID CLSID_Mpeg4Decoder = MakeGuid("6C1F3A52-0E4B-4B7D-9A35-1D2E8F7C6B02");
inline constexpr CLSID CLSID_AudioDecoder = MakeGuid("6C1F3A52-0E4B-4B7D-9A35-1D2E8F7C6B03");

}  // namespace dshow::filters
