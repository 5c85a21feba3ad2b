// A seek of the clip player to a frame until that frame is on show (SeekPlayerToFrame of a
// paused clip returns once the renderer holds it), for 640x480 MJPEG and raw clips and a
// 720x576 DV clip recorded by the module, beside libavformat and libavcodec doing the same
// in this run: av_seek_frame to the frame, read and decode it, convert it to BGRA.
// Goal: p99 under a third of a frame interval at 25 fps (13.3 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "engine/clip_player.h"
#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/lumicor.h"
#include "platform/vcl/forms.h"
#include "platform/win/window.h"
#include "tests/support/clip_recorder.h"

namespace {

using testsupport::ClipKind;
// Number of frames asked of the recorder and also the upper bound of the seek targets, so a target
// stays within the clip's length.
constexpr int kFrames = 50;
// Samples behind the percentiles of one iteration. With 200 of them p99 reads the second largest,
// so a single outlier does not set it.
constexpr int kSeeks = 200;
constexpr double kGoalMs = 40.0 / 3;

// Set by main before a benchmark runs. ClipFile builds its paths from it, and main removes the
// folder at the end.
std::string gFolder;

// Records a clip on first request. Later calls find the file by its name and return it, so both
// sides seek in the same recording. An empty string means the recording failed, and callers must
// test for it.
std::string ClipFile(ClipKind kind) {
  const std::string path = gFolder + "/" + testsupport::ClipKindName(kind) + ".avi";
  if (std::filesystem::exists(path)) return path;
  testsupport::ClipSpec spec;
  spec.kind = kind;
  spec.frames = kFrames;
  spec.width = 640;
  spec.height = 480;
  if (testsupport::RecordClip(path, spec) != dshow::S_OK) return "";
  return path;
}

// The same random frames for both sides.
std::vector<int> SeekTargets() {
  // The fixed seed makes each call return the same sequence, which lets each benchmark draw its
  // own copy.
  std::mt19937 random(7);
  // Frame numbers count from 1, and both ends of the range can be drawn.
  std::uniform_int_distribution<int> pick(1, kFrames);
  std::vector<int> targets(kSeeks);
  for (int& t : targets) t = pick(random);
  return targets;
}

// Takes the samples by value because it sorts them. The index is p times the count, cut to a whole
// number: 200 samples and p = 0.99 give index 198. The min keeps p = 1 on the last sample. At
// least one sample is required, since size() - 1 wraps on an empty vector.
double Percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
}

void Report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["goal_ms"] = kGoalMs;
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_PlayerSeek(benchmark::State& state) {
  const auto kind = static_cast<ClipKind>(state.range(0));
  const std::string file = ClipFile(kind);
  if (file.empty()) return state.SkipWithError("cannot record the clip");
  vcl::TApplication app;
  // The form is handed to the player as its owner, and deleting the form is the only release on
  // each way out.
  auto* form = new vcl::TForm(&app);
  auto* player = new lumicor::TLumicor(form);
  lumicor::TLC& lc = player->State();
  lumicor::Devices().DirectX8Available = true;
  player->SetAutoStartPreview(false);
  lc.ComponentLoaded = true;
  player->FinishLoading();
  player->SetPlayerFileName(file);
  player->SetPlayerAutoStart(false);
  player->OpenPlayer();
  if (lc.Mode != lumicor::md_Playing) {
    delete form;
    return state.SkipWithError("the clip does not open");
  }
  std::vector<double> ms;
  const std::vector<int> targets = SeekTargets();
  for (auto _ : state) {
    // Keeps the samples of one iteration only, so Report never mixes iterations.
    ms.clear();
    for (int frame : targets) {
      const auto t = std::chrono::steady_clock::now();
      lumicor::SeekPlayerToFrame(lc, frame);
      ms.push_back(Since(t));
      // Messages are handled after the sample is stored, so their cost stays out of the seek time.
      app.ProcessMessages();
    }
  }
  Report(state, ms);
  player->ClosePlayer();
  delete form;
}

// libavformat and libavcodec alone: seek, read the frame's packet, decode, convert to BGRA.
void BM_LibavSeek(benchmark::State& state) {
  const std::string file = ClipFile(static_cast<ClipKind>(state.range(0)));
  AVFormatContext* format = nullptr;
  if (file.empty() || avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
    return state.SkipWithError("cannot open the clip");
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* st = format->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Four bytes per pixel without row padding, matching the stride passed to sws_scale. 640x480
  // takes 1,228,800 bytes.
  std::vector<uint8_t> bgra(static_cast<size_t>(st->codecpar->width) * st->codecpar->height * 4);
  SwsContext* sws = nullptr;
  std::vector<double> ms;
  const std::vector<int> targets = SeekTargets();
  for (auto _ : state) {
    ms.clear();
    for (int target : targets) {
      const auto t = std::chrono::steady_clock::now();
      // Targets count from 1 and timestamps from 0, hence the - 1. The inverse frame rate is one
      // frame's duration, rescaled to stream units: at 25 fps and a time base of 1/25, target 10
      // becomes 9.
      const int64_t ts = av_rescale_q(target - 1, av_inv_q(st->avg_frame_rate), st->time_base);
      av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD);
      // The decoder may still hold data from before the seek, which must be dropped before the new
      // packet goes in.
      avcodec_flush_buffers(ctx);
      bool got = false;
      // Stops at the first decoded picture. That suits these formats, where each frame is coded on
      // its own and no run-up from an earlier key frame is needed.
      while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) >= 0)
          got = avcodec_receive_frame(ctx, frame) == 0;
        av_packet_unref(packet);
      }
      if (got) {
        // The context is rebuilt only when a size or format changes, so later seeks reuse the
        // first one. Source and target sizes are equal, so nothing is scaled.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {bgra.data()};
        int strides[1] = {frame->width * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
      }
      ms.push_back(Since(t));
    }
  }
  Report(state, ms);
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&format);
}

void RegisterAll() {
  for (ClipKind kind : {ClipKind::Mjpeg, ClipKind::Raw, ClipKind::Dv}) {
    const std::string name = testsupport::ClipKindName(kind);
    using Run = void (*)(benchmark::State&);
    // Both sides of a clip kind are registered one after the other and get the kind as an integer
    // argument, which they cast back. One iteration is enough because it already holds all the
    // seeks.
    const std::pair<std::string, Run> sides[] = {{"PlayerSeek/", BM_PlayerSeek}, {"LibavSeekDecode/", BM_LibavSeek}};
    for (const auto& [side, run] : sides)
      benchmark::RegisterBenchmark((side + name).c_str(), run)
          ->Arg(static_cast<int>(kind))
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

// The folder and VCAP_HOME must be in place before the benchmarks run, since they record their
// clips there. mkdtemp fills in the template in place.
int main(int argc, char** argv) {
  char home[] = "/tmp/vcap-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("VCAP_HOME", home, 1);
  gFolder = home;
  win::SetMainThread();
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
