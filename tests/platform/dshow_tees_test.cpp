// The tees between a source and its branches: the Smart Tee's capture output gets every
// frame while a stalled preview drops and never holds it up, both outputs carry the same
// buffers, a blocked output lets its samples go at once; the Infinite Pin Tee grows an
// output for each connection and gives every output every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/filters/infinite_tee.h"
#include "platform/dshow/filters/smart_tee.h"
#include "platform/dshow/stream_control.h"

namespace dshow::testing {
namespace {

using filters::TestPatternFormat;

// Records, for each frame, the buffer it came in and whether it carried times; may stall.
class RecordingRenderer : public filters::CountingRenderer {
 public:
  explicit RecordingRenderer(int delayMs = 0) : delayMs_(delayMs) {}
  HRESULT DoRenderSample(IMediaSample* sample) override {
    if (delayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = sample->GetTime(&start, &stop) == S_OK;
    {
      std::lock_guard lock(m_);
      buffers_.push_back(data);
      timed_.push_back(timed);
    }
    return CountingRenderer::DoRenderSample(sample);
  }
  std::vector<BYTE*> Buffers() {
    std::lock_guard lock(m_);
    return buffers_;
  }
  long TimedCount() {
    std::lock_guard lock(m_);
    return std::count(timed_.begin(), timed_.end(), true);
  }

 private:
  int delayMs_;
  std::mutex m_;
  std::vector<BYTE*> buffers_;
  std::vector<bool> timed_;
};

ComPtr<IPin> PinNamed(IBaseFilter* filter, const wchar_t* name) {
  ComPtr<IPin> pin;
  filter->FindPin(name, pin.ReleaseAndGetAddressOf());
  return pin;
}

class TeeGraph : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    graph.As(&control);
    TestPatternFormat format;
    format.width = 160;
    format.height = 120;
    ASSERT_EQ(filters::CreateTestPatternSource(format, source.ReleaseAndGetAddressOf()), S_OK);
    source.As(&sourceControl);
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  }
  void TearDown() override {
    if (control) control->Stop();
    DshowTest::TearDown();
  }

  ComPtr<IBaseFilter> AddTee(REFCLSID clsid, const wchar_t* name) {
    ComPtr<IBaseFilter> tee;
    EXPECT_EQ(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    tee.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (!tee) return nullptr;
    EXPECT_EQ(graph->AddFilter(tee.Get(), name), S_OK);
    EXPECT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), PinNamed(tee.Get(), L"Input").Get(),
                                   nullptr),
              S_OK);
    return tee;
  }
  ComPtr<RecordingRenderer> AddRenderer(IPin* out, int delayMs, const wchar_t* name) {
    auto r = com::Make<RecordingRenderer>(delayMs);
    EXPECT_EQ(graph->AddFilter(r.Get(), name), S_OK);
    EXPECT_EQ(graph->ConnectDirect(out, FirstPin(r.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
    return r;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ITestPatternSource> sourceControl;
};

TEST_F(TeeGraph, SmartTeeOutputsAreCaptureThenPreviewAndNeedAConnectedInput) {
  ComPtr<IBaseFilter> tee;
  ASSERT_EQ(com::CoCreateInstance(filters::CLSID_SmartTee, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  tee.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(tee.Get(), L"Smart Tee"), S_OK);
  auto outputs = PinsOf(tee.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(outputs.size(), 2u);
  PIN_INFO info;
  outputs[0]->QueryPinInfo(&info);
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"Capture");
  outputs[1]->QueryPinInfo(&info);
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"Preview");

  auto early = com::Make<RecordingRenderer>();
  ASSERT_EQ(graph->AddFilter(early.Get(), L"Early"), S_OK);
  EXPECT_TRUE(FAILED(graph->ConnectDirect(outputs[1].Get(), FirstPin(early.Get(), PINDIR_INPUT).Get(), nullptr)));
  for (auto& out : outputs) {
    ComPtr<IAMStreamControl> control;
    EXPECT_EQ(com::QueryTo(out.Get(), &control), S_OK);
  }
}

// The preview renderer needs 150 ms a frame; the capture branch must still take all 40
// frames in far less time than the preview would need for them.
TEST_F(TeeGraph, StalledPreviewDropsWhileCaptureGetsEveryFrameInTheSameBuffers) {
  constexpr LONG kFrames = 40;
  auto tee = AddTee(filters::CLSID_SmartTee, L"Smart Tee");
  auto capture = AddRenderer(PinNamed(tee.Get(), L"Capture").Get(), 0, L"Capture renderer");
  auto preview = AddRenderer(PinNamed(tee.Get(), L"Preview").Get(), 150, L"Preview renderer");
  sourceControl->SetPaced(FALSE);
  sourceControl->SetFrameLimit(kFrames);
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return capture->FrameCount() == kFrames; }, 3000));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::milliseconds(150) * kFrames / 4);
  ComPtr<filters::ISmartTeeCounters> counters;
  ASSERT_EQ(tee.As(&counters), S_OK);
  // The frame still waiting in the preview's slot goes out after the one being shown.
  EXPECT_TRUE(WaitFor([&] { return counters->PreviewDropped() + preview->FrameCount() == kFrames; }));
  control->Stop();

  EXPECT_EQ(capture->TimedCount(), kFrames);
  EXPECT_LT(preview->FrameCount(), kFrames);
  EXPECT_EQ(preview->TimedCount(), 0) << "preview samples carry no time stamps";
  EXPECT_EQ(counters->CaptureDelivered(), kFrames);
  EXPECT_GT(counters->PreviewDropped(), 0);
  EXPECT_GT(preview->FrameCount(), 0);
  auto captured = capture->Buffers();
  std::set<BYTE*> pool(captured.begin(), captured.end());
  for (BYTE* b : preview->Buffers()) EXPECT_TRUE(pool.count(b)) << "the preview got a copy";
}

struct BlockCase {
  const wchar_t* blocked;
  const wchar_t* open;
};

class SmartTeeBlocked : public TeeGraph, public ::testing::WithParamInterface<BlockCase> {};

// With its stream blocked an output must let the source's three buffers go at once: the
// source still makes all its frames, the blocked branch gets none, the other every one.
TEST_P(SmartTeeBlocked, BlockedOutputReleasesItsSamplesAndOpensAgain) {
  constexpr LONG kFrames = 30;
  auto tee = AddTee(filters::CLSID_SmartTee, L"Smart Tee");
  ComPtr<IPin> blockedPin = PinNamed(tee.Get(), GetParam().blocked);
  auto blocked = AddRenderer(blockedPin.Get(), 0, L"Blocked");
  auto open = AddRenderer(PinNamed(tee.Get(), GetParam().open).Get(), 0, L"Open");
  ComPtr<IAMStreamControl> streamControl;
  ASSERT_EQ(com::QueryTo(blockedPin.Get(), &streamControl), S_OK);
  const REFERENCE_TIME never = kMaxReferenceTime;
  streamControl->StartAt(&never, 0);
  streamControl->StopAt(nullptr, 0, 0);
  sourceControl->SetPaced(FALSE);
  sourceControl->SetFrameLimit(kFrames);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return sourceControl->FramesMade() == kFrames; }, 3000));
  // The preview output delivers on its own thread: on a loaded machine it may not have shown
  // its first frame yet when the source is done.
  WaitFor([&] { return open->FrameCount() > 0; }, 3000);
  control->Stop();
  EXPECT_EQ(blocked->FrameCount(), 0);
  if (std::wstring(GetParam().open) == L"Capture") EXPECT_EQ(open->FrameCount(), kFrames);
  else EXPECT_GT(open->FrameCount(), 0);

  streamControl->StartAt(nullptr, 0);
  streamControl->StopAt(&never, 0, 0);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return blocked->FrameCount() > 0; }, 3000));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SmartTeeBlocked,
                         ::testing::Values(BlockCase{L"Capture", L"Preview"}, BlockCase{L"Preview", L"Capture"}));

TEST_F(TeeGraph, InfiniteTeeGrowsAnOutputPerConnectionAndFeedsEveryOneTheSameFrames) {
  constexpr LONG kFrames = 12;
  auto tee = AddTee(filters::CLSID_InfTee, L"Audio Tee");
  std::vector<ComPtr<RecordingRenderer>> renderers;
  for (int i = 0; i < 3; ++i) {
    auto free = PinsOf(tee.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(free.size(), static_cast<size_t>(i + 1)) << "one unconnected output at a time";
    renderers.push_back(AddRenderer(free.back().Get(), 0, (L"R" + std::to_wstring(i)).c_str()));
  }
  EXPECT_EQ(PinsOf(tee.Get(), PINDIR_OUTPUT).size(), 4u);
  sourceControl->SetPaced(FALSE);
  sourceControl->SetFrameLimit(kFrames);
  ASSERT_EQ(control->Run(), S_OK);
  for (auto& r : renderers) ASSERT_TRUE(WaitFor([&] { return r->FrameCount() == kFrames; }));
  control->Stop();
  for (auto& r : renderers) EXPECT_EQ(r->Buffers(), renderers[0]->Buffers());
}

}  // namespace
}  // namespace dshow::testing
