// A video source that makes the moving test pattern on its own streaming thread, one
// time-stamped frame every AvgTimePerFrame at the clock's pace (or as fast as buffers come
// back when unpaced). Output pin "Output", one media type: the configured format.
#pragma once
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_TestPatternSource = MakeGuid("F89517B6-72A2-4AD5-A4DB-F3D65076824D");
inline constexpr IID IID_ITestPatternSource = MakeGuid("DF0113D4-42A6-49AB-AE1B-5A4E2494159E");

struct TestPatternFormat {
  LONG width = 320;
  LONG height = 240;
  GUID subtype = MEDIASUBTYPE_RGB24;  // RGB24, RGB32, RGB565, RGB555 or YUY2
  REFERENCE_TIME avgTimePerFrame = kUnitsPerSecond / 30;
};

class ITestPatternSource : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ITestPatternSource;
  // While stopped and unconnected; E_INVALIDARG for a format the pattern cannot draw,
  // VFW_E_ALREADY_CONNECTED / VFW_E_NOT_STOPPED otherwise.
  virtual HRESULT SetFormat(const TestPatternFormat& format) = 0;
  virtual HRESULT GetFormat(TestPatternFormat* format) = 0;
  // End of stream after this many frames of a run (0: never).
  virtual HRESULT SetFrameLimit(LONG frames) = 0;
  // FALSE: frames as fast as the downstream takes them, time stamps unchanged.
  virtual HRESULT SetPaced(BOOL paced) = 0;
  // Frames drawn since the filter last went active.
  virtual LONG FramesMade() = 0;
};

HRESULT CreateTestPatternSource(const TestPatternFormat& format, IBaseFilter** filter);

// The media type of pattern pictures in that format (bit fields with their masks for RGB565),
// with the bit count and image size of the pattern drawn in it.
HRESULT TestPatternMediaType(const TestPatternFormat& format, WORD bitCount, DWORD imageSize, CMediaType* mt);

}  // namespace dshow::filters
