// libavcodec video encoding and decoding with libswscale conversion.
#include "platform/dshow/filters/av_video_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace dshow::filters {
namespace {

// Converts pictures between a media type's memory layout and a codec's own format, and runs the
// codec one frame per call. In the encoder, Encode scales the caller's picture into frame_, sends
// it, and takes at most one packet back through Receive; Drain then fetches what is held back. In
// the decoder, Decode pads the input, takes one frame, scales it into scratch_ and copies the rows
// to the caller. Both need a successful Open first, which starts by closing what was open, and
// both describe the caller's memory with Planes.
constexpr DWORD BI_RGB_ = 0;

// DIB memory holds blue first, hence the BGR formats for RGB24 and RGB32. AV_PIX_FMT_NONE doubles
// as the "not supported" answer that IsRawVideoSubtype and both Open methods test.
AVPixelFormat PixelFormatOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
  if (subtype == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGR0;
  if (subtype == MEDIASUBTYPE_RGB565) return AV_PIX_FMT_RGB565LE;
  if (subtype == MEDIASUBTYPE_RGB555) return AV_PIX_FMT_RGB555LE;
  if (subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  if (subtype == MEDIASUBTYPE_UYVY) return AV_PIX_FMT_UYVY422;
  if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) return AV_PIX_FMT_YUV420P;
  return AV_PIX_FMT_NONE;
}

bool IsRgb(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB565 ||
         subtype == MEDIASUBTYPE_RGB555;
}

// Plane pointers and strides of a picture in its media type's layout (RGB DIBs bottom-up).
void Planes(const GUID& subtype, BYTE* base, LONG width, LONG height, uint8_t* data[4], int stride[4]) {
  // Unused planes must stay null: the copy loop in AvVideoDecoder::Decode stops at the first null
  // plane.
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    stride[i] = 0;
  }
  if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
    // Chroma sizes round up, in step with RawImageSize: a 5x3 picture has 15 luma bytes and two
    // 3x2 chroma planes, 27 bytes in all.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    data[0] = base;
    stride[0] = width;
    data[1] = base + static_cast<size_t>(width) * height;
    stride[1] = cw;
    data[2] = data[1] + static_cast<size_t>(cw) * ch;
    stride[2] = cw;
    return;
  }
  const int row = static_cast<int>(DibRowBytes(width, RawBitCount(subtype)));
  if (IsRgb(subtype)) {
    // The top row of a bottom-up picture is the last in memory, so the pointer starts there and
    // the stride walks backwards. With rows of 12 bytes and height 3, data starts at base + 24 and
    // the stride is -12.
    data[0] = base + static_cast<size_t>(row) * (height - 1);
    stride[0] = -row;
  } else {
    data[0] = base;
    stride[0] = row;
  }
}

AVCodecID CodecId(VideoCodec c) {
  switch (c) {
    case VideoCodec::Mpeg4:
      return AV_CODEC_ID_MPEG4;
    case VideoCodec::Dv:
      return AV_CODEC_ID_DVVIDEO;
    case VideoCodec::Mjpeg:
      return AV_CODEC_ID_MJPEG;
  }
  return AV_CODEC_ID_NONE;
}

const AVCodec* Encoder(VideoCodec c) { return avcodec_find_encoder(CodecId(c)); }

const AVCodec* Decoder(VideoCodec c) { return avcodec_find_decoder(CodecId(c)); }

// The interval must be above zero, since it is a divisor; AvVideoEncoder::Open checks that. Both
// roundings of the 30000/1001 frame time are matched by hand, because 333666.67 units cannot be
// stored exactly.
AVRational RateOf(REFERENCE_TIME interval) {
  if (interval == 400000) return {25, 1};
  if (interval == 333667 || interval == 333666) return {30000, 1001};
  // MPEG-4 takes time bases up to 65535 units a second: 333,333 units a frame is 30 a second.
  const double fps = static_cast<double>(kUnitsPerSecond) / static_cast<double>(interval);
  // An interval cut to whole units still gives the whole rate: 333333 yields about 30.00003, which
  // becomes 30/1.
  if (std::abs(fps - std::round(fps)) < 0.001) return {static_cast<int>(std::round(fps)), 1};
  AVRational r;
  // Other rates become a fraction with both parts at most 65535, approximated if need be: 800000
  // gives 25/2.
  av_reduce(&r.num, &r.den, kUnitsPerSecond, interval, 65535);
  return r;
}

// The JPEG-range formats are deprecated in libswscale: the plain format with a full source range.
AVPixelFormat WithoutJpegRange(AVPixelFormat format, bool* fullRange) {
  // fullRange is only ever set to true here, so the caller must start it at false.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// Only a context just made needs its ranges: they stay with it.
void SetRanges(SwsContext* sws, bool fullRange, bool studioRgb) {
  // Tested first, so studioRgb wins whatever range the source has.
  if (studioRgb) {
    // Taking the limited-range picture as full range leaves 16..235 as it is.
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    // Equal source and destination ranges mean no stretching; brightness 0 and 1 << 16 (1.0 in
    // 16.16 fixed point) for contrast and saturation change nothing else.
    sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
    return;
  }
  int *inverse = nullptr, *table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  // A limited-range source keeps the context's defaults. For a full-range one the current details
  // are read back first, so that only the source range changes.
  if (!fullRange ||
      sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0)
    return;
  sws_setColorspaceDetails(sws, inverse, 1, table, dstRange, brightness, contrast, saturation);
}
}  // namespace

bool IsRawVideoSubtype(const GUID& subtype) { return PixelFormatOf(subtype) != AV_PIX_FMT_NONE; }

// The 16 at the end is also the answer for an unsupported subtype, so test with IsRawVideoSubtype
// first, as MakeRawVideoType does.
WORD RawBitCount(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) return 12;
  return 16;
}

DWORD RawImageSize(LONG width, LONG height, const GUID& subtype) {
  if (width <= 0 || height <= 0) return 0;
  if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV)
    return static_cast<DWORD>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
  return DibRowBytes(width, RawBitCount(subtype)) * static_cast<DWORD>(height);
}

// The YUV subtypes carry their FOURCC in the first field of the GUID, which is what biCompression
// holds for them.
DWORD RawCompression(const GUID& subtype) { return IsRgb(subtype) ? BI_RGB_ : subtype.Data1; }

// The arguments are checked before Clear, so on E_INVALIDARG the caller's type is left as it was.
HRESULT MakeRawVideoType(LONG width, LONG height, const GUID& subtype, REFERENCE_TIME interval, CMediaType* mt) {
  if (!IsRawVideoSubtype(subtype) || width <= 0 || height <= 0) return E_INVALIDARG;
  mt->Clear();
  mt->SetType(MEDIATYPE_Video);
  mt->SetSubtype(subtype);
  mt->SetFormatType(FORMAT_VideoInfo);
  mt->bFixedSizeSamples = TRUE;
  mt->SetSampleSize(RawImageSize(width, height, subtype));
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = interval;
  vih.bmiHeader.biWidth = width;
  // A positive height marks an RGB DIB as bottom-up, the row order Planes assumes.
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biBitCount = RawBitCount(subtype);
  vih.bmiHeader.biCompression = RawCompression(subtype);
  vih.bmiHeader.biSizeImage = RawImageSize(width, height, subtype);
  return mt->SetFormat(&vih, sizeof vih);
}

// ---- encoder ----------------------------------------------------------------------------------

AvVideoEncoder::AvVideoEncoder() = default;
AvVideoEncoder::~AvVideoEncoder() { Close(); }

// Works from any half-built state and may be repeated, which is why Open uses it on its failure
// paths. The libavcodec and libavutil calls null the pointers they are given; sws_freeContext does
// not, so sws_ is cleared by hand.
void AvVideoEncoder::Close() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_ = nullptr;
}

HRESULT AvVideoEncoder::Open(const VideoEncoderSettings& s) {
  Close();
  const AVPixelFormat in = PixelFormatOf(s.inputSubtype);
  if (in == AV_PIX_FMT_NONE || s.width <= 0 || s.height <= 0 || s.frameInterval <= 0) return E_INVALIDARG;
  AVPixelFormat coded = AV_PIX_FMT_YUV420P;
  if (s.codec == VideoCodec::Dv) {
    // DV has two fixed picture sizes, each with its own chroma layout: 720x576 is coded as 4:2:0
    // and 720x480 as 4:1:1.
    if (s.width != 720 || (s.height != 576 && s.height != 480)) return E_INVALIDARG;
    coded = s.height == 576 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
  }
  if (s.codec == VideoCodec::Mpeg4 && (s.width % 2 || s.height % 2)) return E_INVALIDARG;
  const AVCodec* codec = Encoder(s.codec);
  if (!codec) return E_FAIL;
  settings_ = s;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    Close();
    return E_OUTOFMEMORY;
  }
  const AVRational rate = RateOf(s.frameInterval);
  context_->width = s.width;
  context_->height = s.height;
  context_->pix_fmt = coded;
  // The time base is one frame (1/25 s at 25 a second), so pts_ can simply count pictures.
  context_->time_base = av_inv_q(rate);
  context_->framerate = rate;
  // Frame threads would delay packets, while Encode looks for one straight after each picture.
  context_->thread_count = 1;
  if (s.codec == VideoCodec::Mpeg4) {
    context_->max_b_frames = 0;  // frames leave in the order they came
    // Without a setting, a key frame comes about once a second: 30000/1001 divides to 29 frames.
    // The lower bound of 1 covers rates below one frame a second.
    context_->gop_size = s.keyFrameInterval > 0 ? s.keyFrameInterval : std::max(1, rate.num / rate.den);
    context_->bit_rate = s.bitRate > 0 ? s.bitRate : 4000000;
    context_->codec_tag = MKTAG('F', 'M', 'P', '4');
  }
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Close();
    return E_FAIL;
  }
  // av_frame_get_buffer sizes its planes from these three fields, so they come first.
  frame_->format = coded;
  frame_->width = s.width;
  frame_->height = s.height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return E_OUTOFMEMORY;
  }
  // Both sides have the same size; only the pixel format and chroma sampling are converted.
  sws_ = sws_getContext(s.width, s.height, in, s.width, s.height, coded, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) {
    Close();
    return E_FAIL;
  }
  pts_ = 0;
  draining_ = false;
  return S_OK;
}

// Depends on the settings of the last Open. DV frames have a fixed size per picture height; for
// the others 640x480 gives 460800 + 65536 = 526336 bytes.
LONG AvVideoEncoder::MaxFrameBytes() const {
  if (settings_.codec == VideoCodec::Dv) return settings_.height == 576 ? 144000 : 120000;
  // Well above what any setting makes of a picture: the raw 4:2:0 size plus headers.
  return static_cast<LONG>(settings_.width) * settings_.height * 3 / 2 + 65536;
}

HRESULT AvVideoEncoder::Receive(BYTE* dst, LONG capacity, LONG* written, bool* keyFrame) {
  *written = 0;
  *keyFrame = false;
  int r = avcodec_receive_packet(context_, packet_);
  // S_FALSE covers both "needs more input" and "fully drained"; Encode turns it into S_OK with
  // written at 0, while Drain passes it on as the end.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_FALSE;
  if (r < 0) return E_FAIL;
  HRESULT hr = S_OK;
  // The packet is released below even when it does not fit, so that frame is gone and a second
  // call with a larger buffer will not return it.
  if (packet_->size > capacity) {
    hr = VFW_E_BUFFER_OVERFLOW;
  } else {
    std::memcpy(dst, packet_->data, static_cast<size_t>(packet_->size));
    *written = packet_->size;
    *keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  }
  av_packet_unref(packet_);
  return hr;
}

HRESULT AvVideoEncoder::Encode(const BYTE* picture, LONG size, BYTE* dst, LONG capacity, LONG* written,
                               bool* keyFrame) {
  // Once Drain has begun, the codec takes no more pictures until the next Open.
  if (!context_ || draining_) return E_UNEXPECTED;
  if (!picture || !dst || !written || !keyFrame) return E_POINTER;
  const GUID& sub = settings_.inputSubtype;
  if (size < static_cast<LONG>(RawImageSize(settings_.width, settings_.height, sub))) return E_INVALIDARG;
  // The codec may still hold a reference to the previous picture's buffer; this gives frame_ its
  // own before it is overwritten.
  if (av_frame_make_writable(frame_) < 0) return E_OUTOFMEMORY;
  uint8_t* src[4];
  int stride[4];
  // The const_cast only suits the signature of Planes; sws_scale just reads the source.
  Planes(sub, const_cast<BYTE*>(picture), settings_.width, settings_.height, src, stride);
  sws_scale(sws_, src, stride, 0, settings_.height, frame_->data, frame_->linesize);
  frame_->pts = pts_++;
  if (avcodec_send_frame(context_, frame_) < 0) return E_FAIL;
  HRESULT hr = Receive(dst, capacity, written, keyFrame);
  return hr == S_FALSE ? S_OK : hr;
}

// Call it repeatedly until it returns S_FALSE. The null frame that tells the codec the stream has
// ended is sent on the first call only.
HRESULT AvVideoEncoder::Drain(BYTE* dst, LONG capacity, LONG* written, bool* keyFrame) {
  if (!context_) return E_UNEXPECTED;
  if (!draining_) {
    draining_ = true;
    avcodec_send_frame(context_, nullptr);
  }
  return Receive(dst, capacity, written, keyFrame);
}

// ---- decoder ----------------------------------------------------------------------------------

AvVideoDecoder::AvVideoDecoder() = default;
AvVideoDecoder::~AvVideoDecoder() { Close(); }

void AvVideoDecoder::Close() {
  // av_image_alloc makes one block for all planes, so freeing the first pointer frees them all.
  // The null it leaves makes Decode allocate again for the next Open's size.
  if (scratch_[0]) av_freep(&scratch_[0]);
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  swsFrom_ = -1;
}

HRESULT AvVideoDecoder::Open(const VideoDecoderSettings& s) {
  Close();
  if (PixelFormatOf(s.outputSubtype) == AV_PIX_FMT_NONE || s.width <= 0 || s.height <= 0) return E_INVALIDARG;
  const AVCodec* codec = Decoder(s.codec);
  if (!codec) return E_FAIL;
  // Each decoder has its own limit for reduced-size decoding; beyond it Open refuses.
  if (s.lowres < 0 || s.lowres > codec->max_lowres) return E_INVALIDARG;
  settings_ = s;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    Close();
    return E_OUTOFMEMORY;
  }
  context_->width = s.width;
  context_->height = s.height;
  context_->lowres = s.lowres;
  context_->thread_count = 1;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Close();
    return E_FAIL;
  }
  return S_OK;
}

// Rounds up, as Decode compares the result with the decoded frame's exact size: a width of 101 at
// lowres 1 gives (101 + 1) >> 1 = 51.
LONG AvVideoDecoder::OutputWidth() const { return (settings_.width + (1 << settings_.lowres) - 1) >> settings_.lowres; }
LONG AvVideoDecoder::OutputHeight() const {
  return (settings_.height + (1 << settings_.lowres) - 1) >> settings_.lowres;
}

HRESULT AvVideoDecoder::Decode(const BYTE* data, LONG size, BYTE* dst, LONG capacity) {
  if (!context_) return E_UNEXPECTED;
  if (!data || !dst) return E_POINTER;
  if (size <= 0) return E_INVALIDARG;
  // libavcodec's bit readers may run past the end of the data, so the input is copied to a buffer
  // with room for that.
  const size_t need = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (padded_.size() < need) padded_.resize(need);
  std::memcpy(padded_.data(), data, static_cast<size_t>(size));
  // The buffer never shrinks, so bytes of an earlier, longer frame may follow this one; the
  // padding has to be zeroed each time.
  std::memset(padded_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->data = padded_.data();
  packet_->size = size;
  int r = avcodec_send_packet(context_, packet_);
  // The packet only borrowed padded_, which a later resize may move, so no pointer to it is kept.
  packet_->data = nullptr;
  packet_->size = 0;
  if (r < 0) return E_FAIL;
  r = avcodec_receive_frame(context_, frame_);
  if (r == AVERROR(EAGAIN)) return S_FALSE;
  if (r < 0) return E_FAIL;
  const LONG w = OutputWidth(), h = OutputHeight();
  HRESULT hr = S_OK;
  if (frame_->width != w || frame_->height != h) {
    hr = E_FAIL;  // the stream's size is not the connection's
  } else if (capacity < static_cast<LONG>(OutputImageSize())) {
    hr = VFW_E_BUFFER_OVERFLOW;
  } else {
    bool fullRange = false;
    const AVPixelFormat from = WithoutJpegRange(static_cast<AVPixelFormat>(frame_->format), &fullRange);
    // Noted before the call, which may return the same context or a new one. Size and output
    // format are fixed by Open, leaving the source format as the one argument that can change.
    const bool made = !sws_ || from != swsFrom_;
    sws_ = sws_getCachedContext(sws_, w, h, from, w, h, PixelFormatOf(settings_.outputSubtype), SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!sws_) {
      hr = E_FAIL;
    } else {
      if (made) SetRanges(sws_, fullRange, settings_.studioRgb);
      swsFrom_ = from;
      const AVPixelFormat pf = PixelFormatOf(settings_.outputSubtype);
      // Allocated with the first picture and kept until Close. This early return skips the common
      // exit, so it releases the frame itself.
      if (!scratch_[0] && av_image_alloc(scratch_, scratchStride_, w, h, pf, 64) < 0) {
        av_frame_unref(frame_);
        return E_OUTOFMEMORY;
      }
      sws_scale(sws_, frame_->data, frame_->linesize, 0, h, scratch_, scratchStride_);
      uint8_t* out[4];
      int stride[4];
      Planes(settings_.outputSubtype, dst, w, h, out, stride);
      for (int plane = 0; plane < 4 && out[plane]; ++plane) {
        // Planes after the first are I420 chroma with half the rows, rounded up: a height of 3 has
        // 2.
        const int rows = plane == 0 ? h : (h + 1) / 2;
        // The stride is negative for bottom-up RGB, hence abs. The smaller row length keeps the
        // copy inside both buffers: a 10-pixel RGB24 row is 32 bytes in the DIB and 64 in the
        // scratch picture, so 32 are copied.
        const size_t bytes = static_cast<size_t>(std::min(std::abs(stride[plane]), scratchStride_[plane]));
        for (int y = 0; y < rows; ++y)
          std::memcpy(out[plane] + static_cast<ptrdiff_t>(y) * stride[plane],
                      scratch_[plane] + static_cast<ptrdiff_t>(y) * scratchStride_[plane], bytes);
      }
    }
  }
  av_frame_unref(frame_);
  return hr;
}

}  // namespace dshow::filters
