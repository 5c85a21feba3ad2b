// Test-pattern frames in the camera subtypes; I420 is made from the packed YUY2 picture.
#include "platform/devices/video_frames.h"

#include "platform/dshow/media_type.h"

namespace devices {
namespace {

using namespace dshow;

// Works out the size and header fields of a camera frame, draws numbered pattern frames and reads
// the number back. Configure has to succeed before Draw, because it sets up the pattern, the
// dimensions and the scratch buffer that Draw uses. I420 takes a detour: the pattern is drawn as
// YUY2 and then split into planes, while other subtypes are drawn straight into the caller's
// buffer.
constexpr LONG kMarkRow = 4;  // a row inside the band of frame-number marks
constexpr int kMarkBits = 32;

}  // namespace

WORD BitCountOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return 16;
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_I420) return 12;
  if (subtype == MEDIASUBTYPE_MJPG) return 24;  // a JPEG frame decodes to 24 bits and fits in their size
  return 0;
}

DWORD ImageSizeOf(LONG width, LONG height, const GUID& subtype) {
  if (width <= 0 || height <= 0) return 0;
  // The product is taken in 64 bits because two LONGs can overflow 32; a result beyond 32 bits
  // becomes 0, the same answer as an unknown subtype. 640x480 in I420 gives 307200 + 2 * 76800 =
  // 460800.
  uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t size = 0;
  if (subtype == MEDIASUBTYPE_YUY2)
    size = pixels * 2;
  else if (subtype == MEDIASUBTYPE_I420)
    size = pixels + 2 * (static_cast<uint64_t>((width + 1) / 2) * static_cast<uint64_t>((height + 1) / 2));
  else if (WORD bits = BitCountOf(subtype))
    size = static_cast<uint64_t>(DibRowBytes(width, bits)) * static_cast<uint64_t>(height);
  return size > UINT32_MAX ? 0 : static_cast<DWORD>(size);
}

DWORD CompressionOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) return BI_RGB;
  return subtype.Data1;  // the FOURCC of a FOURCC subtype
}

HRESULT FrameDrawer::Configure(LONG width, LONG height, const GUID& subtype) {
  planar_ = subtype == MEDIASUBTYPE_I420;
  // Draw halves both dimensions by integer division, so an odd size would leave pixels without
  // chroma.
  if (planar_ && (width % 2 || height % 2)) return E_INVALIDARG;
  HRESULT hr = pattern_.Configure(width, height, planar_ ? MEDIASUBTYPE_YUY2 : subtype);
  if (FAILED(hr)) return hr;
  width_ = width;
  height_ = height;
  imageSize_ = ImageSizeOf(width, height, subtype);
  try {
    packed_.assign(planar_ ? pattern_.ImageSize() : 0, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void FrameDrawer::Draw(BYTE* dst, uint32_t frameNumber) {
  if (!planar_) {
    pattern_.Draw(dst, frameNumber);
    return;
  }
  pattern_.Draw(packed_.data(), frameNumber);
  const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
  BYTE* y = dst;
  // The planes lie back to back: at 640x480, U starts at byte 307200 and V at 384000.
  BYTE* u = dst + w * h;
  BYTE* v = u + (w / 2) * (h / 2);
  for (size_t row = 0; row < h; ++row) {
    const BYTE* src = packed_.data() + row * w * 2;
    for (size_t x = 0; x < w; ++x) y[row * w + x] = src[x * 2];
  }
  for (size_t row = 0; row < h / 2; ++row) {
    const BYTE* top = packed_.data() + 2 * row * w * 2;
    const BYTE* bottom = top + w * 2;
    // Four YUY2 bytes (Y0 U Y1 V) cover two pixels, hence offsets 1 and 3; each pair of rows is
    // averaged, rounding up.
    for (size_t x = 0; x < w / 2; ++x) {
      u[row * (w / 2) + x] = static_cast<BYTE>((top[x * 4 + 1] + bottom[x * 4 + 1] + 1) / 2);
      v[row * (w / 2) + x] = static_cast<BYTE>((top[x * 4 + 3] + bottom[x * 4 + 3] + 1) / 2);
    }
  }
}

int64_t ReadFrameNumber(const BYTE* image, LONG width, LONG height, const GUID& subtype) {
  if (subtype != MEDIASUBTYPE_I420) return filters::ReadTestPatternFrameNumber(image, width, height, subtype);
  if (!image || width < kMarkBits || height <= kMarkRow) return -1;
  const BYTE* row = image + static_cast<size_t>(kMarkRow) * static_cast<size_t>(width);
  LONG block = width / kMarkBits;
  uint32_t value = 0;
  // The top bit comes first, sampled mid-block: at width 640 a block is 20 pixels, read at 10, 30
  // and so on up to 630.
  for (int bit = 0; bit < kMarkBits; ++bit) {
    BYTE luma = row[bit * block + block / 2];
    if (luma > 200)
      value = (value << 1) | 1;
    else if (luma < 60)
      value <<= 1;
    else
      return -1;
  }
  return value;
}

}  // namespace devices
