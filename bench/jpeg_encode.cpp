// JPEG encoding of a grabbed frame (the simulated camera's RGB32 picture, rows bottom-up) at
// 640x480 and 1920x1080, beside libjpeg-turbo's tjbench compressing the same frame with the
// same settings (4:2:0, quality, DCT, bottom-up BGRX) in the same run. Goal: within 1.1x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices/video_frames.h"
#include "platform/dshow/uuids.h"
#include "platform/vcl/jpeg_image.h"

namespace {

struct Frame {
  int width, height;
  std::vector<uint8_t> bits;  // RGB32 DIB rows, bottom-up
  win::PixelView View() {
    return win::PixelView{bits.data(), width, height, width * 4, 32, true};
  }
};

Frame GrabbedFrame(int w, int h) {
  devices::FrameDrawer drawer;
  drawer.Configure(w, h, dshow::MEDIASUBTYPE_RGB32);
  Frame f{w, h, std::vector<uint8_t>(drawer.ImageSize())};
  drawer.Draw(f.bits.data(), 1234);
  return f;
}

// The same frame as a 24-bit BMP file, the input tjbench reads.
std::string WriteBmp(Frame& f) {
  const std::string name = "/tmp/vcap-bench-" + std::to_string(f.width) + "x" + std::to_string(f.height) + "-" +
                           std::to_string(getpid()) + ".bmp";
  const int stride = win::PixelView::DibStride(f.width, 24);
  const uint32_t image = static_cast<uint32_t>(stride) * f.height;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, f.width);
  put32(22, f.height);
  header[26] = 1;
  header[28] = 24;
  put32(34, image);
  FILE* out = fopen(name.c_str(), "wb");
  fwrite(header, 1, sizeof header, out);
  std::vector<uint8_t> row(stride, 0);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = f.bits.data() + static_cast<size_t>(y) * f.width * 4;
    for (int x = 0; x < f.width; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = src[x * 4 + c];
    fwrite(row.data(), 1, row.size(), out);
  }
  fclose(out);
  return name;
}

// tjbench's compression rate in megapixels per second; 0 when it cannot be run.
double TjbenchMpixPerSec(const std::string& bmp, int quality, bool fast, bool progressive) {
  const std::string cmd = "tjbench " + bmp + " " + std::to_string(quality) +
                          " -bgrx -bottomup -subsamp 420 -componly -quiet -nowrite -benchtime 1 -warmup 0.3 " +
                          (fast ? "-fastdct" : "-accuratedct") + (progressive ? " -progressive" : "") + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double perf = 0;
  while (fgets(line, sizeof line, p)) {
    char fmt[32], bu[16], sub[16];
    int q, w, h;
    double rate;
    if (sscanf(line, "%31s %15s %15s %d %d %d %lf", fmt, bu, sub, &q, &w, &h, &rate) == 7) perf = rate;
  }
  pclose(p);
  return perf;
}

void BM_EncodeGrabbedFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int quality = static_cast<int>(state.range(2));
  const bool fast = state.range(3) != 0, progressive = state.range(4) != 0;
  Frame frame = GrabbedFrame(w, h);
  const std::string bmp = WriteBmp(frame);
  const double reference = TjbenchMpixPerSec(bmp, quality, fast, progressive);
  std::remove(bmp.c_str());
  vcl::JPEGSettings settings;
  settings.quality = quality;
  settings.performance = fast ? vcl::jpBestSpeed : vcl::jpBestQuality;
  settings.progressive = progressive;
  std::vector<uint8_t> out;
  const win::PixelView view = frame.View();
  for (auto _ : state) {
    vcl::EncodeJPEG(view, settings, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ours_Mpix_s"] =
      benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tjbench_Mpix_s"] = reference;
  state.counters["jpeg_bytes"] = static_cast<double>(out.size());
}

// Sizes, quality, fast DCT, progressive: the component's default (quality 100, accurate DCT)
// and the application's JPEG frames at a lower quality.
BENCHMARK(BM_EncodeGrabbedFrame)
    ->Args({640, 480, 100, 0, 0})
    ->Args({1920, 1080, 100, 0, 0})
    ->Args({640, 480, 85, 1, 0})
    ->Args({1920, 1080, 85, 1, 0})
    ->Args({640, 480, 90, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Prints the ratio beside each figure once the runs are done.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        const auto ours = r.counters.find("ours_Mpix_s"), ref = r.counters.find("tjbench_Mpix_s");
        if (ours != r.counters.end() && ref != r.counters.end() && ref->second.value > 0)
          printf("  %s: tjbench / ours = %.3f (goal <= 1.1)\n", r.benchmark_name().c_str(),
                 ref->second.value / ours->second.value);
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
