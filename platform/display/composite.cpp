// Composition walks the window tree under each window's surface lock in turn, so a renderer
// drawing at the same time costs at most one frame's tear.
#include "platform/display/composite.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/win/surface.h"
#include "platform/win/window.h"

namespace display {
namespace {

// Builds one picture from a window tree and writes it out as BMP or PNG. Composite sizes the image
// from the client area, then DrawTree copies each window's surface through DrawSurface before
// descending into its visible children, so children cover their parent. Origins and clip limits
// travel down in image coordinates, and the right and bottom limits can only shrink on the way.
// The savers work on the finished image and do not change it.
void DrawSurface(win::HWND hwnd, Image& out, int ox, int oy, int clipRight, int clipBottom) {
  auto surface = win::GetWindowSurface(hwnd);
  if (!surface) return;
  auto px = surface->Lock();
  int right = std::min({ox + px.Width(), clipRight, out.width});
  int bottom = std::min({oy + px.Height(), clipBottom, out.height});
  for (int y = std::max(oy, 0); y < bottom; ++y) {
    // A window starting left of the image loses its hidden columns: with ox at -10, copying starts
    // at x 0 from the surface's tenth pixel, 40 bytes into the row.
    int x0 = std::max(ox, 0);
    if (x0 >= right) break;
    std::memcpy(&out.pixels[static_cast<size_t>(y) * out.width + x0], px.Row(y - oy) + (x0 - ox) * 4,
                static_cast<size_t>(right - x0) * 4);
  }
}

void DrawTree(win::HWND hwnd, Image& out, int ox, int oy, int clipRight, int clipBottom) {
  DrawSurface(hwnd, out, ox, oy, clipRight, clipBottom);
  std::vector<win::HWND> children;
  win::EnumChildWindows(hwnd, [&](win::HWND child, win::LPARAM) {
    // The enumeration also reaches deeper descendants; keeping direct children alone makes the
    // recursion draw each window once, at an offset from its own parent.
    if (win::GetParent(child) == hwnd) children.push_back(child);
    return win::TRUE;
  }, 0);
  for (win::HWND child : children) {
    win::WindowInfo info;
    // Skipping a hidden child skips its whole subtree.
    if (!win::GetWindowInfo(child, &info) || !info.visible) continue;
    int cx = ox + info.rect.left, cy = oy + info.rect.top;
    win::RECT r;
    win::GetClientRect(hwnd, &r);
    DrawTree(child, out, cx, cy, std::min(clipRight, ox + r.right), std::min(clipBottom, oy + r.bottom));
  }
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

Image Composite(win::HWND hwnd) {
  Image out;
  win::RECT r;
  if (!win::IsLocalWindow(hwnd) || !win::GetClientRect(hwnd, &r)) return out;
  // Negative extents are raised to 0 before the cast to size_t, which would turn them into huge
  // sizes.
  out.width = std::max<int>(r.right, 0);
  out.height = std::max<int>(r.bottom, 0);
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
  DrawTree(hwnd, out, 0, 0, out.width, out.height);
  for (uint32_t& p : out.pixels) p &= 0x00FFFFFF;
  return out;
}

bool SaveBmp(const Image& image, const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  uint32_t imageBytes = static_cast<uint32_t>(image.pixels.size() * 4);
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // 54 is the 14-byte file header plus the 40-byte info header; a 640x480 image gives a file size
  // of 54 + 1228800 = 1228854.
  put32(2, 54 + imageBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(image.width));
  put32(22, static_cast<uint32_t>(-image.height));  // negative: top-down rows
  header[26] = 1;
  header[28] = 32;
  put32(34, imageBytes);
  if (std::fwrite(header, 1, sizeof header, f.get()) != sizeof header) return false;
  if (imageBytes && std::fwrite(image.pixels.data(), 1, imageBytes, f.get()) != imageBytes) return false;
  // Flushing here brings a late write error into the result, since the closer discards what fclose
  // returns.
  return std::fflush(f.get()) == 0;
}

bool SavePng(const Image& image, const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGRA;
  // The unused fourth byte is written as opaque alpha.
  std::vector<uint32_t> opaque(image.pixels);
  for (uint32_t& p : opaque) p |= 0xFF000000u;
  int ok = png_image_write_to_file(&png, path.c_str(), 0, opaque.data(), image.width * 4, nullptr);
  png_image_free(&png);
  return ok != 0;
}

}  // namespace display
