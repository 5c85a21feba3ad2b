// Media type helpers: copying and freeing format blocks in task memory, DIB sizes.
#include "platform/dshow/media_type.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/task_memory.h"

namespace dshow {

// Copies, frees and inspects media types whose format block lives in task memory. CreateMediaType
// and DeleteMediaType put the record itself in task memory too and build on CopyMediaType and
// FreeMediaType. A copy overwrites dst without releasing what it held, so dst must own nothing
// beforehand.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  if (dst == src) return S_OK;
  *dst = *src;
  // The assignment above also copied src's pointer; clearing it keeps a failed allocation from
  // leaving two records that own one block.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (dst->pUnk) dst->pUnk->AddRef();
  if (src->cbFormat != 0 && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) com::CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (!src) return nullptr;
  void* block = com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
  if (!block) return nullptr;
  // The constructor's null defaults make the record fit for DeleteMediaType even if the copy
  // fails.
  auto* mt = new (block) AM_MEDIA_TYPE;
  if (FAILED(CopyMediaType(mt, src))) {
    DeleteMediaType(mt);
    return nullptr;
  }
  return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  mt->~AM_MEDIA_TYPE();
  com::CoTaskMemFree(mt);
}

const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  // The size check comes before the cast, so a block shorter than the structure is never read as
  // one.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

BITMAPINFOHEADER* VideoBitmapHeader(AM_MEDIA_TYPE& mt) {
  return const_cast<BITMAPINFOHEADER*>(VideoBitmapHeader(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

}  // namespace dshow
