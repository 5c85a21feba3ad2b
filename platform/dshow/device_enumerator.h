// The system device enumerator's interface (CLSID_SystemDeviceEnum): ICreateDevEnum lists the
// devices of a category as monikers (the class lives with the device sources in
// platform/devices). Also the category ids and the class ids a
// device's "CLSID" property names (the kernel-streaming proxy of WDM devices, VFW capture,
// the compressor wrappers).
#pragma once
#include "platform/com/moniker.h"
#include "platform/dshow/types.h"

namespace dshow {

inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");
inline constexpr IID IID_ICreateDevEnum = MakeGuid("29840822-5B84-11D0-BD3B-00A0C911CE86");

inline constexpr GUID CLSID_VideoInputDeviceCategory = MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr GUID CLSID_AudioInputDeviceCategory = MakeGuid("33D9A762-90C8-11D0-BD43-00A0C911CE86");
inline constexpr GUID CLSID_VideoCompressorCategory = MakeGuid("33D9A760-90C8-11D0-BD43-00A0C911CE86");
inline constexpr GUID CLSID_AudioCompressorCategory = MakeGuid("33D9A761-90C8-11D0-BD43-00A0C911CE86");

inline constexpr CLSID CLSID_Proxy = MakeGuid("17CCA71B-ECD7-11D0-B908-00A0C9223196");
inline constexpr CLSID CLSID_VfwCapture = MakeGuid("1B544C22-FD0B-11CE-8C63-00AA0044B51E");
inline constexpr CLSID CLSID_AVICo = MakeGuid("D76E2820-1563-11CF-AC98-00AA004C0FA9");
inline constexpr CLSID CLSID_ACMWrapper = MakeGuid("6A08CF80-0E18-11CF-A24D-0020AFD79767");
inline constexpr CLSID CLSID_DVVideoEnc = MakeGuid("B1B77C00-C3E4-11CF-AF79-00AA00B67A42");

class ICreateDevEnum : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ICreateDevEnum;
  // S_OK with an enumerator; S_FALSE and none for a category without devices (or one this
  // system does not know). flags: 0.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, com::IEnumMoniker** e, DWORD flags) = 0;
};

}  // namespace dshow
