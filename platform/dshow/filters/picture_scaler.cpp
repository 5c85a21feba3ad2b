// Picture layouts of the DirectShow video subtypes and their conversion through libswscale.
#include "platform/dshow/filters/picture_scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace dshow::filters {
namespace {

struct SubtypeFormat {
  const GUID* subtype;
  AVPixelFormat format;
  int bitCount;
  bool rgb;
};

const SubtypeFormat kFormats[] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32, true},     {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, true},
    {&MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16, true}, {&MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16, true},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, false},   {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, false},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, false},   {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, false},
};

// libswscale's SIMD loops read a little past the last row of a picture, as FFmpeg's input
// padding allows; a buffer that ends there at a page edge (device mappings, DIB sections, large
// blocks) would fault on the next page.
constexpr size_t kReadPastEnd = 64;

bool EndsAtPageEdge(const uint8_t* data, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
  return (end - 1) / page != (end - 1 + kReadPastEnd) / page;
}

const SubtypeFormat* FormatOf(const GUID& subtype) {
  for (const auto& f : kFormats)
    if (*f.subtype == subtype) return &f;
  return nullptr;
}

}  // namespace

bool DescribePicture(const GUID& subtype, const BITMAPINFOHEADER& bmi, int visibleWidth, PictureLayout* out) {
  const SubtypeFormat* f = FormatOf(subtype);
  if (!f || bmi.biWidth < 1 || bmi.biHeight == 0 || bmi.biHeight == INT32_MIN) return false;
  if (f->rgb && bmi.biBitCount != f->bitCount) return false;
  PictureLayout l;
  l.pixelFormat = f->format;
  l.width = visibleWidth > 0 && visibleWidth <= bmi.biWidth ? visibleWidth : bmi.biWidth;
  l.height = std::abs(bmi.biHeight);
  // YUV pictures are stored top-down whatever the sign; RGB DIBs by the sign.
  l.bottomUp = f->rgb && bmi.biHeight > 0;
  if (f->format == AV_PIX_FMT_YUYV422 || f->format == AV_PIX_FMT_UYVY422) {
    if (bmi.biWidth % 2 != 0 || l.width % 2 != 0) return false;
    l.stride[0] = bmi.biWidth * 2;
  } else if (f->format == AV_PIX_FMT_YUV420P) {
    if (bmi.biWidth % 2 != 0 || l.height % 2 != 0 || l.width % 2 != 0) return false;
    l.planes = 3;
    l.stride[0] = bmi.biWidth;
    l.stride[1] = l.stride[2] = bmi.biWidth / 2;
    size_t luma = static_cast<size_t>(l.stride[0]) * l.height;
    size_t chroma = static_cast<size_t>(l.stride[1]) * (l.height / 2);
    bool yv12 = subtype == MEDIASUBTYPE_YV12;  // V plane before U
    l.offset[1] = yv12 ? luma + chroma : luma;
    l.offset[2] = yv12 ? luma : luma + chroma;
    l.size = luma + 2 * chroma;
    *out = l;
    return true;
  } else {
    l.stride[0] = static_cast<int>(DibRowBytes(bmi.biWidth, bmi.biBitCount));
  }
  l.size = static_cast<size_t>(l.stride[0]) * l.height;
  *out = l;
  return true;
}

PictureLayout SurfaceLayout(int width, int height, int stride) {
  PictureLayout l;
  l.pixelFormat = AV_PIX_FMT_BGR0;
  l.width = width;
  l.height = height;
  l.stride[0] = stride;
  l.size = static_cast<size_t>(stride) * height;
  return l;
}

PictureScaler::~PictureScaler() { sws_freeContext(ctx_); }

bool PictureScaler::Prepare(const PictureLayout& from, const PictureLayout& to) {
  if (ready_ && from == from_ && to == to_) return true;
  ready_ = false;
  from_ = from;
  to_ = to;
  if (from.width < 1 || from.height < 1 || to.width < 1 || to.height < 1) return false;
  plainCopy_ = from.pixelFormat == to.pixelFormat && from.width == to.width && from.height == to.height &&
               from.planes == 1;
  if (!plainCopy_) {
    int flags = (from.width == to.width && from.height == to.height) ? SWS_POINT : SWS_BILINEAR;
    ctx_ = sws_getCachedContext(ctx_, from.width, from.height, static_cast<AVPixelFormat>(from.pixelFormat), to.width,
                                to.height, static_cast<AVPixelFormat>(to.pixelFormat), flags, nullptr, nullptr, nullptr);
    if (!ctx_) return false;
  }
  ready_ = true;
  return true;
}

namespace {
// Plane pointers and line sizes; a bottom-up picture is walked from its last stored row.
void Planes(const PictureLayout& l, const uint8_t* base, const uint8_t* data[4], int lines[4]) {
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    lines[i] = 0;
  }
  for (int i = 0; i < l.planes; ++i) {
    data[i] = base + l.offset[i];
    lines[i] = l.stride[i];
  }
  if (l.bottomUp) {
    data[0] = base + static_cast<size_t>(l.height - 1) * l.stride[0];
    lines[0] = -l.stride[0];
  }
}
}  // namespace

void PictureScaler::Convert(const uint8_t* src, uint8_t* dst) {
  if (!ready_) return;
  const uint8_t* s[4];
  const uint8_t* d[4];
  int sl[4], dl[4];
  // Two bottom-up pictures keep their rows in the same order: neither is walked backwards,
  // which keeps libswscale on its fast paths.
  bool bothBottomUp = from_.bottomUp && to_.bottomUp;
  PictureLayout from = from_, to = to_;
  if (bothBottomUp) from.bottomUp = to.bottomUp = false;
  Planes(from, src, s, sl);
  Planes(to, dst, d, dl);
  if (plainCopy_) {
    size_t rowBytes = static_cast<size_t>(std::min(std::abs(sl[0]), std::abs(dl[0])));
    for (int y = 0; y < from_.height; ++y)
      std::memcpy(const_cast<uint8_t*>(d[0]) + static_cast<ptrdiff_t>(y) * dl[0], s[0] + static_cast<ptrdiff_t>(y) * sl[0],
                  rowBytes);
    return;
  }
  if (EndsAtPageEdge(src, from_.size)) {
    // Made at the first such picture of a layout, then kept.
    try {
      if (padded_.size() < from_.size + kReadPastEnd) padded_.resize(from_.size + kReadPastEnd);
    } catch (const std::bad_alloc&) {
      return;
    }
    std::memcpy(padded_.data(), src, from_.size);
    Planes(from, padded_.data(), s, sl);
  }
  sws_scale(ctx_, s, sl, 0, from_.height, const_cast<uint8_t* const*>(d), dl);
}

}  // namespace dshow::filters
