// The DV Splitter: an interleaved DV input; once it is connected, a video output that
// passes each whole DIF frame on (dvsd video) and an audio output with the frame's sound
// as 16-bit PCM. It can discard every other video frame (IDVSplitter). Frames that are not
// DV are dropped and counted (IDvFrameCounters).
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/filters/dv_dif.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_DVSplitter = MakeGuid("4EB31670-9FC6-11CF-AF6E-00AA00B67A42");
inline constexpr IID IID_IDVSplitter = MakeGuid("92A3A302-DA7C-4A1F-BA7E-1802BB5D2D02");

class IDVSplitter : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IDVSplitter;
  // Nonzero: only every other video frame goes out (the sound is kept whole).
  virtual HRESULT DiscardAlternateVideoFrames(int discard) = 0;
};

}  // namespace dshow::filters
