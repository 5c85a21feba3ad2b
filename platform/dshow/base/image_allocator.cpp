// DIB-section allocator: one mapping and one DIB section per buffer, made at Commit.
#include "platform/dshow/base/image_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dshow {
namespace {

// Turns the connection's media type into buffers that are also GDI bitmaps. NotifyMediaType has to
// come first: SetProperties sizes the buffers from the stored type, and Alloc builds a bitmap from
// the same type for each one. The samples carry copies of the handles, while made_ is the list
// from which Free closes them.
constexpr DWORD k565[3] = {0xF800, 0x07E0, 0x001F};

}  // namespace

CImageSample::CImageSample(CBaseAllocator* allocator, const DIBDATA& dib, LONG size)
    : CMediaSample("ImageSample", allocator, dib.pBase, size), dib_(dib) {}

// Gives null for a sample of another class or one that belongs to another allocator, so a caller
// can tell whether the buffer has a DIB section of this allocator behind it.
CImageSample* AsImageSample(IMediaSample* sample, const IMemAllocator* from) {
  auto* own = dynamic_cast<CMediaSample*>(sample);
  if (!own || own->Allocator() != from) return nullptr;
  return dynamic_cast<CImageSample*>(own);
}

CImageAllocator::CImageAllocator(const char* className, com::IUnknown* refOwner)
    : CBaseAllocator(className, refOwner) {}

CImageAllocator::~CImageAllocator() { FreeAll(); }

void CImageAllocator::NotifyMediaType(const CMediaType* mt) {
  // A null type or a failed copy leaves the allocator without a type, and SetProperties then
  // answers VFW_E_NOT_CONNECTED.
  haveType_ = mt && SUCCEEDED(type_.Set(*mt));
  if (!haveType_) type_.Clear();
}

bool CImageAllocator::BitmapInfo(win::BITMAPINFO* info) const {
  const BITMAPINFOHEADER* h = VideoBitmapHeader(type_);
  // A negative height passes, since it marks a top-down bitmap; just zero is refused.
  if (!h || h->biWidth <= 0 || h->biHeight == 0) return false;
  *info = win::BITMAPINFO{};
  info->bmiHeader = *h;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  if (h->biCompression == BI_BITFIELDS) {
    // The masks follow the header inside the format block, when it holds them.
    size_t at = reinterpret_cast<const BYTE*>(h) - type_.Format() + sizeof(BITMAPINFOHEADER);
    // In a VIDEOINFOHEADER block the bitmap header starts at byte 48, so the masks start at 88 and
    // the block must hold at least 100 bytes.
    if (type_.FormatLength() < at + sizeof k565) return false;
    std::memcpy(info->bmiColors, type_.Format() + at, sizeof k565);
  } else if (type_.subtype == MEDIASUBTYPE_RGB565 && h->biBitCount == 16) {
    // GDI reads a 16-bit bitmap without masks as 5-5-5, so a 565 type has to carry its masks
    // explicitly.
    info->bmiHeader.biCompression = BI_BITFIELDS;
    std::memcpy(info->bmiColors, k565, sizeof k565);
  }
  return true;
}

HRESULT CImageAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  if (!haveType_) return VFW_E_NOT_CONNECTED;
  win::BITMAPINFO info;
  if (!BitmapInfo(&info)) return E_INVALIDARG;
  // The buffer is exactly the DIB's pixels; a header claiming less would let the
  // upstream write past them.
  BITMAPINFOHEADER computed = info.bmiHeader;
  // Zeroed so that the size comes from the dimensions and not from the header's own claim.
  computed.biSizeImage = 0;
  DWORD size = DibImageSize(computed);
  // 640 x 480 at 24 bits needs 921600 bytes: a claim of 900000 is refused, while 0 means no claim
  // and passes.
  if (info.bmiHeader.biSizeImage != 0 && info.bmiHeader.biSizeImage < size) return E_INVALIDARG;
  if (size == 0 || request->cbPrefix > 0 || request->cbBuffer < static_cast<LONG>(size) ||
      request->cBuffers > kMaxImageBuffers ||
      static_cast<int64_t>(request->cBuffers) * size > kMaxImageAllocation)
    return E_INVALIDARG;
  // The caller's request stays unchanged; a larger cbBuffer is cut to the bitmap size, and the
  // alignment is 1 because the DIB section decides the address.
  ALLOCATOR_PROPERTIES adjusted = *request;
  adjusted.cbBuffer = static_cast<LONG>(size);
  adjusted.cbAlign = 1;
  return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CImageAllocator::Alloc() {
  win::BITMAPINFO info;
  if (!haveType_ || !BitmapInfo(&info)) return VFW_E_NOT_CONNECTED;
  const ALLOCATOR_PROPERTIES& p = Properties();
  for (LONG i = 0; i < p.cBuffers; ++i) {
    DIBDATA dib;
    dib.hMapping = win::CreateFileMappingA(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                           static_cast<DWORD>(p.cbBuffer), nullptr);
    if (!dib.hMapping) return E_OUTOFMEMORY;
    void* bits = nullptr;
    dib.hBitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, dib.hMapping, 0);
    if (!dib.hBitmap) {
      // This mapping is not in made_ yet, so Free would not find it.
      win::CloseHandle(dib.hMapping);
      return E_OUTOFMEMORY;
    }
    dib.pBase = static_cast<BYTE*>(bits);
    win::GetObjectA(dib.hBitmap, sizeof dib.DibSection, &dib.DibSection);
    try {
      made_.push_back(dib);
      AddSample(std::make_unique<CImageSample>(this, dib, p.cbBuffer));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;  // Free releases what was made
    }
  }
  return S_OK;
}

void CImageAllocator::Free() {
  for (DIBDATA& dib : made_) {
    if (dib.hBitmap) win::DeleteObject(dib.hBitmap);
    // Deleting the bitmap does not close a mapping that was passed to CreateDIBSection, so it
    // needs its own call.
    if (dib.hMapping) win::CloseHandle(dib.hMapping);
  }
  made_.clear();
}

}  // namespace dshow
