// The process-wide clipboard store and its DIB and BMP forms.
#include "platform/win/clipboard.h"

#include <cstring>
#include <mutex>

namespace win {
namespace {

// Larger images are refused rather than risking an overflow of the DIB's 32-bit sizes.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

struct Store {
  std::mutex publishing;  // held across store and publish, so both see changes in one order
  std::mutex m;
  ClipboardContents contents;
  std::shared_ptr<ClipboardPublisher> publisher;
};
Store& TheStore() {
  // Never deleted, so a thread or static destructor that runs late in the exit still finds a live
  // store.
  static auto* store = new Store;
  return *store;
}

// Stores the new contents, then publishes them with m released, so a slow Publish does not hold up
// readers. publishing is locked before m and is not recursive, so Publish must not set the
// clipboard on the same thread. Without a publisher, storing alone counts as success; when Publish
// fails, the new contents stay stored.
bool Replace(ClipboardContents contents) {
  std::lock_guard order(TheStore().publishing);
  std::shared_ptr<ClipboardPublisher> publisher;
  {
    std::lock_guard lock(TheStore().m);
    TheStore().contents = contents;
    publisher = TheStore().publisher;
  }
  return publisher ? publisher->Publish(contents) : true;
}

// Overwrites bytes in place, low byte first, in a buffer the caller has already sized: v = 40 in 4
// bytes gives 28 00 00 00 in hex.
void PutLE(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool SetClipboardImage(int width, int height, const void* bgrx, ptrdiff_t strideBytes) {
  if (width <= 0 || height <= 0 || !bgrx || static_cast<int64_t>(width) * height > kMaxPixels) return false;
  if (strideBytes >= 0 && strideBytes < static_cast<ptrdiff_t>(width) * 4) return false;
  // With a negative stride bgrx points at the top row and later rows lie at lower addresses.
  if (strideBytes < 0 && -strideBytes < static_cast<ptrdiff_t>(width) * 4) return false;
  auto image = std::make_shared<ClipboardImage>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<size_t>(width) * height);
  const auto* src = static_cast<const uint8_t*>(bgrx);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src + y * strideBytes;
    // Only the pixels are copied, not the row padding: at width 3 and stride 16, 12 bytes of each
    // row.
    std::memcpy(&image->pixels[static_cast<size_t>(y) * width], row, static_cast<size_t>(width) * 4);
  }
  return Replace(ClipboardContents{std::move(image), std::nullopt});
}

bool SetClipboardText(const std::string& utf8) { return Replace(ClipboardContents{nullptr, utf8}); }

bool EmptyClipboard() { return Replace(ClipboardContents{}); }

ClipboardContents GetClipboardContents() {
  std::lock_guard lock(TheStore().m);
  return TheStore().contents;
}

std::vector<uint8_t> PackedDib(const ClipboardImage& image) {
  size_t rowBytes = static_cast<size_t>(image.width) * 4;
  std::vector<uint8_t> out(40 + rowBytes * image.height, 0);
  PutLE(out, 0, 40, 4);
  PutLE(out, 4, static_cast<uint32_t>(image.width), 4);
  PutLE(out, 8, static_cast<uint32_t>(image.height), 4);  // positive: bottom-up
  PutLE(out, 12, 1, 2);                                   // planes
  PutLE(out, 14, 32, 2);                                  // bits per pixel, BI_RGB
  PutLE(out, 20, static_cast<uint32_t>(rowBytes * image.height), 4);
  for (int y = 0; y < image.height; ++y) {
    // Rows are flipped to bottom-up: of 3 rows, y = 0 lands in slot 2, the last.
    uint8_t* dst = &out[40 + rowBytes * (image.height - 1 - y)];
    std::memcpy(dst, &image.pixels[static_cast<size_t>(y) * image.width], rowBytes);
  }
  return out;
}

std::vector<uint8_t> BmpFile(const ClipboardImage& image) {
  std::vector<uint8_t> dib = PackedDib(image);
  std::vector<uint8_t> out(14 + dib.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  PutLE(out, 2, static_cast<uint32_t>(14 + dib.size()), 4);
  // Where the pixels start: 14 bytes of file header plus the 40 of the DIB's own.
  PutLE(out, 10, 14 + 40, 4);
  std::memcpy(out.data() + 14, dib.data(), dib.size());
  return out;
}

// The new publisher hears of later changes only; the current contents are not sent to it. A
// Replace already under way keeps its own reference to the publisher it picked up.
void SetClipboardPublisher(std::shared_ptr<ClipboardPublisher> publisher) {
  std::lock_guard lock(TheStore().m);
  TheStore().publisher = std::move(publisher);
}

}  // namespace win
