// Audio encoders on libavcodec for the audio compressors: 16-bit PCM in; IMA ADPCM (0x11),
// GSM 6.10 (0x31, 8 kHz mono only), A-law (6) and mu-law (7) out, each with the exact
// WAVEFORMATEX and extra bytes a file stores. Input is gathered into whole codec blocks;
// the last, partial block is filled with silence at the end of the stream.
#pragma once
#include <functional>
#include <vector>

#include "platform/dshow/media_type.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace dshow::filters {

enum class AudioCodec { ImaAdpcm, Gsm610, ALaw, MuLaw };

// The codec of a WAVE format tag; false for another tag.
bool AudioCodecOfTag(WORD tag, AudioCodec* codec);

class AvAudioEncoder {
 public:
  // One encoded block, and the input sample frame it starts at.
  using Sink = std::function<HRESULT(const BYTE* data, LONG size, int64_t firstSample)>;

  AvAudioEncoder();
  ~AvAudioEncoder();
  AvAudioEncoder(const AvAudioEncoder&) = delete;
  AvAudioEncoder& operator=(const AvAudioEncoder&) = delete;

  // Whether the codec takes this PCM (S_OK), else VFW_E_TYPE_NOT_ACCEPTED.
  static HRESULT CheckInput(AudioCodec codec, const WAVEFORMATEX& pcm);
  // The format block the encoder writes for this input (WAVEFORMATEX and its extra bytes).
  static HRESULT OutputFormat(AudioCodec codec, const WAVEFORMATEX& pcm, std::vector<BYTE>* format);

  HRESULT Open(AudioCodec codec, const WAVEFORMATEX& pcm);
  void Close();
  // The largest block it makes.
  LONG MaxBlockBytes() const { return blockBytes_; }
  HRESULT Feed(const BYTE* pcm, LONG bytes, const Sink& sink);
  HRESULT Flush(const Sink& sink);

 private:
  HRESULT EncodeBlock(const Sink& sink);
  HRESULT Drain(const Sink& sink);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 0;
  int blockSamples_ = 0;
  LONG blockBytes_ = 0;
  int filled_ = 0;        // sample frames gathered in frame_
  int64_t samplesIn_ = 0;  // sample frames taken so far
  int64_t nextBlock_ = 0;  // first sample frame of the next block delivered
};

}  // namespace dshow::filters
