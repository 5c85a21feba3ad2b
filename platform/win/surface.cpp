// Window surfaces: sizing on lock, the generation counter.
#include "platform/win/surface.h"

#include <algorithm>

namespace win {

namespace {
// Pixels are kept for at most this much of a window (any screen shows less); a window
// given an absurd size costs no absurd allocation.
constexpr int kMaxSide = 4096;
}  // namespace

void Surface::SetSize(int width, int height) {
  std::lock_guard lock(m_);
  wantedWidth_ = std::clamp(width, 0, kMaxSide);
  wantedHeight_ = std::clamp(height, 0, kMaxSide);
}

void Surface::FitLocked() {
  if (width_ == wantedWidth_ && height_ == wantedHeight_) return;
  width_ = wantedWidth_;
  height_ = wantedHeight_;
  bits_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
}

uint64_t Surface::Generation() const {
  std::lock_guard lock(m_);
  return generation_;
}

void Surface::MarkPresented() {
  std::lock_guard lock(m_);
  ++generation_;
}

}  // namespace win
