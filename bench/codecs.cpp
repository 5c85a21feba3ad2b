// Per-frame cost of the codecs the compressors and decoders run, each beside its reference
// measured in the same run on the same frames: the MJPEG compressor beside libjpeg-turbo's
// tjbench (goal: within 1.1x), MPEG-4 and DV encoding and DV decoding beside
// `ffmpeg -threads 1` (goal: within 1.2x). Counters: ms_per_frame, ref_ms_per_frame, ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dshow/filters/av_video_codec.h"
#include "platform/dshow/filters/mjpeg_encoder.h"
#include "platform/dshow/filters/test_pattern.h"

namespace {

using namespace dshow;
using namespace dshow::filters;

// Frames in each file given to ffmpeg, and the divisor that turns its total time into time per
// frame.
constexpr int kReferenceFrames = 100;

// The static initialiser creates the folder once per process, so all reference files share it. If
// mkdtemp fails, /tmp itself is used.
std::string Folder() {
  static std::string dir = [] {
    char pattern[] = "/tmp/vcap-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Configure must come first, because ImageSize and Draw depend on the size and subtype it sets.
std::vector<BYTE> Pattern(LONG w, LONG h, const GUID& subtype, uint32_t n) {
  TestPattern p;
  p.Configure(w, h, subtype);
  std::vector<BYTE> frame(p.ImageSize());
  p.Draw(frame.data(), n);
  return frame;
}

// Collects the command's standard output only, so a caller that needs standard error has to
// redirect it. The result is empty if the pipe cannot be opened.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// ffmpeg's user time per frame from -benchmark ("bench: utime=1.234s").
double FfmpegMsPerFrame(const std::string& args, int frames) {
  const std::string out = Run("ffmpeg -hide_banner -nostdin -benchmark -threads 1 " + args + " 2>&1");
  // The offset of 6 skips "utime=", and atof stops at the trailing "s". 1.234s over 100 frames
  // gives 12.34 ms. A result of 0 means that no time was found, and Report then shows a ratio of
  // 0.
  const size_t at = out.find("utime=");
  if (at == std::string::npos) return 0;
  return std::atof(out.c_str() + at + 6) * 1000.0 / frames;
}

using Clock = std::chrono::steady_clock;

// Our time per frame over the timed loop, the reference's, and their ratio.
void Report(benchmark::State& state, Clock::time_point began, double ref) {
  // Divides wall time since began by the iterations, so callers must read the clock right before
  // their loop, after all setup. The max avoids a division by zero.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count() /
                    static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations());
  state.counters["ms_per_frame"] = ms;
  state.counters["ref_ms_per_frame"] = ref;
  state.counters["ratio"] = ref > 0 ? ms / ref : 0;
}

// ---- MJPEG --------------------------------------------------------------------------------------

double TjbenchMsPerFrame(LONG w, LONG h, const std::vector<BYTE>& bgrBottomUp) {
  // Writes the frame as a PPM for tjbench. PPM rows run from the top in RGB without padding, while
  // the source runs from the bottom in BGR with padded rows, so both orders are turned round.
  const std::string path = Folder() + "/frame" + std::to_string(w) + ".ppm";
  std::ofstream ppm(path, std::ios::binary);
  ppm << "P6\n" << w << " " << h << "\n255\n";
  // Source rows are padded to a multiple of 4 bytes: a width of 642 needs 1926 bytes and occupies
  // 1928, while 640 needs exactly 1920.
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::vector<BYTE> rgb(static_cast<size_t>(w) * 3);
  // The last row in memory is the top of the picture, so it is written first.
  for (LONG y = h - 1; y >= 0; --y) {
    const BYTE* src = bgrBottomUp.data() + row * static_cast<size_t>(y);
    for (LONG x = 0; x < w; ++x) {
      rgb[x * 3] = src[x * 3 + 2];
      rgb[x * 3 + 1] = src[x * 3 + 1];
      rgb[x * 3 + 2] = src[x * 3];
    }
    ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  // Flushes the file before tjbench opens it.
  ppm.close();
  // Same quality, chroma, pixel order and DCT as the compressor.
  const std::string out =
      Run("tjbench " + path + " 75 -subsamp 420 -bottomup -accuratedct -componly -quiet -nowrite -benchtime 1 -warmup 0.2");
  // The last line: format, (BU), subsampling, quality, width, height, Mpixels/s, ...
  const size_t line = out.rfind("4:2:0");
  if (line == std::string::npos) return 0;
  int q = 0, ww = 0, hh = 0;
  double mpix = 0;
  // All four fields must parse and the speed must be positive, or the reference counts as not
  // measured.
  if (std::sscanf(out.c_str() + line, "4:2:0 %d %d %d %lf", &q, &ww, &hh, &mpix) != 4 || mpix <= 0) return 0;
  // Pixels per frame over pixels per second, in milliseconds: 1920x1080 at 200 Mpixels/s is
  // 2,073,600 / 200,000,000 s, or 10.368 ms.
  return static_cast<double>(w) * h / (mpix * 1e6) * 1e3;
}

void BM_MjpegCompressor(benchmark::State& state) {
  const LONG w = static_cast<LONG>(state.range(0)), h = static_cast<LONG>(state.range(1));
  const auto frame = Pattern(w, h, MEDIASUBTYPE_RGB24, 7);
  // The library may call this function several times while it settles the iteration count. The map
  // keeps tjbench to one run per width, which is a sufficient key because the registered sizes
  // differ in width.
  static std::map<LONG, double> reference;
  if (!reference.count(w)) reference[w] = TjbenchMsPerFrame(w, h, frame);
  MjpegEncoder encoder;
  if (FAILED(encoder.Open(w, h, MEDIASUBTYPE_RGB24, 75))) return state.SkipWithError("open");
  std::vector<BYTE> out(static_cast<size_t>(encoder.MaxFrameBytes()));
  LONG written = 0;
  const auto began = Clock::now();
  for (auto _ : state) {
    encoder.Encode(frame.data(), static_cast<LONG>(frame.size()), out.data(), static_cast<LONG>(out.size()), &written);
    benchmark::DoNotOptimize(written);
  }
  Report(state, began, reference[w]);
}

// ---- libavcodec video ---------------------------------------------------------------------------

std::string RawFrames(LONG w, LONG h, const GUID& subtype, const char* name) {
  const std::string path = Folder() + "/" + name;
  std::ofstream raw(path, std::ios::binary);
  // Frames are written back to back with no header, so the reader must be told size and pixel
  // format. The stream closes on return, before ffmpeg reads the path.
  for (int n = 0; n < kReferenceFrames; ++n) {
    auto f = Pattern(w, h, subtype, static_cast<uint32_t>(n));
    raw.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  return path;
}

// Shared by the MPEG-4 and DV encoders. Size, rate and pixel format appear both in the settings
// and in the ffmpeg command, and must be changed together to keep the comparison equal.
void EncodeBench(benchmark::State& state, VideoCodec codec, const std::string& ffmpegCodecArgs) {
  const LONG w = 720, h = 576;
  std::vector<std::vector<BYTE>> frames;
  // Drawn ahead of the loop so that only encoding is timed. They match the first 25 frames of the
  // reference file.
  for (int n = 0; n < 25; ++n) frames.push_back(Pattern(w, h, MEDIASUBTYPE_YUY2, static_cast<uint32_t>(n)));
  VideoEncoderSettings s;
  s.codec = codec;
  s.width = w;
  s.height = h;
  s.inputSubtype = MEDIASUBTYPE_YUY2;
  // In units of 100 ns: 400,000 is 40 ms, the 25 fps given to ffmpeg as -r 25.
  s.frameInterval = 400000;
  s.bitRate = 4000000;
  AvVideoEncoder encoder;
  if (FAILED(encoder.Open(s))) return state.SkipWithError("open");
  std::vector<BYTE> out(static_cast<size_t>(encoder.MaxFrameBytes()));
  static std::map<int, double> reference;
  if (!reference.count(static_cast<int>(codec))) {
    const std::string raw = RawFrames(w, h, MEDIASUBTYPE_YUY2, "in.yuv");
    reference[static_cast<int>(codec)] = FfmpegMsPerFrame(
        "-f rawvideo -pix_fmt yuyv422 -s 720x576 -r 25 -i " + raw + " " + ffmpegCodecArgs + " -f null -", kReferenceFrames);
  }
  size_t n = 0;
  const auto began = Clock::now();
  for (auto _ : state) {
    LONG written = 0;
    bool key = false;
    // Cycles through the prepared frames: after index 24 the count of 25 wraps to 0.
    auto& f = frames[n++ % frames.size()];
    encoder.Encode(f.data(), static_cast<LONG>(f.size()), out.data(), static_cast<LONG>(out.size()), &written, &key);
    benchmark::DoNotOptimize(written);
  }
  Report(state, began, reference[static_cast<int>(codec)]);
}

// The ffmpeg side uses no B-frames, a key frame interval of 25 and the same 4 Mbit/s as the
// settings.
void BM_Mpeg4Encode(benchmark::State& state) {
  EncodeBench(state, VideoCodec::Mpeg4, "-c:v mpeg4 -bf 0 -g 25 -b:v 4M -pix_fmt yuv420p");
}
void BM_DvEncode(benchmark::State& state) { EncodeBench(state, VideoCodec::Dv, "-c:v dvvideo -pix_fmt yuv420p"); }

// Encodes its own input first: ffmpeg gets the whole file, while the timed loop cycles through the
// first 25 frames in memory.
void BM_DvDecode(benchmark::State& state) {
  const LONG w = 720, h = 576;
  VideoEncoderSettings s;
  s.codec = VideoCodec::Dv;
  s.width = w;
  s.height = h;
  s.inputSubtype = MEDIASUBTYPE_YUY2;
  s.frameInterval = 400000;
  AvVideoEncoder encoder;
  if (FAILED(encoder.Open(s))) return state.SkipWithError("open");
  std::vector<std::vector<BYTE>> dv;
  const std::string path = Folder() + "/in.dv";
  std::ofstream file(path, std::ios::binary);
  for (int n = 0; n < kReferenceFrames; ++n) {
    auto f = Pattern(w, h, MEDIASUBTYPE_YUY2, static_cast<uint32_t>(n));
    // A PAL DV frame at 25 Mbit/s has this fixed size, so the vector's full length also serves as
    // the input length for Decode.
    std::vector<BYTE> out(144000);
    LONG written = 0;
    bool key = false;
    encoder.Encode(f.data(), static_cast<LONG>(f.size()), out.data(), 144000, &written, &key);
    file.write(reinterpret_cast<const char*>(out.data()), written);
    if (n < 25) dv.push_back(out);
  }
  // The file must be complete on disk before ffmpeg decodes it below.
  file.close();
  AvVideoDecoder decoder;
  VideoDecoderSettings d;
  d.codec = VideoCodec::Dv;
  d.width = w;
  d.height = h;
  d.outputSubtype = MEDIASUBTYPE_RGB24;
  if (FAILED(decoder.Open(d))) return state.SkipWithError("open decoder");
  // Runs ffmpeg on the first call only. Repeated calls by the library reuse the value.
  static double reference = FfmpegMsPerFrame("-f dv -i " + path + " -pix_fmt bgr24 -f null -", kReferenceFrames);
  std::vector<BYTE> picture(decoder.OutputImageSize());
  size_t n = 0;
  const auto began = Clock::now();
  for (auto _ : state) {
    auto& f = dv[n++ % dv.size()];
    decoder.Decode(f.data(), static_cast<LONG>(f.size()), picture.data(), static_cast<LONG>(picture.size()));
    benchmark::DoNotOptimize(picture.data());
  }
  Report(state, began, reference);
}

// The arguments are width and height. No iteration count is fixed here, so the library chooses it.
BENCHMARK(BM_MjpegCompressor)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DvEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DvDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
