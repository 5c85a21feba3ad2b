// Small operations on graph objects used by every graph-building area: COM creation with the
// one-time COM initialisation, pin searches, adding filters, disconnecting and removing them.
#pragma once
#include <deque>
#include <string>

#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/filter_interfaces.h"

namespace lumicor {

class TLC;

// Names handed to the graph as wide strings, kept until the graph is closed.
struct TKeptNames {
  std::deque<std::wstring> KeptNames;
};
using com::ComPtr;
using dshow::IBaseFilter;
using dshow::IGraphBuilder;
using dshow::IPin;
using dshow::PIN_DIRECTION;

// Set by the first CreateComInstance of the process; the unit's finalisation undoes COM.
bool ComInitialized();
com::HRESULT CreateComInstance(const com::CLSID& clsid, const com::IID& iid, void** object);
template <class T>
com::HRESULT CreateComInstance(const com::CLSID& clsid, ComPtr<T>& out) {
  out = nullptr;
  T* raw = nullptr;
  com::HRESULT hr = CreateComInstance(clsid, T::kIid, reinterpret_cast<void**>(&raw));
  if (raw) out = ComPtr<T>::Adopt(raw);
  return hr;
}
// The object's interface T, or an empty pointer when it has none; only S_OK counts, since the
// answer decides a capability.
template <class T>
ComPtr<T> Query(com::IUnknown* object) {
  T* raw = nullptr;
  if (!object) return {};
  com::HRESULT hr = object->QueryInterface(T::kIid, reinterpret_cast<void**>(&raw));
  auto result = raw ? ComPtr<T>::Adopt(raw) : ComPtr<T>();
  if (hr != com::S_OK) result.Reset();
  return result;
}

// Creates an object and reports the outcome with code 14, "instance: " + name, at Level.
bool CreateFilterInstance(TLC& State, const com::CLSID& clsid, const com::IID& iid, int Level,
                          const std::string& Name, void** object);

bool FindPinByDirection(IBaseFilter* Filter, PIN_DIRECTION Direction, int Index, ComPtr<IPin>& Pin);
std::string GetPinNames(PIN_DIRECTION Direction, IBaseFilter* Filter);
bool FindPinByName(PIN_DIRECTION Direction, IBaseFilter* Filter, const std::string& Name, ComPtr<IPin>& Pin);
void ClearGUID(com::GUID& Guid);
void CopyGUID(com::GUID& Destination, const com::GUID& Source);
void DisconnectFilterPins(IBaseFilter* Filter);
void DisconnectAllFilters(IGraphBuilder* Graph);
void RemoveAllFilters(IGraphBuilder* Graph);
void RemoveDownstreamOfPin(IGraphBuilder* Graph, IPin* Pin);
bool SetPinStreamActive(IPin* Pin, bool On);
bool AddFilterToGraph(TLC& State, IBaseFilter* Filter, const std::string& Name);
bool AddFilterGetInput(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                       ComPtr<IPin>& Input);
bool AddFilterGetInputOutput(TLC& State, const com::CLSID& clsid, const std::string& Name,
                             ComPtr<IBaseFilter>& Filter, ComPtr<IPin>& Input, ComPtr<IPin>& Output);
bool AddFilterGetInput2Outputs(TLC& State, const com::CLSID& clsid, const std::string& Name,
                               ComPtr<IBaseFilter>& Filter, ComPtr<IPin>& Input, ComPtr<IPin>& Output1,
                               ComPtr<IPin>& Output2);
void RemoveConnectedFilters(TLC& State, IBaseFilter* Filter);
bool CountPins(IBaseFilter* Filter, int& Inputs, int& Outputs);
bool FindTerminalFilter(TLC& State, const com::GUID& MajorType, bool RecordSize, ComPtr<IBaseFilter>& Filter,
                        ComPtr<IPin>& Input);

// A wide copy of Name that lives until the graph is closed; graph filter names are kept so.
const wchar_t* KeepWideString(TLC& State, const std::string& Name);

namespace testing {
void ResetComInitialized();
}  // namespace testing

}  // namespace lumicor
