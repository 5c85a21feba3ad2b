// BMP writer: file header, info header, masks for bit fields, the pixel rows.
#include "platform/win/bmp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/gdi_objects.h"

namespace win {
namespace {

// Turns a bitmap handle into the bytes of a .bmp file and writes them to disk. EncodeBmp builds
// the whole file in memory from little-endian fields and a straight copy of the pixel memory.
// WriteBmpFile saves that, and takes an empty result as failure before it touches the disk.
void Put16(std::vector<BYTE>& out, uint32_t v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<BYTE> EncodeBmp(HBITMAP bitmap) {
  auto b = gdi::LookupAs<gdi::Bitmap>(bitmap, gdi::Kind::Bitmap);
  if (!b || !b->view.bits) return {};
  const gdi::PixelView& v = b->view;
  bool fields = b->compression == BI_BITFIELDS;
  uint32_t image = static_cast<uint32_t>(v.stride) * static_cast<uint32_t>(v.height);
  // The pixels start at byte 54, or at 66 when 12 bytes of masks stand between header and rows.
  uint32_t offset = 14 + 40 + (fields ? 12 : 0);
  std::vector<BYTE> out;
  out.reserve(offset + image);
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + image);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(v.width));
  // The sign tells the row order, so the rows need no flipping: a top-down bitmap of 2 rows stores
  // -2, as 0xFFFFFFFE.
  Put32(out, static_cast<uint32_t>(v.bottomUp ? v.height : -v.height));
  Put16(out, 1);
  Put16(out, v.bpp);
  Put32(out, b->compression);
  Put32(out, image);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  if (fields)
    for (DWORD m : v.masks) Put32(out, m);
  out.insert(out.end(), v.bits, v.bits + image);
  return out;
}

bool WriteBmpFile(const std::string& path, HBITMAP bitmap) {
  std::vector<BYTE> bytes = EncodeBmp(bitmap);
  if (bytes.empty()) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // One write may take only part of the bytes or be interrupted by a signal, so the loop goes on
  // from done.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size();
  // close can report a write error that came late, so it counts towards the result.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace win
