// Loading the grabber module through the platform's checked in-memory loader, inserting
// the grabber filter and the extra filters of the insertion points.
#include "engine/grabber_loading.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/component_state.h"
#include "engine/filter_insertion.h"
#include "engine/graph_utils.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/vcl/exceptions.h"
#include "platform/win/files.h"
#include "platform/win/msgbox.h"
#include "platform/win/temp_files.h"

namespace lumicor {

extern const unsigned char* const kGrabberModuleImage;
extern const std::size_t kGrabberModuleSize;
extern const char kGrabberModuleDigest[];

namespace {

using com::ComPtr;
using dshow::IBaseFilter;
using dshow::IPin;

// Not owned: the image must stay alive until the pointer is set back to null.
const TModuleImage* gTestImage = nullptr;

// Modules whose objects outlived their graph, freed once they report none.
struct Deferred {
  // Guards modules. It is not recursive, so no function that takes it may be called while it is
  // held.
  std::mutex lock;
  std::vector<win::HMODULE> modules;
};
// Allocated once and never deleted, so the list can still be used while other static objects are
// being destroyed at exit.
Deferred& DeferredModules() {
  static auto* d = new Deferred;
  return *d;
}

// True when the module says it may go (a module without the export is trusted).
bool CanUnload(win::HMODULE module) {
  auto ask = reinterpret_cast<grabber::DllCanUnloadNowFn>(win::GetProcAddress(module, grabber::kDllCanUnloadNow));
  return !ask || ask() == com::S_OK;
}

// Takes the first pin of that direction, connected or not, with no category or media type asked
// for. Without a capture builder, or with any result other than S_OK, it returns false.
bool FindFilterPin(TLC& State, IBaseFilter* Filter, dshow::PIN_DIRECTION Dir, ComPtr<IPin>& Pin) {
  Pin = nullptr;
  if (!State.CaptureBuilder) return false;
  com::HRESULT hr = State.CaptureBuilder->FindPin(Filter, Dir, nullptr, nullptr, win::FALSE, 0,
                                                  Pin.ReleaseAndGetAddressOf());
  return hr == com::S_OK && Pin;
}

}  // namespace

// Weak, so a strong definition linked from elsewhere replaces it without a duplicate-symbol error.
__attribute__((weak)) int32_t FrameCallback(void*, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, win::HBITMAP,
                                            win::HDC, const dshow::DIBDATA*) {
  return 0;
}

TModuleImage GrabberModuleImage() {
  if (gTestImage) return *gTestImage;
  return TModuleImage{kGrabberModuleImage, kGrabberModuleSize, kGrabberModuleDigest};
}

// The order of the names is the numbering of the insertion points: 0 is "video source", 5 is
// "audio capture". A number outside 0 to 5 gives an empty string.
std::string StreamRoleName(int Point) {
  static const char* const kNames[kInsertionPoints] = {"video source",  "video preview", "video capture",
                                                       "audio source",  "audio render",  "audio capture"};
  return Point >= 0 && Point < kInsertionPoints ? kNames[Point] : "";
}

std::string MakeTempFileName() {
  char folder[win::MAX_PATH];
  win::DWORD n = win::GetTempPathA(sizeof folder, folder);
  // When the buffer is too small the call returns the size it needs, so a result at or above the
  // buffer's size means that folder holds no usable path.
  if (n == 0 || n >= sizeof folder) {
    win::MessageBoxA(nullptr, "unable to get temp path", "", win::MB_OK);
    return "";
  }
  char name[win::MAX_PATH];
  // The 0 lets the call choose a unique name and create the file at once, so the caller has a file
  // to delete even if it never writes to it.
  if (win::GetTempFileNameA(folder, "tlc", 0, name) == 0) {
    win::MessageBoxA(nullptr, "unable to create temporary file name", "", win::MB_OK);
    return "";
  }
  return name;
}

bool LoadGrabberFilterDLL(const TModuleImage& Image, TDLLData& Data, ComPtr<IBaseFilter>& Filter) {
  Filter = nullptr;
  // A module already held stays as it is: overwriting its handle would leak it loaded.
  if (Data.Handle || !Image.Bytes || !Image.Digest) return false;
  // Compared before loading, because loading a module already runs its initialisation code.
  if (win::Sha256Hex(Image.Bytes, Image.Size) != Image.Digest) return false;
  win::ImageLoad load = win::LoadLibraryFromImage(Image.Bytes, Image.Size, grabber::kModuleName);
  // The two temporary-file failures are shown to the user and return false, a failed write raises
  // an exception, and the remaining errors return false silently.
  switch (load.error) {
    case win::ImageLoadError::kNone:
      break;
    case win::ImageLoadError::kNoTempPath:
      win::MessageBoxA(nullptr, "unable to get temp path", "", win::MB_OK);
      return false;
    case win::ImageLoadError::kNoTempFile:
      win::MessageBoxA(nullptr, "unable to create temporary file name", "", win::MB_OK);
      return false;
    case win::ImageLoadError::kWriteFailed:
      throw vcl::EWriteError("Stream write error");
    default:
      return false;
  }
  Data.Handle = load.module;
  Data.FileName.clear();  // nothing on disk: the module lives in a sealed memory file
  auto create = reinterpret_cast<grabber::CreateLocalInstanceFn>(
      win::GetProcAddress(Data.Handle, grabber::kCreateLocalInstance));
  if (!create) return false;
  IBaseFilter* made = nullptr;
  com::HRESULT hr = create(&made);
  // Takes over the reference that create returned instead of adding one. This is done whatever hr
  // says, so a filter that comes with a failure code is still released through Filter.
  if (made) Filter = ComPtr<IBaseFilter>::Adopt(made);
  // A success that hands back no filter is a failure.
  return com::SUCCEEDED(hr) && Filter;
}

// The graph and the slots must have let go of the grabber filter before this call, or the module
// reports itself in use and goes onto the deferred list.
void UnloadGrabberFilterDLL(TDLLData& Data) {
  // Earlier leftovers get another chance at each close. This has to happen outside the lock taken
  // further down, since UnloadDeferredModules takes the same mutex.
  UnloadDeferredModules();
  if (Data.Handle) {
    // Clearing the handle first makes a second call harmless and lets LoadGrabberFilterDLL accept
    // this Data again, even when the old module is merely deferred.
    win::HMODULE module = std::exchange(Data.Handle, nullptr);
    if (CanUnload(module)) {
      win::FreeLibrary(module);
    } else {
      WriteProcessLog(nullptr, "grabber module still in use: unloading it later");
      Deferred& d = DeferredModules();
      std::lock_guard lock(d.lock);
      d.modules.push_back(module);
    }
  }
  if (!Data.FileName.empty()) {
    ::unlink(Data.FileName.c_str());
    Data.FileName.clear();
  }
}

// Asks each kept module again and returns how many remain: with three on the list and one ready to
// go, that one is freed and the result is 2.
int UnloadDeferredModules() {
  Deferred& d = DeferredModules();
  std::lock_guard lock(d.lock);
  std::vector<win::HMODULE> kept;
  for (win::HMODULE m : d.modules) {
    if (CanUnload(m))
      win::FreeLibrary(m);
    else
      kept.push_back(m);
  }
  d.modules.swap(kept);
  return static_cast<int>(d.modules.size());
}

namespace {
// No buffer would fail every grabbing graph, and a huge count allocates that many images:
// the graph gets a count in range, the stored value stays.
int32_t GrabberBufferCount(int32_t Stored) {
  // A stored 0 becomes 1, 100 becomes 32, and 8 stays 8 with nothing logged.
  const int32_t count = std::clamp(Stored, kMinGrabberBuffers, kMaxGrabberBuffers);
  if (count != Stored)
    WriteProcessLog(nullptr, "FrameBuffers " + std::to_string(Stored) + " out of range, " + std::to_string(count) +
                                 " used");
  return count;
}
}  // namespace

// Loads the module, adds its filter to the graph, fills the control block and connects the filter
// behind Pin. Pin moves to the grabber's output only on success; on false it is unchanged, but
// steps already taken, such as adding the filter to the graph, are not undone here.
bool InsertGrabberFilter(TLC& State, ComPtr<IPin>& Pin) {
  ComPtr<IBaseFilter> filter;
  if (!LoadGrabberFilterDLL(GrabberModuleImage(), State.GrabberLibrary, filter)) return false;
  if (!State.FilterGraph ||
      com::FAILED(State.FilterGraph->AddFilter(filter.Get(), KeepWideString(State, UniqueFilterName("Grabber")))))
    return false;
  auto control = Query<grabber::IGrabberControl>(filter.Get());
  grabber::GrabberControlBlock* block = nullptr;
  if (!control || control->GetControlBlock(&block) != com::S_OK || !block) return false;
  // Tested before any field is written: with another layout the writes below could land at the
  // wrong offsets. LogIf returns the condition it was given, so a mismatch both logs and leaves.
  if (LogIf(State, block->LayoutVersion != grabber::kLayoutVersion, lvError, 3, "TLumicor Dx filter obsolete"))
    return false;
  // Written before the input connects: the streaming thread starts only after that.
  block->CallbackContext = State.Owner;
  block->Callback = &FrameCallback;
  block->BufferCount = GrabberBufferCount(State.FrameBuffers);
  // The release order makes the fields written above visible to a thread that loads this pointer
  // with acquire. The block is part of the filter, so the pointer is good only as long as the
  // filter lives.
  State.GrabberBlock.store(block, std::memory_order_release);
  ComPtr<IPin> input, output;
  if (!FindFilterPin(State, filter.Get(), dshow::PINDIR_INPUT, input) ||
      !FindFilterPin(State, filter.Get(), dshow::PINDIR_OUTPUT, output))
    return false;
  if (!ConnectPins(State, Pin.Get(), input.Get())) return false;
  Pin = output;
  return true;
}

// Builds a chain in slot order: each filter that connects makes its output the new Pin, and the
// next slot connects there. A slot that fails is logged and skipped. If slot 0 connects and slot 2
// does not, Pin ends on slot 0's output and the stream still runs through slot 0.
void InsertThirdPartyFilters(TLC& State, int Point, ComPtr<IPin>& Pin) {
  if (!Pin || Point < 0 || Point >= kInsertionPoints) return;
  for (TThirdPartyFilterData& slot : State.ThirdPartyFilters[Point]) {
    if (!slot.Enabled || slot.ClassID == com::GUID{}) continue;
    const std::string& name = slot.FilterName;
    com::HRESULT hr = CreateComInstance(slot.ClassID, slot.BaseFilter);
    if (LogIf(State, com::FAILED(hr) || !slot.BaseFilter, lvWarning, 66,
              "cannot instantiate " + name + ", check its CLSID and/or register it using regsvr32")) {
      slot.BaseFilter = nullptr;
      continue;
    }
    // A missing graph is turned into E_FAIL so that it takes the same logged path as a refused
    // filter.
    hr = State.FilterGraph ? State.FilterGraph->AddFilter(slot.BaseFilter.Get(),
                                                          KeepWideString(State, UniqueFilterName(name)))
                           : com::E_FAIL;
    if (LogIf(State, com::FAILED(hr), lvError, 1, "cannot add " + name)) {
      slot.BaseFilter = nullptr;
      continue;
    }
    ComPtr<IPin> input, output;
    // LogIf is true when the pin was not found, hence the negation. The && stops at the first
    // missing pin, so only one of the two errors is logged.
    bool placed = !LogIf(State, !FindFilterPin(State, slot.BaseFilter.Get(), dshow::PINDIR_INPUT, input), lvError,
                         48, "cannot find input pin: " + name) &&
                  !LogIf(State, !FindFilterPin(State, slot.BaseFilter.Get(), dshow::PINDIR_OUTPUT, output), lvError,
                         48, "cannot find output pin: " + name);
    if (placed) {
      if (ConnectPins(State, Pin.Get(), input.Get())) {
        LogIf(State, true, lvInfo, 37, "filter inserted on " + StreamRoleName(Point) + ":" + name);
        Pin = output;
        // Reached only after the connection succeeded, so stored settings are loaded just for a
        // filter that is really in the stream.
        slot.FilterUnknown = Query<com::IUnknown>(slot.BaseFilter.Get());
        if (slot.KeepState) LoadFilterState(slot.FilterUnknown.Get(), GetThirdPartyFilterRegKey(slot.ClassID));
        continue;
      }
      LogIf(State, true, lvWarning, 55, "cannot connect third-party filter " + name);
    }
    // The graph holds its own reference, so dropping BaseFilter alone would leave an unconnected
    // filter in the graph.
    if (State.FilterGraph) State.FilterGraph->RemoveFilter(slot.BaseFilter.Get());
    slot.BaseFilter = nullptr;
  }
}

// Empties the settings that make InsertThirdPartyFilters use a slot, but leaves BaseFilter and
// FilterUnknown alone: filters already in a graph stay until ReleaseThirdPartyFilters. A point out
// of range has nothing to clear and also returns true.
bool ClearThirdPartyFilters(TLC& State, int Point) {
  if (Point < 0 || Point >= kInsertionPoints) return true;
  for (TThirdPartyFilterData& slot : State.ThirdPartyFilters[Point]) {
    slot.ClassID = com::GUID{};
    slot.Enabled = false;
  }
  return true;
}

// Stores settings only; no filter is created until the next InsertThirdPartyFilters. Both indexes
// are checked before the array is touched: points 0 to 5, slots 0 to 9.
bool SetThirdPartyFilter(TLC& State, int Point, int Slot, const com::GUID& ClassId, const std::string& Name,
                         bool Enabled, bool KeepState) {
  if (Point < 0 || Point >= kInsertionPoints || Slot < 0 || Slot >= kSlotsPerPoint) return false;
  TThirdPartyFilterData& slot = State.ThirdPartyFilters[Point][Slot];
  slot.ClassID = ClassId;
  slot.FilterName = Name;
  slot.Enabled = Enabled;
  slot.KeepState = KeepState;
  return true;
}

// Only the references go. Class ids, names and flags stay, so the next graph can insert the same
// filters again.
void ReleaseThirdPartyFilters(TLC& State) {
  for (auto& point : State.ThirdPartyFilters)
    for (TThirdPartyFilterData& slot : point) {
      slot.BaseFilter = nullptr;
      slot.FilterUnknown = nullptr;
    }
}

namespace testing {
// Keeps the pointer and copies nothing; GrabberModuleImage reads through it at every load.
void UseGrabberImage(const TModuleImage* Image) { gTestImage = Image; }
}  // namespace testing

}  // namespace lumicor
