// CoCreateInstance and the class registry behind it (CLSID -> factory), with the switches a
// test uses: remove a class, force its creation to fail, restore the built-in set.
// CoInitializeEx/CoUninitialize are counted per thread.
#pragma once
#include <functional>
#include <string>

#include "platform/com/unknown.h"

namespace com {

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK on the thread's first call, S_FALSE on later ones (each needs a CoUninitialize);
// RPC_E_CHANGED_MODE when the thread asked for the other threading model before.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// The calling thread's outstanding initialisations.
int CoInitializeCount();
// Live objects (all classes) at the moment some thread's count last fell to zero; -1 before.
long LiveObjectsAtLastUninitialize();

// Creates an object of a registered class. No aggregation (CLASS_E_NOAGGREGATION for an
// outer object); REGDB_E_CLASSNOTREG for an unknown or removed class; a forced failure's
// HRESULT when one is set. The class context is accepted as given.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);

using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

// Adds or replaces a class for this process (tests; later device and codec classes).
void RegisterClassFactory(REFCLSID clsid, std::string name, ClassFactory factory);
// Removes a class; true when it was registered.
bool UnregisterClassFactory(REFCLSID clsid);
bool IsClassRegistered(REFCLSID clsid);
// The class's friendly name, empty when unknown.
std::string RegisteredClassName(REFCLSID clsid);
// Every CoCreateInstance of clsid returns hr (a failure code) until cleared with S_OK.
void SetCreationFailure(REFCLSID clsid, HRESULT hr);
// Back to the classes the platform registers itself, without forced failures.
void RestoreDefaultClasses();

// A class the platform provides; a static instance registers it when the library loads.
struct BuiltInClass {
  BuiltInClass(REFCLSID clsid, const char* name, ClassFactory factory);
};

}  // namespace com
