// libFuzzer target: the splitter's header walk and the demux of every stream it exposes,
// over an arbitrary file held in memory (read through the same bounded callback).
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/dshow/filters/avi_demuxer.h"
#include "platform/dshow/filters/avi_header_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dshow::avi;
  ReadAtFn read = [data, size](uint64_t at, uint8_t* buffer, size_t n) -> size_t {
    if (at >= size) return 0;
    size_t take = std::min<size_t>(n, size - size_t(at));
    std::memcpy(buffer, data + at, take);
    return take;
  };
  WalkedFile walked;
  std::string error;
  if (!WalkAviHeaders(read, size, &walked, &error)) return 0;
  if (walked.chainEnd > size) __builtin_trap();  // the reader must never pass the file
  for (size_t s = 0; s < walked.streams.size(); ++s) {
    StreamDemuxer demuxer;
    if (!demuxer.Open(read, walked, int(s), &error)) continue;
    DemuxedPacket p;
    uint64_t sum = 0;
    for (int n = 0; n < 4000 && demuxer.Next(&p) == 1; ++n) {
      if (p.size) sum += p.data[0] + p.data[p.size - 1];  // every byte handed out is readable
    }
    if (demuxer.Seek(400000)) {
      for (int n = 0; n < 50 && demuxer.Next(&p) == 1; ++n)
        if (p.size) sum += p.data[p.size / 2];
    }
    (void)sum;
  }
  return 0;
}
