// The filters intelligent connect and Render may insert, ordered by merit: converters,
// decoders and renderers register here (with the input types they take) besides their
// class. Filters at MERIT_DO_NOT_USE or below are never inserted.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/types.h"

namespace dshow {

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

struct RegisteredFilter {
  CLSID clsid;
  std::wstring name;  // the name it gets in a graph
  DWORD merit = MERIT_NORMAL;
  // (major type, subtype) pairs its input accepts; GUID_NULL matches anything; empty: any.
  std::vector<std::pair<GUID, GUID>> inputTypes;

  bool AcceptsInput(const GUID& major, const GUID& sub) const;
};

// Adds or replaces (same CLSID) an entry.
void RegisterFilter(const RegisteredFilter& filter);
bool UnregisterFilter(REFCLSID clsid);
// Entries above MERIT_DO_NOT_USE, highest merit first (registration order among equals).
std::vector<RegisteredFilter> InsertableFilters();
// Back to the entries the platform registers itself.
void RestoreDefaultFilters();

// An entry the platform provides; a static instance registers it when the library loads.
struct BuiltInFilter {
  explicit BuiltInFilter(const RegisteredFilter& filter);
};

}  // namespace dshow
