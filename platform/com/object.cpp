// Live-object counters: a total and one count per class name, read by leak checks in tests.
#include "platform/com/object.h"

#include <map>
#include <mutex>

namespace com {
namespace {

// Keeps process-wide tallies of live objects and compares object identity. Object's constructor
// and destructor call CountLiveObject with +1 and -1; the query functions read the results. The
// total is atomic and read without the mutex, so it may briefly disagree with the per-class map,
// which is touched only under the lock.
struct Counters {
  std::mutex m;
  std::map<std::string, long, std::less<>> byClass;
  std::atomic<long> total{0};
};

Counters& C() {
  static Counters* counters = new Counters;  // objects may die during static destruction
  return *counters;
}

}  // namespace

void CountLiveObject(const char* className, int delta) {
  Counters& c = C();
  c.total.fetch_add(delta, std::memory_order_relaxed);
  std::lock_guard lock(c.m);
  auto it = c.byClass.find(std::string_view(className));
  // A class seen for the first time starts at 0. Its entry stays after the count returns to 0,
  // which is why LiveObjectsByClass filters zeros.
  if (it == c.byClass.end()) it = c.byClass.emplace(className, 0).first;
  it->second += delta;
}

long LiveObjectCount() { return C().total.load(std::memory_order_relaxed); }

long LiveObjectCount(std::string_view className) {
  Counters& c = C();
  std::lock_guard lock(c.m);
  auto it = c.byClass.find(className);
  return it == c.byClass.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, long>> LiveObjectsByClass() {
  Counters& c = C();
  std::lock_guard lock(c.m);
  std::vector<std::pair<std::string, long>> out;
  for (const auto& [name, count] : c.byClass)
    if (count != 0) out.emplace_back(name, count);
  return out;
}

bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  // Interface pointers to one object may differ in address, so only the IUnknown answers are
  // compared.
  ComPtr<IUnknown> ua, ub;
  if (FAILED(a->QueryInterface(IID_IUnknown, ua.ReleaseAndGetVoidAddressOf()))) return false;
  if (FAILED(b->QueryInterface(IID_IUnknown, ub.ReleaseAndGetVoidAddressOf()))) return false;
  return ua.Get() == ub.Get();
}

}  // namespace com
