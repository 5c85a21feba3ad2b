// AVI Mux and File Writer: files written through the graph and read back by libavformat
// (streams, fourccs, counts, durations, payload hashes, key flags), the OpenDML segments
// and indexes, the master stream's rate, stream control on the inputs, pre-allocated files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "support/temp_dir.h"

namespace dshow::testing {
namespace {

using filters::IAviMuxControl;
using filters::IConfigAviMux;

// Writes one clip per table row through the mux and compares it with what libavformat reads back,
// then counts chunk names in the raw bytes for structure the reader does not report. A row decides
// the codec, the frame count, whether sound is added and how the file is indexed and segmented.
// The mux is configured after Build and before Run. Hashes and key flags gathered while pushing
// are the expected values after Stop.
constexpr REFERENCE_TIME kPeriod = kUnitsPerSecond / 30;
constexpr DWORD kMjpg = MakeFourCC('M', 'J', 'P', 'G');
// Not an intra-only codec, so the reader keeps the key flags the file gives.
constexpr DWORD kCvid = MakeFourCC('c', 'v', 'i', 'd');
// 1470 samples of 4 bytes, 5880 in all; 44100 divides evenly by 30, so sound and video stay level.
constexpr LONG kAudioChunk = 44100 / 30 * 4;  // 1/30 s of 16-bit stereo

struct RoundTrip {
  const char* name;
  DWORD compression;  // BI_RGB or a fourcc
  int frames;
  bool audio;
  bool compatibilityIndex;
  ULONGLONG segmentBytes;  // 0: the default
  // A lower bound that includes the first segment, which carries no AVIX tag; hence the 1 added in
  // the check.
  int minSegments;
};

class AviMuxRoundTrip : public DshowTest, public ::testing::WithParamInterface<RoundTrip> {};

// Frame sizes: raw frames have the image size; compressed ones vary, odd sizes included.
LONG FrameSize(const RoundTrip& c, int i) { return c.compression == BI_RGB ? 64 * 48 * 3 : 700 + (i * 37) % 900; }

TEST_P(AviMuxRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  testsupport::TempDir dir;
  std::string path = dir.File("clip.avi");
  std::vector<CMediaType> types{VideoType(64, 48, c.compression, 24, kPeriod, c.compression == BI_RGB ? 0 : 4096)};
  if (c.audio) types.push_back(PcmType(44100, 2, 16));
  MuxRig rig;
  // 9216 bytes per buffer covers a raw frame, the largest compressed frame of 1599 and a sound
  // chunk of 5880.
  ASSERT_EQ(rig.Build(path, types, 64 * 48 * 3), S_OK);
  ASSERT_EQ(rig.MuxAs<IConfigAviMux>()->SetOutputCompatibilityIndex(c.compatibilityIndex), S_OK);
  if (c.segmentBytes) {
    ASSERT_EQ(rig.MuxAs<IAviMuxControl>()->SetSegmentSize(c.segmentBytes), S_OK);
  }
  ASSERT_EQ(rig.control->Run(), S_OK);

  std::vector<uint64_t> videoHashes;
  std::vector<bool> keys;
  // Carried on from chunk to chunk, so the sound is compared as one run of bytes, however the
  // reader cuts it into packets.
  uint64_t audioHash = 1469598103934665603ull;
  std::vector<uint8_t> buf;
  for (int i = 0; i < c.frames; ++i) {
    buf.resize(size_t(FrameSize(c, i)));
    FillPayload(buf, uint32_t(i));
      // Only the kCvid rows have frames that are not keys: 0, 5, 10 and so on are keys, the rest
      // are not.
      bool key = c.compression != kCvid || i % 5 == 0;
    REFERENCE_TIME t = i * kPeriod;
    ASSERT_EQ(rig.push->Push(0, buf.data(), LONG(buf.size()), t, t + kPeriod, key), S_OK);
    videoHashes.push_back(Fnv(buf.data(), buf.size()));
    keys.push_back(key);
    if (c.audio) {
      buf.resize(kAudioChunk);
      FillPayload(buf, 100000u + uint32_t(i));
      ASSERT_EQ(rig.push->Push(1, buf.data(), kAudioChunk, t, t + kPeriod, TRUE), S_OK);
      audioHash = Fnv(buf.data(), buf.size(), audioHash);
    }
  }
  ASSERT_EQ(rig.control->Stop(), S_OK);

  ReadBack rb = ReadWithLibav(path);
  ASSERT_TRUE(rb.opened);
  ASSERT_EQ(rb.streams.size(), c.audio ? 2u : 1u);
  const ReadStream& v = rb.streams[0];
  EXPECT_EQ(v.type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.codec, c.compression == BI_RGB ? AV_CODEC_ID_RAWVIDEO
                     : c.compression == kCvid  ? AV_CODEC_ID_CINEPAK
                                               : AV_CODEC_ID_MJPEG);
  if (c.compression != BI_RGB) {
    EXPECT_EQ(v.tag, c.compression);
  }
  EXPECT_EQ(v.width, 64);
  EXPECT_EQ(v.height, 48);
  EXPECT_EQ(v.nbFrames, c.frames);
  EXPECT_NEAR(v.duration, c.frames / 30.0, 0.002);
  EXPECT_EQ(v.hashes, videoHashes);
  EXPECT_EQ(v.keys, keys);
  if (c.audio) {
    const ReadStream& a = rb.streams[1];
    EXPECT_EQ(a.type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(a.codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.bytes, uint64_t(kAudioChunk) * uint64_t(c.frames));
    EXPECT_EQ(a.allHash, audioHash);
  }
  std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(CountOccurrences(bytes, "idx1") > 0, c.compatibilityIndex);
  EXPECT_GE(int(CountOccurrences(bytes, "AVIX")) + 1, c.minSegments);
  // Without frames no ix00 chunk is demanded; otherwise there must be at least as many as the
  // expected segments.
  if (c.frames > 0) {
    EXPECT_GE(CountOccurrences(bytes, "ix00"), size_t(c.minSegments));
  }
  EXPECT_EQ(CountOccurrences(bytes, "odml"), 1u);
}

// The small segment sizes force splits: 90 raw frames with sound are 1358640 bytes of payload,
// over 20 times the 65536 set. The zero-frame rows check that a file with nothing pushed still
// opens with its streams declared.
INSTANTIATE_TEST_SUITE_P(
    Files, AviMuxRoundTrip,
    ::testing::Values(RoundTrip{"RawVideoCompatibilityIndex", BI_RGB, 45, false, true, 0, 1},
                      RoundTrip{"RawVideoAudioOpenDmlOnly", BI_RGB, 45, true, false, 0, 1},
                      RoundTrip{"CompressedKeyFlags", kCvid, 40, true, true, 0, 1},
                      RoundTrip{"Mjpeg", kMjpg, 40, true, false, 0, 1},
                      RoundTrip{"SmallSegmentsAvixCompatibility", BI_RGB, 90, true, true, 65536, 5},
                      RoundTrip{"SmallSegmentsAvixOpenDml", kCvid, 120, false, false, 16384, 4},
                      RoundTrip{"ZeroFrames", BI_RGB, 0, true, true, 0, 1},
                      RoundTrip{"ZeroFramesOpenDml", BI_RGB, 0, false, false, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dshow::testing
