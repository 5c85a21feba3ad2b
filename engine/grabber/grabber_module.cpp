// The module's exports: the host creates the filter through CreateLocalInstance and asks
// DllCanUnloadNow before it lets the module go.
#include "engine/grabber/grabber_filter.h"

extern "C" {

__attribute__((visibility("default"))) grabber::HRESULT CreateLocalInstance(grabber::IBaseFilter** filter) {
  return grabber::CreateGrabberFilter(filter);
}

// S_OK only when no filter of this module is alive (their pins, allocators and samples
// all hold the filter).
__attribute__((visibility("default"))) grabber::HRESULT DllCanUnloadNow() {
  return grabber::LiveFilters() == 0 ? com::S_OK : com::S_FALSE;
}

}  // extern "C"
