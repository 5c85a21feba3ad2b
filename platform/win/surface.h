// A window's pixels: 32-bit BGRx rows, top row first, behind a lock. Renderers and painting
// write them; a display backend reads them to present the window (and its children).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/types.h"

namespace win {

class Surface {
 public:
  // Holds the surface lock while it lives; rows are Stride() bytes apart.
  class Pixels {
   public:
    uint8_t* Bits() { return surface_->bits_.data(); }
    const uint8_t* Bits() const { return surface_->bits_.data(); }
    uint8_t* Row(int y) { return Bits() + static_cast<size_t>(y) * Stride(); }
    int Width() const { return surface_->width_; }
    int Height() const { return surface_->height_; }
    int Stride() const { return surface_->width_ * 4; }

   private:
    friend class Surface;
    explicit Pixels(Surface* s) : surface_(s), lock_(s->m_) { s->FitLocked(); }
    Surface* surface_;
    std::unique_lock<std::mutex> lock_;
  };

  // Locks the pixels; a window size changed since the last lock reallocates them (black).
  Pixels Lock() { return Pixels(this); }
  // The size the pixels take at the next lock (the window's client size, each side at most
  // 4096 pixels).
  void SetSize(int width, int height);
  // Bumped by every Presented(); a reader compares it to see new pixels.
  uint64_t Generation() const;
  void MarkPresented();

 private:
  void FitLocked();

  mutable std::mutex m_;
  int width_ = 0, height_ = 0;
  int wantedWidth_ = 0, wantedHeight_ = 0;
  uint64_t generation_ = 0;
  std::vector<uint8_t> bits_;
};

// The window's surface (made with the window); null for a handle that is no local window.
std::shared_ptr<Surface> GetWindowSurface(HWND hwnd);
// Tells the observers and the display backend that new pixels are in the window's surface.
// Safe on any thread.
void SurfacePresented(HWND hwnd);

}  // namespace win
