// The capture graph builder's file calls: the AVI Mux and File Writer pair for an output
// file, rendering a stream into a sink, and allocating a capture file of an exact size.
#pragma once
#include "platform/dshow/capture_interfaces.h"

namespace dshow {

HRESULT SetAviOutputFile(IGraphBuilder* graph, const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                         IFileSinkFilter** sink);
HRESULT RenderStreamInto(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, const GUID* category,
                         const GUID* type, com::IUnknown* source, IBaseFilter* intermediate, IBaseFilter* sink);
HRESULT AllocateCaptureFile(LPCOLESTR file, ULONGLONG size);

}  // namespace dshow
