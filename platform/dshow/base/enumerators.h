// Enumerators over a snapshot (pins of a filter, media types of a pin, filters of a graph).
// The snapshot is taken at creation and Reset; a change of the source's version since then
// makes Next and Skip answer VFW_E_ENUM_OUT_OF_SYNC.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/dshow/base/cmedia_type.h"

namespace dshow {

namespace detail {
template <class I>
void HandOut(const com::ComPtr<I>& item, I** slot) {
  item.CopyTo(slot);
}
inline void HandOut(const CMediaType& item, AM_MEDIA_TYPE** slot) { *slot = CreateMediaType(&item); }
}  // namespace detail

template <class IEnum, class Out, class Held>
class SnapshotEnumerator : public com::Object<IEnum> {
 public:
  using Loader = std::function<std::vector<Held>()>;
  using Version = std::function<long()>;

  SnapshotEnumerator(const char* className, Loader load, Version version)
      : com::Object<IEnum>(className), load_(std::move(load)), version_(std::move(version)) {
    Reload();
  }

  HRESULT Next(ULONG count, Out* items, ULONG* fetched) override {
    if (!items || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    std::lock_guard lock(m_);
    if (version_() != seen_) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) {
      detail::HandOut(items_[pos_++], &items[n]);
      if (!items[n]) break;  // a media type that could not be copied
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(m_);
    if (version_() != seen_) return VFW_E_ENUM_OUT_OF_SYNC;
    size_t left = items_.size() - pos_;
    pos_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard lock(m_);
    Reload();
    return S_OK;
  }
  HRESULT Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto copy = com::Make<SnapshotEnumerator>(this->ClassName(), load_, version_);
    if (!copy) return E_OUTOFMEMORY;
    {
      std::lock_guard lock(m_);
      copy->items_ = items_;
      copy->pos_ = pos_;
      copy->seen_ = seen_;
    }
    *out = copy.Detach();
    return S_OK;
  }

 private:
  void Reload() {
    seen_ = version_();
    items_ = load_();
    pos_ = 0;
  }

  std::mutex m_;
  Loader load_;
  Version version_;
  std::vector<Held> items_;
  size_t pos_ = 0;
  long seen_ = 0;
};

}  // namespace dshow
