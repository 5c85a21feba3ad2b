// The Smart Tee: one input, a "Capture" output that passes every sample on and a "Preview"
// output that passes the same buffers without time stamps from a thread of its own, dropping
// frames while the preview branch is busy so that the capture branch never waits for it.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/stream_control.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_SmartTee = MakeGuid("CC58E280-8AA1-11D1-B3F1-00AA003761C5");
inline constexpr IID IID_ISmartTeeCounters = MakeGuid("5B0B1F2E-3C61-4F0D-9E5C-2B7E1D4A6C11");

// What each output did with the samples it was offered (for the graph's own checks).
class ISmartTeeCounters : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ISmartTeeCounters;
  virtual LONG CaptureDelivered() = 0;
  virtual LONG PreviewDelivered() = 0;
  // Preview frames dropped because the preview branch was still busy.
  virtual LONG PreviewDropped() = 0;
  // Samples an output with a blocked stream released at once.
  virtual LONG Blocked() = 0;
};

}  // namespace dshow::filters
