// Filter insertion. A failed connection takes its new filter out of the graph again, so the
// graph is as before the call; the process-log lines name the operation and the filter.
#include "engine/filter_insertion.h"

#include <cstdlib>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/filters/audio_renderer.h"
#include "platform/dshow/media_type.h"

namespace lumicor {
namespace {

using dshow::PINDIR_INPUT;
using dshow::PINDIR_OUTPUT;

// Grows a graph branch filter by filter. The caller holds the branch's open end as CurrentPin; an
// insertion finds the filter's pins through the capture builder, connects CurrentPin through the
// filter graph, and then moves CurrentPin to the filter's output or clears it where the branch
// ends or splits. Both helpers come from State, and without them the calls return false. A new
// filter that cannot be connected goes through Remove, while a filter that was already in the
// graph is left there.
void Log(const std::string& line) { WriteProcessLog(nullptr, line); }

// Category and media type are null and the index is 0, so the first pin of the wanted direction
// matches. The caller's pin is cleared first and is therefore null when the builder or the filter
// is missing.
bool BuilderPin(TLC& State, IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected, ComPtr<IPin>& pin) {
  pin = nullptr;
  if (!State.CaptureBuilder || !filter) return false;
  IPin* raw = nullptr;
  com::HRESULT hr = State.CaptureBuilder->FindPin(filter, dir, nullptr, nullptr, unconnected ? 1 : 0, 0, &raw);
  // FindPin returns a reference that the caller owns, so it is adopted even before the result code
  // is judged; otherwise a pin delivered with another code would leak.
  if (raw) pin = ComPtr<IPin>::Adopt(raw);
  return hr == com::S_OK && pin;
}

// Takes the caller's pointer by reference, so after a failed insertion the caller no longer holds
// the removed filter.
void Remove(TLC& State, ComPtr<IBaseFilter>& filter) {
  if (filter && State.FilterGraph) State.FilterGraph->RemoveFilter(filter.Get());
  filter = nullptr;
}

// The filter's name in the graph (at most 128 characters); empty when it cannot be read.
std::string FilterName(IBaseFilter* filter) {
  dshow::FILTER_INFO info;
  if (!filter || filter->QueryFilterInfo(&info) != com::S_OK) return {};
  // QueryFilterInfo adds a reference to the graph it reports; without this release the graph would
  // never be destroyed.
  if (info.pGraph) info.pGraph->Release();
  size_t n = 0;
  while (n < dshow::MAX_FILTER_NAME && info.achName[n]) ++n;
  return com::Narrow(std::wstring(info.achName, n));
}

}  // namespace

// Connect may place converter filters between the two pins, so success does not mean that Output
// and Input are joined directly.
bool ConnectPins(TLC& State, IPin* Output, IPin* Input) {
  if (!State.FilterGraph || !Output || !Input) return false;
  com::HRESULT hr = State.FilterGraph->Connect(Output, Input);
  return hr == com::S_OK || hr == dshow::VFW_S_PARTIAL_RENDER;
}

// CurrentPin survives when the filter has no free input, but once an input is found it is cleared
// whether or not the connection succeeds. InputPin stays set in both cases.
bool ConnectPinToFilterInput(TLC& State, ComPtr<IPin>& CurrentPin, IBaseFilter* Filter, ComPtr<IPin>& InputPin) {
  if (!BuilderPin(State, Filter, PINDIR_INPUT, true, InputPin)) return false;
  bool ok = ConnectPins(State, CurrentPin.Get(), InputPin.Get());
  CurrentPin = nullptr;
  return ok;
}

bool ConnectPinToFilter(TLC& State, ComPtr<IPin>& CurrentPin, IBaseFilter* Filter) {
  ComPtr<IPin> input;
  return ConnectPinToFilterInput(State, CurrentPin, Filter, input);
}

bool InsertFilterInline(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                        ComPtr<IPin>& CurrentPin) {
  if (!CurrentPin) return false;
  ComPtr<IPin> input, output;
  if (!AddFilterGetInputOutput(State, clsid, Name, Filter, input, output)) return false;
  if (!ConnectPins(State, CurrentPin.Get(), input.Get())) {
    Remove(State, Filter);
    Log("ERROR: InsertFilterInline cannot connect " + Name);
    return false;
  }
  // Reached after the connection succeeded; on the failures above CurrentPin keeps the old end of
  // the branch, so the caller can still try another filter.
  CurrentPin = output;
  return static_cast<bool>(CurrentPin);
}

// The local reference ends with the call; the graph's own reference keeps the inserted filter
// alive.
bool InsertFilterInline(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IPin>& CurrentPin) {
  ComPtr<IBaseFilter> filter;
  return InsertFilterInline(State, clsid, Name, filter, CurrentPin);
}

bool InsertFilter2(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IPin>& CurrentPin,
                   ComPtr<IPin>& FirstOutput, ComPtr<IPin>& SecondOutput) {
  if (!CurrentPin) return false;
  // The copy keeps the pin alive for the connection below, because the outputs are written before
  // it and FirstOutput may be the same variable as CurrentPin.
  ComPtr<IPin> taken = CurrentPin;
  CurrentPin = nullptr;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> input;
  bool ok = AddFilterGetInput2Outputs(State, clsid, Name, filter, input, FirstOutput, SecondOutput);
  if (ok && !ConnectPins(State, taken.Get(), input.Get())) {
    Remove(State, filter);
    Log("ERROR: InsertFilter2 cannot connect " + Name);
    ok = false;
  }
  // Outputs of a tee that failed are never handed on, also when one is the caller's current pin.
  if (!ok) {
    FirstOutput = nullptr;
    SecondOutput = nullptr;
  }
  return ok;
}

// Ends the branch: success clears CurrentPin and leaves the filter with the caller, while a
// failure leaves CurrentPin usable.
bool InsertFilter(TLC& State, const com::CLSID& clsid, ComPtr<IPin>& CurrentPin, const std::string& Name,
                  ComPtr<IBaseFilter>& Filter) {
  if (!CurrentPin) return false;
  ComPtr<IPin> input;
  if (!AddFilterGetInput(State, clsid, Name, Filter, input)) return false;
  if (!ConnectPins(State, CurrentPin.Get(), input.Get())) {
    Remove(State, Filter);
    Log("ERROR: InsertFilter cannot connect " + Name);
    return false;
  }
  CurrentPin = nullptr;
  return true;
}

bool InsertExistingFilter(TLC& State, IBaseFilter* Filter, ComPtr<IPin>& CurrentPin) {
  if (!CurrentPin) return false;
  std::string name = FilterName(Filter);
  ComPtr<IPin> input, output;
  if (!BuilderPin(State, Filter, PINDIR_INPUT, true, input)) {
    Log("ERROR: InsertExistingFilter cannot find input pin  on " + name);
    return false;
  }
  // Both pins are looked up before connecting, so a filter without a free output is refused while
  // the branch is still untouched.
  if (!BuilderPin(State, Filter, PINDIR_OUTPUT, true, output)) {
    Log("ERROR: InsertExistingFilter cannot find output pin on " + name);
    return false;
  }
  if (!ConnectPins(State, CurrentPin.Get(), input.Get())) {
    Log("ERROR: InsertExistingFilter cannot connect " + name);
    return false;
  }
  Log("InsertExistingFilter inserted  " + name);
  CurrentPin = output;
  return static_cast<bool>(CurrentPin);
}

// There is no fallback inside: if the mixing renderer is chosen and cannot be created, the result
// is false, and a caller wanting the plain one must call again with AllowVMR false.
bool AddFilterGetInput(TLC& State, bool AllowVMR, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                       ComPtr<IPin>& Input) {
  Filter = nullptr;
  Input = nullptr;
  bool vmr = AllowVMR && State.VMRAvailable;
  IBaseFilter* raw = nullptr;
  if (!CreateFilterInstance(State, vmr ? dshow::CLSID_VideoMixingRenderer : dshow::CLSID_VideoRenderer,
                            dshow::IID_IBaseFilter, vmr ? lvLog : lvError, Name, reinterpret_cast<void**>(&raw))) {
    Log("ERROR: AddFilterGetInput cocreate instance failed on filter " + Name);
    return false;
  }
  Filter = ComPtr<IBaseFilter>::Adopt(raw);
  // Testing for a negative code accepts success codes such as the one for a duplicate name, where
  // the graph has added the filter under a changed name.
  if (!State.FilterGraph || State.FilterGraph->AddFilter(Filter.Get(), KeepWideString(State, Name)) < 0) {
    Log("ERROR: AddFilterGetInput cannot add filter " + Name);
    return false;
  }
  if (!BuilderPin(State, Filter.Get(), PINDIR_INPUT, false, Input)) {
    Log("ERROR: AddFilterGetInput cannot find input pin in filter " + Name);
    return false;
  }
  Log("AddFilterGetInput ok: " + Name);
  return true;
}

bool InsertVideoRenderer(TLC& State, ComPtr<IPin>& CurrentPin, ComPtr<IBaseFilter>& Filter) {
  Filter = nullptr;
  if (!CurrentPin) return false;
  std::string name = UniqueFilterName("rndr");
  ComPtr<IPin> input;
  if (!AddFilterGetInput(State, false, name, Filter, input)) return false;
  if (!ConnectPins(State, CurrentPin.Get(), input.Get())) {
    Remove(State, Filter);
    return false;
  }
  CurrentPin = nullptr;
  dshow::AM_MEDIA_TYPE mt;
  // The type is read at the renderer's own input, after any converters Connect added. If it cannot
  // be read, the previous video size stays and the insertion still counts as done.
  if (input->ConnectionMediaType(&mt) == com::S_OK) {
    int kind = MediaFormatKind(mt);
    const dshow::BITMAPINFOHEADER* bmi = dshow::VideoBitmapHeader(mt);
    if ((kind == 1 || kind == 2) && bmi) {
      // A top-down format has a negative height; the video's size is its magnitude.
      State.VideoWidth = bmi->biWidth;
      // A height of -480 gives 480; INT32_MIN has no positive 32-bit counterpart, so it is mapped
      // before abs could overflow.
      State.VideoHeight = bmi->biHeight == INT32_MIN ? INT32_MAX : std::abs(bmi->biHeight);
    }
  }
  // The format block belongs to the caller of ConnectionMediaType, and bmi points into it, so it
  // is released after the size has been copied.
  ClearMediaType(&mt);
  return true;
}

// Works like InsertFilter with a fixed class, but a failed connection writes no log line here.
bool InsertAudioRenderer(TLC& State, ComPtr<IPin>& CurrentPin, const std::string& Name, ComPtr<IBaseFilter>& Filter) {
  if (!CurrentPin) return false;
  ComPtr<IPin> input;
  if (!AddFilterGetInput(State, dshow::filters::CLSID_AudioRender, Name, Filter, input)) return false;
  if (!ConnectPins(State, CurrentPin.Get(), input.Get())) {
    Remove(State, Filter);
    return false;
  }
  CurrentPin = nullptr;
  return true;
}

bool InsertAudioRenderer(TLC& State, ComPtr<IPin>& CurrentPin, const std::string& Name) {
  ComPtr<IBaseFilter> filter;
  return InsertAudioRenderer(State, CurrentPin, Name, filter);
}

}  // namespace lumicor
