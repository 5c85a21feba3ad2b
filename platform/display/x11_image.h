// Putting BGRx pixels into an X drawable: through one shared-memory segment (MIT-SHM), or as
// plain put-image requests when the server cannot share memory with us.
#pragma once
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "platform/display/x11_connection.h"

namespace display::x11 {

class ImageWriter {
 public:
  // `allowShm` false keeps to plain requests (remote servers, tests of the fallback).
  ImageWriter(Connection& conn, bool allowShm);
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Draws `w` x `h` pixels, rows `strideBytes` apart, at (x, y) of `drawable`, and returns once
  // the server has read them. Not thread-safe: one writer per window, under its lock.
  bool Put(xcb_drawable_t drawable, xcb_gcontext_t gc, int x, int y, const uint8_t* pixels, int w, int h,
           size_t strideBytes);
  bool UsingShm() const { return shmOk_; }

 private:
  bool EnsureSegment(size_t bytes);
  void ReleaseSegment();
  bool PutShm(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, const uint8_t* px, int w, int h, size_t stride);
  bool PutPlain(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, const uint8_t* px, int w, int h, size_t stride);
  bool Sync();

  Connection& conn_;
  bool shmOk_;
  uint32_t seg_ = 0;
  uint8_t* mem_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace display::x11
