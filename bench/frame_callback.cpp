// The frame callback with a text template and a shape drawn into each frame, at 640x480 and
// 1920x1080, beside GStreamer's timeoverlay drawing its time text on the same frame (its cost
// is the pipeline with the overlay less the same pipeline without it, measured in this run).
// Goal: ours no slower. Also the latency from CaptureFrame to OnFrameCaptureCompleted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/component_state.h"
#include "engine/frame_callback.h"
#include "engine/frame_progress.h"
#include "engine/grabber_loading.h"
#include "engine/lumicor.h"
#include "engine/unit_lifecycle.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/uuids.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/shape.h"
#include "platform/win/gdi.h"

namespace {

// Times single calls of the engine's frame callback on a picture held in a DIB section, with no
// filter graph behind it. Rig puts a component into previewing state by hand and owns the picture,
// the DC and the form; its Frame hands the same picture over under a new time. One benchmark
// measures that call alone and takes timeoverlay's cost before its timed loop starts. The other
// asks for a capture, sends one frame and polls progress in each iteration, and that order is what
// produces a delivery.
struct Rig {
  vcl::TApplication app;
  vcl::TForm* form = new vcl::TForm(&app);
  lumicor::TLumicor* component = new lumicor::TLumicor(form);
  grabber::GrabberControlBlock block;
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  win::BITMAPINFOHEADER header;
  Rig(int w, int h, bool overlays) {
    win::BITMAPINFO info{};
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biBitCount = 32;
    bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    header = info.bmiHeader;
    // This size serves twice: as the length given to the callback and as the byte count written
    // for GStreamer. At 640x480 with 32 bits it is 640 * 4 * 480 = 1228800 bytes.
    header.biSizeImage = win::DibImageSize(header);
    devices::FrameDrawer drawer;
    drawer.Configure(w, h, dshow::MEDIASUBTYPE_RGB32);
    drawer.Draw(static_cast<uint8_t*>(bits), 1);
    lumicor::TLC& lc = component->State();
    // The component only borrows the block, which is a member of Rig, so the destructor takes the
    // pointer back before the form goes.
    lc.GrabberBlock = &block;
    lc.Mode = lumicor::md_Previewing;
    lc.MediaState = 2;
    if (overlays) {
      auto* shape = new vcl::TShape(form);
      shape->SetBounds(20, 20, 200, 120);
      shape->SetShape(vcl::stRoundRect);
      component->SetShapeOnFrame(shape);
      component->SetShapeOnFrameEnabled(true);
      component->SetTextOnFrameString("Frame %frame_count% %time_full%");
      component->SetTextOnFrame_Left(30);
      component->SetTextOnFrame_Top(40);
      component->SetTextOnFrameEnabled(true);
    }
  }
  ~Rig() {
    // Takes the pretended preview back while the component still exists. The form owns the
    // component, so deleting the form deletes both and neither may be touched afterwards.
    component->State().MediaState = 0;
    component->State().GrabberBlock = nullptr;
    component->State().Mode = lumicor::md_Idle;
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
    delete form;
    lumicor::FinalizeLumicorUnit();
  }
  void Frame(int64_t t) {
    lumicor::FrameCallback(component->State(), t, static_cast<int32_t>(header.biSizeImage), bitmap, dc,
                           {&header, nullptr, static_cast<const uint8_t*>(bits)});
  }
};

// Gives the wall time of a whole gst-launch process, its start-up included, or -1 when the command
// fails. With sync=false the sink does not wait for the 30/1 clock, so the pipeline runs as fast
// as it can.
double PipelineSeconds(const std::string& raw, int w, int h, int frames, bool overlay) {
  const std::string cmd = "gst-launch-1.0 -q multifilesrc location=" + raw + " loop=true num-buffers=" +
                          std::to_string(frames) + " ! rawvideoparse width=" + std::to_string(w) +
                          " height=" + std::to_string(h) + " format=bgrx framerate=30/1 ! " +
                          (overlay ? "timeoverlay ! " : "") + "fakesink sync=false >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  if (system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// timeoverlay's cost per frame in microseconds; -1 when GStreamer cannot run.
double TimeOverlayMicros(Rig& rig, int w, int h) {
  const std::string raw = "/tmp/vcap-bench-frame-" + std::to_string(getpid()) + ".raw";
  FILE* f = fopen(raw.c_str(), "wb");
  if (!f) return -1;
  fwrite(rig.bits, 1, rig.header.biSizeImage, f);
  fclose(f);
  // Small frames cost less each, so more of them are run to lift the difference above the noise:
  // 1500 at width 640, 300 at width 1920.
  const int frames = w > 1000 ? 300 : 1500;
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    // Both runs carry the same process start-up and file reading, which the subtraction cancels.
    // With 1500 frames, 1.5 s against 1.2 s gives 0.3 / 1500 * 1e6 = 200 microseconds per frame.
    const double with = PipelineSeconds(raw, w, h, frames, true), without = PipelineSeconds(raw, w, h, frames, false);
    if (with < 0 || without < 0) break;
    const double us = (with - without) / frames * 1e6;
    if (best < 0 || us < best) best = us;
  }
  std::remove(raw.c_str());
  return best;
}

void BM_FrameCallbackWithOverlays(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool overlays = state.range(2) != 0;
  Rig rig(w, h, overlays);
  // Runs before the loop, so the launched processes do not count towards the benchmark's own time.
  const double reference = overlays ? TimeOverlayMicros(rig, w, h) : 0;
  int64_t t = 0;
  for (auto _ : state) rig.Frame(t += 400000);
  state.counters["timeoverlay_us"] = reference;
}
BENCHMARK(BM_FrameCallbackWithOverlays)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

// CaptureFrame to OnFrameCaptureCompleted: the next frame copies, the next progress pass
// delivers (here without the frame interval and the frame thread's sleep, which add to it).
void BM_CaptureToDelivery(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Rig rig(w, h, false);
  int delivered = 0;
  rig.component->OnFrameCaptureCompleted = [&](vcl::TObject*, const lumicor::TFrameData&, lumicor::TFrameCaptureDest,
                                              const std::string&, bool) { ++delivered; };
  const lumicor::TFrameCaptureDest dest = state.range(2) ? lumicor::fc_JpegFile : lumicor::fc_TBitmap;
  char folder[] = "/tmp/vcap-bench-XXXXXX";
  if (!mkdtemp(folder)) return;
  rig.component->SetStoragePath(folder);
  rig.component->GetStoragePath();
  int64_t t = 0;
  for (auto _ : state) {
    // The request has to come before the frame that serves it. JPEG runs name the same f.jpg in
    // every iteration, while bitmap runs pass an empty name.
    rig.component->CaptureFrame(dest, dest == lumicor::fc_JpegFile ? std::string(folder) + "/f.jpg" : "");
    rig.Frame(t += 400000);
    lumicor::PollFrameProgress(rig.component->State());
  }
  state.counters["delivered"] = delivered;
  // rmdir removes only an empty folder, so the picture goes first. In bitmap runs there is no such
  // file and the failed remove is ignored.
  std::remove((std::string(folder) + "/f.jpg").c_str());
  rmdir(folder);
}
BENCHMARK(BM_CaptureToDelivery)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
