// An independent reader for the tests: opens a file with libavformat, decodes every packet
// of every stream with libavcodec and reports what a player would see (codec, tag, sizes,
// packets, key frames, decoded frames, decode errors), optionally handing each decoded
// video picture and the decoded sound to the test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media_testing {

// The fields from codec to channels are what the container declares, copied before decoding
// starts; the counters and sound grow as packets are read.
struct StreamReport {
  std::string codec;
  uint32_t tag = 0;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  int packets = 0, keyPackets = 0;
  int decoded = 0;  // pictures, or sound frames
  int errors = 0;
  std::vector<int16_t> sound;  // decoded interleaved s16 sound, when asked for
};

struct MediaReport {
  bool opened = false;
  std::vector<StreamReport> streams;
  // The result points into streams, so it lasts only as long as this report; null means there is
  // no stream of that type.
  const StreamReport* First(AVMediaType type) const {
    for (auto& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};

// Puts the first character in the low byte, as libavformat does in codec_tag: "MJPG" gives
// 0x47504A4D. The string needs at least four characters.
inline uint32_t Tag(const char* fourcc) {
  return static_cast<uint32_t>(fourcc[0]) | static_cast<uint32_t>(fourcc[1]) << 8 |
         static_cast<uint32_t>(fourcc[2]) << 16 | static_cast<uint32_t>(fourcc[3]) << 24;
}

// onPicture gets each decoded picture (in the decoder's own pixel format).
inline MediaReport ReadMedia(const std::string& path, const char* format = nullptr,
                             const std::function<void(const AVFrame&)>& onPicture = {}, bool keepSound = false) {
  MediaReport report;
  AVFormatContext* fmt = nullptr;
  // A null format lets libavformat probe the file's content.
  const AVInputFormat* in = format ? av_find_input_format(format) : nullptr;
  // A failed open frees the context itself, so returning here leaks nothing.
  if (avformat_open_input(&fmt, path.c_str(), in, nullptr) < 0) return report;
  report.opened = true;
  // Packets read ahead here are buffered and come out of av_read_frame again, so the counts stay
  // complete.
  avformat_find_stream_info(fmt, nullptr);
  // Indexed like the streams. Null marks a stream without a usable decoder: its packets are
  // counted but not decoded.
  std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    StreamReport s;
    s.codec = avcodec_get_name(par->codec_id);
    s.tag = par->codec_tag;
    s.type = par->codec_type;
    s.width = par->width;
    s.height = par->height;
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    report.streams.push_back(s);
    if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
      decoders[i] = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(decoders[i], par);
      decoders[i]->thread_count = 1;
      if (avcodec_open2(decoders[i], codec, nullptr) < 0) avcodec_free_context(&decoders[i]);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes out all that the decoder has ready. Running it after each packet leaves room for the
  // next one, so a send is not refused merely because output is waiting.
  auto drain = [&](unsigned i) {
    StreamReport& s = report.streams[i];
    while (avcodec_receive_frame(decoders[i], frame) == 0) {
      ++s.decoded;
      // The frame is unreferenced right after, so a callback must copy what it wants to keep.
      if (s.type == AVMEDIA_TYPE_VIDEO && onPicture) onPicture(*frame);
      if (s.type == AVMEDIA_TYPE_AUDIO && keepSound) {
        const int ch = frame->ch_layout.nb_channels;
        for (int n = 0; n < frame->nb_samples; ++n)
          for (int c = 0; c < ch; ++c) {
            int16_t v = 0;
            // Interleaved sound has everything in plane 0: sample 3 of channel 1 in stereo is at 3
            // * 2 + 1 = 7. Planar sound has a plane for each channel. Other formats add zeros,
            // which keeps the length right.
            if (frame->format == AV_SAMPLE_FMT_S16) v = reinterpret_cast<const int16_t*>(frame->data[0])[n * ch + c];
            else if (frame->format == AV_SAMPLE_FMT_S16P) v = reinterpret_cast<const int16_t*>(frame->data[c])[n];
            s.sound.push_back(v);
          }
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    const unsigned i = static_cast<unsigned>(packet->stream_index);
    // Some formats add streams while being read; those have no report or decoder, so their packets
    // are skipped.
    if (i < report.streams.size()) {
      ++report.streams[i].packets;
      if (packet->flags & AV_PKT_FLAG_KEY) ++report.streams[i].keyPackets;
      if (decoders[i]) {
        if (avcodec_send_packet(decoders[i], packet) < 0) ++report.streams[i].errors;
        drain(i);
      }
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i]) continue;
    // A null packet starts the flush. Without it, pictures held back for reordering would be
    // missing from decoded.
    avcodec_send_packet(decoders[i], nullptr);
    drain(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&fmt);
  return report;
}

}  // namespace media_testing
