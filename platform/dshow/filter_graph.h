// The filter graph manager (CLSID_FilterGraph): IGraphBuilder, IMediaControl,
// IMediaEventEx, IMediaFilter, IBasicAudio and the IMediaEventSink its filters raise
// events through. IGraphTestControl gives tests event injection and fault switches.
// Graph building and state changes belong to one thread; streaming threads only raise
// events (Notify), since Stop holds the graph while it joins them.
#pragma once
#include "platform/dshow/interfaces.h"

namespace dshow {

HRESULT CreateFilterGraph(IGraphBuilder** graph);

inline constexpr IID IID_IGraphTestControl = MakeGuid("B033403A-FB3F-4738-A001-CC96BF0DE434");

class IGraphTestControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IGraphTestControl;
  // Queues the event (and posts the notify message) as if a filter had raised it.
  virtual HRESULT FireEvent(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
  // Run returns hr without changing state; S_OK clears.
  virtual HRESULT SetRunFailure(HRESULT hr) = 0;
  // GetState waits its whole time-out and answers VFW_S_STATE_INTERMEDIATE.
  virtual HRESULT SetStateNeverSettles(BOOL on) = 0;
  virtual LONG FreeEventParamsCalls() = 0;
};

// Faults every graph created afterwards starts with (for code that creates its own graph).
struct GraphFaults {
  HRESULT runFailure = S_OK;
  bool stateNeverSettles = false;
};
void SetNewGraphFaults(const GraphFaults& faults);

}  // namespace dshow
