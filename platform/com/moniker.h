// Monikers: a named reference to an object that can be bound to it (BindToObject) or to its
// storage (BindToStorage), shown by its display name and compared by it (IsEqual), and the
// IEnumMoniker that hands monikers out one by one. CreateMoniker makes one whose binding is
// done by the caller's functions (the device enumerator's monikers).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

inline constexpr IID IID_IBindCtx = MakeGuid("0000000E-0000-0000-C000-000000000046");
inline constexpr IID IID_IMoniker = MakeGuid("0000000F-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumMoniker = MakeGuid("00000102-0000-0000-C000-000000000046");

// A bind context; every caller of this layer passes none.
class IBindCtx : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IBindCtx;
};

class IMoniker : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IMoniker;
  // The object the moniker names, asked for riid.
  virtual HRESULT BindToObject(IBindCtx* bindCtx, IMoniker* toLeft, REFIID riid, void** ppv) = 0;
  // The object's storage (a property bag for devices), asked for riid.
  virtual HRESULT BindToStorage(IBindCtx* bindCtx, IMoniker* toLeft, REFIID riid, void** ppv) = 0;
  // S_OK when other names the same object (equal display names), S_FALSE otherwise.
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* hash) = 0;
  // The display name in task memory; the caller frees it with CoTaskMemFree.
  virtual HRESULT GetDisplayName(IBindCtx* bindCtx, IMoniker* toLeft, LPOLESTR* name) = 0;
};

class IEnumMoniker : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IEnumMoniker;
  // S_OK when all count were fetched, S_FALSE when the list ended first.
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** e) = 0;
};

using BindFunction = std::function<HRESULT(REFIID riid, void** ppv)>;

// A moniker with that display name; binding calls the given functions.
HRESULT CreateMoniker(std::wstring displayName, BindFunction bindToObject, BindFunction bindToStorage,
                      IMoniker** moniker);
// An enumerator over a fixed list of monikers (each handed out with a reference).
HRESULT CreateEnumMoniker(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** e);

}  // namespace com
