// Shared-memory and plain image uploads. The SysV segment is marked for removal as soon as the
// server has attached it, so no segment outlives the process, however it ends.
#include "platform/display/x11_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace display::x11 {
namespace {
// A bound on one segment; larger images go through it in bands.
constexpr size_t kMaxSegment = 32u * 1024 * 1024;
}  // namespace

ImageWriter::ImageWriter(Connection& conn, bool allowShm) : conn_(conn), shmOk_(allowShm && conn.HasShm()) {}

ImageWriter::~ImageWriter() { ReleaseSegment(); }

void ImageWriter::ReleaseSegment() {
  if (!mem_) return;
  if (!conn_.Broken()) {
    xcb_shm_detach(conn_.Raw(), seg_);
    xcb_flush(conn_.Raw());
  }
  shmdt(mem_);
  mem_ = nullptr;
  capacity_ = 0;
}

bool ImageWriter::EnsureSegment(size_t bytes) {
  if (mem_ && capacity_ >= bytes) return true;
  ReleaseSegment();
  // Room for growth, so a window resized by a few pixels at a time does not remake it each time.
  size_t want = std::min(kMaxSegment, std::max(bytes, bytes + bytes / 4));
  int id = shmget(IPC_PRIVATE, want, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* mem = shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  uint32_t seg = xcb_generate_id(conn_.Raw());
  xcb_generic_error_t* err =
      xcb_request_check(conn_.Raw(), xcb_shm_attach_checked(conn_.Raw(), seg, static_cast<uint32_t>(id), 0));
  shmctl(id, IPC_RMID, nullptr);
  if (err || conn_.Broken()) {
    std::free(err);
    shmdt(mem);
    return false;
  }
  seg_ = seg;
  mem_ = static_cast<uint8_t*>(mem);
  capacity_ = want;
  return true;
}

bool ImageWriter::Sync() {
  xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(conn_.Raw(), xcb_get_input_focus(conn_.Raw()), nullptr);
  bool ok = r != nullptr;
  std::free(r);
  return ok;
}

bool ImageWriter::Put(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, const uint8_t* px, int w, int h,
                      size_t stride) {
  if (w <= 0 || h <= 0 || !px || conn_.Broken()) return false;
  w = std::min(w, 32767);
  h = std::min(h, 32767);
  if (shmOk_) {
    if (PutShm(d, gc, x, y, px, w, h, stride)) return true;
    if (conn_.Broken()) return false;
    shmOk_ = false;  // the server refused the segment: stay with plain requests from now on
  }
  return PutPlain(d, gc, x, y, px, w, h, stride);
}

bool ImageWriter::PutShm(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, const uint8_t* px, int w, int h,
                         size_t stride) {
  size_t rowBytes = static_cast<size_t>(w) * 4;
  int bandRows = static_cast<int>(std::min<size_t>(h, std::max<size_t>(1, kMaxSegment / rowBytes)));
  if (!EnsureSegment(rowBytes * bandRows)) return false;
  bandRows = static_cast<int>(std::min<size_t>(bandRows, capacity_ / rowBytes));
  for (int top = 0; top < h; top += bandRows) {
    int rows = std::min(bandRows, h - top);
    for (int r = 0; r < rows; ++r) std::memcpy(mem_ + r * rowBytes, px + (top + r) * stride, rowBytes);
    xcb_shm_put_image(conn_.Raw(), d, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(rows), 0, 0,
                      static_cast<uint16_t>(w), static_cast<uint16_t>(rows), static_cast<int16_t>(x),
                      static_cast<int16_t>(y + top), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg_, 0);
    // The segment is reused for the next band or frame only once the server has read it.
    if (!Sync()) return false;
  }
  return true;
}

bool ImageWriter::PutPlain(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, const uint8_t* px, int w, int h,
                           size_t stride) {
  size_t rowBytes = static_cast<size_t>(w) * 4;
  size_t room = conn_.MaxRequestBytes() > 64 ? conn_.MaxRequestBytes() - 64 : 0;
  int bandRows = static_cast<int>(std::min<size_t>(h, room / rowBytes));
  if (bandRows <= 0) return false;
  bool packed = stride == rowBytes;
  std::vector<uint8_t> band;
  if (!packed) band.resize(rowBytes * bandRows);
  for (int top = 0; top < h; top += bandRows) {
    int rows = std::min(bandRows, h - top);
    const uint8_t* data = px + top * stride;
    if (!packed) {
      for (int r = 0; r < rows; ++r) std::memcpy(&band[r * rowBytes], px + (top + r) * stride, rowBytes);
      data = band.data();
    }
    xcb_put_image(conn_.Raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, gc, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(rows), static_cast<int16_t>(x), static_cast<int16_t>(y + top), 0, 24,
                  static_cast<uint32_t>(rowBytes * rows), data);
  }
  return Sync();
}

}  // namespace display::x11
