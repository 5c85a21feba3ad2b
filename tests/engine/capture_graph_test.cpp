// The capture graphs on the simulated devices: their topology as the graph dump shows it,
// the AVI files they write read back by libavformat, the start handshake, the pre-allocated
// file, a full drive, and the files a start that did not happen leaves behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the heap in use (its public interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/capture_files.h"
#include "engine/device_lists.h"
#include "engine/graph_builders.h"
#include "engine/media_formats.h"
#include "engine/modes.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/avi_test_support.h"
#include "platform/devices/catalogue.h"
#include "platform/dshow/filters/avi_mux.h"
#include "support/graph_dump.h"

namespace {

using namespace lumicor;
namespace fs = std::filesystem;
namespace at = dshow::testing;

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// Unique filter names lose their stamp.
std::vector<std::string> Normalised(const std::vector<std::string>& edges) {
  static const std::regex unique("(Smart Tee|rndr|Grabber) [0-9]+( [0-9]+)?");
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(std::regex_replace(e, unique, "$1"));
  std::sort(out.begin(), out.end());
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Seconds of sound in the file's audio stream, as a decoder counts its samples; -1 when the
// stream does not decode.
double DecodedAudioSeconds(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  double seconds = -1;
  const int index = avformat_find_stream_info(ctx, nullptr) >= 0
                        ? av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                        : -1;
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(ctx->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (dec && avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar) >= 0 &&
      avcodec_open2(dec, codec, nullptr) >= 0) {
    int64_t samples = 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
      while (avcodec_receive_frame(dec, frame) >= 0) samples += frame->nb_samples;
    };
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    seconds = double(samples) / dec->sample_rate;
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return seconds;
}

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The line of a CR LF list that holds Name.
int Index(const std::string& list, const std::string& name) {
  std::istringstream in(list);
  std::string line;
  for (int i = 0; std::getline(in, line, '\n'); ++i) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == name) return i;
  }
  ADD_FAILURE() << name << " not in " << list;
  return -1;
}

void UseCompressors(TLumicor& c, TCompressionType type, const std::string& video, const std::string& audio) {
  c.SetCompressionMode(cm_CompressOnTheFly);
  c.SetCompressionType(type);
  if (!video.empty()) c.SetVideoCompressor(Index(c.GetVideoCompressors(), video));
  if (!audio.empty()) c.SetAudioCompressor(Index(c.GetAudioCompressors(), audio));
}

enum Device { kWebcam = 0, kDV = 3 };
constexpr int kWebcamRate = 10;
constexpr int kDVRate = 25;

class CaptureGraphTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EnableLog();
    catalogue = devices::BuiltInCatalogue();
    folder = dir.File("caps");
  }
  void TearDown() override {
    if (component) component->StopAll();
    EngineTest::TearDown();
  }

  // A loaded component on the catalogue, recording into `folder`: the webcam at 160x120
  // RGB24 and 10 frames a second, or the DV camcorder; no audio unless a test asks.
  TLumicor* Component(int device = kWebcam) {
    devices::ReplaceCatalogue(catalogue);
    app.ProcessMessages();
    component = NewComponent();
    component->SetAutoStartPreview(false);
    component->State().ComponentLoaded = true;
    component->FinishLoading();
    component->SetVideoDevice(device);
    component->SetStoragePath(folder);
    component->GetStoragePath();
    component->SetCaptureAudio(false);
    if (device == kWebcam) {
      ChooseFormat("160x120", "RGB24");
      component->SetFrameRate(kWebcamRate);
    }
    return component;
  }
  TLC& lc() { return component->State(); }

  void ChooseFormat(const std::string& size, const std::string& subtype) {
    for (int i = 0; i < lc().VideoSizes.Count(); ++i)
      if (lc().VideoSizes[i].find(size) != std::string::npos) component->SetVideoSize(i);
    for (int i = 0; i < lc().VideoSubtypes.Count(); ++i)
      if (SubtypeName(lc().VideoSubtypes[i]) == subtype) component->SetVideoSubtype(i);
  }

  std::vector<std::string> Edges() { return Normalised(testsupport::GraphEdges(lc().FilterGraph.Get())); }
  bool HasLog(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  dshow::ULONGLONG Written(int stream, bool wantBytes) {
    auto mux = Query<dshow::filters::IAviMuxControl>(lc().AviMux.Get());
    dshow::ULONGLONG chunks = 0, bytes = 0;
    if (!mux || mux->GetStreamCounts(stream, &chunks, &bytes) < 0) return 0;
    return wantBytes ? bytes : chunks;
  }
  // Bytes a second of the sound the file's second stream receives (compressed or not).
  double SoundByteRate() {
    auto inputs = dshow::PinsOf(lc().AviMux.Get(), dshow::PINDIR_INPUT);
    dshow::AM_MEDIA_TYPE mt{};
    if (inputs.size() < 2 || inputs[1]->ConnectionMediaType(&mt) != S_OK) return 0;
    double rate = 0;
    if (mt.pbFormat && mt.cbFormat >= sizeof(dshow::WAVEFORMATEX))
      rate = reinterpret_cast<const dshow::WAVEFORMATEX*>(mt.pbFormat)->nAvgBytesPerSec;
    dshow::FreeMediaType(mt);
    return rate;
  }

  // Moves the stepped clock on by `ms`, one frame interval at a time, and lets the streams
  // write what is due before more is: a live source drops what it falls behind on, which a
  // slow (sanitizer) build would otherwise turn into a short file. The sound may lag by one
  // of its tenth-of-a-second buffers (a codec holds back a block).
  void Record(int ms, int rate, bool audio = false) {
    const int interval = 1000 / rate;
    const double soundRate = audio ? SoundByteRate() : 0;
    for (int t = interval; t <= ms; t += interval) {
      win::Sleep(interval);
      app.ProcessMessages();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      auto caughtUp = [&] {
        return Written(0, false) >= dshow::ULONGLONG(t / interval) &&
               (!audio || double(Written(1, true)) >= (t / 100 - 1) * soundRate / 10);
      };
      while (lc().Mode == md_Capturing && !caughtUp() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // A capture of `ms` of the clock into the final file, read back.
  at::ReadBack CaptureFor(int ms, int rate, bool audio = false) {
    component->StartCapture();
    EXPECT_EQ(lc().Mode, md_Capturing) << LogText();
    if (lc().Mode != md_Capturing) return {};
    Record(ms, rate, audio);
    component->StopCapture();
    return at::ReadWithLibav(lc().FinalCaptureFile);
  }

  TLumicor* component = nullptr;
  devices::CatalogueData catalogue;
  std::string folder;
  std::vector<std::string> events;
};

// ---- topology --------------------------------------------------------------------------------

struct TopologyCase {
  const char* what;
  int device;
  std::function<void(CaptureGraphTest&, TLumicor&)> setup;
  std::vector<std::string> edges;
  int32_t masterStream;
};

const char* const kCam = "0 USB Camera (WDM)";
const char* const kDvCam = "3 SONY DCR-TRV900 CAMCORDER DV";

std::string E(const std::string& from, const std::string& to) { return from + " -> " + to; }

class CaptureTopology : public CaptureGraphTest, public ::testing::WithParamInterface<TopologyCase> {};

TEST_P(CaptureTopology, TheGraphHasTheBranchesOfItsSettings) {
  const TopologyCase& c = GetParam();
  Component(c.device);
  if (c.setup) c.setup(*this, *component);
  lc().MasterStream = 0;
  component->StartCapture();
  ASSERT_EQ(lc().Mode, md_Capturing) << LogText();
  std::vector<std::string> want = c.edges;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Joined(Edges()), Joined(want)) << testsupport::DumpGraph(lc().FilterGraph.Get());
  EXPECT_EQ(lc().MasterStream, c.masterStream);
  EXPECT_TRUE(HasLog("Capture BUILDOWN END"));
}

const std::string kMux = "AVI Mux.Input 01", kMuxAudio = "AVI Mux.Input 02", kRenderer = "Audio Renderer.Audio Input pin (rendered)";
const std::string kFile = E("AVI Mux.AVI Out", "File Writer.in");
const std::string kAudioIn = "0 USB Audio Device (WDM).Capture";

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureTopology,
    ::testing::Values(
        TopologyCase{"video only", kWebcam, nullptr,
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", kMux), E("Smart Tee.Preview", "rndr.VMR Input0"), kFile},
                     2},
        TopologyCase{"recorded audio", kWebcam, [](CaptureGraphTest&, TLumicor& c) { c.SetCaptureAudio(true); },
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", kMux), E("Smart Tee.Preview", "rndr.VMR Input0"), kFile,
                      E(kAudioIn, "Audio Tee.Input"), E("Audio Tee.Output1", kMuxAudio)},
                     1},
        // The renderer takes the tee's first output, the file its second.
        TopologyCase{"recorded and heard audio", kWebcam,
                     [](CaptureGraphTest&, TLumicor& c) {
                       c.SetCaptureAudio(true);
                       c.SetRenderAudio(true);
                     },
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", kMux), E("Smart Tee.Preview", "rndr.VMR Input0"), kFile,
                      E(kAudioIn, "Audio Tee.Input"), E("Audio Tee.Output1", kRenderer),
                      E("Audio Tee.Output2", kMuxAudio)},
                     1},
        TopologyCase{"heard only", kWebcam, [](CaptureGraphTest&, TLumicor& c) { c.SetRenderAudio(true); },
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", kMux), E("Smart Tee.Preview", "rndr.VMR Input0"), kFile,
                      E(kAudioIn, "Audio Tee.Input"), E("Audio Tee.Output1", kRenderer)},
                     2},
        // With an audio compressor the file takes its output and the renderer a second tee output.
        TopologyCase{"both compressors, audio heard", kWebcam,
                     [](CaptureGraphTest&, TLumicor& c) {
                       c.SetCaptureAudio(true);
                       c.SetRenderAudio(true);
                       UseCompressors(c, ct_AudioVideo, "MJPEG Compressor", "IMA ADPCM");
                     },
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", "0 MJPEG Compressor.XForm In"), E("0 MJPEG Compressor.XForm Out", kMux),
                      E("Smart Tee.Preview", "rndr.VMR Input0"), kFile, E(kAudioIn, "Audio Tee.Input"),
                      E("Audio Tee.Output1", "0 IMA ADPCM.XForm In"), E("0 IMA ADPCM.XForm Out", kMuxAudio),
                      E("Audio Tee.Output2", kRenderer)},
                     1},
        // Compression after the capture keeps the compressors out of the graph.
        TopologyCase{"compression after capture", kWebcam,
                     [](CaptureGraphTest&, TLumicor& c) {
                       UseCompressors(c, ct_Video, "MJPEG Compressor", "");
                       c.SetCompressionMode(cm_CompressAfterCapture);
                     },
                     {E(std::string(kCam) + ".Capture", "Grabber.Input"), E("Grabber.Output", "Smart Tee.Input"),
                      E("Smart Tee.Capture", kMux), E("Smart Tee.Preview", "rndr.VMR Input0"), kFile},
                     2},
        // DV with VideoSize 0 and no grabber: the video goes on undecoded; the sound is the
        // camcorder's own, recorded with no master stream.
        TopologyCase{"DV undecoded", kDV,
                     [](CaptureGraphTest&, TLumicor& c) {
                       c.SetFrameGrabberEnabled(false);
                       c.SetVideoSize(0);
                       c.SetCaptureAudio(true);
                     },
                     {E(std::string(kDvCam) + ".DV A/V Out", "DV Splitter.Input"),
                      E("DV Splitter.DVVidOut0", "Smart Tee.Input"), E("Smart Tee.Capture", kMux),
                      E("Smart Tee.Preview", "DV Codec.XForm In"), E("DV Codec.XForm Out", "rndr.VMR Input0"), kFile,
                      E("DV Splitter.AudOut00", "Audio Tee.Input"), E("Audio Tee.Output1", kMuxAudio)},
                     2},
        TopologyCase{"DV decoded", kDV, [](CaptureGraphTest&, TLumicor& c) { c.SetVideoSize(1); },
                     {E(std::string(kDvCam) + ".DV A/V Out", "DV Splitter.Input"),
                      E("DV Splitter.DVVidOut0", "DV Codec.XForm In"), E("DV Codec.XForm Out", "Grabber.Input"),
                      E("Grabber.Output", "Smart Tee.Input"), E("Smart Tee.Capture", kMux),
                      E("Smart Tee.Preview", "rndr.VMR Input0"), kFile, E("DV Splitter.AudOut00", "Audio Tee.Input")},
                     2},
        // The interleaved stream goes to the file unchanged; the splitter feeds the preview.
        TopologyCase{"DV native", kDV,
                     [](CaptureGraphTest&, TLumicor& c) {
                       c.SetDVNativeInterleavedToAVI(true);
                       c.SetRenderAudio(true);
                     },
                     {E(std::string(kDvCam) + ".DV A/V Out", "Smart Tee.Input"), E("Smart Tee.Capture", kMux),
                      E("Smart Tee.Preview", "DV Splitter.Input"), E("DV Splitter.DVVidOut0", "DV Codec.XForm In"),
                      E("DV Codec.XForm Out", "Grabber.Input"), E("Grabber.Output", "rndr.VMR Input0"), kFile,
                      E("DV Splitter.AudOut00", kRenderer)},
                     2}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });


// ---- recorded files --------------------------------------------------------------------------

struct RecordingCase {
  const char* what;
  std::function<void(CaptureGraphTest&, TLumicor&)> setup;
  AVCodecID video;
  uint32_t videoTag;
  AVCodecID audio;  // AV_CODEC_ID_NONE: no audio stream
  uint32_t audioTag;
  bool mono8k = false;  // the sound device's own format: GSM 6.10 takes 8 kHz mono only
};

class CaptureRecording : public CaptureGraphTest, public ::testing::WithParamInterface<RecordingCase> {};

// Two seconds of the clock give rate x 2 frames; with audio as the master stream the sound
// lasts as long as the pictures.
TEST_P(CaptureRecording, TwoSecondsOfTheClockGiveAFileOfRateTimesTwoFrames) {
  const RecordingCase& c = GetParam();
  if (c.mono8k)
    for (auto& d : catalogue.In(devices::Category::AudioInput)) d.audioFormat = {8000, 16, 1};
  Component();
  if (c.setup) c.setup(*this, *component);
  const bool audio = c.audio != AV_CODEC_ID_NONE;
  at::ReadBack file = CaptureFor(2000, kWebcamRate, audio);
  ASSERT_TRUE(file.opened) << LogText();
  ASSERT_EQ(file.streams.size(), audio ? 2u : 1u);
  const at::ReadStream& v = file.streams[0];
  EXPECT_EQ(v.codec, c.video);
  EXPECT_EQ(v.tag, c.videoTag);
  EXPECT_NEAR(double(v.hashes.size()), 2.0 * kWebcamRate, 1.0);
  EXPECT_EQ(v.width, 160);
  if (!audio) return;
  const at::ReadStream& a = file.streams[1];
  EXPECT_EQ(a.codec, c.audio);
  EXPECT_EQ(a.tag, c.audioTag);
  EXPECT_GT(a.bytes, 0u);
  EXPECT_EQ(lc().MasterStream, 1);
  const double sound = DecodedAudioSeconds(lc().FinalCaptureFile);
  EXPECT_NEAR(v.duration, sound, 1.0 / kWebcamRate) << "video " << v.duration << " s, sound " << sound << " s";
  EXPECT_NEAR(sound, 2.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRecording,
    ::testing::Values(
        RecordingCase{"uncompressed", nullptr, AV_CODEC_ID_RAWVIDEO, 0, AV_CODEC_ID_NONE, 0},
        RecordingCase{"uncompressed with sound", [](CaptureGraphTest&, TLumicor& c) { c.SetCaptureAudio(true); },
                      AV_CODEC_ID_RAWVIDEO, 0, AV_CODEC_ID_PCM_S16LE, 1},
        RecordingCase{"MJPEG", [](CaptureGraphTest&, TLumicor& c) { UseCompressors(c, ct_Video, "MJPEG Compressor", ""); },
                      AV_CODEC_ID_MJPEG, FourCC("MJPG"), AV_CODEC_ID_NONE, 0},
        RecordingCase{"MPEG-4",
                      [](CaptureGraphTest&, TLumicor& c) { UseCompressors(c, ct_Video, "MPEG-4 Video Encoder", ""); },
                      AV_CODEC_ID_MPEG4, FourCC("FMP4"), AV_CODEC_ID_NONE, 0},
        RecordingCase{"IMA ADPCM",
                      [](CaptureGraphTest&, TLumicor& c) {
                        c.SetCaptureAudio(true);
                        UseCompressors(c, ct_Audio, "", "IMA ADPCM");
                      },
                      AV_CODEC_ID_RAWVIDEO, 0, AV_CODEC_ID_ADPCM_IMA_WAV, 0x11},
        RecordingCase{"A-law",
                      [](CaptureGraphTest&, TLumicor& c) {
                        c.SetCaptureAudio(true);
                        UseCompressors(c, ct_Audio, "", "CCITT A-Law");
                      },
                      AV_CODEC_ID_RAWVIDEO, 0, AV_CODEC_ID_PCM_ALAW, 6},
        RecordingCase{"u-law",
                      [](CaptureGraphTest&, TLumicor& c) {
                        c.SetCaptureAudio(true);
                        UseCompressors(c, ct_Audio, "", "CCITT u-Law");
                      },
                      AV_CODEC_ID_RAWVIDEO, 0, AV_CODEC_ID_PCM_MULAW, 7},
        RecordingCase{"MJPEG and GSM 6.10",
                      [](CaptureGraphTest&, TLumicor& c) {
                        c.SetCaptureAudio(true);
                        UseCompressors(c, ct_AudioVideo, "MJPEG Compressor", "GSM 6.10");
                      },
                      AV_CODEC_ID_MJPEG, FourCC("MJPG"), AV_CODEC_ID_GSM_MS, 0x31, true}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

struct DVCase {
  const char* what;
  std::function<void(TLumicor&)> setup;
  size_t streams;
  AVCodecID video;
  uint32_t tag;
  int width;  // 0: not checked
  std::string headers;
};

class DVRecording : public CaptureGraphTest, public ::testing::WithParamInterface<DVCase> {};

TEST_P(DVRecording, TheCamcordersVideoReachesTheFileAsChosen) {
  const DVCase& c = GetParam();
  Component(kDV);
  c.setup(*component);
  at::ReadBack file = CaptureFor(600, kDVRate);
  ASSERT_TRUE(file.opened) << LogText();
  ASSERT_EQ(file.streams.size(), c.streams);
  EXPECT_EQ(file.streams[0].codec, c.video);
  EXPECT_EQ(file.streams[0].tag, c.tag);
  EXPECT_NEAR(double(file.streams[0].hashes.size()), 0.6 * kDVRate, 1.0);
  if (c.width) {
    EXPECT_EQ(file.streams[0].width, c.width);
  }
  EXPECT_EQ(lc().MasterStream, 2);
  // The stream headers as written: kinds of stream in order.
  const std::string bytes = testsupport::ReadFile(lc().FinalCaptureFile).substr(0, 65536);
  std::string kinds;
  for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4))
    kinds += bytes.substr(at + 8, 4) + " ";
  EXPECT_EQ(kinds, c.headers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DVRecording,
    ::testing::Values(
        // One interleaved stream, the camcorder's frames as they came.
        DVCase{"native interleaved",
               [](TLumicor& c) {
                 c.SetDVNativeInterleavedToAVI(true);
                 c.SetCaptureAudio(true);
               },
               1, AV_CODEC_ID_DVVIDEO, 0, 0, "iavs "},
        DVCase{"size 0 without grabber is undecoded",
               [](TLumicor& c) {
                 c.SetFrameGrabberEnabled(false);
                 c.SetVideoSize(0);
               },
               1, AV_CODEC_ID_DVVIDEO, FourCC("dvsd"), 720, "vids "},
        DVCase{"size 1 is decoded",
               [](TLumicor& c) {
                 c.SetVideoSize(1);
                 c.SetCaptureAudio(true);
               },
               2, AV_CODEC_ID_RAWVIDEO, 0, 0, "vids auds "},
        DVCase{"decoded in full and encoded again",
               [](TLumicor& c) {
                 c.SetVideoSize(Index(c.GetVideoSizes(), "full"));
                 UseCompressors(c, ct_Video, "DV Video Encoder", "");
               },
               1, AV_CODEC_ID_DVVIDEO, FourCC("dvsd"), 720, "vids "}),
    [](const ::testing::TestParamInfo<DVCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- the start -------------------------------------------------------------------------------

// A handler that refuses: the streams never reached the file, the graph is closed, the
// component idle, and the number of the automatic name comes again with the next capture.
TEST_F(CaptureGraphTest, ARefusedStartLeavesNoFileAndReusesTheNumber) {
  Component();
  int asked = 0;
  component->OnCaptureReadyToStart = [&](vcl::TObject*, bool& ok) {
    ++asked;
    EXPECT_TRUE(lc().FilterGraph);  // the preview runs meanwhile
    win::Sleep(500);
    ok = false;
  };
  component->StartCapture();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(lc().Mode, md_Idle);
  EXPECT_FALSE(lc().FilterGraph);
  EXPECT_TRUE(HasLog("54 Warning: capture cancelled by user")) << LogText();
  EXPECT_FALSE(HasLog("cannot start AVI capture"));
  EXPECT_TRUE(FolderNames(folder).empty()) << Joined({FolderNames(folder).begin(), FolderNames(folder).end()});
  component->OnCaptureReadyToStart = nullptr;
  at::ReadBack file = CaptureFor(500, kWebcamRate);
  EXPECT_EQ(lc().FinalCaptureFile, folder + "/lc000001.avi");
  EXPECT_TRUE(file.opened);
}

// What a start that did not happen leaves: only files this build created go, never the
// user's own file, and a pre-allocated file stays for the next capture. (Once the graph ran
// for the handshake, the user's named file holds the writer's empty AVI.)
TEST_F(CaptureGraphTest, AStartThatDidNotHappenRemovesOnlyWhatItCreated) {
  struct Case {
    const char* what;
    std::string captureFileName;  // '' automatic; relative to the folder
    bool userFileThere, prealloc;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"automatic name", "", false, false, {}},
      {"given name, absent", "given.avi", false, false, {}},
      {"given name of the user's file", "given.avi", true, false, {"given.avi"}},
      {"pre-allocated", "", false, true, {"prealloc.avi"}},
  };
  for (auto& d : catalogue.In(devices::Category::AudioInput)) d.faults.bindFailure = com::E_FAIL;
  Component();
  component->SetPreallocCapFileSizeInMB(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.userFileThere) testsupport::WriteFile(folder + "/" + c.captureFileName, "the user's capture");
    component->SetCaptureFileName(c.captureFileName.empty() ? "" : folder + "/" + c.captureFileName);
    component->SetPreallocCapFileEnabled(c.prealloc);
    lc().CaptureFileCounter = 0;
    component->OnCaptureReadyToStart = [](vcl::TObject*, bool& ok) { ok = false; };
    component->StartCapture();
    EXPECT_EQ(lc().Mode, md_Idle);
    EXPECT_EQ(FolderNames(folder), c.left);
    EXPECT_EQ(lc().CaptureFileCounter, 0);
  }
  // A start that fails before the file is set (here: the sound it must record cannot be
  // had) reports 84 and leaves the user's file as it was.
  component->OnCaptureReadyToStart = nullptr;
  component->SetPreallocCapFileEnabled(false);
  component->SetCaptureAudio(true);
  for (const std::string name : {"", "given.avi"}) {
    SCOPED_TRACE("failed, " + (name.empty() ? std::string("automatic") : name));
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!name.empty()) testsupport::WriteFile(folder + "/" + name, "the user's capture");
    component->SetCaptureFileName(name.empty() ? "" : folder + "/" + name);
    lc().CaptureFileCounter = 0;
    component->StartCapture();
    EXPECT_EQ(lc().Mode, md_Idle);
    EXPECT_TRUE(HasLog("84 Error: cannot start AVI capture")) << LogText();
    EXPECT_EQ(lc().CaptureFileCounter, 0);
    if (name.empty()) {
      EXPECT_TRUE(FolderNames(folder).empty());
    } else {
      EXPECT_EQ(testsupport::ReadFile(folder + "/" + name), "the user's capture");
    }
  }
}

// With the handler the streams stay blocked while it decides: the file holds only what came
// after its answer, the frame count and time start there, and the cursor is the normal one
// while it runs.
TEST_F(CaptureGraphTest, TheHandshakeBlocksTheFileUntilTheAnswer) {
  Component();
  component->SetCaptureAudio(true);
  component->SetBusyCursor(-11);
  component->SetNormalCursor(0);
  int cursorInside = 99;
  std::vector<TFrameInfo> progress;
  component->OnFrameProgress = [&](vcl::TObject*, const TFrameInfo& info) { progress.push_back(info); };
  component->OnCaptureReadyToStart = [&](vcl::TObject*, bool& ok) {
    cursorInside = vcl::Screen().Cursor();
    for (int i = 0; i < 20; ++i) {  // two seconds of live preview
      win::Sleep(100);
      app.ProcessMessages();
    }
    EXPECT_EQ(Written(0, false), 0u);
    ok = true;
  };
  ASSERT_FALSE(progress.size());
  at::ReadBack file = CaptureFor(1000, kWebcamRate, true);
  EXPECT_EQ(cursorInside, 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().FrameNumber, 0);  // the reset information, before the start
  ASSERT_TRUE(file.opened);
  EXPECT_NEAR(double(file.streams.at(0).hashes.size()), 1.0 * kWebcamRate, 1.0);
  EXPECT_NEAR(DecodedAudioSeconds(lc().FinalCaptureFile), 1.0, 0.2);
  const TFrameInfo& last = progress.back();
  EXPECT_LE(last.FrameNumber, kWebcamRate + 1);
  EXPECT_LE(last.ElapsedTime, 11000000);
}

// Without a handler the first frame after the start sets the bases too: frame numbers and
// time count from the start, not from whenever the clock began.
TEST_F(CaptureGraphTest, WithoutAHandlerTimeCountsFromTheStart) {
  Component();
  win::clock::Advance(60000);
  std::vector<TFrameInfo> progress;
  component->OnFrameProgress = [&](vcl::TObject*, const TFrameInfo& info) { progress.push_back(info); };
  component->StartCapture();
  ASSERT_EQ(lc().Mode, md_Capturing);
  Record(1000, kWebcamRate);
  ASSERT_FALSE(progress.empty());
  // The last pass may lag the clock by a few frames; its time and number agree (within the
  // two frames a clock step can deliver at one instant).
  const TFrameInfo& last = progress.back();
  EXPECT_GE(last.FrameNumber, 3);
  EXPECT_LE(last.FrameNumber, kWebcamRate + 1);
  EXPECT_LE(last.ElapsedTime, 11000000);
  EXPECT_NEAR(double(last.ElapsedTime), last.FrameNumber * 1e7 / kWebcamRate, 2.5e7 / kWebcamRate);
}

// The camcorder's track number, read after the graph's counters were reset.
TEST_F(CaptureGraphTest, ADVCaptureShowsTheTapesTrackNumber) {
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "through the splitter");
    Component(kDV);
    component->SetDVNativeInterleavedToAVI(native);
    component->StartCapture();
    ASSERT_EQ(lc().Mode, md_Capturing);
    Record(200, kDVRate);
    // 0:10:00:00 on a PAL tape, twelve tracks a frame.
    EXPECT_GE(ProgressSnapshot(lc()).TrackNumber, 10 * 60 * 25 * 12);
    component->StopCapture();
    delete component;
    component = nullptr;
  }
}

// ---- pre-allocation -----------------------------------------------------------------------

void RecordFileEvents(TLumicor& c, std::vector<std::string>& events) {
  c.OnCreatePreallocFileStarted = [&](vcl::TObject*) { events.push_back("create started"); };
  c.OnCreatePreallocFileCompleted = [&](vcl::TObject*, bool ok) {
    events.push_back(std::string("create completed ") + (ok ? "ok" : "failed"));
  };
  c.OnCopyPreallocDataStarted = [&](vcl::TObject*) { events.push_back("copy started"); };
  c.OnCopyPreallocDataCompleted = [&](vcl::TObject*, bool ok) {
    events.push_back(std::string("copy completed ") + (ok ? "ok" : "failed"));
  };
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The capture goes into the allocated file and is copied packet for packet into the final
// one; the file stays, and the next capture writes into it without allocating it again.
TEST_F(CaptureGraphTest, APreallocatedCaptureIsCopiedIntoTheFinalFile) {
  Component();
  component->SetCaptureAudio(true);
  component->SetPreallocCapFileEnabled(true);
  component->SetPreallocCapFileSizeInMB(8);
  RecordFileEvents(*component, events);
  const std::string into = folder + "/prealloc.avi";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "reused" : "allocated");
    events.clear();
    at::ReadBack final = CaptureFor(1000, kWebcamRate, true);
    const std::vector<std::string> expected =
        round ? std::vector<std::string>{"copy started", "copy completed ok"}
              : std::vector<std::string>{"create started", "create completed ok", "copy started", "copy completed ok"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(lc().CaptureIntoFile, into);
    EXPECT_EQ(fs::file_size(into), 8u * 1048576);
    at::ReadBack captured = at::ReadWithLibav(into);
    ASSERT_TRUE(captured.opened && final.opened);
    ASSERT_EQ(captured.streams.size(), 2u);
    ASSERT_EQ(final.streams.size(), 2u);
    EXPECT_NEAR(double(final.streams[0].hashes.size()), kWebcamRate, 1.0);
    EXPECT_EQ(final.streams[0].hashes, captured.streams[0].hashes);
    EXPECT_EQ(final.streams[1].allHash, captured.streams[1].allHash);
  }
  EXPECT_EQ(Count(LogText(), "cannot allocate capture file"), 1u) << LogText();
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"lc000001.avi", "lc000002.avi", "prealloc.avi"}));
}

// The size in megabytes as a 64-bit count of bytes: 2048 and 4096 do not fit 32 bits.
TEST_F(CaptureGraphTest, PreallocationSizesPast32Bits) {
  struct statvfs vfs {};
  if (statvfs(dir.Path().c_str(), &vfs) != 0 || uint64_t(vfs.f_bavail) * vfs.f_frsize < (5ull << 30))
    GTEST_SKIP() << "less than 5 GiB free where the test runs";
  Component();
  component->SetPreallocCapFileEnabled(true);
  component->SetPreallocCapFileRecreate(true);
  RecordFileEvents(*component, events);
  uintmax_t sizeSeen = 0;
  component->OnCaptureReadyToStart = [&](vcl::TObject*, bool& ok) {
    sizeSeen = fs::file_size(lc().CaptureIntoFile);
    ok = false;
  };
  for (int32_t mb : {2048, 4096}) {
    SCOPED_TRACE(mb);
    events.clear();
    component->SetPreallocCapFileSizeInMB(mb);
    component->StartCapture();
    EXPECT_EQ(events, (std::vector<std::string>{"create started", "create completed ok"}));
    EXPECT_EQ(sizeSeen, uintmax_t(mb) * 1048576);
    fs::remove(folder + "/prealloc.avi");
  }
}

// ---- the drive -------------------------------------------------------------------------------

// A drive that fills up stops the capture with OnDiskFull; the file is finished and whole.
TEST_F(CaptureGraphTest, AFullDriveStopsTheCaptureWithAFinishedFile) {
  const std::string drive = dir.File("drive");
  fs::create_directory(drive);
  if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=32m") != 0) GTEST_SKIP() << "no tmpfs may be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{drive};
  folder = drive + "/caps";
  Component();
  ChooseFormat("640x480", "RGB24");
  int full = 0, completed = 0;
  std::string completedName;
  component->OnDiskFull = [&](vcl::TObject*) { ++full; };
  component->OnCaptureCompleted = [&](vcl::TObject*, const std::string& name, bool) {
    ++completed;
    completedName = name;
  };
  component->StartCapture();
  ASSERT_EQ(lc().Mode, md_Capturing) << LogText();
  EXPECT_TRUE(HasLog("64 Warning: StoragePath= " + folder)) << LogText();
  for (int t = 0; t < 20000 && lc().Mode == md_Capturing; t += 20) {
    win::Sleep(20);
    app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_EQ(lc().Mode, md_Idle);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(completed, 1);
  at::ReadBack file = at::ReadWithLibav(completedName);
  ASSERT_TRUE(file.opened) << completedName;
  ASSERT_EQ(file.streams.size(), 1u);
  EXPECT_GE(file.streams[0].hashes.size(), 10u);
  EXPECT_EQ(file.streams[0].nbFrames, int64_t(file.streams[0].hashes.size()));
}

// An hour on a fast clock (frames the pipeline cannot take in time are dropped, as a live
// source drops them): what the process holds does not grow with the recording.
TEST_F(CaptureGraphTest, AnHourOfCaptureKeepsResidentMemoryFlat) {
  Component();
  component->SetFrameRate(5);
  UseCompressors(*component, ct_Video, "MJPEG Compressor", "");
  auto resident = [] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed blocks and shadow pages resident: what the heap holds counts.
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    long pages = 0, kb = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &kb) != 2) kb = 0;
      std::fclose(f);
    }
    return kb * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
  };
  win::clock::UseReal(2000);
  component->StartCapture();
  ASSERT_EQ(lc().Mode, md_Capturing);
  const int64_t start = win::clock::NowMs();
  long early = 0;
  while (win::clock::NowMs() - start < 3600 * 1000) {
    app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!early && win::clock::NowMs() - start > 600 * 1000) early = resident();
  }
  const long late = resident();
  const dshow::ULONGLONG frames = Written(0, false);
  component->StopCapture();
  EXPECT_LT(late - early, 8 * 1024) << early << " kB after ten minutes, " << late << " kB after the hour";
  at::ReadBack file = at::ReadWithLibav(lc().FinalCaptureFile);
  ASSERT_TRUE(file.opened);
  EXPECT_GE(file.streams.at(0).hashes.size(), frames);
  EXPECT_GT(frames, 1000u);
}

}  // namespace
