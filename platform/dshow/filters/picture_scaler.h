// Pictures in the layouts of video media types (packed and planar YUV, RGB DIBs either way
// up, rows padded) and one libswscale context that converts and scales between two such
// layouts. The context is made again only when a layout changes, never per frame.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/dshow/media_type.h"

struct SwsContext;

namespace dshow::filters {

struct PictureLayout {
  int pixelFormat = -1;  // AVPixelFormat
  int width = 0;
  int height = 0;        // rows, always positive
  bool bottomUp = false;  // RGB DIB with a positive biHeight
  int planes = 1;
  int stride[3] = {};
  size_t offset[3] = {};
  size_t size = 0;  // bytes of the whole picture
  bool operator==(const PictureLayout&) const = default;
};

// The layout of a video format's picture; false for a subtype or size it cannot describe
// (odd widths of packed 4:2:2, odd sizes of 4:2:0, widths below 1). rowPixels: the pixels of
// one stored row (biWidth), at least the visible width.
bool DescribePicture(const GUID& subtype, const BITMAPINFOHEADER& bmi, int visibleWidth, PictureLayout* layout);
// A top-down 32-bit BGRx picture, as window surfaces hold.
PictureLayout SurfaceLayout(int width, int height, int stride);

class PictureScaler {
 public:
  PictureScaler() = default;
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;
  ~PictureScaler();

  // False when libswscale cannot convert between the two.
  bool Prepare(const PictureLayout& from, const PictureLayout& to);
  // Converts one picture; Prepare must have succeeded for these layouts.
  void Convert(const uint8_t* src, uint8_t* dst);
  const PictureLayout& From() const { return from_; }
  const PictureLayout& To() const { return to_; }

 private:
  SwsContext* ctx_ = nullptr;
  PictureLayout from_, to_;
  bool ready_ = false;
  bool plainCopy_ = false;  // same format and size: rows are copied
  std::vector<uint8_t> padded_;  // a source that ends at a page edge is converted from here
};

}  // namespace dshow::filters
