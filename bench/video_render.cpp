// Frames per second through the Colour Space Converter and the Video Renderer into a window
// surface (unpaced, a feeder that hands on prepared frames), beside libswscale alone
// converting the same frames to the surface's format; vs_scaler is the ratio of the two.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/colour_converter.h"
#include "platform/dshow/filters/picture_scaler.h"
#include "platform/dshow/filters/video_renderer.h"
#include "platform/dshow/pin_walk.h"
#include "platform/dshow/video_interfaces.h"

namespace {

using namespace dshow;
using com::ComPtr;

// Measures a feeder, converter and renderer graph against a plain libswscale loop over identical
// input. A kind number picks the subtype, the bit count and the scaler's pixel format, so those
// tables must keep the same order. FrameType and FrameBytes build the same media type and picture
// for each side. The graph streams on its own while the benchmark waits for the renderer's count
// to rise, and the seconds per frame of both sides give the ratio.
const GUID* const kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB24};
const WORD kBits[] = {16, 12, 24};

CMediaType FrameType(int kind, LONG w, LONG h) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(*kSubtypes[kind]);
  mt.SetFormatType(FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biBitCount = kBits[kind];
  // I420 has a full plane of w * h bytes and two planes of a quarter each, so 640x480 takes 307200
  // * 3 / 2 = 460800 bytes. The packed formats get their size from the row length, which for a DIB
  // is rounded up to 4 bytes.
  vih->bmiHeader.biSizeImage = kind == 1 ? static_cast<DWORD>(w * h * 3 / 2) : DibImageSize(vih->bmiHeader);
  vih->AvgTimePerFrame = kUnitsPerSecond / 30;
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

std::vector<BYTE> FrameBytes(const CMediaType& mt) {
  std::vector<BYTE> frame(mt.lSampleSize);
  uint32_t x = 12345;
  // Simple pseudo-random noise from a fixed start value, so every call with the same type gives
  // the same picture. The top byte is taken because the low bits of such a generator repeat after
  // a few steps.
  for (BYTE& b : frame) b = static_cast<BYTE>((x = x * 1103515245 + 12345) >> 24);
  return frame;
}

// Source stream that offers exactly one media type and sends one prepared picture for as long as
// the graph runs. Connection settles the type and buffers first; after that FillBuffer is called
// for each sample.
class FeederStream : public CSourceStream {
 public:
  FeederStream(CSource* f, const CMediaType& mt) : CSourceStream("FeederStream", f, L"Out"), type_(mt), frame_(FrameBytes(mt)) {}
  // S_FALSE is a refusal: the other side must take the type exactly as offered, so the frame size
  // always matches the prepared bytes.
  HRESULT CheckMediaType(const CMediaType& mt) override { return CMediaType::Equal(mt, type_) ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(type_);
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = static_cast<LONG>(frame_.size());
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }
  // Recognises a buffer by its address and skips the copy when it has been filled before. That
  // holds only while nobody downstream writes into the buffers. It always returns S_OK, so the
  // stream ends only when the graph is stopped.
  HRESULT FillBuffer(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A camera's frames cost no copy: each buffer is filled once and sent again and again.
    if (std::find(filled_.begin(), filled_.end(), p) == filled_.end()) {
      std::memcpy(p, frame_.data(), frame_.size());
      filled_.push_back(p);
    }
    sample->SetActualDataLength(static_cast<LONG>(frame_.size()));
    // Times are in units of 100 ns, about 30 frames per second, and each frame starts where the
    // last one stopped: frame 3 runs from 999999 to 1333332.
    REFERENCE_TIME start = n_ * 333333, stop = start + 333333;
    ++n_;
    sample->SetTime(&start, &stop);
    return S_OK;
  }

 private:
  CMediaType type_;
  std::vector<BYTE> frame_;
  std::vector<BYTE*> filled_;
  int64_t n_ = 0;
};

class Feeder : public CSource {
 public:
  explicit Feeder(const CMediaType& mt) : CSource("Feeder", GUID_NULL) { AddStream<FeederStream>(this, mt); }
};

// Seconds per frame of libswscale alone, the same frame to a top-down BGRx picture.
double ScalerSecondsPerFrame(int kind, LONG w, LONG h) {
  CMediaType mt = FrameType(kind, w, h);
  std::vector<BYTE> src = FrameBytes(mt);
  std::vector<BYTE> dst(static_cast<size_t>(w) * h * 4);
  AVPixelFormat formats[] = {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24};
  // Source and target have the same size and point sampling is chosen, so the work is the format
  // conversion and not resizing.
  SwsContext* ctx = sws_getContext(w, h, formats[kind], w, h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* planes[4] = {src.data(), nullptr, nullptr, nullptr};
  // Bytes per row of the first plane: at width 640 this is 1280 for YUY2, 640 for I420 and 1920
  // for RGB24.
  int lines[4] = {kind == 0 ? w * 2 : kind == 1 ? w : static_cast<int>(DibRowBytes(w, 24)), 0, 0, 0};
  if (kind == 1) {
    // The two colour planes follow the first one directly. At 640x480 they start at bytes 307200
    // and 384000, with rows of 320 bytes.
    planes[1] = src.data() + w * h;
    planes[2] = planes[1] + w * h / 4;
    lines[1] = lines[2] = w / 2;
  }
  if (kind == 2) {  // a bottom-up DIB is read from its last row
    // At 640x480 the last row starts at 479 * 1920 = 919680. The negative row length then walks
    // backwards through memory, which turns the picture the right way up without another copy.
    planes[0] = src.data() + static_cast<size_t>(h - 1) * lines[0];
    lines[0] = -lines[0];
  }
  uint8_t* out[4] = {dst.data(), nullptr, nullptr, nullptr};
  int outLines[4] = {w * 4, 0, 0, 0};
  const int n = 60;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) sws_scale(ctx, planes, lines, 0, h, out, outLines);
  auto t1 = std::chrono::steady_clock::now();
  sws_freeContext(ctx);
  return std::chrono::duration<double>(t1 - t0).count() / n;
}

// Converts through the renderer's own PictureScaler class, where ScalerSecondsPerFrame calls
// libswscale directly. Prepare needs both layouts and runs once, outside the timed loop.
void BM_ScalerAlone(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  LONG w = static_cast<LONG>(state.range(1)), h = static_cast<LONG>(state.range(2));
  CMediaType mt = FrameType(kind, w, h);
  std::vector<BYTE> src = FrameBytes(mt);
  std::vector<BYTE> dst(static_cast<size_t>(w) * h * 4);
  filters::PictureLayout from;
  filters::DescribePicture(*kSubtypes[kind], reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader, 0, &from);
  filters::PictureScaler scaler;
  scaler.Prepare(from, filters::SurfaceLayout(w, h, w * 4));
  for (auto _ : state) {
    scaler.Convert(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConverterAndRenderer(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  LONG w = static_cast<LONG>(state.range(1)), h = static_cast<LONG>(state.range(2));
  // Measured before the graph exists, so no streaming thread competes with it for the processor.
  double scalerSeconds = ScalerSecondsPerFrame(kind, w, h);
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> csc, vr;
  CreateFilterGraph(graph.ReleaseAndGetAddressOf());
  ComPtr<Feeder> feeder = com::Make<Feeder>(FrameType(kind, w, h));
  com::CoCreateInstance(filters::CLSID_Colour, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        csc.ReleaseAndGetVoidAddressOf());
  com::CoCreateInstance(CLSID_VideoRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        vr.ReleaseAndGetVoidAddressOf());
  if (!graph || !feeder || !csc || !vr) {
    state.SkipWithError("cannot build the graph");
    return;
  }
  graph->AddFilter(feeder.Get(), L"Feeder");
  graph->AddFilter(csc.Get(), L"csc");
  graph->AddFilter(vr.Get(), L"rndr");
  ComPtr<IVideoWindow> window;
  ComPtr<filters::IVideoRendererStats> stats;
  vr.As(&window);
  vr.As(&stats);
  // Keeps the window from being shown when the graph starts to run. Its size is set to the frame's
  // own.
  window->put_AutoShow(OAFALSE);
  window->SetWindowPosition(0, 0, w, h);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  // Connected from the source downwards, so the converter's input type is settled before its
  // output is offered to the renderer.
  if (FAILED(graph->ConnectDirect(PinsOf(feeder.Get(), PINDIR_OUTPUT)[0].Get(), PinsOf(csc.Get(), PINDIR_INPUT)[0].Get(),
                                  nullptr)) ||
      FAILED(graph->ConnectDirect(PinsOf(csc.Get(), PINDIR_OUTPUT)[0].Get(), PinsOf(vr.Get(), PINDIR_INPUT)[0].Get(),
                                  nullptr)) ||
      FAILED(control->Run())) {
    state.SkipWithError("cannot run the graph");
    return;
  }
  while (stats->FramesDrawn() < 3) std::this_thread::yield();
  // The first frames are left out of the count, and the clock starts only after this reading.
  LONG first = stats->FramesDrawn();
  LONG target = first;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ++target;
    while (stats->FramesDrawn() < target) std::this_thread::yield();
  }
  auto t1 = std::chrono::steady_clock::now();
  LONG frames = stats->FramesDrawn() - first;
  control->Stop();
  state.SetItemsProcessed(frames);
  // Taking at least one frame avoids a division by zero. For example, 1000 frames in 0.5 s are
  // 0.0005 s each; against 0.0004 s for the scaler, vs_scaler is 1.25, and a value near 1 means
  // the graph adds little.
  double pipelineSeconds = std::chrono::duration<double>(t1 - t0).count() / std::max<LONG>(frames, 1);
  state.counters["vs_scaler"] = pipelineSeconds / scalerSeconds;
  state.counters["scaler_fps"] = 1.0 / scalerSeconds;
}

// Kinds: 0 YUY2, 1 I420, 2 RGB24.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 3; ++kind) {
    b->Args({kind, 640, 480});
    b->Args({kind, 1920, 1080});
  }
}

BENCHMARK(BM_ScalerAlone)->Apply(Sizes);
// Real time is needed because the frames are converted and drawn while this thread merely yields.
BENCHMARK(BM_ConverterAndRenderer)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
