// The compressors the device lists offer, fed through a graph: every frame they make is
// decoded by libavcodec (an independent decoder) with the pictures' frame numbers intact,
// key frames are the samples marked as sync points, the audio formats' WAVEFORMATEX and
// extra bytes are exactly what the decoder needs; inputs a codec cannot take are refused
// when the pins connect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/devices/video_frames.h"
#include "platform/dshow/filters/test_pattern.h"
#include "tests/platform/byte_pusher.h"
#include "tests/platform/avi_test_support.h"
#include "tests/platform/devices_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace devices::testing {
namespace {

using dshow::testing::BytePusher;

// Keeps every sample: bytes, sync flag.
class CollectingSink : public CBaseRenderer {
 public:
  CollectingSink() : CBaseRenderer("CollectingSink", GUID_NULL) {}
  // Accepting any type here means that a refusal seen through Graph::Chain comes from the
  // compressor, not from this sink.
  HRESULT CheckMediaType(const CMediaType&) override { return S_OK; }
  // The type agreed at connection is kept, so a test can examine the compressor's format block
  // before a single sample has arrived.
  HRESULT SetMediaType(const CMediaType& mt) override {
    std::lock_guard lock(m_);
    return type_.Set(mt);
  }
  // The bytes are copied before returning, because the sample's buffer goes back to its allocator
  // for reuse. The actual data length is used, as a compressed frame seldom fills the buffer. Both
  // vectors grow under one lock, so index i in each describes the same sample.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard lock(m_);
    frames_.emplace_back(data, data + sample->GetActualDataLength());
    // IsSyncPoint answers S_OK or S_FALSE, and both are success codes; testing with SUCCEEDED
    // would mark delta frames as sync points too.
    sync_.push_back(sample->IsSyncPoint() == S_OK);
    return S_OK;
  }
  // Returns a copy, so the caller can walk it without the lock. Frames and Sync lock separately;
  // their sizes are sure to match only once the graph has stopped delivering.
  std::vector<std::vector<BYTE>> Frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  std::vector<bool> Sync() {
    std::lock_guard lock(m_);
    return sync_;
  }
  CMediaType Type() {
    std::lock_guard lock(m_);
    return type_;
  }

 private:
  // Guards the three fields below: samples arrive on a streaming thread while the test reads from
  // its own.
  std::mutex m_;
  CMediaType type_;
  std::vector<std::vector<BYTE>> frames_;
  std::vector<bool> sync_;
};

// Looks an entry up by its friendly name but binds it by its display name. An entry that fails to
// bind is passed over and the search goes on, so null means that no entry of that name could be
// bound; callers must check for it.
ComPtr<IBaseFilter> BindCompressor(Category c, const std::string& friendlyName) {
  for (const auto& listed : ListDevices(c)) {
    if (listed.device->friendlyName != friendlyName) continue;
    ComPtr<IBaseFilter> filter;
    if (SUCCEEDED(BindFilter(c, listed.device->displayName, &filter))) return filter;
  }
  return nullptr;
}

// A fresh filter graph with the collecting sink already added. The control and event pointers are
// further interfaces of the same graph object, and the sink's initializer runs before the
// constructor body that adds it.
struct Graph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<CollectingSink> sink = com::Make<CollectingSink>();

  Graph() {
    CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    graph.As(&control);
    graph.As(&events);
    graph->AddFilter(sink.Get(), L"Sink");
  }
  // source -> compressor -> sink; the result of connecting the source to the compressor.
  HRESULT Chain(IBaseFilter* source, IBaseFilter* compressor) {
    graph->AddFilter(source, L"Source");
    graph->AddFilter(compressor, L"Compressor");
    // ConnectDirect joins exactly these two pins and inserts nothing between them, so an input the
    // compressor cannot take shows up as an error instead of being converted on the way. The null
    // media type leaves the choice to the pins.
    HRESULT hr = graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT).Get(), FirstPin(compressor, PINDIR_INPUT).Get(),
                                      nullptr);
    // Returning here leaves the sink unconnected and hands the caller the input pin's own error
    // code, which the refusal tests compare.
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(FirstPin(compressor, PINDIR_OUTPUT).Get(), FirstPin(sink.Get(), PINDIR_INPUT).Get(),
                                nullptr);
  }
};

// ---- video ----------------------------------------------------------------------------------

constexpr uint32_t Fourcc(const char* f) {
  // Packs four characters with the first in the lowest byte, the order biCompression uses: "MJPG"
  // becomes 0x47504A4D. The string must hold at least four characters.
  return static_cast<uint32_t>(f[0]) | static_cast<uint32_t>(f[1]) << 8 | static_cast<uint32_t>(f[2]) << 16 |
         static_cast<uint32_t>(f[3]) << 24;
}


struct VideoCase {
  const char* name;
  const char* compressor;
  GUID input;
  LONG width, height;
  // In units of 100 ns: 333333 is about 30 frames a second, 400000 is 25 and 333667 is about
  // 29.97.
  REFERENCE_TIME interval;
  AVCodecID codec;
  const char* fourcc;
  // True for codecs whose frames each stand alone; false expects one key frame per second of
  // video, starting with the first frame.
  bool everyFrameKey;
};

class VideoCompressorTest : public DevicesTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoCompressorTest, EveryFrameDecodesWithItsPictureAndKeyFramesAreSyncPoints) {
  const VideoCase& c = GetParam();
  // Forty frames reach past the first second at both 30 and 25 frames a second, so the cases with
  // delta frames must also produce their second key frame.
  constexpr LONG kFrames = 40;
  auto compressor = BindCompressor(Category::VideoCompressor, c.compressor);
  ASSERT_TRUE(compressor);
  filters::TestPatternFormat format{c.width, c.height, c.input, c.interval};
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(filters::CreateTestPatternSource(format, source.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<filters::ITestPatternSource> pattern;
  source.As(&pattern);
  pattern->SetPaced(FALSE);
  // The limit gives the stream an end, and the end is what the wait for completion below depends
  // on.
  pattern->SetFrameLimit(kFrames);
  Graph g;
  ASSERT_EQ(g.Chain(source.Get(), compressor.Get()), S_OK);
  CMediaType out = g.sink->Type();
  // The header points into the format block held by out, so out has to stay alive and unchanged
  // while bmi is used.
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(out);
  ASSERT_TRUE(bmi);
  EXPECT_EQ(bmi->biCompression, Fourcc(c.fourcc));
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG code = 0;
  // Waiting comes before Stop, because stopping a graph early throws away frames still on their
  // way, including those the encoder holds back until the end of the stream.
  ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
  g.control->Stop();

  auto frames = g.sink->Frames();
  auto sync = g.sink->Sync();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames)) << "every frame out, the last ones drained at the end";
  const AVCodec* codec = avcodec_find_decoder(c.codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Only the picture size is handed to the decoder, with no extra data; whatever else it needs,
  // such as stream headers, has to be inside the frames themselves.
  ctx->width = c.width;
  ctx->height = c.height;
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::vector<int64_t> numbers;
  std::vector<bool> keys;
  // Takes all pictures the decoder has ready. The loop ends both when it wants more input and when
  // it is fully drained, so the same lambda serves after each packet and after the final flush.
  auto take = [&] {
    while (avcodec_receive_frame(ctx, picture) == 0) {
      std::vector<BYTE> luma(static_cast<size_t>(picture->width) * picture->height);
      // Rows are copied one by one because linesize may be larger than the width; one large copy
      // would carry the padding into the picture and slant it.
      for (int y = 0; y < picture->height; ++y)
        std::memcpy(&luma[static_cast<size_t>(y) * picture->width], picture->data[0] + y * picture->linesize[0],
                    static_cast<size_t>(picture->width));
      // Passing I420 works although only the luma plane was copied: in I420 that plane comes first
      // and is tightly packed. Luma has full resolution in the decoders' planar formats, so one
      // path serves the differing chroma layouts.
      numbers.push_back(ReadFrameNumber(luma.data(), picture->width, picture->height, MEDIASUBTYPE_I420));
      // The decoder's own view of the frame, gathered independently of the sync flag the
      // compressor put on the sample.
      keys.push_back(picture->key_frame != 0);
      av_frame_unref(picture);
    }
  };
  for (auto& f : frames) {
    // libavcodec may read beyond the end of a packet, so the data is followed by the required zero
    // bytes, which the packet size leaves out. The packet owns no buffer reference, so the decoder
    // makes its own copy of the data when it has to keep it.
    std::vector<BYTE> padded(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), f.data(), f.size());
    packet->data = padded.data();
    packet->size = static_cast<int>(f.size());
    EXPECT_EQ(avcodec_send_packet(ctx, packet), 0);
    take();
  }
  // The last padded buffer is gone by now, so the packet must not keep pointing at it.
  packet->data = nullptr;
  packet->size = 0;
  // A null packet puts the decoder into draining mode; without it, pictures it still delays would
  // be missing from the count.
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);

  ASSERT_EQ(numbers.size(), static_cast<size_t>(kFrames));
  // Number i at position i rules out lost, repeated and reordered pictures in one check.
  for (LONG i = 0; i < kFrames; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i) << "frame " << i;
  EXPECT_EQ(keys, sync) << "the sync points are the key frames";
  if (c.everyFrameKey) {
    EXPECT_EQ(std::count(sync.begin(), sync.end(), true), kFrames);
  } else {
    // Integer division gives the expected key distance: 10000000 / 333333 is 30, so frames 0 and
    // 30 are keys; 10000000 / 400000 is 25, so frames 0 and 25 are.
    const LONG perSecond = static_cast<LONG>(kUnitsPerSecond / c.interval);
    for (LONG i = 0; i < kFrames; ++i) EXPECT_EQ(sync[static_cast<size_t>(i)], i % perSecond == 0) << i;
  }
}

// The cases cover several input subtypes, so the compressors' colour conversion is exercised as
// well. The first field becomes the test's name, which has to be unique and made of letters,
// digits and underscores; the display names with their spaces and hyphens would not do.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoCompressorTest,
    ::testing::Values(
        VideoCase{"MjpegRgb24", "MJPEG Compressor", MEDIASUBTYPE_RGB24, 320, 240, 333333, AV_CODEC_ID_MJPEG, "MJPG", true},
        VideoCase{"MjpegYuy2", "MJPEG Compressor", MEDIASUBTYPE_YUY2, 640, 480, 333333, AV_CODEC_ID_MJPEG, "MJPG", true},
        VideoCase{"Mpeg4Yuy2", "MPEG-4 Video Encoder", MEDIASUBTYPE_YUY2, 320, 240, 333333, AV_CODEC_ID_MPEG4, "FMP4",
                  false},
        VideoCase{"Mpeg4Rgb32", "MPEG-4 Video Encoder", MEDIASUBTYPE_RGB32, 320, 240, 400000, AV_CODEC_ID_MPEG4, "FMP4",
                  false},
        VideoCase{"DvPal", "DV Video Encoder", MEDIASUBTYPE_YUY2, 720, 576, 400000, AV_CODEC_ID_DVVIDEO, "dvsd", true},
        VideoCase{"DvNtsc", "DV Video Encoder", MEDIASUBTYPE_RGB24, 720, 480, 333667, AV_CODEC_ID_DVVIDEO, "dvsd",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- audio ----------------------------------------------------------------------------------

struct AudioCase {
  const char* name;
  const char* compressor;
  DWORD rate;
  WORD channels;
  AVCodecID codec;
  // The expected WAVEFORMATEX fields; cbSize counts the bytes following the structure. For stereo
  // IMA ADPCM a 1024 byte block has a 4 byte header per channel, and each header holds one sample:
  // (1024 - 8) * 8 / (4 * 2) + 1 = 1017 samples per channel. Zero samples per block marks the
  // codecs without extra bytes.
  WORD tag, blockAlign, bits, cbSize, samplesPerBlock;
  double minPeakShare;  // of the tone's peak the decoded sound reaches at least
};

// Fixes the sample size to 16 bits and sets the media type's sample size to one frame over all
// channels: 2 bytes for mono, 4 for stereo.
CMediaType PcmType(DWORD rate, WORD channels) {
  CMediaType mt = dshow::testing::PcmType(rate, channels, 16);
  mt.SetSampleSize(channels * 2u);
  return mt;
}

class AudioCompressorTest : public DevicesTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioCompressorTest, TheFormatBlockIsExactAndTheSoundDecodesWhole) {
  const AudioCase& c = GetParam();
  auto compressor = BindCompressor(Category::AudioCompressor, c.compressor);
  ASSERT_TRUE(compressor);
  auto pusher = com::Make<BytePusher>(PcmType(c.rate, c.channels), 65536);
  Graph g;
  ASSERT_EQ(g.Chain(pusher.Get(), compressor.Get()), S_OK);
  CMediaType out = g.sink->Type();
  ASSERT_EQ(out.formattype, FORMAT_WaveFormatEx);
  // This has to be an ASSERT: the copies below read the structure and its extra bytes out of the
  // block and rely on this length.
  ASSERT_EQ(out.cbFormat, sizeof(WAVEFORMATEX) + c.cbSize);
  WAVEFORMATEX w;
  std::memcpy(&w, out.pbFormat, sizeof w);
  // The subtype of a tagged audio format is the common base GUID with the format tag in its first
  // field, so subtype and wFormatTag must agree.
  EXPECT_EQ(out.subtype, FourCCGuid(c.tag));
  EXPECT_EQ(w.wFormatTag, c.tag);
  EXPECT_EQ(w.nChannels, c.channels);
  EXPECT_EQ(w.nSamplesPerSec, c.rate);
  EXPECT_EQ(w.nBlockAlign, c.blockAlign);
  EXPECT_EQ(w.wBitsPerSample, c.bits);
  EXPECT_EQ(w.cbSize, c.cbSize);
  // The two extra bytes of the block codecs hold the number of samples per block, directly after
  // the structure.
  if (c.cbSize == 2) {
    WORD perBlock = 0;
    std::memcpy(&perBlock, out.pbFormat + sizeof w, 2);
    EXPECT_EQ(perBlock, c.samplesPerBlock);
    // Bytes per second follow from the block size and are cut, not rounded: 8000 * 65 / 320 = 1625
    // for GSM, 44100 * 1024 / 1017 = 44403 for IMA ADPCM. The product is formed in 64 bits so that
    // it cannot overflow.
    EXPECT_EQ(w.nAvgBytesPerSec, static_cast<DWORD>(static_cast<uint64_t>(c.rate) * c.blockAlign / c.samplesPerBlock));
  } else {
    // The companded formats store one byte per sample and channel, so stereo at 8000 Hz gives
    // 16000.
    EXPECT_EQ(w.nAvgBytesPerSec, c.rate * c.channels);
  }

  // One second of a half-scale 440 Hz tone, in pieces that do not fit the codec's blocks.
  const size_t frames = c.rate;
  std::vector<int16_t> tone(frames * c.channels);
  // Each channel carries the same tone, so the peak may later be measured on one channel alone.
  // 16383 is half of the 16-bit maximum.
  for (size_t i = 0; i < frames; ++i)
    for (WORD ch = 0; ch < c.channels; ++ch)
      tone[i * c.channels + ch] = static_cast<int16_t>(std::lround(16383 * std::sin(2 * M_PI * 440 * i / c.rate)));
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto* bytes = reinterpret_cast<const BYTE*>(tone.data());
  const size_t total = tone.size() * 2;
  // A piece is 3000 bytes per channel, which is 1500 frames and no multiple of 1017 or 320, so the
  // compressor must carry remainders from one sample to the next. The last piece is shorter:
  // 176400 bytes of 44100 Hz stereo make 29 pieces of 6000 and one of 2400.
  for (size_t at = 0, piece = 3000 * c.channels; at < total; at += piece)
    ASSERT_EQ(pusher->Push(bytes + at, std::min(piece, total - at)), S_OK);
  // The end of the stream is the compressor's signal to flush its partly filled block, and it
  // leads to the completion awaited below.
  pusher->PushEndOfStream();
  LONG code = 0;
  ASSERT_EQ(g.events->WaitForCompletion(5000, &code), S_OK);
  g.control->Stop();

  const AVCodec* codec = avcodec_find_decoder(c.codec);
  ASSERT_TRUE(codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // The decoder is set up from the connected format block, not from the test case, so the block
  // alone has to be enough to decode the sound.
  ctx->sample_rate = static_cast<int>(w.nSamplesPerSec);
  av_channel_layout_default(&ctx->ch_layout, w.nChannels);
  ctx->block_align = w.nBlockAlign;
  ctx->bits_per_coded_sample = w.wBitsPerSample;
  if (w.cbSize) {
    // The extra data must come from libavutil's allocator, because avcodec_free_context releases
    // it, and it needs the same zero padding as a packet.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(w.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, out.pbFormat + sizeof w, w.cbSize);
    ctx->extradata_size = w.cbSize;
  }
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t decoded = 0;
  int peak = 0;
  for (auto& block : g.sink->Frames()) {
    // A sample may hold several blocks but no part of one; a block split over two samples could
    // not be decoded packet by packet.
    EXPECT_EQ(block.size() % w.nBlockAlign, 0u);
    std::vector<BYTE> padded(block.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), block.data(), block.size());
    packet->data = padded.data();
    packet->size = static_cast<int>(block.size());
    EXPECT_EQ(avcodec_send_packet(ctx, packet), 0);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      decoded += static_cast<size_t>(frame->nb_samples);
      // With a planar format data[0] holds the first channel only, so nb_samples values are read;
      // a packed format interleaves the channels there and has that many times more. Reading past
      // the plane would be the price of mixing them up. The four decoders used here deliver 16-bit
      // samples.
      const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
      for (int i = 0; i < frame->nb_samples * (planar ? 1 : c.channels); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(reinterpret_cast<const int16_t*>(frame->data[0])[i])));
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  EXPECT_GE(decoded, frames) << "the last partial block is kept";
  // Padding may complete the last block but not add another: 44100 frames need 44 IMA blocks of
  // 1017, which is 44748 and below 44100 + 1024. The 1024 also gives a margin to codecs without a
  // block size.
  EXPECT_LT(decoded, frames + std::max<size_t>(c.samplesPerBlock, 1024));
  // The lower bound catches silence or lost level, the upper one noise from misread data. The
  // share depends on how lossy the codec is: 0.5 for GSM asks for 8192, 0.95 for A-Law for 15564.
  EXPECT_GE(peak, 16383 * c.minPeakShare);
  EXPECT_LE(peak, 16383 * 1.3);
}

// The numbers after the codec id are tag, block size, bits, extra bytes and samples per block. GSM
// states 0 bits because 65 * 8 / 320 = 1.625 is no whole number.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioCompressorTest,
    ::testing::Values(AudioCase{"ImaAdpcm", "IMA ADPCM", 44100, 2, AV_CODEC_ID_ADPCM_IMA_WAV, 0x11, 1024, 4, 2, 1017, 0.9},
                      AudioCase{"Gsm610", "GSM 6.10", 8000, 1, AV_CODEC_ID_GSM_MS, 0x31, 65, 0, 2, 320, 0.5},
                      AudioCase{"ALaw", "CCITT A-Law", 22050, 1, AV_CODEC_ID_PCM_ALAW, 6, 1, 8, 0, 0, 0.95},
                      AudioCase{"MuLaw", "CCITT u-Law", 8000, 2, AV_CODEC_ID_PCM_MULAW, 7, 2, 8, 0, 0, 0.95}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusals ----------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  Category category;
  const char* compressor;
  // A function instead of a finished type, so the media type is built when the test runs and not
  // while the parameters are being registered.
  CMediaType (*input)();
};

// A complete and consistent video type, so that a refusal is due to the codec and not to a
// malformed format block.
CMediaType Yuy2At640() {
  CMediaType mt;
  mt.SetType(MEDIATYPE_Video);
  mt.SetSubtype(MEDIASUBTYPE_YUY2);
  mt.SetFormatType(FORMAT_VideoInfo);
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = 333333;
  vih.bmiHeader.biWidth = 640;
  vih.bmiHeader.biHeight = 480;
  vih.bmiHeader.biBitCount = 16;
  // The first field of a FOURCC subtype GUID is the FOURCC itself, which is what biCompression
  // expects.
  vih.bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
  // YUY2 takes two bytes per pixel, 614400 bytes for this size.
  vih.bmiHeader.biSizeImage = 640 * 480 * 2;
  mt.SetFormat(&vih, sizeof vih);
  return mt;
}
CMediaType Stereo44k() { return PcmType(44100, 2); }

class CompressorRefusalTest : public DevicesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CompressorRefusalTest, AnInputTheCodecCannotTakeIsRefusedAtConnection) {
  const RefusalCase& c = GetParam();
  auto compressor = BindCompressor(c.category, c.compressor);
  ASSERT_TRUE(compressor);
  auto pusher = com::Make<BytePusher>(c.input(), 4096);
  Graph g;
  // The exact code matters: another failure, such as a missing pin, must not pass for a refusal of
  // the type.
  EXPECT_EQ(g.Chain(pusher.Get(), compressor.Get()), VFW_E_TYPE_NOT_ACCEPTED);
  ComPtr<IPin> peer;
  // After the refusal the pin has to be free again; a peer left behind would block a later attempt
  // with a suitable type.
  EXPECT_EQ(FirstPin(compressor.Get(), PINDIR_INPUT)->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
}

// The cases are a picture size the DV encoder does not take, a rate and channel count GSM does not
// take, video sent to an audio codec, and a listed compressor that can be bound but turns down
// even plain 44.1 kHz stereo PCM.
INSTANTIATE_TEST_SUITE_P(Inputs, CompressorRefusalTest,
                         ::testing::Values(RefusalCase{"DvAt640x480", Category::VideoCompressor, "DV Video Encoder", Yuy2At640},
                                           RefusalCase{"GsmAt44kStereo", Category::AudioCompressor, "GSM 6.10", Stereo44k},
                                           RefusalCase{"VideoIntoAudioCodec", Category::AudioCompressor, "IMA ADPCM", Yuy2At640},
                                           RefusalCase{"DescribedOnly", Category::AudioCompressor, "MPEG Layer-3", Stereo44k}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing

namespace devices::testing {
namespace {

// ---- decoders ----------------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  const char* compressor;
  const wchar_t* decoder;  // the name the inserted decoder gets
};

class DecoderRoundTrip : public DevicesTest, public ::testing::WithParamInterface<RoundTripCase> {};

// A compressed stream connected to an RGB renderer gets a decoder from the registry; the
// renderer shows the pictures that went in.
TEST_P(DecoderRoundTrip, ConnectInsertsTheDecoderAndThePicturesComeBack) {
  constexpr LONG kFrames = 10;
  auto compressor = BindCompressor(Category::VideoCompressor, GetParam().compressor);
  ASSERT_TRUE(compressor);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(filters::CreateTestPatternSource({320, 240, MEDIASUBTYPE_YUY2, 333333}, source.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<filters::ITestPatternSource> pattern;
  source.As(&pattern);
  pattern->SetPaced(FALSE);
  pattern->SetFrameLimit(kFrames);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  const GUID rgb24 = MEDIASUBTYPE_RGB24;
  // With RGB24 as the sole accepted subtype the renderer cannot take the compressed stream itself,
  // which forces the graph to look for a decoder.
  counter->SetAcceptedSubtypes(&rgb24, 1);
  graph->AddFilter(source.Get(), L"Source");
  graph->AddFilter(compressor.Get(), L"Compressor");
  graph->AddFilter(renderer.Get(), L"Renderer");
  // The first link is made directly so that nothing is inserted there; the second uses Connect,
  // which may add filters in between.
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), FirstPin(compressor.Get(), PINDIR_INPUT).Get(),
                                 nullptr),
            S_OK);
  ASSERT_EQ(graph->Connect(FirstPin(compressor.Get(), PINDIR_OUTPUT).Get(), FirstPin(renderer.Get(), PINDIR_INPUT).Get()),
            S_OK);
  // Finding the filter by name shows which decoder was chosen, not merely that some path to the
  // renderer was found.
  ComPtr<IBaseFilter> decoder;
  EXPECT_EQ(graph->FindFilterByName(GetParam().decoder, decoder.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ComPtr<IMediaEventEx> events;
  graph.As(&events);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  control->Stop();
  EXPECT_EQ(counter->FrameCount(), kFrames);
  // Three bytes per pixel without row padding: 320 * 3 = 960 is already a multiple of four.
  std::vector<BYTE> last(320 * 240 * 3);
  LONG got = 0;
  counter->CopyLastFrame(last.data(), static_cast<LONG>(last.size()), &got);
  // Frames are numbered from 0, so the last of ten carries the number 9.
  EXPECT_EQ(ReadFrameNumber(last.data(), 320, 240, MEDIASUBTYPE_RGB24), kFrames - 1);
  // Levels come back as drawn: a range taken wrongly moves every dark and bright pixel.
  filters::TestPattern drawn;
  // The reference is drawn straight in RGB24, while the tested picture went from YUY2 through the
  // codec to RGB24, so both colour conversions are part of the comparison.
  drawn.Configure(320, 240, MEDIASUBTYPE_RGB24);
  std::vector<uint8_t> expected(drawn.ImageSize());
  drawn.Draw(expected.data(), static_cast<uint32_t>(kFrames - 1));
  ASSERT_EQ(expected.size(), last.size());
  double off = 0;
  for (size_t i = 0; i < last.size(); ++i) off += std::abs(double(last[i]) - double(expected[i]));
  // The mean difference per byte, out of 255, leaves room for compression loss but not for a wrong
  // range: black returned as 16 instead of 0 is already 16 off per byte in dark areas.
  EXPECT_LT(off / double(last.size()), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderRoundTrip,
                         ::testing::Values(RoundTripCase{"Mjpeg", "MJPEG Compressor", L"MJPEG Decompressor"},
                                           RoundTripCase{"Mpeg4", "MPEG-4 Video Encoder", L"MPEG-4 Video Decoder"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink for PCM only, so that Connect has to find the audio decoder.
class PcmSink : public CollectingSink {
 public:
  // Refusing the compressed subtype here is what makes Connect insert a decoder; CollectingSink
  // would accept the compressor's output directly.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
};

class AudioDecoderRoundTrip : public DevicesTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioDecoderRoundTrip, ConnectInsertsTheAudioDecoderAndTheSoundComesBack) {
  const AudioCase& c = GetParam();
  auto compressor = BindCompressor(Category::AudioCompressor, c.compressor);
  ASSERT_TRUE(compressor);
  auto pusher = com::Make<BytePusher>(PcmType(c.rate, c.channels), 65536);
  // The graph is built by hand because the Graph helper brings its own sink, which takes any type
  // and so would need no decoder.
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  auto sink = com::Make<PcmSink>();
  graph->AddFilter(pusher.Get(), L"Source");
  graph->AddFilter(compressor.Get(), L"Compressor");
  graph->AddFilter(sink.Get(), L"Sink");
  ASSERT_EQ(graph->ConnectDirect(FirstPin(pusher.Get(), PINDIR_OUTPUT).Get(), FirstPin(compressor.Get(), PINDIR_INPUT).Get(),
                                 nullptr),
            S_OK);
  ASSERT_EQ(graph->Connect(FirstPin(compressor.Get(), PINDIR_OUTPUT).Get(), FirstPin(sink.Get(), PINDIR_INPUT).Get()), S_OK);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ComPtr<IMediaEventEx> events;
  graph.As(&events);
  // Half a second of sound, counted in single values: 22050 frames * 2 channels = 44100 for the
  // stereo case at 44100 Hz.
  std::vector<int16_t> tone(static_cast<size_t>(c.rate) / 2 * c.channels);
  // Dividing i by the channel count gives the frame index, so the channels of one frame get the
  // same value.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(16383 * std::sin(2 * M_PI * 440 * (i / c.channels) / c.rate)));
  ASSERT_EQ(control->Run(), S_OK);
  const auto* bytes = reinterpret_cast<const BYTE*>(tone.data());
  // The last piece is cut to what remains: 88200 bytes make five pieces of 16384 and one of 6280.
  for (size_t at = 0; at < tone.size() * 2; at += 16384)
    ASSERT_EQ(pusher->Push(bytes + at, std::min<size_t>(16384, tone.size() * 2 - at)), S_OK);
  pusher->PushEndOfStream();
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  control->Stop();
  size_t samples = 0;
  int peak = 0;
  for (auto& block : sink->Frames()) {
    // Two bytes per value and channel turn the block's bytes into frames, the unit the tone's
    // length is compared in.
    samples += block.size() / (2u * c.channels);
    // Values are put together from little-endian bytes, and the cast to int16_t restores the sign
    // before the magnitude is taken.
    for (size_t i = 0; i + 1 < block.size(); i += 2)
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(block[i] | block[i + 1] << 8))));
  }
  // More frames than were sent are fine, since the last block may be padded: 4000 GSM frames need
  // 13 blocks of 320 and can come back as 4160.
  EXPECT_GE(samples, tone.size() / c.channels);
  EXPECT_GE(peak, 16383 * c.minPeakShare);
}

// Of these rows the test reads the compressor, rate, channels and peak share; the format fields
// are there because the struct is shared with the compressor test.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioDecoderRoundTrip,
                         ::testing::Values(AudioCase{"ImaAdpcm", "IMA ADPCM", 44100, 2, AV_CODEC_ID_ADPCM_IMA_WAV, 0x11, 1024, 4, 2, 1017, 0.9},
                                           AudioCase{"Gsm610", "GSM 6.10", 8000, 1, AV_CODEC_ID_GSM_MS, 0x31, 65, 0, 2, 320, 0.5},
                                           AudioCase{"MuLaw", "CCITT u-Law", 8000, 2, AV_CODEC_ID_PCM_MULAW, 7, 2, 8, 0, 0, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing

namespace devices::testing {
namespace {

// The state the registry keeps (IPersistStream) sets the quality of the next capture.
TEST_F(DevicesTest, TheMjpegCompressorsStoredQualityReachesItsFrames) {
  // Encodes three frames at the given quality and returns the size of the last one. A failed bind,
  // load, connection or start and an empty result give 0, which the checks below turn into a test
  // failure.
  auto encodeAt = [](uint32_t quality) -> size_t {
    auto compressor = BindCompressor(Category::VideoCompressor, "MJPEG Compressor");
    if (!compressor) return 0;
    ComPtr<com::IPersistStream> persist;
    compressor.As(&persist);
    ComPtr<com::IStream> stream;
    com::CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    // The byte count covers the two words after it and not itself: 2 * 4 = 8.
    const uint32_t state[3] = {8, 1, quality};  // byte count, then the two words of the state
    stream->Write(state, sizeof state, nullptr);
    // Writing leaves the position at the end, so without going back Load would find nothing to
    // read.
    stream->Seek({0}, com::STREAM_SEEK_SET, nullptr);
    // The state is loaded before the filter is connected and run, so it is in place for the first
    // frame.
    if (persist->Load(stream.Get()) != S_OK) return 0;
    ComPtr<IBaseFilter> source;
    filters::CreateTestPatternSource({320, 240, MEDIASUBTYPE_RGB24, 333333}, source.ReleaseAndGetAddressOf());
    ComPtr<filters::ITestPatternSource> pattern;
    source.As(&pattern);
    pattern->SetPaced(FALSE);
    pattern->SetFrameLimit(3);
    Graph g;
    if (FAILED(g.Chain(source.Get(), compressor.Get())) || FAILED(g.control->Run())) return 0;
    LONG code = 0;
    g.events->WaitForCompletion(5000, &code);
    g.control->Stop();
    auto frames = g.sink->Frames();
    return frames.empty() ? 0 : frames.back().size();
  };
  const size_t low = encodeAt(10), high = encodeAt(95);
  // Needed before the comparison: a failed low run would give 0, and 0 * 2 is below any real size,
  // so the test would pass without having encoded anything. A failed high run fails the comparison
  // itself.
  ASSERT_GT(low, 0u);
  EXPECT_LT(low * 2, high);
}

}  // namespace
}  // namespace devices::testing
