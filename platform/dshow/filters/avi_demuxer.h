// Reading the chunks of one AVI stream through libavformat's avi demuxer, over an I/O
// context that ends where the file's RIFF chain ends (a pre-allocated tail is never read).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/avi_header_walk.h"

namespace dshow::avi {

struct DemuxedPacket {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int64_t start = 0;     // 100 ns from the stream's start
  int64_t duration = 0;  // 100 ns, 0 when unknown
  bool keyframe = false;
};

class StreamDemuxer {
 public:
  StreamDemuxer();
  ~StreamDemuxer();
  StreamDemuxer(const StreamDemuxer&) = delete;
  StreamDemuxer& operator=(const StreamDemuxer&) = delete;

  // stream: the index among the walked streams; `walked` is the file's header walk.
  bool Open(const ReadAtFn& read, const WalkedFile& walked, int stream, std::string* error);
  // 1: a packet (valid until the next call), 0: the end, -1: a damaged file.
  int Next(DemuxedPacket* packet);
  // Positions at the last keyframe at or before `time` (100 ns); packets before `time`
  // still come out (a decoder needs them), marked by their start.
  bool Seek(int64_t time);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dshow::avi
