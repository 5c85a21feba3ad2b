// Each compressor's output muxed into an AVI file and read back by libavformat: the codec and
// tag a player sees (MJPG, FMP4, dvsd; format tags 0x11, 0x31, 6, 7), every frame decoding,
// and the index marking the key frames.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/capture_graph_builder.h"
#include "tests/platform/byte_pusher.h"
#include "tests/platform/avi_test_support.h"
#include "tests/platform/devices_test_support.h"
#include "tests/platform/media_reader.h"
#include "tests/support/temp_dir.h"

namespace devices::testing {
namespace {

using dshow::testing::BytePusher;

// Encodes a test pattern or a tone through a compressor into a temporary AVI file, then checks
// what libavformat reads from it. Compressor finds the encoder by its listed name, FileGraph links
// source, encoder, multiplexer and writer, and the parameter tables supply the input formats and
// expected results. The video source makes its own frames up to a limit, while the audio test
// pushes its blocks itself between running the graph and waiting for completion. In both tests the
// graph has to be released before the file is read.
ComPtr<IBaseFilter> Compressor(Category c, const std::string& friendlyName) {
  for (const auto& listed : ListDevices(c)) {
    if (listed.device->friendlyName != friendlyName) continue;
    ComPtr<IBaseFilter> filter;
    // A match that cannot be bound does not end the search: a later entry with the same name is
    // still tried, and null means that none could be bound.
    if (SUCCEEDED(BindFilter(c, listed.device->displayName, &filter))) return filter;
  }
  return nullptr;
}

// source -> compressor -> AVI Mux -> File Writer.
struct FileGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;

  HRESULT Build(const std::string& path, IBaseFilter* source, IBaseFilter* compressor) {
    HRESULT hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    graph.As(&control);
    graph.As(&events);
    if (FAILED(hr = CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()))) return hr;
    builder->SetFiltergraph(graph.Get());
    const std::wstring wide(path.begin(), path.end());
    // This puts the multiplexer and the file writer into the graph, so the builder must already
    // have been given the graph.
    hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(),
                                    sink.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    graph->AddFilter(source, L"Source");
    graph->AddFilter(compressor, L"Compressor");
    // A direct connection puts no converter in between, so the compressor has to accept the
    // source's own format or Build fails here.
    hr = graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT).Get(), FirstPin(compressor, PINDIR_INPUT).Get(), nullptr);
    if (FAILED(hr)) return hr;
    // Rendering starts at the compressor's output pin, with the compressor already linked
    // upstream, so the compressor argument stays null.
    return builder->RenderStream(nullptr, nullptr, FirstPin(compressor, PINDIR_OUTPUT).Get(), nullptr, mux.Get());
  }
  // Returns the result of the wait, so a stream that has not ended within 10 seconds fails the
  // caller's check. The graph is stopped in either case.
  HRESULT RunToEnd() {
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    LONG code = 0;
    hr = events->WaitForCompletion(10000, &code);
    control->Stop();
    return hr;
  }
};

struct VideoFileCase {
  const char* name;
  const char* compressor;
  GUID input;
  LONG width, height;
  // Time per frame in units of 100 ns: 333333 is about 30 frames a second, 400000 is 25.
  REFERENCE_TIME interval;
  const char* codec;
  const char* tag;
  int keyFrames;  // of kFrames
};

constexpr LONG kFrames = 45;

class VideoAviTest : public DevicesTest, public ::testing::WithParamInterface<VideoFileCase> {};

TEST_P(VideoAviTest, TheFileReadsBackWithItsCodecTagEveryFrameAndItsKeyFrames) {
  const VideoFileCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir.File("capture.avi");
  auto compressor = Compressor(Category::VideoCompressor, c.compressor);
  ASSERT_TRUE(compressor);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(filters::CreateTestPatternSource({c.width, c.height, c.input, c.interval}, source.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<filters::ITestPatternSource> pattern;
  source.As(&pattern);
  // Unpaced, the 45 frames need not take their 1.5 to 1.8 seconds of play time. The limit is what
  // ends the stream, and RunToEnd waits for that end.
  pattern->SetPaced(FALSE);
  pattern->SetFrameLimit(kFrames);
  FileGraph g;
  ASSERT_EQ(g.Build(path, source.Get(), compressor.Get()), S_OK);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  g = FileGraph{};  // the file is closed with the graph

  auto report = media_testing::ReadMedia(path);
  ASSERT_TRUE(report.opened);
  const auto* video = report.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->codec, c.codec);
  EXPECT_EQ(video->tag, media_testing::Tag(c.tag));
  EXPECT_EQ(video->width, c.width);
  EXPECT_EQ(video->height, c.height);
  EXPECT_EQ(video->packets, kFrames);
  EXPECT_EQ(video->decoded, kFrames);
  EXPECT_EQ(video->errors, 0);
  EXPECT_EQ(video->keyPackets, c.keyFrames) << "the index flags the key frames";
}

// MJPEG and DV code each frame on its own, so all 45 are key frames. MPEG-4 predicts frames from
// others: with evenly spaced key frames starting at the first, a count of 2 means a spacing of 23
// to 44 frames.
INSTANTIATE_TEST_SUITE_P(
    Compressors, VideoAviTest,
    ::testing::Values(VideoFileCase{"Mjpeg", "MJPEG Compressor", MEDIASUBTYPE_YUY2, 320, 240, 333333, "mjpeg", "MJPG", kFrames},
                      VideoFileCase{"Mpeg4", "MPEG-4 Video Encoder", MEDIASUBTYPE_RGB24, 320, 240, 333333, "mpeg4", "FMP4", 2},
                      VideoFileCase{"Dv", "DV Video Encoder", MEDIASUBTYPE_YUY2, 720, 576, 400000, "dvvideo", "dvsd", kFrames}),
    [](const auto& info) { return std::string(info.param.name); });

struct AudioFileCase {
  const char* name;
  const char* compressor;
  DWORD rate;
  WORD channels;
  const char* codec;
  uint32_t tag;
};

CMediaType Pcm(DWORD rate, WORD channels) {
  CMediaType mt = dshow::testing::PcmType(rate, channels, 16);
  // One sample is a whole frame across the channels: 2 bytes for mono, 4 for stereo.
  mt.SetSampleSize(channels * 2u);
  return mt;
}

class AudioAviTest : public DevicesTest, public ::testing::WithParamInterface<AudioFileCase> {};

TEST_P(AudioAviTest, TheFileReadsBackWithItsFormatTagAndAllItsSound) {
  const AudioFileCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir.File("sound.avi");
  auto compressor = Compressor(Category::AudioCompressor, c.compressor);
  ASSERT_TRUE(compressor);
  auto pusher = com::Make<BytePusher>(Pcm(c.rate, c.channels), 16384);
  FileGraph g;
  ASSERT_EQ(g.Build(path, pusher.Get(), compressor.Get()), S_OK);
  // One second of interleaved sound: 22050 Hz stereo gives 44100 values, or 88200 bytes.
  std::vector<int16_t> tone(static_cast<size_t>(c.rate) * c.channels);
  // The integer division gives both channels of a frame the same point of the sine: in stereo, i =
  // 2 and i = 3 are both frame 1. The amplitude is half of full scale.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(16383 * std::sin(2 * M_PI * 440 * (i / c.channels) / c.rate)));
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto* bytes = reinterpret_cast<const BYTE*>(tone.data());
  // The 88200 bytes of the 22050 Hz stereo case go out as five blocks of 16384 and a last one of
  // 6280. A full block holds whole frames in mono and stereo alike.
  for (size_t at = 0; at < tone.size() * 2; at += 16384) {
    // Bytes become frames, then time, multiplying before dividing to keep precision: the second
    // block of that case starts at frame 4096, which is 1857596 units or about 186 ms.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(at / (2u * c.channels)) * kUnitsPerSecond / c.rate;
    ASSERT_EQ(pusher->Push(bytes + at, std::min<size_t>(16384, tone.size() * 2 - at), &start, &start), S_OK);
  }
  // Without the end of stream the wait below would run into its time limit.
  pusher->PushEndOfStream();
  LONG code = 0;
  ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
  g.control->Stop();
  g = FileGraph{};

  auto report = media_testing::ReadMedia(path, nullptr, {}, true);
  ASSERT_TRUE(report.opened);
  const auto* audio = report.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->codec, c.codec);
  EXPECT_EQ(audio->tag, c.tag);
  EXPECT_EQ(audio->sampleRate, static_cast<int>(c.rate));
  EXPECT_EQ(audio->channels, c.channels);
  EXPECT_EQ(audio->errors, 0);
  // Sizes count values over all channels. Block codecs may pad the last block, so up to 2048 extra
  // frames are tolerated: the 22050 Hz stereo case must give at least 44100 and fewer than 48196
  // values.
  EXPECT_GE(audio->sound.size(), tone.size()) << "every sample, the last partial block included";
  EXPECT_LT(audio->sound.size(), tone.size() + 2048u * c.channels);
}

INSTANTIATE_TEST_SUITE_P(Compressors, AudioAviTest,
                         ::testing::Values(AudioFileCase{"ImaAdpcm", "IMA ADPCM", 22050, 2, "adpcm_ima_wav", 0x11},
                                           AudioFileCase{"Gsm610", "GSM 6.10", 8000, 1, "gsm_ms", 0x31},
                                           AudioFileCase{"ALaw", "CCITT A-Law", 8000, 1, "pcm_alaw", 6},
                                           AudioFileCase{"MuLaw", "CCITT u-Law", 11025, 2, "pcm_mulaw", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing
