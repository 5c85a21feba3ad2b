// Shared pieces of the AVI tests: media types, deterministic payloads, a graph that pushes
// samples through the AVI Mux and File Writer, and files read back through libavformat.
#pragma once
extern "C" {
#include <libavformat/avformat.h>
}
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/filters/file_writer.h"
#include "platform/dshow/filters/push_source.h"

namespace dshow::testing {

// Gives the AVI tests their input, a way to write it, and a way to check it. The type helpers and
// FillPayload describe and fill streams, MuxRig carries them through the mux into a file, and
// ReadWithLibav reads such a file back without using the splitter. Payloads are compared by FNV-1a
// hash instead of being kept. Passing one result in as the next start value hashes several chunks
// as if they were joined. A MuxRig must be built before its control, push or mux pointers are
// used.
inline uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Bytes that differ for every frame and stream.
inline void FillPayload(std::vector<uint8_t>& buf, uint32_t seed) {
  // The + 1 keeps seed 0 from giving a zero state, which the xor-shift steps below could never
  // leave. The multiplier is odd, so different seeds start from different states.
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& b : buf) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
}

// The height must be positive, since it is multiplied as an unsigned number for the default image
// size: 32x24 at 24 bits gives 96 * 24 = 2304.
inline CMediaType VideoType(LONG w, LONG h, DWORD compression, WORD bits, REFERENCE_TIME period,
                            DWORD imageSize = 0) {
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = period;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = compression;
  vih.bmiHeader.biSizeImage = imageSize ? imageSize : DibRowBytes(w, bits) * static_cast<DWORD>(h);
  CMediaType mt;
  mt.SetType(MEDIATYPE_Video);
  // BI_RGB is always labelled RGB24, so uncompressed callers must pass 24 bits.
  mt.SetSubtype(compression == BI_RGB ? MEDIASUBTYPE_RGB24 : FourCCGuid(compression));
  mt.SetFormatType(FORMAT_VideoInfo);
  mt.SetFormat(&vih, sizeof vih);
  return mt;
}

inline CMediaType PcmType(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX wf;
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  // Set before the byte rate, which is worked out from it: 1 channel of 16 bits gives 2 bytes a
  // block, and 8000 blocks a second give 16000 bytes.
  wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  CMediaType mt;
  mt.SetType(MEDIATYPE_Audio);
  mt.SetSubtype(MEDIASUBTYPE_PCM);
  mt.SetFormatType(FORMAT_WaveFormatEx);
  mt.SetFormat(&wf, sizeof wf);
  return mt;
}

inline CMediaType DvType() {
  DVINFO info;
  info.dwDVAAuxSrc = 0xD1E030D0;
  CMediaType mt;
  // The interleaved major type stands for DV with picture and sound together in one stream, so a
  // DV clip has one type and not two.
  mt.SetType(MEDIATYPE_Interleaved);
  mt.SetSubtype(MEDIASUBTYPE_dvsd);
  mt.SetFormatType(FORMAT_DvInfo);
  mt.SetFormat(&info, sizeof info);
  return mt;
}

// Push source -> AVI Mux -> File Writer, made by the capture graph builder.
struct MuxRig {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::IPushSource> push;

  // Returns the first failure and leaves the rig partly built. The output file comes first,
  // because that call creates the mux the source pins are later rendered to.
  HRESULT Build(const std::string& path, const std::vector<CMediaType>& types, LONG bufferSize) {
    HRESULT hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    graph.As(&control);
    graph.As(&events);
    if (FAILED(hr = CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()))) return hr;
    if (FAILED(hr = builder->SetFiltergraph(graph.Get()))) return hr;
    std::wstring wide(path.begin(), path.end());
    hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(),
                                    sink.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = filters::CreatePushSource(source.ReleaseAndGetAddressOf()))) return hr;
    source.As(&push);
    // The outputs must exist before the pins are listed below. Their order in the type list is the
    // stream number that Push takes.
    for (auto& t : types)
      if (FAILED(hr = push->AddOutput(&t, bufferSize, nullptr))) return hr;
    if (FAILED(hr = graph->AddFilter(source.Get(), L"Push"))) return hr;
    // Each pin is passed itself, not the filter, so the streams reach the mux in the order of the
    // type list.
    for (auto& out : PinsOf(source.Get(), PINDIR_OUTPUT))
      if (FAILED(hr = builder->RenderStream(nullptr, nullptr, out.Get(), nullptr, mux.Get()))) return hr;
    return S_OK;
  }
  // The query's result is dropped, so a caller asking for an interface the mux may lack has to
  // check the pointer.
  template <class I>
  ComPtr<I> MuxAs() {
    ComPtr<I> p;
    mux.As(&p);
    return p;
  }
};

// The fields down to the channel count are copied when the file is opened; the hashes, key flags
// and byte totals grow with each packet read.
struct ReadStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  uint32_t tag = 0;
  int64_t nbFrames = 0;
  double duration = 0;  // seconds, from the stream header
  int width = 0, height = 0, sampleRate = 0, channels = 0;
  std::vector<uint64_t> hashes;  // one per packet
  std::vector<bool> keys;
  uint64_t bytes = 0;
  uint64_t allHash = 1469598103934665603ull;  // of the payload bytes in order
};

struct ReadBack {
  bool opened = false;
  std::vector<ReadStream> streams;
};

// The file as an independent reader sees it.
inline ReadBack ReadWithLibav(const std::string& path) {
  ReadBack out;
  AVFormatContext* ctx = nullptr;
  // Naming the format makes libavformat open the file as AVI instead of guessing from its content.
  // On failure the library frees the context, so there is nothing to close.
  if (avformat_open_input(&ctx, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return out;
  out.opened = true;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    ReadStream rs;
    rs.type = st->codecpar->codec_type;
    rs.codec = st->codecpar->codec_id;
    rs.tag = st->codecpar->codec_tag;
    rs.nbFrames = st->nb_frames;
    // An unknown duration is a large negative marker that must not be scaled to seconds; the field
    // then stays 0.
    if (st->duration != AV_NOPTS_VALUE) rs.duration = st->duration * av_q2d(st->time_base);
    rs.width = st->codecpar->width;
    rs.height = st->codecpar->height;
    rs.sampleRate = st->codecpar->sample_rate;
    rs.channels = st->codecpar->ch_layout.nb_channels;
    out.streams.push_back(rs);
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    // A demuxer may add streams while it reads packets. Those are not in the list made above, and
    // their packets are skipped.
    if (pkt->stream_index >= 0 && size_t(pkt->stream_index) < out.streams.size()) {
      ReadStream& rs = out.streams[size_t(pkt->stream_index)];
      rs.hashes.push_back(Fnv(pkt->data, size_t(pkt->size)));
      rs.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
      rs.bytes += uint64_t(pkt->size);
      rs.allHash = Fnv(pkt->data, size_t(pkt->size), rs.allHash);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

// Counts matches that do not overlap, anywhere in the bytes, payload included. The searched text
// must not be empty, or the search would never advance.
inline size_t CountOccurrences(const std::string& bytes, const char* what) {
  size_t n = 0, len = std::strlen(what);
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + len)) ++n;
  return n;
}

inline std::vector<LONG> DrainEventCodes(IMediaEventEx* events) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  // A time-out of 0 returns at once when the queue is empty, which ends the loop. Events taken
  // here are gone for later callers.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    codes.push_back(code);
    events->FreeEventParams(code, p1, p2);
  }
  return codes;
}

}  // namespace dshow::testing
