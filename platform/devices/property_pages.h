// The property pages of the simulated devices: the capture filter's picture controls and
// decoder standard, crossbar routes, tuner channel and input, TV audio mode, the capture
// pin's formats, the audio capture filter's inputs and mix, a compressor's state. Each page
// edits its object through the object's public interfaces.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/com/property_pages.h"

namespace devices {

inline constexpr com::CLSID CLSID_PictureControlsPage = com::MakeGuid("9A8BBB1A-468D-4F52-94E3-D2DA64571B4C");
inline constexpr com::CLSID CLSID_VideoDecoderPage = com::MakeGuid("C2DD97FE-66BE-4D59-AD76-E2D68373E9C5");
inline constexpr com::CLSID CLSID_CrossbarPage = com::MakeGuid("20B39AE4-9CC2-4B15-BA1C-32D345B51363");
inline constexpr com::CLSID CLSID_TunerPage = com::MakeGuid("D46A6480-E77B-4417-BED0-0E0D933C78AF");
inline constexpr com::CLSID CLSID_TVAudioPage = com::MakeGuid("D5AF0772-4541-495C-A82B-F01B63E9FF15");
inline constexpr com::CLSID CLSID_StreamFormatPage = com::MakeGuid("A4916481-DC24-447E-833F-D3F63B2F0BA1");
inline constexpr com::CLSID CLSID_AudioInputsPage = com::MakeGuid("01682E37-146A-4AFC-8071-6A91D1081AF9");
inline constexpr com::CLSID CLSID_CompressorStatePage = com::MakeGuid("AF4AFA57-A35F-48FF-8A99-18D2FAE46B80");

// A compressor's private state, for its page (also when it has no VFW dialogs).
inline constexpr com::IID IID_ICompressorState = com::MakeGuid("D9B099C3-3166-435B-842E-247347817F3F");
class ICompressorState : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const com::IID& kIid = IID_ICompressorState;
  virtual com::HRESULT GetStateBytes(std::vector<uint8_t>* bytes) = 0;
  virtual com::HRESULT SetStateBytes(const std::vector<uint8_t>& bytes) = 0;
};

// The answer of ISpecifyPropertyPages::GetPages: these pages in task memory.
inline com::HRESULT PagesOf(com::CAUUID* pages, std::initializer_list<com::CLSID> ids) {
  return com::MakePageList(pages, ids.begin(), static_cast<com::ULONG>(ids.size()));
}

}  // namespace devices
