// A camera frame out of the driver's mmap buffer into a graph sample: 640x480 YUYV (packed,
// and with padded rows) and BGR24 turned bottom-up, beside a plain memcpy of the same bytes
// in the same run as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/devices/v4l2_camera.h"

namespace {

constexpr size_t kWidth = 640, kHeight = 480;

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src(kWidth * 2 * kHeight, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Memcpy);

void BM_CopyFrame(benchmark::State& state) {
  const size_t bytesPerPixel = static_cast<size_t>(state.range(0));
  const size_t padding = static_cast<size_t>(state.range(1));
  const size_t row = kWidth * bytesPerPixel, stride = row + padding;
  std::vector<uint8_t> src(stride * kHeight, 7), dst(row * kHeight);
  for (auto _ : state) {
    devices::CopyV4l2Rows(src.data(), stride, dst.data(), row, row, kHeight, bytesPerPixel == 3);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}
// YUYV packed, YUYV with padded rows, BGR24 flipped.
BENCHMARK(BM_CopyFrame)->Args({2, 0})->Args({2, 64})->Args({3, 0});

}  // namespace

BENCHMARK_MAIN();
