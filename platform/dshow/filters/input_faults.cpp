// The fault switches, behind one lock.
#include "platform/dshow/filters/input_faults.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dshow/video_interfaces.h"

namespace dshow {
namespace {
// Holds process-wide test switches in one lazily made object, with each function taking its mutex
// for the whole call. Filters ask these switches when a type is checked or an instance is created,
// so a change affects later checks and creations, not connections already made. The colour key
// shares the lock and is reset along with the switches.
struct Faults {
  std::mutex m;
  std::vector<std::pair<CLSID, GUID>> refused;
  std::vector<CLSID> failing;
  COLORKEY key{CK_RGB, 0, 0x00FF00FF, 0x00FF00FF};
};
// Never deleted, so calls made during static destruction still find a live mutex.
Faults& All() {
  static auto* faults = new Faults;
  return *faults;
}
}  // namespace

void SetOverlayColorKey(const COLORKEY& key) {
  std::lock_guard lock(All().m);
  All().key = key;
}

COLORKEY OverlayColorKey() {
  std::lock_guard lock(All().m);
  return All().key;
}

namespace filters {

void RefuseInputSubtype(REFCLSID filterClass, REFGUID subtype) {
  std::lock_guard lock(All().m);
  All().refused.emplace_back(filterClass, subtype);
}

bool InputSubtypeRefused(REFCLSID filterClass, REFGUID subtype) {
  std::lock_guard lock(All().m);
  for (const auto& [c, s] : All().refused)
    if (c == filterClass && s == subtype) return true;
  return false;
}

void FailCreation(REFCLSID filterClass, bool fail) {
  std::lock_guard lock(All().m);
  auto& f = All().failing;
  // Erasing first keeps at most one entry per class, so a single call with false undoes repeated
  // calls with true.
  std::erase(f, filterClass);
  if (fail) f.push_back(filterClass);
}

bool CreationFails(REFCLSID filterClass) {
  std::lock_guard lock(All().m);
  auto& f = All().failing;
  return std::find(f.begin(), f.end(), filterClass) != f.end();
}

void ClearFilterFaults() {
  std::lock_guard lock(All().m);
  All().refused.clear();
  All().failing.clear();
  All().key = COLORKEY{CK_RGB, 0, 0x00FF00FF, 0x00FF00FF};
}

}  // namespace filters
}  // namespace dshow
