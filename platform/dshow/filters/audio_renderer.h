// The Audio Renderer: PCM in, each sample played at its time on the graph's clock, through
// ALSA's default device when one opens, else through a null sink that counts the bytes.
// IBasicAudio keeps volume (-10000..0) and balance (-10000..10000).
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_AudioRender = MakeGuid("8429EA65-59CA-410A-BACC-E36861C01CB9");
inline constexpr IID IID_IAudioRendererStats = MakeGuid("70C29667-2224-47BB-BB9A-FB688333F4BB");

class IAudioRendererStats : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAudioRendererStats;
  virtual LONGLONG BytesRendered() = 0;
  // True while no sound device took the stream.
  virtual BOOL UsesNullSink() = 0;
};

}  // namespace dshow::filters
