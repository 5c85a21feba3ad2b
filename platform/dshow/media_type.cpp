// Media type helpers: copying and freeing format blocks in task memory, DIB sizes.
#include "platform/dshow/media_type.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/task_memory.h"

namespace dshow {

DWORD DibRowBytes(LONG width, WORD bitCount) {
  if (width <= 0 || bitCount == 0) return 0;
  uint64_t bits = static_cast<uint64_t>(width) * bitCount;
  return static_cast<DWORD>(((bits + 31) / 32) * 4);
}

DWORD DibImageSize(const BITMAPINFOHEADER& bmi) {
  if (bmi.biSizeImage != 0) return bmi.biSizeImage;
  if (bmi.biCompression != BI_RGB && bmi.biCompression != BI_BITFIELDS) return 0;
  uint64_t rows = static_cast<uint64_t>(std::llabs(bmi.biHeight));
  uint64_t size = rows * DibRowBytes(bmi.biWidth, bmi.biBitCount);
  return size > UINT32_MAX ? 0 : static_cast<DWORD>(size);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  if (dst == src) return S_OK;
  *dst = *src;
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
