// DIB sections and the file mappings behind them. A section given by the caller is a
// memfd; each DIB section over it is its own shared view, so the buffers of one mapping
// outlive the mapping's handle. Without a section the bits are zeroed heap memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/gdi_objects.h"

namespace win {
namespace gdi {
namespace {

// Pictures beyond this are refused rather than half made.
constexpr uint64_t kMaxImageBytes = 512ull << 20;
// Applies beside the byte limit: 32768 by 32768 at 32 bits passes here but needs 4 GiB and is
// refused for its size.
constexpr LONG kMaxSide = 32768;

// Owns the descriptor. Closing it leaves existing views intact, since mmap keeps its own reference
// to the memory.
class Mapping : public Object {
 public:
  Mapping(int fd, uint64_t size) : Object(Kind::Mapping), fd(fd), size(size) {}
  ~Mapping() override { ::close(fd); }
  int fd;
  uint64_t size;
};

// Fills the masks in the order red, green, blue, and returns false for formats that are not
// supported, palette images among them.
bool MasksOf(const BITMAPINFO& info, DWORD masks[3]) {
  const BITMAPINFOHEADER& h = info.bmiHeader;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16 && h.biBitCount != 32) return false;
    // With BI_BITFIELDS the three masks follow the header, so the caller's structure must really
    // hold them there. Empty or overlapping masks are refused below.
    std::memcpy(masks, info.bmiColors, 3 * sizeof(DWORD));
    DWORD all = masks[0] | masks[1] | masks[2];
    if (!masks[0] || !masks[1] || !masks[2] || (masks[0] & masks[1]) || (masks[1] & masks[2]) ||
        (masks[0] & masks[2]))
      return false;
    // A 16-bit pixel has no bits above 0xFFFF for a mask to select.
    return h.biBitCount == 32 || all <= 0xFFFF;
  }
  if (h.biCompression != BI_RGB) return false;
  switch (h.biBitCount) {
    case 16:
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
      return true;
    case 24:
    case 32:
      masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace gdi

using namespace gdi;

DWORD DibRowBytes(LONG width, WORD bitCount) {
  if (width <= 0 || bitCount == 0) return 0;
  uint64_t bits = static_cast<uint64_t>(width) * bitCount;
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 3
  // words or 12 bytes.
  return static_cast<DWORD>(((bits + 31) / 32) * 4);
}

DWORD DibImageSize(const BITMAPINFOHEADER& bmi) {
  // A size given in the header wins over the computed one. Otherwise 0 stands for an unsupported
  // compression as well as a size beyond 32 bits.
  if (bmi.biSizeImage != 0) return bmi.biSizeImage;
  if (bmi.biCompression != BI_RGB && bmi.biCompression != BI_BITFIELDS) return 0;
  uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(bmi.biHeight)));
  uint64_t size = rows * DibRowBytes(bmi.biWidth, bmi.biBitCount);
  return size > UINT32_MAX ? 0 : static_cast<DWORD>(size);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  // Cleared first, so every failure below leaves the caller with null.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxSide || h.biHeight > kMaxSide ||
      h.biHeight < -kMaxSide || h.biPlanes != 1)
    return nullptr;
  auto b = std::make_shared<Bitmap>();
  if (!MasksOf(*info, b->view.masks)) return nullptr;
  // The side limit checked above keeps this negation from overflowing. A positive biHeight means
  // the bottom row comes first in memory.
  LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  uint64_t stride = DibRowBytes(h.biWidth, h.biBitCount);
  uint64_t bytes = stride * static_cast<uint64_t>(height);
  if (bytes == 0 || bytes > kMaxImageBytes) return nullptr;
  b->view.width = h.biWidth;
  b->view.height = height;
  b->view.stride = static_cast<LONG>(stride);
  b->view.bpp = h.biBitCount;
  b->view.bottomUp = h.biHeight > 0;
  b->header = h;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  // The stored header carries the computed size, whatever the caller put there.
  b->header.biSizeImage = static_cast<DWORD>(bytes);
  b->compression = h.biCompression;
  if (section) {
    auto m = LookupAs<Mapping>(reinterpret_cast<HGDIOBJ>(section), Kind::Mapping);
    // The offset is compared with the size first, so the subtraction cannot wrap below zero.
    if (!m || offset % 4 != 0 || offset > m->size || m->size - offset < bytes) return nullptr;
    long page = sysconf(_SC_PAGESIZE);
    // mmap accepts only page-aligned offsets, so the view starts at the page below. With 4096-byte
    // pages, offset 5000 maps from 4096 and the pixels begin 904 bytes in.
    uint64_t start = offset / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
    size_t length = static_cast<size_t>(offset - start + bytes);
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, static_cast<off_t>(start));
    if (p == MAP_FAILED) return nullptr;
    // The address mmap returned is kept apart from view.bits, because unmapping needs the start of
    // the region.
    b->region = p;
    b->regionBytes = length;
    b->mapped = true;
    b->view.bits = static_cast<BYTE*>(p) + (offset - start);
    b->section = section;
    b->offset = offset;
  } else {
    b->region = std::calloc(static_cast<size_t>(bytes), 1);
    if (!b->region) return nullptr;
    b->regionBytes = static_cast<size_t>(bytes);
    b->view.bits = static_cast<BYTE*>(b->region);
  }
  // Taken now, because the move on the next line empties b.
  BYTE* first = b->view.bits;
  HBITMAP handle = Insert(std::move(b));
  if (handle && bits) *bits = first;
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows top-down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  return height > 0 ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0) : nullptr;
}

HANDLE CreateFileMappingA(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const char*) {
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  // Only unnamed-file memory with read-write access is offered, up to 4 GiB; the name argument is
  // ignored.
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 || size > kMaxImageBytes * 8)
    return nullptr;
  int fd = memfd_create("vcap-section", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // A new memfd is empty; this gives it its length, filled with zeros. On failure no Mapping owns
  // the descriptor yet, so it is closed by hand.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(Insert(std::make_shared<Mapping>(fd, size)));
}

BOOL CloseHandle(HANDLE handle) {
  // The kind is checked first, so a bitmap's handle passed here returns FALSE and is not deleted.
  auto m = LookupAs<Mapping>(reinterpret_cast<HGDIOBJ>(handle), Kind::Mapping);
  return m ? DeleteObject(reinterpret_cast<HGDIOBJ>(handle)) : FALSE;
}

}  // namespace win
