// Merit-ordered registry of insertable filters.
#include "platform/dshow/filter_registry.h"

#include <algorithm>
#include <mutex>

namespace dshow {
namespace {

// Keeps two filter lists behind one mutex: the entries in force now and the platform's own
// entries. BuiltInFilter writes to both lists, while RegisterFilter and UnregisterFilter change
// the current one alone, so RestoreDefaultFilters can rebuild it by copying. InsertableFilters
// hands out a sorted copy, which a caller can walk without holding the lock.
struct Registry {
  std::mutex m;
  std::vector<RegisteredFilter> current;
  std::vector<RegisteredFilter> builtIn;
};

// Built on first use, because static BuiltInFilter objects in other source files may run before
// this file's own statics. It is not deleted, so it also outlasts static destructors.
Registry& R() {
  static Registry* registry = new Registry;
  return *registry;
}

// Replacing in place keeps the entry's old position, which decides its rank among equal merits.
void Upsert(std::vector<RegisteredFilter>& list, const RegisteredFilter& f) {
  auto it = std::find_if(list.begin(), list.end(), [&](const RegisteredFilter& e) { return e.clsid == f.clsid; });
  if (it != list.end())
    *it = f;
  else
    list.push_back(f);
}

}  // namespace

bool RegisteredFilter::AcceptsInput(const GUID& major, const GUID& sub) const {
  if (inputTypes.empty()) return true;
  for (const auto& [m, s] : inputTypes)
    if ((m == GUID_NULL || m == major) && (s == GUID_NULL || s == sub)) return true;
  return false;
}

void RegisterFilter(const RegisteredFilter& filter) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  Upsert(r.current, filter);
}

bool UnregisterFilter(REFCLSID clsid) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  auto before = r.current.size();
  std::erase_if(r.current, [&](const RegisteredFilter& e) { return e.clsid == clsid; });
  return r.current.size() != before;
}

std::vector<RegisteredFilter> InsertableFilters() {
  std::vector<RegisteredFilter> out;
  {
    Registry& r = R();
    std::lock_guard lock(r.m);
    for (const auto& e : r.current)
      if (e.merit > MERIT_DO_NOT_USE) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  return out;
}

void RestoreDefaultFilters() {
  Registry& r = R();
  std::lock_guard lock(r.m);
  r.current = r.builtIn;
}

BuiltInFilter::BuiltInFilter(const RegisteredFilter& filter) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  Upsert(r.builtIn, filter);
  Upsert(r.current, filter);
}

}  // namespace dshow
