// libavformat behind a bounded read callback: only the avi format is tried, and only the
// one stream asked for is kept.
#include "platform/dshow/filters/avi_demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "platform/dshow/filters/avi_riff_writer.h"

namespace dshow::avi {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr AVRational kHundredNs{1, 10000000};

}  // namespace

struct StreamDemuxer::State {
  ReadAtFn read;
  uint64_t end = 0;
  uint64_t pos = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  int avStream = -1;
  uint32_t scale = 0, rate = 0;

  ~State() {
    if (packet) av_packet_free(&packet);
    if (ctx) avformat_close_input(&ctx);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<State*>(opaque);
    if (s->pos >= s->end) return AVERROR_EOF;
    size_t want = static_cast<size_t>(std::min<uint64_t>(uint64_t(size), s->end - s->pos));
    size_t got = s->read(s->pos, buf, want);
    if (got == 0) return AVERROR_EOF;
    s->pos += got;
    return static_cast<int>(got);
  }
  static int64_t SeekTo(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(s->end);
    int64_t base = (whence & 3) == SEEK_CUR ? int64_t(s->pos) : (whence & 3) == SEEK_END ? int64_t(s->end) : 0;
    int64_t target = base + offset;
    if (target < 0) return AVERROR(EINVAL);
    s->pos = static_cast<uint64_t>(target);
    return target;
  }
};

StreamDemuxer::StreamDemuxer() = default;
StreamDemuxer::~StreamDemuxer() = default;

bool StreamDemuxer::Open(const ReadAtFn& read, const WalkedFile& walked, int stream, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    state_.reset();
    return false;
  };
  if (stream < 0 || size_t(stream) >= walked.streams.size()) return fail("no such stream");
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.read = read;
  s.end = walked.chainEnd;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return fail("out of memory");
  s.io = avio_alloc_context(buffer, kIoBufferSize, 0, &s, &State::ReadPacket, nullptr, &State::SeekTo);
  if (!s.io) {
    av_free(buffer);
    return fail("out of memory");
  }
  s.ctx = avformat_alloc_context();
  if (!s.ctx) return fail("out of memory");
  s.ctx->pb = s.io;
  s.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&s.ctx, nullptr, av_find_input_format("avi"), nullptr) < 0) {
    s.ctx = nullptr;  // freed by the failed open
    return fail("the AVI reader cannot open the file");
  }
  // The walked stream's place among the reader's streams; an interleaved DV stream is the
  // reader's DV video stream, which carries the whole frames.
  bool interleaved = walked.streams[size_t(stream)].type == FourCC("iavs");
  s.scale = walked.streams[size_t(stream)].scale;
  s.rate = walked.streams[size_t(stream)].rate;
  for (unsigned i = 0; i < s.ctx->nb_streams; ++i) {
    AVStream* st = s.ctx->streams[i];
    bool match = interleaved ? st->codecpar->codec_id == AV_CODEC_ID_DVVIDEO : int(i) == stream;
    st->discard = match && s.avStream < 0 ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (match && s.avStream < 0) s.avStream = int(i);
  }
  if (s.avStream < 0) return fail("the AVI reader does not see the stream");
  s.packet = av_packet_alloc();
  if (!s.packet) return fail("out of memory");
  return true;
}

int StreamDemuxer::Next(DemuxedPacket* out) {
  if (!state_) return -1;
  State& s = *state_;
  for (;;) {
    av_packet_unref(s.packet);
    int r = av_read_frame(s.ctx, s.packet);
    if (r == AVERROR_EOF) return 0;
    if (r < 0) return s.pos >= s.end ? 0 : -1;
    if (s.packet->stream_index != s.avStream) continue;
    AVStream* st = s.ctx->streams[s.avStream];
    int64_t ts = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
    out->data = s.packet->data;
    out->size = size_t(s.packet->size);
    out->start = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, st->time_base, kHundredNs);
    out->duration = s.packet->duration > 0 ? av_rescale_q(s.packet->duration, st->time_base, kHundredNs) : 0;
    out->keyframe = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
    return 1;
  }
}

bool StreamDemuxer::Seek(int64_t time) {
  if (!state_) return false;
  State& s = *state_;
  // The reader seeks in the AVI stream's own units (scale/rate), also for a DV stream
  // whose packets carry another time base.
  if (!s.scale || !s.rate) return false;
  // The frame that holds `time`: a frame's own start, rounded to 100 ns, finds that frame.
  int64_t ts = av_rescale_rnd(2 * time + 1, s.rate, 2 * int64_t(s.scale) * 10000000, AV_ROUND_DOWN);
  return av_seek_frame(s.ctx, s.avStream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace dshow::avi
