// The implementation side of IUnknown: Object<Interfaces...> answers QueryInterface for its
// interfaces (and the ones they extend), keeps an atomic reference count, and is counted in
// the live-object counters per class name. Extends<Base, More...> adds interfaces to a class.
#pragma once
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

// Live-object counters (every Object registers itself under its class name).
long LiveObjectCount();
long LiveObjectCount(std::string_view className);
// Classes with live objects, with their counts.
std::vector<std::pair<std::string, long>> LiveObjectsByClass();
void CountLiveObject(const char* className, int delta);

namespace detail {
// The pointer to hand out when riid names I or an interface I extends, else null.
template <class I>
void* MatchInterface(I* p, REFIID riid) {
  if (riid == I::kIid) return p;
  if constexpr (!std::is_same_v<typename I::BaseInterface, IUnknown>)
    return MatchInterface<typename I::BaseInterface>(p, riid);
  return nullptr;
}
}  // namespace detail

template <class First, class... Rest>
class Object : public First, public Rest... {
 public:
  // refOwner: when given, AddRef/Release go to that object (a pin lives as long as its
  // filter and is owned by it, not by its references).
  explicit Object(const char* className, IUnknown* refOwner = nullptr) : className_(className), refOwner_(refOwner) {
    CountLiveObject(className_, +1);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { CountLiveObject(className_, -1); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override {
    if (refOwner_) return refOwner_->AddRef();
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG Release() override {
    if (refOwner_) return refOwner_->Release();
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) OnFinalRelease();
    return left;
  }

  const char* ClassName() const { return className_; }
  // This object's own IUnknown (identity for IsSameObject).
  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  // Derived classes extend the answer and fall back to this one.
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* found = riid == IID_IUnknown ? Identity() : nullptr;
    if (!found) found = detail::MatchInterface<First>(static_cast<First*>(this), riid);
    ((found = found ? found : detail::MatchInterface<Rest>(static_cast<Rest*>(this), riid)), ...);
    if (!found) return E_NOINTERFACE;
    *ppv = found;
    AddRef();
    return S_OK;
  }
  // Runs when the count reaches zero; objects that are recycled (samples) override it.
  virtual void OnFinalRelease() { delete this; }
  void SetReferenceCount(ULONG n) { refs_.store(n, std::memory_order_release); }

 private:
  std::atomic<ULONG> refs_{1};
  const char* className_;
  IUnknown* refOwner_;
};

template <class Base, class... More>
class Extends : public Base, public More... {
 public:
  using Base::Base;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* found = nullptr;
    ((found = found ? found : detail::MatchInterface<More>(static_cast<More*>(this), riid)), ...);
    if (!found) return Base::NonDelegatingQueryInterface(riid, ppv);
    *ppv = found;
    AddRef();
    return S_OK;
  }
};

// Creates a counted object holding one reference; null when memory runs out.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  try {
    return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Creates T and asks it for riid: the body of a class factory.
template <class T, class... Args>
HRESULT CreateInstanceOf(REFIID riid, void** ppv, Args&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<T> obj = Make<T>(std::forward<Args>(args)...);
  if (!obj) return E_OUTOFMEMORY;
  return obj->QueryInterface(riid, ppv);
}

}  // namespace com
