// libjpeg compression with an error manager that returns instead of exiting and a
// destination that writes into one fixed buffer (overflow is an error, never a reallocation).
#include "platform/dshow/filters/mjpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/dshow/filters/av_video_codec.h"
#include "platform/dshow/uuids.h"

extern "C" {
#include <jpeglib.h>
}

namespace dshow::filters {
namespace {

// Compresses one picture per call with a libjpeg compressor that Open sets up once and Encode
// reuses for each frame until Close. A libjpeg error jumps to the setjmp of whichever of the two
// methods is running, and output goes through a destination that Encode points at the caller's
// buffer. RGB rows are handed over by pointer, while YUV input is first copied, range-expanded,
// into planes held in the state, in bands of 16 or 8 rows. Open must succeed before Encode.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The cast from the base pointer works only
// while base stays the first member of ErrorManager.
[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr) {}  // warnings are not reported frame by frame

struct Destination {
  jpeg_destination_mgr base;
  bool overflow = false;
  JOCTET spill[4096];  // where the rest of a frame that does not fit goes
};

// Nothing to do here, because Encode sets the output pointer and room before it starts each frame.
void InitDestination(j_compress_ptr) {}
// Called when the output room is used up. Returning TRUE tells libjpeg to go on with the new
// buffer, so the rest of the frame overwrites spill again and again and the compressor still
// finishes normally; Encode then reports the overflow.
boolean EmptyBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->overflow = true;
  d->base.next_output_byte = d->spill;
  d->base.free_in_buffer = sizeof d->spill;
  return TRUE;
}
void TermDestination(j_compress_ptr) {}

// Device YUV is limited range (luma 16..235, chroma 16..240); a JPEG holds full range, and
// every decoder reads it so.
struct RangeTables {
  BYTE luma[256], chroma[256];
  RangeTables() {
    for (int v = 0; v < 256; ++v) {
      // The 0.5 rounds to nearest: 16 gives 0 and 235 gives 255, and values outside that range are
      // clamped.
      luma[v] = static_cast<BYTE>(std::clamp((v - 16) * 255 / 219.0 + 0.5, 0.0, 255.0));
      // Centred on 128, which stays 128; 16 gives 1, and 240 gives 256, which the clamp brings to
      // 255.
      chroma[v] = static_cast<BYTE>(std::clamp((v - 128) * 255 / 224.0 + 128.5, 0.0, 255.0));
    }
  }
};
const RangeTables kFullRange;

void ExpandRow(const BYTE* from, BYTE* to, LONG count, const BYTE* table) {
  for (LONG i = 0; i < count; ++i) to[i] = table[from[i]];
}

}  // namespace

// cinfo keeps pointers to err and dest inside this same object, so a State must stay at one
// address; it lives on the heap behind s_ and is not copied or moved.
struct MjpegEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Destination dest{};
  LONG width = 0, height = 0;
  GUID subtype{};
  bool raw = false;
  int rowsPerPass = 16;
  std::vector<BYTE> planes;  // the full-range planes of one pass of a YUV input
  std::vector<JSAMPROW> rows[3];
  bool open = false;
};

MjpegEncoder::MjpegEncoder() = default;
MjpegEncoder::~MjpegEncoder() { Close(); }

void MjpegEncoder::Close() {
  if (s_ && s_->open) jpeg_destroy_compress(&s_->cinfo);
  s_.reset();
}

LONG MjpegEncoder::MaxFrameBytes() const {
  if (!s_) return 0;
  return static_cast<LONG>(s_->width) * s_->height * 3 + 65536;
}

HRESULT MjpegEncoder::Open(LONG width, LONG height, const GUID& subtype, int quality) {
  Close();
  const bool packed422 = subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY;
  const bool i420 = subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV;
  const bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32;
  if (!(packed422 || i420 || rgb) || width <= 0 || height <= 0 || width > 65500 || height > 65500) return E_INVALIDARG;
  // Luma is sampled twice as wide as chroma, so a block group spans 16 luma pixels. With such
  // widths the plane rows end exactly where libjpeg stops reading, and no padding columns are
  // needed.
  if (!rgb && width % 16) return E_INVALIDARG;  // raw planes go in whole blocks
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.width = width;
  s.height = height;
  s.subtype = subtype;
  // The error manager has to be in place before jpeg_create_compress, which can itself raise an
  // error. jpeg_std_error fills in the defaults, so the two overrides must come after it.
  s.cinfo.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = OnError;
  s.err.base.output_message = OnMessage;
  // The jump target is valid only while the function that set it is running, so Encode sets its
  // own. Close destroys cinfo only if open was reached.
  if (setjmp(s.err.jump)) {
    Close();
    return E_FAIL;
  }
  jpeg_create_compress(&s.cinfo);
  s.open = true;
  s.cinfo.image_width = static_cast<JDIMENSION>(width);
  s.cinfo.image_height = static_cast<JDIMENSION>(height);
  s.cinfo.input_components = 3;
  s.cinfo.in_color_space = rgb ? (subtype == MEDIASUBTYPE_RGB24 ? JCS_EXT_BGR : JCS_EXT_BGRX) : JCS_YCbCr;
  if (subtype == MEDIASUBTYPE_RGB32) s.cinfo.input_components = 4;
  jpeg_set_defaults(&s.cinfo);
  // TRUE limits the quantisation values to what baseline JPEG allows. Quality is clamped, so 0
  // acts as 1 and 150 as 100.
  jpeg_set_quality(&s.cinfo, std::clamp(quality, 1, 100), TRUE);
  s.cinfo.dct_method = JDCT_ISLOW;
  s.raw = !rgb;
  if (s.raw) {
    // With raw input libjpeg skips colour conversion and downsampling, so the sampling factors
    // below must match the planes that Encode builds.
    s.cinfo.raw_data_in = TRUE;
    s.cinfo.comp_info[0].h_samp_factor = 2;
    s.cinfo.comp_info[0].v_samp_factor = i420 ? 2 : 1;
    for (int c = 1; c < 3; ++c) s.cinfo.comp_info[c].h_samp_factor = s.cinfo.comp_info[c].v_samp_factor = 1;
    s.rowsPerPass = i420 ? 16 : 8;
    for (auto& r : s.rows) r.resize(16);
    // Eight rows of luma plus eight of each half-width chroma: for width 640 that is 5120 + 2560 +
    // 2560 = 10240 bytes.
    if (packed422) s.planes.resize(static_cast<size_t>(width + 1) / 2 * 2 * 8 * 2);
    // Sixteen luma rows and eight rows of each chroma plane: for width 640 that is 10240 + 2 *
    // 2560 = 15360 bytes.
    if (i420) s.planes.resize(static_cast<size_t>(width) * 16 + static_cast<size_t>(width + 1) / 2 * 8 * 2);
  } else {
    s.rows[0].resize(static_cast<size_t>(height));
  }
  s.dest.base.init_destination = InitDestination;
  s.dest.base.empty_output_buffer = EmptyBuffer;
  s.dest.base.term_destination = TermDestination;
  s.cinfo.dest = &s.dest.base;
  return S_OK;
}

HRESULT MjpegEncoder::Encode(const BYTE* picture, LONG size, BYTE* dst, LONG capacity, LONG* written) {
  if (!s_) return E_UNEXPECTED;
  if (!picture || !dst || !written) return E_POINTER;
  State& s = *s_;
  const LONG w = s.width, h = s.height;
  if (size < static_cast<LONG>(RawImageSize(w, h, s.subtype))) return E_INVALIDARG;
  *written = 0;
  s.dest.overflow = false;
  s.dest.base.next_output_byte = dst;
  s.dest.base.free_in_buffer = static_cast<size_t>(capacity);
  if (setjmp(s.err.jump)) {
    // Puts the compressor back to its idle state but keeps the settings made in Open, so the next
    // frame can still be encoded.
    jpeg_abort_compress(&s.cinfo);
    return E_FAIL;
  }
  // TRUE writes all tables into each frame, so every JPEG can be decoded on its own.
  jpeg_start_compress(&s.cinfo, TRUE);
  if (!s.raw) {
    const size_t row = DibRowBytes(w, RawBitCount(s.subtype));
    // The DIB is stored bottom-up and JPEG wants the top row first, so entry 0 points at the last
    // stored row.
    for (LONG y = 0; y < h; ++y) s.rows[0][static_cast<size_t>(y)] = const_cast<BYTE*>(picture + row * (h - 1 - y));
    while (s.cinfo.next_scanline < s.cinfo.image_height)
      jpeg_write_scanlines(&s.cinfo, &s.rows[0][s.cinfo.next_scanline], s.cinfo.image_height - s.cinfo.next_scanline);
  } else if (s.subtype == MEDIASUBTYPE_I420 || s.subtype == MEDIASUBTYPE_IYUV) {
    const LONG cw = (w + 1) / 2, ch = (h + 1) / 2;
    const BYTE* Y = picture;
    const BYTE* U = picture + static_cast<size_t>(w) * h;
    const BYTE* V = U + static_cast<size_t>(cw) * ch;
    BYTE* yBase = s.planes.data();
    BYTE* uBase = yBase + static_cast<size_t>(w) * 16;
    BYTE* vBase = uBase + static_cast<size_t>(cw) * 8;
    JSAMPARRAY planes[3] = {s.rows[0].data(), s.rows[1].data(), s.rows[2].data()};
    for (LONG y0 = 0; y0 < h; y0 += 16) {
      for (int i = 0; i < 16; ++i) {
        // Past the bottom the last row is repeated to fill the band. At height 1080 the last band
        // starts at 1072: rows 1072 to 1079, then 1079 eight more times.
        const LONG y = std::min<LONG>(y0 + i, h - 1);
        BYTE* row = yBase + static_cast<size_t>(w) * i;
        ExpandRow(Y + static_cast<size_t>(y) * w, row, w, kFullRange.luma);
        s.rows[0][static_cast<size_t>(i)] = row;
      }
      for (int i = 0; i < 8; ++i) {
        // The same band in chroma rows: at height 1080, y0 / 2 is 536, so rows 536 to 539 are
        // followed by 539 four more times.
        const LONG y = std::min<LONG>(y0 / 2 + i, ch - 1);
        BYTE* u = uBase + static_cast<size_t>(cw) * i;
        BYTE* v = vBase + static_cast<size_t>(cw) * i;
        ExpandRow(U + static_cast<size_t>(y) * cw, u, cw, kFullRange.chroma);
        ExpandRow(V + static_cast<size_t>(y) * cw, v, cw, kFullRange.chroma);
        s.rows[1][static_cast<size_t>(i)] = u;
        s.rows[2][static_cast<size_t>(i)] = v;
      }
      jpeg_write_raw_data(&s.cinfo, planes, 16);
    }
  } else {
    // Packed 4:2:2 into planes, eight rows at a time.
    const bool yuy2 = s.subtype == MEDIASUBTYPE_YUY2;
    const LONG pairs = (w + 1) / 2;
    const size_t yStride = static_cast<size_t>(pairs) * 2, cStride = static_cast<size_t>(pairs);
    BYTE* yBase = s.planes.data();
    BYTE* uBase = yBase + yStride * 8;
    BYTE* vBase = uBase + cStride * 8;
    const size_t srcRow = DibRowBytes(w, 16);
    JSAMPARRAY planes[3] = {s.rows[0].data(), s.rows[1].data(), s.rows[2].data()};
    for (LONG y0 = 0; y0 < h; y0 += 8) {
      for (int i = 0; i < 8; ++i) {
        const LONG y = std::min<LONG>(y0 + i, h - 1);
        const BYTE* src = picture + srcRow * static_cast<size_t>(y);
        BYTE* Yr = yBase + yStride * i;
        BYTE* Ur = uBase + cStride * i;
        BYTE* Vr = vBase + cStride * i;
        const BYTE* luma = kFullRange.luma;
        const BYTE* chroma = kFullRange.chroma;
        for (LONG p = 0; p < pairs; ++p, src += 4) {
          // Four bytes carry two pixels: Y0 U Y1 V in YUY2, U Y0 V Y1 in UYVY. Both pixels share
          // the one U and V.
          Yr[2 * p] = luma[yuy2 ? src[0] : src[1]];
          Yr[2 * p + 1] = luma[yuy2 ? src[2] : src[3]];
          Ur[p] = chroma[yuy2 ? src[1] : src[0]];
          Vr[p] = chroma[yuy2 ? src[3] : src[2]];
        }
        s.rows[0][static_cast<size_t>(i)] = Yr;
        s.rows[1][static_cast<size_t>(i)] = Ur;
        s.rows[2][static_cast<size_t>(i)] = Vr;
      }
      jpeg_write_raw_data(&s.cinfo, planes, 8);
    }
  }
  jpeg_finish_compress(&s.cinfo);
  // Tested only after the finish call, which flushes the last bytes and can itself overflow. The
  // caller then sees a written count of 0, though dst holds the start of the frame.
  if (s.dest.overflow) return VFW_E_BUFFER_OVERFLOW;
  *written = static_cast<LONG>(s.dest.base.next_output_byte - dst);
  return S_OK;
}

}  // namespace dshow::filters
