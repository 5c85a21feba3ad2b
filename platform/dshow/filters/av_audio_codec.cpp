// libavcodec audio encoding into WAVE-format blocks.
#include "platform/dshow/filters/av_audio_codec.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace dshow::filters {
namespace {

// Turns a stream of 16-bit PCM into the fixed-size blocks that WAVE files store. OutputFormat
// works out the format block without opening a codec, and Open then insists that the codec makes
// the same blocks. Feed gathers input in one reusable frame, EncodeBlock sends each full frame,
// and Drain passes the resulting packets to the sink. Flush pads and sends the remainder, so it
// comes last; after it, Open is needed before more input.
constexpr int kPcmBlockSamples = 1024;  // for the sample-by-sample codecs
constexpr int kImaBlockBytes = 1024;  // libavcodec's block for IMA ADPCM in WAVE files

// Null when the linked libavcodec was built without that encoder; Open reports this as E_FAIL.
const AVCodec* EncoderOf(AudioCodec c) {
  switch (c) {
    case AudioCodec::ImaAdpcm:
      return avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    case AudioCodec::Gsm610:
      return avcodec_find_encoder(AV_CODEC_ID_GSM_MS);
    case AudioCodec::ALaw:
      return avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
    case AudioCodec::MuLaw:
      return avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
  }
  return nullptr;
}

WORD TagOf(AudioCodec c) {
  switch (c) {
    case AudioCodec::ImaAdpcm:
      return 0x11;
    case AudioCodec::Gsm610:
      return 0x31;
    case AudioCodec::ALaw:
      return 6;
    case AudioCodec::MuLaw:
      return 7;
  }
  return 0;
}

// Samples and bytes of one block of each codec.
void BlockOf(AudioCodec c, int channels, int* samples, LONG* bytes) {
  switch (c) {
    // The mono case gives (1024 - 4) * 8 / 4 + 1 = 2041 samples, the stereo case (1024 - 8) * 8 /
    // 8 + 1 = 1017 per channel.
    case AudioCodec::ImaAdpcm:
      *bytes = kImaBlockBytes;
      *samples = (*bytes - 4 * channels) * 8 / (4 * channels) + 1;  // a header sample, then 4 bits each
      return;
    // The channel count plays no part, as CheckInput admits only mono for this codec.
    case AudioCodec::Gsm610:
      *samples = 320;  // two 160-sample frames in 65 bytes
      *bytes = 65;
      return;
    // One byte per sample, so a stereo block is 2048 bytes for 1024 sample frames.
    case AudioCodec::ALaw:
    case AudioCodec::MuLaw:
      *samples = kPcmBlockSamples;
      *bytes = kPcmBlockSamples * channels;
      return;
  }
}

}  // namespace

// For an unknown tag *codec is left as it was.
bool AudioCodecOfTag(WORD tag, AudioCodec* codec) {
  for (AudioCodec c : {AudioCodec::ImaAdpcm, AudioCodec::Gsm610, AudioCodec::ALaw, AudioCodec::MuLaw})
    if (TagOf(c) == tag) {
      *codec = c;
      return true;
    }
  return false;
}

HRESULT AvAudioEncoder::CheckInput(AudioCodec codec, const WAVEFORMATEX& w) {
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.wBitsPerSample != 16 || w.nChannels < 1 || w.nChannels > 2 ||
      w.nSamplesPerSec < 4000 || w.nSamplesPerSec > 96000 || w.nBlockAlign != w.nChannels * 2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (codec == AudioCodec::Gsm610 && (w.nChannels != 1 || w.nSamplesPerSec != 8000)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AvAudioEncoder::OutputFormat(AudioCodec codec, const WAVEFORMATEX& pcm, std::vector<BYTE>* format) {
  HRESULT hr = CheckInput(codec, pcm);
  if (FAILED(hr)) return hr;
  int samples = 0;
  LONG bytes = 0;
  BlockOf(codec, pcm.nChannels, &samples, &bytes);
  const bool blocks = codec == AudioCodec::ImaAdpcm || codec == AudioCodec::Gsm610;
  WAVEFORMATEX w;
  w.wFormatTag = TagOf(codec);
  w.nChannels = pcm.nChannels;
  w.nSamplesPerSec = pcm.nSamplesPerSec;
  // For A-law and mu-law the alignment is one sample frame, not the 1024-frame block used for
  // gathering: a reader may cut such a stream at any frame.
  w.nBlockAlign = static_cast<WORD>(blocks ? bytes : pcm.nChannels);
  w.wBitsPerSample = codec == AudioCodec::ImaAdpcm ? 4 : codec == AudioCodec::Gsm610 ? 0 : 8;
  // Rounded down: mono IMA ADPCM at 8000 Hz gives 8000 * 1024 / 2041 = 4013, and GSM gives 8000 *
  // 65 / 320 = 1625.
  w.nAvgBytesPerSec = blocks ? static_cast<DWORD>(static_cast<uint64_t>(pcm.nSamplesPerSec) * bytes / samples)
                             : pcm.nSamplesPerSec * pcm.nChannels;
  w.cbSize = blocks ? 2 : 0;  // the samples in a block
  format->resize(sizeof w + w.cbSize);
  std::memcpy(format->data(), &w, sizeof w);
  if (blocks) {
    const WORD perBlock = static_cast<WORD>(samples);
    std::memcpy(format->data() + sizeof w, &perBlock, 2);
  }
  return S_OK;
}

AvAudioEncoder::AvAudioEncoder() = default;
AvAudioEncoder::~AvAudioEncoder() { Close(); }

// The libav free functions accept null and reset the pointers, so this may run repeatedly. A null
// context_ is also what makes Feed and Flush refuse to work.
void AvAudioEncoder::Close() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

HRESULT AvAudioEncoder::Open(AudioCodec codec, const WAVEFORMATEX& pcm) {
  // Dropping the old codec first lets an open encoder be opened again for another format.
  Close();
  HRESULT hr = CheckInput(codec, pcm);
  if (FAILED(hr)) return hr;
  const AVCodec* c = EncoderOf(codec);
  if (!c) return E_FAIL;
  context_ = avcodec_alloc_context3(c);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    Close();
    return E_OUTOFMEMORY;
  }
  channels_ = pcm.nChannels;
  BlockOf(codec, channels_, &blockSamples_, &blockBytes_);
  context_->sample_rate = static_cast<int>(pcm.nSamplesPerSec);
  av_channel_layout_default(&context_->ch_layout, channels_);
  // The encoder's first listed format is used. It may be planar, which Feed and Flush handle; both
  // assume 16-bit samples.
  context_->sample_fmt = c->sample_fmts ? c->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // Makes pts a plain count of sample frames, as EncodeBlock sets it.
  context_->time_base = {1, context_->sample_rate};
  // The same rate as the block size implies: 65 bytes per 320 samples at 8000 Hz is 1625 bytes, or
  // 13000 bits, a second.
  if (codec == AudioCodec::Gsm610) context_->bit_rate = 13000;
  if (avcodec_open2(context_, c, nullptr) < 0) {
    Close();
    return E_FAIL;
  }
  // The format block was worked out before opening: the codec must make exactly those blocks.
  if ((context_->frame_size > 0 && context_->frame_size != blockSamples_) ||
      (codec == AudioCodec::ImaAdpcm && context_->block_align != blockBytes_)) {
    Close();
    return E_FAIL;
  }
  // Format, sample count and layout must be set before av_frame_get_buffer, which sizes the buffer
  // from them.
  frame_->format = context_->sample_fmt;
  frame_->nb_samples = blockSamples_;
  av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
  if (av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return E_OUTOFMEMORY;
  }
  filled_ = 0;
  samplesIn_ = 0;
  nextBlock_ = 0;
  return S_OK;
}

HRESULT AvAudioEncoder::Drain(const Sink& sink) {
  for (;;) {
    int r = avcodec_receive_packet(context_, packet_);
    // EAGAIN means that the encoder wants more input, EOF that a flush is complete; both are a
    // normal end.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return E_FAIL;
    HRESULT hr = sink(packet_->data, packet_->size, nextBlock_);
    // Advances by a full block even for the padded last one. The packet is released before the
    // sink's failure is returned.
    nextBlock_ += blockSamples_;
    av_packet_unref(packet_);
    if (FAILED(hr)) return hr;
  }
}

HRESULT AvAudioEncoder::EncodeBlock(const Sink& sink) {
  // The position of the frame's first sample: with 2100 taken and 59 gathered, the block starts at
  // 2041.
  frame_->pts = samplesIn_ - filled_;
  if (avcodec_send_frame(context_, frame_) < 0) return E_FAIL;
  filled_ = 0;
  return Drain(sink);
}

HRESULT AvAudioEncoder::Feed(const BYTE* pcm, LONG bytes, const Sink& sink) {
  if (!context_) return E_UNEXPECTED;
  const int frameBytes = 2 * channels_;
  // Counts whole sample frames; bytes after the last whole one are not read.
  int frames = bytes / frameBytes;
  const bool planar = av_sample_fmt_is_planar(context_->sample_fmt);
  while (frames > 0) {
    // The encoder may still hold a reference to the buffer sent last, and writing into it would
    // change samples already queued.
    if (av_frame_make_writable(frame_) < 0) return E_OUTOFMEMORY;
    // With 2000 of 2041 gathered and 100 arriving, 41 complete the block and the other 59 begin
    // the next.
    const int take = std::min(frames, blockSamples_ - filled_);
    const auto* src = reinterpret_cast<const int16_t*>(pcm);
    if (planar) {
      // Planar encoders want each channel in its own plane, so the interleaved input is split
      // here.
      for (int ch = 0; ch < channels_; ++ch) {
        auto* dst = reinterpret_cast<int16_t*>(frame_->data[ch]) + filled_;
        for (int i = 0; i < take; ++i) dst[i] = src[i * channels_ + ch];
      }
    } else {
      std::memcpy(frame_->data[0] + static_cast<size_t>(filled_) * frameBytes, pcm, static_cast<size_t>(take) * frameBytes);
    }
    pcm += static_cast<size_t>(take) * frameBytes;
    frames -= take;
    filled_ += take;
    samplesIn_ += take;
    if (filled_ == blockSamples_) {
      HRESULT hr = EncodeBlock(sink);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT AvAudioEncoder::Flush(const Sink& sink) {
  if (!context_) return E_UNEXPECTED;
  // With nothing gathered no block of pure silence is added.
  if (filled_ > 0) {
    if (av_frame_make_writable(frame_) < 0) return E_OUTOFMEMORY;
    const bool planar = av_sample_fmt_is_planar(context_->sample_fmt);
    const int frameBytes = 2 * channels_;
    if (planar)
      for (int ch = 0; ch < channels_; ++ch)
        std::memset(reinterpret_cast<int16_t*>(frame_->data[ch]) + filled_, 0, static_cast<size_t>(blockSamples_ - filled_) * 2);
    else
      std::memset(frame_->data[0] + static_cast<size_t>(filled_) * frameBytes, 0,
                  static_cast<size_t>(blockSamples_ - filled_) * frameBytes);
    HRESULT hr = EncodeBlock(sink);
    if (FAILED(hr)) return hr;
  }
  // A null frame starts draining, so packets the encoder still holds come out.
  avcodec_send_frame(context_, nullptr);
  return Drain(sink);
}

}  // namespace dshow::filters
