// The capture graph builder (CLSID_CaptureGraphBuilder2): joins a filter graph and finds
// pins by direction, category and major type, and interfaces on a filter, its pins and
// the filters up- and downstream of it.
#pragma once
#include "platform/dshow/capture_interfaces.h"

namespace dshow {

HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** builder);

// Faults every builder created afterwards starts with.
struct CaptureGraphBuilderFaults {
  HRESULT setFiltergraphFailure = S_OK;
};
void SetNewCaptureGraphBuilderFaults(const CaptureGraphBuilderFaults& faults);

}  // namespace dshow
