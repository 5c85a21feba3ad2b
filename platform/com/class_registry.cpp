// Class registry, CoCreateInstance and per-thread COM initialisation counts.
#include "platform/com/class_registry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/com/object.h"

namespace com {
namespace {

// Keeps a process-wide table from class id to factory and creates objects through it, next to a
// per-thread count of COM initialisations. Static BuiltInClass instances fill both the current and
// the built-in table; later changes touch only the current one, so RestoreDefaultClasses can copy
// the built-in set back. One mutex guards all three maps, while the counts need no lock because
// they are thread-local.
struct ClassEntry {
  std::string name;
  ClassFactory factory;
};

struct Registry {
  std::mutex m;
  std::unordered_map<GUID, ClassEntry> current;
  std::unordered_map<GUID, ClassEntry> builtIn;
  std::unordered_map<GUID, HRESULT> failures;
};

Registry& R() {
  // Made on first use, so the order of static constructors does not matter, and never deleted, so
  // it outlives every static destructor.
  static Registry* registry = new Registry;  // used by static registrars of any library
  return *registry;
}

struct ThreadInit {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadInit tInit;
std::atomic<long> gLiveAtUninit{-1};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
  // Only the apartment bit is compared; other flags in coInit have no effect.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (tInit.count > 0) {
    // A refused call is not counted, so it needs no matching CoUninitialize.
    if (tInit.model != model) return RPC_E_CHANGED_MODE;
    ++tInit.count;
    return S_FALSE;
  }
  tInit.count = 1;
  tInit.model = model;
  return S_OK;
}

void CoUninitialize() {
  // A surplus call is ignored, so the count cannot go below zero.
  if (tInit.count == 0) return;
  if (--tInit.count == 0) gLiveAtUninit.store(LiveObjectCount());
}

int CoInitializeCount() { return tInit.count; }

long LiveObjectsAtLastUninitialize() { return gLiveAtUninit.load(); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ClassFactory factory;
  {
    Registry& r = R();
    std::lock_guard lock(r.m);
    // Forced failures are looked up first, so they apply even to a class that is not registered.
    if (auto f = r.failures.find(clsid); f != r.failures.end()) return f->second;
    auto it = r.current.find(clsid);
    if (it == r.current.end()) return REGDB_E_CLASSNOTREG;
    // The copy stays valid if another thread replaces or removes the class once the lock is
    // released.
    factory = it->second.factory;
  }
  // Outside the lock: a factory may create further objects.
  return factory(riid, ppv);
}

void RegisterClassFactory(REFCLSID clsid, std::string name, ClassFactory factory) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  r.current[clsid] = ClassEntry{std::move(name), std::move(factory)};
}

bool UnregisterClassFactory(REFCLSID clsid) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  return r.current.erase(clsid) > 0;
}

bool IsClassRegistered(REFCLSID clsid) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  return r.current.count(clsid) > 0;
}

std::string RegisteredClassName(REFCLSID clsid) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  auto it = r.current.find(clsid);
  return it == r.current.end() ? std::string() : it->second.name;
}

void SetCreationFailure(REFCLSID clsid, HRESULT hr) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  if (SUCCEEDED(hr))
    r.failures.erase(clsid);
  else
    r.failures[clsid] = hr;
}

void RestoreDefaultClasses() {
  Registry& r = R();
  std::lock_guard lock(r.m);
  // Brings back removed or replaced built-in classes and drops those added later.
  r.current = r.builtIn;
  r.failures.clear();
}

BuiltInClass::BuiltInClass(REFCLSID clsid, const char* name, ClassFactory factory) {
  Registry& r = R();
  std::lock_guard lock(r.m);
  // The factory is copied here and moved only in the next statement; the other order would store
  // an empty one.
  r.builtIn[clsid] = ClassEntry{name, factory};
  r.current[clsid] = ClassEntry{name, std::move(factory)};
}

}  // namespace com
