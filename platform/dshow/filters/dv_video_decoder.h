// The DV Video Decoder ("DV Codec"): dvsd video in, RGB out at the display size chosen with
// IIPDVDec (full, half, quarter or DC: the codec's lowres 0..3), in the studio range when
// IDVRGB219 asks for it. Frames that fail the DIF check are dropped and counted.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/filters/dv_dif.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_DVVideoCodec = MakeGuid("B1B77C00-C3E4-11CF-AF79-00AA00B67A42");
inline constexpr IID IID_IIPDVDec = MakeGuid("B8E8BD60-0BFE-11D0-AF91-00AA00B67A42");
inline constexpr IID IID_IDVRGB219 = MakeGuid("58473A19-2BC8-4663-8012-25F81BABDDD1");

// Display sizes, named after their 525/60 pictures.
constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;

class IIPDVDec : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IIPDVDec;
  virtual HRESULT get_IPDisplay(int* displayPix) = 0;
  // E_INVALIDARG for another value; on a connected decoder the output is connected again
  // with the new size, which the downstream pin must accept (VFW_E_TYPE_NOT_ACCEPTED).
  virtual HRESULT put_IPDisplay(int displayPix) = 0;
};

class IDVRGB219 : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IDVRGB219;
  virtual HRESULT SetRGB219(BOOL state) = 0;
};

}  // namespace dshow::filters
