// The component's side of the frame grabber module: loading the module it carries,
// inserting the grabber filter behind a pin with its control block written, unloading the
// module when the graph closes; and the six insertion points for extra filters.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

#include "engine/grabber/grabber_contract.h"
#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/win/modules.h"

namespace lumicor {

class TLC;

// The loaded module: Handle 0 when none; FileName '' unless a file on disk still holds it.
struct TDLLData {
  std::string FileName;
  win::HMODULE Handle = nullptr;
};

struct TThirdPartyFilterData {
  com::GUID ClassID{};
  std::string FilterName;
  bool Enabled = false;
  bool KeepState = false;
  com::ComPtr<dshow::IBaseFilter> BaseFilter;
  com::ComPtr<com::IUnknown> FilterUnknown;
};

constexpr int kInsertionPoints = 6;
// The grabber's buffer count in a graph, whatever FrameBuffers holds.
constexpr int32_t kMinGrabberBuffers = 1;
constexpr int32_t kMaxGrabberBuffers = 32;
constexpr int kSlotsPerPoint = 10;

struct TGrabberState {
  TDLLData GrabberLibrary;
  // Read by the frame callback on the streaming thread; set once the block is written.
  std::atomic<grabber::GrabberControlBlock*> GrabberBlock{nullptr};
  TThirdPartyFilterData ThirdPartyFilters[kInsertionPoints][kSlotsPerPoint];
};

// A module image with the SHA-256 it must have.
struct TModuleImage {
  const unsigned char* Bytes = nullptr;
  size_t Size = 0;
  const char* Digest = nullptr;
};
// The module the engine carries (or the one a test put in its place).
TModuleImage GrabberModuleImage();

// The per-frame callback the component registers in the block. Defined by the frame
// delivery area; a build without it links a stand-in that draws and copies nothing.
int32_t FrameCallback(void* Context, uint32_t StartLow, uint32_t StartHigh, uint32_t StopLow, uint32_t StopHigh,
                      int32_t DataLength, win::HBITMAP Bitmap, win::HDC Dc, const dshow::DIBDATA* Dib);

std::string StreamRoleName(int Point);
// A new, empty, uniquely named file in the temporary folder (prefix "tlc"); '' on failure,
// after the message box that says why.
std::string MakeTempFileName();
// Loads the image into Data and creates its filter. False (nothing loaded by this call)
// when Data already holds a module, the image is not the one expected, the module does not
// load or lacks the export, or the filter is not made. Raises EWriteError when the image
// cannot be written out.
bool LoadGrabberFilterDLL(const TModuleImage& Image, TDLLData& Data, com::ComPtr<dshow::IBaseFilter>& Filter);
// Frees the module once it says no object of it is alive; until then it is kept and freed
// at a later close or the unit's finalisation.
void UnloadGrabberFilterDLL(TDLLData& Data);
// Modules kept because objects of theirs were still alive; frees those that may go now.
int UnloadDeferredModules();

bool InsertGrabberFilter(TLC& State, com::ComPtr<dshow::IPin>& Pin);
void InsertThirdPartyFilters(TLC& State, int Point, com::ComPtr<dshow::IPin>& Pin);
bool ClearThirdPartyFilters(TLC& State, int Point);
// Fills one slot; false for a point or slot out of range.
bool SetThirdPartyFilter(TLC& State, int Point, int Slot, const com::GUID& ClassId, const std::string& Name,
                         bool Enabled, bool KeepState);
// The close's step: every slot lets go of its filter.
void ReleaseThirdPartyFilters(TLC& State);

namespace testing {
// Makes InsertGrabberFilter load this image instead of the carried one (null restores).
void UseGrabberImage(const TModuleImage* Image);
}  // namespace testing

}  // namespace lumicor
