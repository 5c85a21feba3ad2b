// The clipboard: one process-wide store holding a bitmap (its own 32-bit copy) or a text.
// A desktop backend may publish what is stored to other programs (the X11 CLIPBOARD selection).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win {

// 32-bit BGRx pixels, top-down rows without padding.
struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

struct ClipboardContents {
  std::shared_ptr<const ClipboardImage> image;
  std::optional<std::string> text;
  bool Empty() const { return !image && !text; }
};

// Gives other programs what the clipboard holds; false when it could not.
class ClipboardPublisher {
 public:
  virtual ~ClipboardPublisher() = default;
  virtual bool Publish(const ClipboardContents& contents) = 0;
};

// Each of these replaces the whole contents. The pixels are copied, so the caller's bitmap may
// be freed at once. Row y starts at bgrx + y * strideBytes: a bottom-up bitmap passes its top
// row (the last in memory) and a negative stride.
// False for an empty or too large image, or when the publisher failed (the copy is kept).
bool SetClipboardImage(int width, int height, const void* bgrx, ptrdiff_t strideBytes);
bool SetClipboardText(const std::string& utf8);
bool EmptyClipboard();
ClipboardContents GetClipboardContents();

// The clipboard's bitmap format: a packed DIB (40-byte info header, 32 bits, bottom-up rows).
std::vector<uint8_t> PackedDib(const ClipboardImage& image);
// The same DIB behind a BMP file header.
std::vector<uint8_t> BmpFile(const ClipboardImage& image);

// The publisher sees every later change; null removes it.
void SetClipboardPublisher(std::shared_ptr<ClipboardPublisher> publisher);

}  // namespace win
