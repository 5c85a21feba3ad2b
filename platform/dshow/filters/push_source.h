// A source for tests and benchmarks that delivers exactly the samples it is handed, on the
// caller's thread: any number of outputs, each with the media type it was given.
#pragma once
#include "platform/dshow/filter_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_PushSource = MakeGuid("5D0F7A31-9C2E-4B8D-A1F3-6E4C2B7D9A50");
inline constexpr IID IID_IPushSource = MakeGuid("C3A9E1D7-4F62-4E0B-9D15-8B7A2C6F3E11");

class IPushSource : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IPushSource;
  // While stopped: a new output "Out N" offering exactly this type, with buffers of bufferSize.
  virtual HRESULT AddOutput(const AM_MEDIA_TYPE* mt, LONG bufferSize, LONG* index) = 0;
  // Copies the bytes into a sample and delivers it; the downstream answer is returned.
  virtual HRESULT Push(LONG output, const BYTE* data, LONG size, REFERENCE_TIME start, REFERENCE_TIME stop,
                       BOOL syncPoint) = 0;
  virtual HRESULT PushEndOfStream(LONG output) = 0;
};

HRESULT CreatePushSource(IBaseFilter** filter);

}  // namespace dshow::filters
