// A fault switch of one filter graph for tests: the result its Connect and ConnectDirect
// give. A forced failure connects nothing; a forced success code is returned after the
// real connection succeeded (its own failure wins), so the graph holds what it says.
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"

namespace dshow {

struct ConnectFaults {
  bool forceConnect = false;
  HRESULT connect = S_OK;
  bool forceConnectDirect = false;
  HRESULT connectDirect = S_OK;
};

// E_INVALIDARG when graph is not one of our filter graphs.
HRESULT SetConnectFaults(com::IUnknown* graph, const ConnectFaults& faults);

}  // namespace dshow
