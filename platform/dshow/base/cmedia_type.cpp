// CMediaType: owned format blocks, equality and partial matching.
#include "platform/dshow/base/cmedia_type.h"

#include <cstring>
#include <utility>

#include "platform/com/task_memory.h"

namespace dshow {

// Manages the format block and pUnk that a media type owns. Moves copy the plain fields and then
// null the source's pointers, so that two objects never free the same block. Copies go through
// Set, which releases the old contents before duplicating the new ones.
CMediaType::CMediaType(CMediaType&& mt) noexcept : AM_MEDIA_TYPE(mt) {
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  mt.pUnk = nullptr;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& mt) noexcept {
  if (this == &mt) return *this;
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = mt;
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  mt.pUnk = nullptr;
  return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  // Without this check the block would be freed before it is copied from.
  if (&mt == this) return S_OK;
  FreeMediaType(*this);
  return CopyMediaType(this, &mt);
}

void CMediaType::Clear() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
}

// Sample size and the fixed-size and temporal flags do not count: types differing just in
// lSampleSize are equal.
bool CMediaType::Equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (!(a.majortype == b.majortype) || !(a.subtype == b.subtype) || !(a.formattype == b.formattype)) return false;
  if (a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0) return true;
  // With a length but a missing block, the types are equal just when both blocks are missing;
  // memcmp never sees null.
  if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE& p) const {
  if (!(p.majortype == GUID_NULL) && !(p.majortype == majortype)) return false;
  if (!(p.subtype == GUID_NULL) && !(p.subtype == subtype)) return false;
  // A format block in p counts just when p also names a format type; with formattype null its
  // bytes are ignored.
  if (!(p.formattype == GUID_NULL)) {
    if (!(p.formattype == formattype)) return false;
    if (p.cbFormat != 0) {
      if (p.cbFormat != cbFormat || !pbFormat || !p.pbFormat) return false;
      if (std::memcmp(p.pbFormat, pbFormat, cbFormat) != 0) return false;
    }
  }
  return true;
}

bool CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG size) {
  if (pbFormat) com::CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
  if (size == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(size));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, size);
  // Set after the allocation succeeds, so the length never describes a missing block.
  cbFormat = size;
  return pbFormat;
}

HRESULT CMediaType::SetFormat(const void* data, ULONG size) {
  BYTE* p = AllocFormatBuffer(size);
  // Null is also the normal result for size 0, which leaves the type without a format.
  if (size != 0 && !p) return E_OUTOFMEMORY;
  if (size != 0) std::memcpy(p, data, size);
  return S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  lSampleSize = size;
  bFixedSizeSamples = size != 0 ? 1 : 0;
}

}  // namespace dshow
