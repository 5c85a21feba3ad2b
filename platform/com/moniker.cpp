// Monikers bound through functions, and the moniker enumerator.
#include "platform/com/moniker.h"

#include <algorithm>
#include <mutex>

#include "platform/com/object.h"
#include "platform/com/task_memory.h"

namespace com {
namespace {

// Implements monikers whose binding is delegated to stored functions, and an enumerator that walks
// a fixed list of them. The two factory functions at the end build these objects through
// CreateInstanceOf, so callers only see the interfaces. A moniker's state is const after
// construction and needs no lock, while the enumerator has a moving position and guards it with a
// mutex. Names and enumerated monikers leave as task memory and counted references, which the
// caller must release.
class FunctionMoniker : public Object<IMoniker> {
 public:
  FunctionMoniker(std::wstring displayName, BindFunction toObject, BindFunction toStorage)
      : Object("Moniker"),
        displayName_(std::move(displayName)),
        toObject_(std::move(toObject)),
        toStorage_(std::move(toStorage)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override { return Bind(toObject_, riid, ppv); }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override { return Bind(toStorage_, riid, ppv); }

  // Asks the other moniker for its name through the interface, so it also works with a foreign
  // implementation. A null or nameless moniker counts as different, not as an error.
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPOLESTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    bool same = displayName_ == name;
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }

  HRESULT Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    // Each step mixes in a whole wchar_t, not a byte, and the unsigned product wraps at 32 bits.
    // Equal display names give equal hashes, which keeps Hash consistent with IsEqual.
    uint32_t h = 2166136261u;  // FNV-1a over the display name
    for (wchar_t c : displayName_) h = (h ^ static_cast<uint32_t>(c)) * 16777619u;
    *hash = h;
    return S_OK;
  }

  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = TaskMemStrDup(displayName_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static HRESULT Bind(const BindFunction& bind, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An empty std::function would throw when called, so a moniker made without this binding
    // answers with a code instead.
    if (!bind) return E_NOTIMPL;
    return bind(riid, ppv);
  }

  const std::wstring displayName_;
  const BindFunction toObject_;
  const BindFunction toStorage_;
};

class MonikerList : public Object<IEnumMoniker> {
 public:
  explicit MonikerList(std::vector<ComPtr<IMoniker>> monikers, size_t pos = 0)
      : Object("EnumMoniker"), monikers_(std::move(monikers)), pos_(pos) {}

  HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    // With count 1 the result code already says whether an item came, so fetched may be null; for
    // more, the caller could not know how many slots were filled.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    std::lock_guard lock(m_);
    ULONG n = 0;
    while (n < count && pos_ < monikers_.size()) monikers_[pos_++].CopyTo(&out[n++]);
    if (fetched) *fetched = n;
    // With three monikers and pos_ at 1, Next(5) fills two slots, reports 2 and returns S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(m_);
    // Cannot wrap below zero, since pos_ never passes the list's size. With 2 left, Skip(4) moves
    // to the end and returns S_FALSE.
    size_t left = monikers_.size() - pos_;
    pos_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard lock(m_);
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** e) override {
    if (!e) return E_POINTER;
    std::lock_guard lock(m_);
    // The clone gets its own list and starts at the current position; afterwards the two move
    // independently.
    return CreateInstanceOf<MonikerList>(IID_IEnumMoniker, reinterpret_cast<void**>(e), monikers_, pos_);
  }

 private:
  std::mutex m_;
  const std::vector<ComPtr<IMoniker>> monikers_;
  size_t pos_;
};

}  // namespace

HRESULT CreateMoniker(std::wstring displayName, BindFunction bindToObject, BindFunction bindToStorage,
                      IMoniker** moniker) {
  return CreateInstanceOf<FunctionMoniker>(IID_IMoniker, reinterpret_cast<void**>(moniker), std::move(displayName),
                                           std::move(bindToObject), std::move(bindToStorage));
}

HRESULT CreateEnumMoniker(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** e) {
  return CreateInstanceOf<MonikerList>(IID_IEnumMoniker, reinterpret_cast<void**>(e), std::move(monikers));
}

}  // namespace com
