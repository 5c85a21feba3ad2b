// The DIB-section allocator: each buffer is a shared mapping of the image size with a DIB
// section over it, built from the connection type's bitmap header, so whoever holds a
// sample can draw into it with GDI. CImageSample carries the DIB's description (DIBDATA).
#pragma once
#include <cstddef>

#include "platform/dshow/base/allocator.h"
#include "platform/win/gdi.h"

namespace dshow {

// What a sample's DIB section is: its GetObject description (header then the three
// masks, so the header serves as a bitmap description for 16-bit formats too), the
// bitmap, the mapping under it and the first pixel byte.
struct DIBDATA {
  LONG PaletteVersion = 0;
  win::DIBSECTION DibSection;
  win::HBITMAP hBitmap = nullptr;
  win::HANDLE hMapping = nullptr;
  BYTE* pBase = nullptr;
};
static_assert(offsetof(win::DIBSECTION, dsBitfields) == offsetof(win::DIBSECTION, dsBmih) + sizeof(win::BITMAPINFOHEADER),
              "the masks follow the header");

// Buffers beyond these are refused when the properties are set.
constexpr LONG kMaxImageBuffers = 64;
constexpr int64_t kMaxImageAllocation = int64_t{1} << 30;

class CImageSample : public CMediaSample {
 public:
  CImageSample(CBaseAllocator* allocator, const DIBDATA& dib, LONG size);
  const DIBDATA& GetDIBData() const { return dib_; }

 private:
  DIBDATA dib_;
};

// The class of a sample of any CImageAllocator, so a receiver can tell its own
// samples from others before treating one as a DIB sample.
CImageSample* AsImageSample(IMediaSample* sample, const IMemAllocator* from);

class CImageAllocator : public CBaseAllocator {
 public:
  CImageAllocator(const char* className, com::IUnknown* refOwner = nullptr);
  ~CImageAllocator() override;

  // The connection type the buffers are built from (a copy is kept); null forgets it.
  void NotifyMediaType(const CMediaType* mt);
  // VFW_E_NOT_CONNECTED without a type, E_INVALIDARG for a prefix, a buffer below the
  // image size, an unusable format block or too many or too large buffers; the buffer
  // size becomes the image size.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

 protected:
  // E_OUTOFMEMORY when a mapping or a DIB section cannot be made.
  HRESULT Alloc() override;
  void Free() override;

 private:
  // The header (with its masks) the buffers' DIB sections are made from; false when the
  // type's format block cannot give one.
  bool BitmapInfo(win::BITMAPINFO* info) const;
  CMediaType type_;
  bool haveType_ = false;
  std::vector<DIBDATA> made_;
};

}  // namespace dshow
