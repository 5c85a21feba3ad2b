// Video encoders and decoders on libavcodec, with libswscale between the pictures of a
// media type (DIBs: RGB bottom-up; YUY2, UYVY, I420 top-down) and the codec's own format.
// Plain classes: the compressor and decoder filters and the simulated camcorder use them.
// Everything is allocated at Open; encoding and decoding a frame allocate nothing of ours.
#pragma once
#include <memory>
#include <vector>

#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/types.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace dshow::filters {

enum class VideoCodec { Mpeg4, Dv, Mjpeg };

// The raw pictures the codecs take and give.
bool IsRawVideoSubtype(const GUID& subtype);
WORD RawBitCount(const GUID& subtype);
DWORD RawImageSize(LONG width, LONG height, const GUID& subtype);
// The biCompression of a raw subtype (BI_RGB for the RGB ones).
DWORD RawCompression(const GUID& subtype);
// A video type (FORMAT_VideoInfo) of a raw picture.
HRESULT MakeRawVideoType(LONG width, LONG height, const GUID& subtype, REFERENCE_TIME interval, CMediaType* mt);
// The RGB subtypes the decoders offer, best first.
inline constexpr GUID kDecodedSubtypes[] = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB555};

struct VideoEncoderSettings {
  VideoCodec codec = VideoCodec::Mpeg4;
  LONG width = 0;
  LONG height = 0;
  GUID inputSubtype{};
  REFERENCE_TIME frameInterval = kUnitsPerSecond / 25;
  int64_t bitRate = 0;       // 0: the codec's own choice
  int keyFrameInterval = 0;  // frames; 0: one a second
};

class AvVideoEncoder {
 public:
  AvVideoEncoder();
  ~AvVideoEncoder();
  AvVideoEncoder(const AvVideoEncoder&) = delete;
  AvVideoEncoder& operator=(const AvVideoEncoder&) = delete;

  // E_INVALIDARG for a size, rate or subtype the codec cannot take; E_FAIL when the codec
  // is missing or refuses to open.
  HRESULT Open(const VideoEncoderSettings& settings);
  void Close();
  bool IsOpen() const { return context_ != nullptr; }

  // Encodes one picture of the input subtype. written is 0 when the codec holds the picture
  // back (it comes out later, or from Drain). VFW_E_BUFFER_OVERFLOW when dst is too small.
  HRESULT Encode(const BYTE* picture, LONG size, BYTE* dst, LONG capacity, LONG* written, bool* keyFrame);
  // At end of stream: the next held-back frame; S_FALSE when none is left.
  HRESULT Drain(BYTE* dst, LONG capacity, LONG* written, bool* keyFrame);
  // The largest frame the codec may make.
  LONG MaxFrameBytes() const;

 private:
  HRESULT Receive(BYTE* dst, LONG capacity, LONG* written, bool* keyFrame);

  VideoEncoderSettings settings_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int64_t pts_ = 0;
  bool draining_ = false;
};

struct VideoDecoderSettings {
  VideoCodec codec = VideoCodec::Mpeg4;
  LONG width = 0;  // as the stream says; the decoded size may be scaled by lowres
  LONG height = 0;
  int lowres = 0;  // 0 full, 1 half, 2 quarter, 3 eighth (DV only)
  GUID outputSubtype{};
  // RGB keeps the studio range of the picture (black 16, white 235) instead of 0..255.
  bool studioRgb = false;
};

class AvVideoDecoder {
 public:
  AvVideoDecoder();
  ~AvVideoDecoder();
  AvVideoDecoder(const AvVideoDecoder&) = delete;
  AvVideoDecoder& operator=(const AvVideoDecoder&) = delete;

  HRESULT Open(const VideoDecoderSettings& settings);
  void Close();
  bool IsOpen() const { return context_ != nullptr; }
  // The size of the pictures it writes.
  LONG OutputWidth() const;
  LONG OutputHeight() const;
  DWORD OutputImageSize() const { return RawImageSize(OutputWidth(), OutputHeight(), settings_.outputSubtype); }

  // Decodes one compressed frame into dst (an image of the output subtype and size).
  // S_FALSE: the codec gave no picture for it; E_FAIL: the frame could not be decoded.
  HRESULT Decode(const BYTE* data, LONG size, BYTE* dst, LONG capacity);

 private:
  VideoDecoderSettings settings_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int swsFrom_ = -1;  // the picture format the context was made for
  std::vector<BYTE> padded_;  // input with the codec's padding, grown as frames need
  // libswscale may write past the end of a row: it draws here, then rows are copied out.
  uint8_t* scratch_[4] = {};
  int scratchStride_[4] = {};
};

}  // namespace dshow::filters
