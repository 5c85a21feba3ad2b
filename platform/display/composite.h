// Composition of a window with its visible descendants into one BGRx image, and the image
// files it can be saved as (BMP by our own writer, PNG through libpng).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace display {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The window's surface with every visible child drawn over it at its place (later children
// on top), clipped to the window. An empty image for a handle that is no local window.
Image Composite(win::HWND hwnd);

// 32-bit top-down BMP; false (errno set) when the file cannot be written.
bool SaveBmp(const Image& image, const std::string& path);
bool SavePng(const Image& image, const std::string& path);

}  // namespace display
