// File source and AVI splitter: the exact stream types of our files, a copy through
// splitter and mux that reads back identical (one DV stream stays one stream), RenderFile,
// seeking that lands on every frame, the RIFF chain as the end of the file, and files
// that are not AVI files.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/filters/file_source.h"
#include "platform/dshow/media_seeking.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dshow::testing {
namespace {

using filters::IFileSourceFilter;

// Builds small AVI files from known payloads, loads them back through the file source, and
// compares FNV hashes of what arrives with hashes of what was written. MakeClip produces the types
// and chunks, WriteClip sends them through a MuxRig into a temporary file, and each test then
// opens that file in a fresh filter graph. The copy test reads its second file with libavformat,
// while the seek and tail tests hash the samples in HashRenderer. That renderer is filled while
// the graph runs and polled by the test thread, so its list is guarded by a mutex. The bad-file
// tests damage a good file's bytes and expect loading to fail.
constexpr REFERENCE_TIME kPeriod = kUnitsPerSecond / 25;
constexpr DWORD kMjpg = MakeFourCC('M', 'J', 'P', 'G');

// Takes any type; records each sample's start time and payload hash.
class HashRenderer : public CBaseRenderer {
 public:
  HashRenderer() : CBaseRenderer("HashRenderer", GUID{}) {}
  // Accepting everything lets the renderer connect straight to a source pin, so the hashes are of
  // the chunks as stored and not of decoded pictures.
  HRESULT CheckMediaType(const CMediaType&) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Zero is also what a sample without a time would record, and the seek test takes a start of
    // zero as the mark of a new segment.
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard lock(m);
    seen.push_back({start, Fnv(p, size_t(sample->GetActualDataLength()))});
    return S_OK;
  }
  struct Seen {
    REFERENCE_TIME start;
    uint64_t hash;
  };
  size_t Count() {
    std::lock_guard lock(m);
    return seen.size();
  }
  // Returns a snapshot, so the caller can walk the list without holding the lock while more
  // samples arrive.
  std::vector<Seen> Copy() {
    std::lock_guard lock(m);
    return seen;
  }
  std::mutex m;
  std::vector<Seen> seen;
};

struct Clip {
  std::vector<CMediaType> types;
  std::vector<std::vector<std::vector<uint8_t>>> payloads;  // per stream, per chunk
};

// Encodes synthetic pictures with libavcodec and returns one byte vector per packet. Without a DV
// encoder the result is empty, and with a failed send it is short; the tests that use DV compare
// the count with the number of frames they asked for before going on.
std::vector<std::vector<uint8_t>> DvFrames(int count) {
  std::vector<std::vector<uint8_t>> frames;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) return frames;
  ctx->width = 720;
  ctx->height = 576;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) >= 0) {
    frame->width = 720;
    frame->height = 576;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < count; ++i) {
      // The encoder may still hold a reference to the buffer of the last picture; this call gives
      // the frame a buffer of its own before it is painted again.
      av_frame_make_writable(frame);
      // Plane 0 is 720x576 luma, planes 1 and 2 are 360x288 chroma. Each row has one value that
      // depends on frame, row and plane: frame 1, row 10, plane 2 gives 20 + 10 * 3 = 50. The step
      // of 20 per frame keeps the pictures different from each other.
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 288 : 576); ++y)
          std::memset(frame->data[p] + y * frame->linesize[p], (i * 20 + y * (p + 1)) & 0xFF, size_t(p ? 360 : 720));
      frame->pts = i;
      if (avcodec_send_frame(ctx, frame) < 0) break;
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        frames.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
      }
    }
  }
  // Reached after a failed open or a failed send too, so the packet, frame and context are
  // released on each path once the context exists.
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return frames;
}

enum class Kind { Raw, RawAudio, Mjpeg, Dv, Segments };

// Video is stream 0 and sound, where the kind has it, is stream 1. Both get the same number of
// chunks, which WriteClip relies on when it indexes every stream by the chunk count of stream 0.
// DV is a single stream and returns early.
Clip MakeClip(Kind kind, int frames) {
  Clip c;
  if (kind == Kind::Dv) {
    c.types.push_back(DvType());
    c.payloads.push_back(DvFrames(frames));
    return c;
  }
  DWORD compression = kind == Kind::Mjpeg ? kMjpg : BI_RGB;
  // An image size of 0 lets VideoType work it out from the dimensions. Compressed frames have no
  // such size, so 4096 is given, which is above the largest one made here: 300 + 23 * 7 = 461
  // bytes for 24 frames.
  c.types.push_back(VideoType(32, 24, compression, 24, kPeriod, compression == BI_RGB ? 0 : 4096));
  c.payloads.emplace_back();
  for (int i = 0; i < frames; ++i) {
    // MJPG chunks grow by 7 bytes, so odd and even lengths alternate (300, 307, 314) and the odd
    // ones need RIFF's pad byte. Their content is filler, not real JPEG. Raw frames are 32 * 3 =
    // 96 bytes a row, already a multiple of 4, times 24 rows = 2304.
    std::vector<uint8_t> f(kind == Kind::Mjpeg ? size_t(300 + i * 7) : size_t(32 * 24 * 3));
    FillPayload(f, uint32_t(i));
    c.payloads[0].push_back(f);
  }
  if (kind == Kind::RawAudio || kind == Kind::Segments) {
    c.types.push_back(PcmType(8000, 1, 16));
    c.payloads.emplace_back();
    for (int i = 0; i < frames; ++i) {
      // 8000 samples a second / 25 = 320 samples of 2 bytes.
      std::vector<uint8_t> a(640);  // 1/25 s
      // Seeds from 5000 up stay clear of the video seeds, which start at 0, so a chunk delivered
      // on the wrong stream has a different hash.
      FillPayload(a, 5000u + uint32_t(i));
      c.payloads[1].push_back(a);
    }
  }
  return c;
}

// Returns the first failing result of the set-up, or E_FAIL when a push gives anything but S_OK. A
// segment of 0 leaves the mux at its own setting; any other value is applied before Run. The rig
// is gone when the function returns, so callers open the file only after the graph has stopped.
HRESULT WriteClip(const std::string& path, const Clip& clip, ULONGLONG segment = 0) {
  MuxRig rig;
  HRESULT hr = rig.Build(path, clip.types, 144000);
  if (FAILED(hr)) return hr;
  if (segment && FAILED(hr = rig.MuxAs<filters::IAviMuxControl>()->SetSegmentSize(segment))) return hr;
  if (FAILED(hr = rig.control->Run())) return hr;
  // Interleaves the streams: chunk i goes to every stream before chunk i + 1 goes to any, and all
  // chunks with the same index carry the same times.
  for (size_t i = 0; i < clip.payloads[0].size(); ++i)
    for (size_t s = 0; s < clip.payloads.size(); ++s) {
      auto& p = clip.payloads[s][i];
      REFERENCE_TIME t = REFERENCE_TIME(i) * kPeriod;
      if ((hr = rig.push->Push(LONG(s), p.data(), LONG(p.size()), t, t + kPeriod, TRUE)) != S_OK) return E_FAIL;
    }
  return rig.control->Stop();
}

// Uses Fnv's default start value, as HashRenderer and ReadWithLibav do, so the three kinds of hash
// can be compared directly.
std::vector<uint64_t> Hashes(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint64_t> h;
  for (auto& c : chunks) h.push_back(Fnv(c.data(), c.size()));
  return h;
}

class AviSplitter : public DshowTest {
 protected:
  testsupport::TempDir dir;
  // Widens byte by byte, which is right for ASCII paths only.
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
};

struct CopyCase {
  const char* name;
  Kind kind;
  int frames;
  ULONGLONG segment;
};

class AviCopy : public AviSplitter, public ::testing::WithParamInterface<CopyCase> {};

// The splitter offers exactly the types the file was written with, and a copy through
// the builder's RenderStream into a new mux reads back identical.
TEST_P(AviCopy, CopyThroughSplitterAndMuxIsIdentical) {
  const CopyCase& c = GetParam();
  Clip clip = MakeClip(c.kind, c.frames);
  // Stops the DV case here when the encoder gave no frames or too few.
  ASSERT_EQ(clip.payloads[0].size(), size_t(c.frames));
  std::string original = dir.File("original.avi"), copy = dir.File("copy.avi");
  ASSERT_EQ(WriteClip(original, clip, c.segment), S_OK);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  ComPtr<IBaseFilter> mux;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(copy).c_str(), mux.ReleaseAndGetAddressOf(), nullptr),
            S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(Wide(original).c_str(), nullptr, source.ReleaseAndGetAddressOf()), S_OK);
  auto outputs = PinsOf(source.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(outputs.size(), clip.types.size());
  // Output pins are expected in the order the streams were written, and only the first type each
  // pin offers is compared.
  for (size_t s = 0; s < outputs.size(); ++s) {
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(outputs[s]->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    ASSERT_EQ(types->Next(1, &mt, &got), S_OK);
    EXPECT_TRUE(mt->majortype == clip.types[s].majortype);
    EXPECT_TRUE(mt->subtype == clip.types[s].subtype);
    EXPECT_TRUE(mt->formattype == clip.types[s].formattype);
    if (mt->formattype == FORMAT_VideoInfo) {
      // Of the video format block, the bitmap header and the frame period are compared; the other
      // fields are not held to the original.
      EXPECT_EQ(std::memcmp(VideoBitmapHeader(*mt), VideoBitmapHeader(clip.types[s]), sizeof(BITMAPINFOHEADER)), 0);
      EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, kPeriod);
    } else {
      // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
      // block. Hence ASSERT and not EXPECT.
      ASSERT_EQ(mt->cbFormat, clip.types[s].cbFormat);
      EXPECT_EQ(std::memcmp(mt->pbFormat, clip.types[s].pbFormat, mt->cbFormat), 0);
    }
    // The enumerator hands over ownership of the media type and its format block, so the caller
    // frees them.
    DeleteMediaType(mt);
  }
  // Each call names the whole source filter and no pin, so it picks up an output that is still
  // unconnected. One call per stream therefore joins all of them to the mux.
  for (size_t s = 0; s < outputs.size(); ++s)
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, mux.Get()), S_OK);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  graph.As(&control);
  graph.As(&events);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);

  ReadBack rb = ReadWithLibav(copy);
  ASSERT_TRUE(rb.opened);
  std::string bytes = testsupport::ReadFile(copy);
  // A reader may split an interleaved DV stream into picture and sound, so the stream count proves
  // nothing here. The raw bytes do: one "iavs" stream header type and no "auds" means the DV
  // stream was kept whole.
  if (c.kind == Kind::Dv) {
    EXPECT_EQ(CountOccurrences(bytes, "iavs"), 1u);
    EXPECT_EQ(CountOccurrences(bytes, "auds"), 0u);
  } else {
    EXPECT_EQ(rb.streams.size(), clip.types.size());
  }
  ASSERT_GE(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].hashes, Hashes(clip.payloads[0]));
  // Sound is compared as one run of bytes, since a reader may cut the packets at other places than
  // the chunks. Feeding each result into the next Fnv call gives the same hash as one call over
  // all the chunks joined.
  if (clip.payloads.size() > 1) {
    uint64_t all = 1469598103934665603ull;
    for (auto& a : clip.payloads[1]) all = Fnv(a.data(), a.size(), all);
    EXPECT_EQ(rb.streams[1].allHash, all);
  }
}

// The segment case writes 60 * (2304 + 640) = 176640 payload bytes against a segment size of
// 16384, more than ten times over. The other cases pass 0 and keep the mux's own setting.
INSTANTIATE_TEST_SUITE_P(Files, AviCopy,
                         ::testing::Values(CopyCase{"Raw", Kind::Raw, 20, 0}, CopyCase{"RawAudio", Kind::RawAudio, 20, 0},
                                           CopyCase{"Mjpeg", Kind::Mjpeg, 20, 0}, CopyCase{"Dv", Kind::Dv, 8, 0},
                                           CopyCase{"AvixSegments", Kind::Segments, 60, 16384}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SeekCase {
  const char* name;
  Kind kind;
  int frames;
};

class AviSeek : public AviSplitter, public ::testing::WithParamInterface<SeekCase> {};

// Every frame, in a shuffled order, through the graph's IMediaSeeking while it runs: the
// first sample of the new segment is the asked frame.
TEST_P(AviSeek, SetPositionsLandsOnEveryFrame) {
  const SeekCase& c = GetParam();
  Clip clip = MakeClip(c.kind, c.frames);
  ASSERT_EQ(clip.payloads[0].size(), size_t(c.frames));
  std::string path = dir.File("clip.avi");
  ASSERT_EQ(WriteClip(path, clip), S_OK);
  auto expected = Hashes(clip.payloads[0]);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(Wide(path).c_str(), L"clip", source.ReleaseAndGetAddressOf()), S_OK);
  auto renderer = com::Make<HashRenderer>();
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"hash"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                 FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(graph.As(&seeking), S_OK);
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  ASSERT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // 24 frames of 400000 units (40 ms) are 9600000 units; the same question in frame format below
  // must give 24.
  EXPECT_EQ(duration, c.frames * kPeriod);
  // From here on, positions, stops and durations on this interface are frame numbers, not 100 ns
  // units.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, c.frames);

  ComPtr<IMediaControl> control;
  graph.As(&control);
  ASSERT_EQ(control->Run(), S_OK);
  // Lets the first play-through deliver all its frames before seeking starts, so its opening
  // sample cannot be taken for that of a later segment.
  ASSERT_TRUE(WaitFor([&] { return renderer->Count() >= size_t(c.frames); }));
  EXPECT_EQ(renderer->Copy().front().hash, expected[0]);

  std::vector<int> order(size_t(c.frames));
  for (int i = 0; i < c.frames; ++i) order[size_t(i)] = i;
  // The fixed seed repeats the same order on every run with the same standard library, so a
  // failing frame can be reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  for (int k : order) {
    // Entries below this index belong to earlier segments and are left out of the search.
    size_t before = renderer->Count();
    // The stop lies far beyond the last frame, so the segment runs on to the end of the file.
    LONGLONG target = k, never = kMaxReferenceTime;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &never, AM_SEEKING_AbsolutePositioning),
              S_OK);
    uint64_t first = 0;
    ASSERT_TRUE(WaitFor([&] {
      auto seen = renderer->Copy();
      // Sample times count from the start of their segment, so the asked frame arrives with start
      // 0 whatever its number. A late sample of the previous segment has a later start and is
      // passed over. The comma expression stores the hash and returns true to end the wait.
      for (size_t i = before; i < seen.size(); ++i)
        if (seen[i].start == 0) return first = seen[i].hash, true;
      return false;
    })) << "frame " << k;
    EXPECT_EQ(first, expected[size_t(k)]) << "frame " << k;
    LONGLONG position = -1;
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    // The graph keeps running after the seek and may have moved on by now, so the position has
    // only a lower bound.
    EXPECT_GE(position, k);
  }
  // At twice the rate the frames come with half the spacing.
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  ASSERT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  size_t before = renderer->Count();
  LONGLONG zero = 0;
  // NoPositioning with a null pointer leaves the stop as the last seek set it; only the start
  // changes.
  ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  std::vector<HashRenderer::Seen> fresh;
  ASSERT_TRUE(WaitFor([&] {
    auto seen = renderer->Copy();
    // Each poll rebuilds the list from the snapshot. Collecting begins at the first sample with
    // start 0, so leftovers of the old rate are dropped, and goes on with every sample after it.
    fresh.clear();
    for (size_t i = before; i < seen.size(); ++i)
      if (seen[i].start == 0 || !fresh.empty()) fresh.push_back(seen[i]);
    return fresh.size() >= 2;
  }));
  EXPECT_EQ(fresh[0].hash, expected[0]);
  // 400000 / 2 = 200000 units, or 20 ms after the first frame.
  EXPECT_EQ(fresh[1].start, kPeriod / 2);
  ASSERT_EQ(control->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Files, AviSeek,
                         ::testing::Values(SeekCase{"Mjpeg", Kind::Mjpeg, 24}, SeekCase{"Raw", Kind::Raw, 24},
                                           SeekCase{"Dv", Kind::Dv, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// RenderFile builds the playback chain through the renderers the registry offers; the
// sound has none here, so the render is partial. End of stream reaches EC_COMPLETE.
TEST_F(AviSplitter, RenderFilePlaysToTheEnd) {
  Clip clip = MakeClip(Kind::RawAudio, 15);
  std::string path = dir.File("play.avi");
  ASSERT_EQ(WriteClip(path, clip), S_OK);
  // Offered for video only, so the graph can build a chain for the picture and finds nothing for
  // the sound pin.
  RegisterFilter(RegisteredFilter{filters::CLSID_CountingRenderer, L"Counting Renderer", MERIT_NORMAL,
                                  {{MEDIATYPE_Video, GUID_NULL}}});
  SimpleGraph g;
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  g.graph.As(&g.control);
  g.graph.As(&g.events);
  EXPECT_EQ(g.graph->RenderFile(Wide(path).c_str(), nullptr), VFW_S_PARTIAL_RENDER);
  ComPtr<IBaseFilter> renderer;
  // RenderFile does not return the filters it adds, so the renderer is looked up by the name it
  // was registered under.
  ASSERT_EQ(g.graph->FindFilterByName(L"Counting Renderer", renderer.ReleaseAndGetAddressOf()), S_OK);
  renderer.As(&g.counter);
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.Frames(), 15);
  ASSERT_EQ(g.control->Stop(), S_OK);
}

// Data past the RIFF chain (an older capture's frames, with no JUNK over them) is not
// part of the file.
TEST_F(AviSplitter, NothingPastTheRiffChainIsRead) {
  std::string path = dir.File("tail.avi");
  Clip longer = MakeClip(Kind::Raw, 60), shorter = MakeClip(Kind::Raw, 20);
  // Both clips are made from the same seeds, so their first 20 frames would be equal. Flipping
  // bits in byte 0 gives the shorter clip hashes of its own, and a frame left from the longer one
  // cannot pass for it.
  for (auto& f : shorter.payloads[0]) f[0] ^= 0x5A;  // its own frames
  ASSERT_EQ(WriteClip(path, longer), S_OK);
  ASSERT_EQ(WriteClip(path, shorter), S_OK);
  std::string bytes = testsupport::ReadFile(path);
  // Starts at offset 1000 to pass over the headers, where a JUNK chunk could stand as well.
  // Finding one later shows that the second capture covered what remained of the first.
  size_t junk = bytes.find("JUNK", 1000);
  ASSERT_NE(junk, std::string::npos);
  // Wipes the chunk's FourCC and its size, 4 bytes each, and leaves the file length and the old
  // frames behind it unchanged.
  bytes.replace(junk, 8, 8, '\0');  // as a file killed before the JUNK chunk was written
  testsupport::WriteFile(path, bytes);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(Wide(path).c_str(), nullptr, source.ReleaseAndGetAddressOf()), S_OK);
  auto renderer = com::Make<HashRenderer>();
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"hash"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                 FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  graph.As(&control);
  graph.As(&events);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  std::vector<uint64_t> got;
  for (auto& s : renderer->Copy()) got.push_back(s.hash);
  // The lists must match in length too, so a single old frame read after the 20 new ones fails the
  // test.
  EXPECT_EQ(got, Hashes(shorter.payloads[0]));
}

// The damage is a plain function pointer, so the lambdas below cannot capture anything. It takes
// the file by value and edits its own copy.
struct BadFile {
  const char* name;
  // Makes the bad file from a good one.
  std::string (*damage)(std::string good);
};

// Writes in the host's byte order, which matches RIFF on a little-endian machine. The copy allows
// any alignment, and the caller must make sure that 4 bytes exist at the offset.
void Put32At(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

class AviBadFile : public AviSplitter, public ::testing::WithParamInterface<BadFile> {};

TEST_P(AviBadFile, LoadFailsCleanly) {
  std::string good = dir.File("good.avi"), bad = dir.File("bad.avi");
  ASSERT_EQ(WriteClip(good, MakeClip(Kind::RawAudio, 5)), S_OK);
  testsupport::WriteFile(bad, GetParam().damage(testsupport::ReadFile(good)));
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> source;
  HRESULT hr = graph->AddSourceFilter(Wide(bad).c_str(), nullptr, source.ReleaseAndGetAddressOf());
  EXPECT_TRUE(FAILED(hr));
  // A failed load must leave the output pointer empty as well as return an error.
  EXPECT_FALSE(source);
  EXPECT_TRUE(FAILED(graph->RenderFile(Wide(bad).c_str(), nullptr)));
}

// In a RIFF file, offset 8 holds the form type and offset 16 the size of the first LIST; a chunk's
// size follows its FourCC, hence "strf" + 4. The size 0x7FFFFFF0 is far beyond the file's end yet
// still positive as a signed 32-bit number, so a check for negative sizes alone would not stop it.
INSTANTIATE_TEST_SUITE_P(
    Files, AviBadFile,
    ::testing::Values(
        BadFile{"Empty", [](std::string) { return std::string(); }},
        BadFile{"Text", [](std::string) { return std::string("this is not a video file at all\n"); }},
        BadFile{"WaveFile", [](std::string s) { return s.replace(8, 4, "WAVE"); }},
        BadFile{"CutInHeaders", [](std::string s) { return s.substr(0, 200); }},
        BadFile{"HeaderListTooLong", [](std::string s) { return Put32At(s, 16, 0x7FFFFFF0u), s; }},
        BadFile{"StreamFormatTooLong",
                [](std::string s) { return Put32At(s, s.find("strf") + 4, 0x7FFFFFF0u), s; }},
        BadFile{"NoStreamHeader", [](std::string s) { return s.replace(s.find("strh"), 4, "xxxx"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dshow::testing
