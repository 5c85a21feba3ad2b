// File source and AVI splitter in one filter: Load walks the file's headers (ours) and
// opens one output per video, audio or interleaved DV stream, each read by libavformat
// on its own streaming thread; end of stream becomes EC_COMPLETE at the renderers.
// IMediaSeeking on the filter: media time and frames, duration, positions, rate.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/media_seeking.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_AviFileSource = MakeGuid("A7E3F2C1-5B84-4D69-9E0A-3C7B1D5F8E24");
inline constexpr IID IID_IFileSourceFilter = MakeGuid("56A868A6-0AD4-11CE-B03A-0020AF0BA770");

constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHr(0x80040241);

class IFileSourceFilter : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IFileSourceFilter;
  // A file that is not a usable AVI file fails (VFW_E_INVALID_FILE_FORMAT) with a log line.
  virtual HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* pmt) = 0;
};

HRESULT CreateAviFileSource(IBaseFilter** filter);

}  // namespace dshow::filters
