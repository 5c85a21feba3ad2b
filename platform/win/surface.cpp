// Window surfaces: sizing on lock, the generation counter.
#include "platform/win/surface.h"

#include <algorithm>

namespace win {

void Surface::SetSize(int width, int height) {
  std::lock_guard lock(m_);
  wantedWidth_ = std::max(width, 0);
  wantedHeight_ = std::max(height, 0);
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
