// What the capture engine and the frame grabber module share, and nothing else: the
// control block's layout with its version word, the per-frame callback's signature, the
// private control interface, the class and interface ids and the module's exports. The
// layout is the native 64-bit one; the static asserts pin it for both sides.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dshow/base/image_allocator.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/win/gdi.h"

namespace grabber {

using dshow::AM_MEDIA_TYPE;
using dshow::HRESULT;
using dshow::IBaseFilter;

inline constexpr uint32_t kLayoutVersion = 15685;  // 0x3D45
inline constexpr char kModuleName[] = "tlumicor.ax";
inline constexpr dshow::CLSID CLSID_GrabberFilter = dshow::MakeGuid("4C952308-E817-43F6-8725-6E508A0A8564");
inline constexpr dshow::IID IID_IGrabberControl = dshow::MakeGuid("7DE39A9D-8B2B-4C54-9F0B-495AEA7DEE82");

// Called once per media sample on the streaming thread, with the filter's receive lock
// held: the context from the block, the sample's start and stop times (100 ns, low and
// high halves), its data length, its DIB section, a memory DC made for this call only
// (the bitmap not selected; the callee puts back what it selects), and its DIBDATA. The
// result is not examined.
using GrabberCallback = int32_t (*)(void* Context, uint32_t StartLow, uint32_t StartHigh, uint32_t StopLow,
                                    uint32_t StopHigh, int32_t DataLength, win::HBITMAP Bitmap, win::HDC Dc,
                                    const dshow::DIBDATA* Dib);

// Lives inside the filter object. The host writes Callback, CallbackContext and
// BufferCount before the input pin connects and leaves the block alone while the graph
// exists; the streaming thread only reads it.
struct GrabberControlBlock {
  GrabberCallback Callback;
  void* CallbackContext;
  int32_t BufferCount;
  uint32_t LayoutVersion;
};
static_assert(sizeof(void*) == 8, "LP64 layout");
static_assert(offsetof(GrabberControlBlock, Callback) == 0);
static_assert(offsetof(GrabberControlBlock, CallbackContext) == 8);
static_assert(offsetof(GrabberControlBlock, BufferCount) == 16);
static_assert(offsetof(GrabberControlBlock, LayoutVersion) == 20);
static_assert(sizeof(GrabberControlBlock) == 24);

class IGrabberControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const dshow::IID& kIid = IID_IGrabberControl;
  virtual HRESULT GetControlBlock(GrabberControlBlock** block) = 0;
  // Null empties the preferred type; E_OUTOFMEMORY when its format block cannot be copied.
  virtual HRESULT SetPreferredType(const AM_MEDIA_TYPE* type) = 0;
};

// The module's exports.
using CreateLocalInstanceFn = HRESULT (*)(IBaseFilter** filter);
using DllCanUnloadNowFn = HRESULT (*)();
inline constexpr char kCreateLocalInstance[] = "CreateLocalInstance";
inline constexpr char kDllCanUnloadNow[] = "DllCanUnloadNow";

}  // namespace grabber
