// A size, subtype and frame rate chosen on the component reach the frames the simulated
// webcam then streams.
#include "engine/device_discovery.h"
#include "engine/format_discovery.h"
#include "engine/media_formats.h"
#include "graph_fixture.h"

using namespace lumicor;

namespace {

// Runs the component against the built-in device catalogue with the real base-graph builder, and
// puts a counting renderer at the end of the capture pin. SetUp installs the builders,
// StartPreview in the test sets them to work, and BuildRenderer leaves the renderer's interface in
// a member from which the test reads the media type and the frame count.
class FormatStreamingTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    devices::ReplaceCatalogue(devices::BuiltInCatalogue());
    app.ProcessMessages();
    // The real base graph binds the current device and applies its stored format; a
    // counting renderer takes the capture pin's frames.
    Builders() = {
        BuildBaseGraph,
        [this](TLC& s) { return BuildRenderer(s); },
        [this](TLC& s) { return BuildRenderer(s); },
        {},
    };
  }
  void TearDown() override {
    // The builder lambdas capture this fixture, so they go first; the renderer reference is
    // dropped before the base class tears the engine down.
    Builders() = {};
    renderer = nullptr;
    EngineTest::TearDown();
  }

  // Each step runs only while ok holds, so the first failure falls through to CloseGraph and the
  // builder returns false.
  bool BuildRenderer(TLC& s) {
    com::ComPtr<dshow::IBaseFilter> filter;
    com::ComPtr<dshow::IPin> input, capture;
    bool ok = AddFilterGetInput(s, dshow::filters::CLSID_CountingRenderer, "rndr", filter, input);
    if (ok && s.CaptureBuilder) {
      dshow::IPin* raw = nullptr;
      s.CaptureBuilder->FindPin(s.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT, &dshow::PIN_CATEGORY_CAPTURE,
                                nullptr, 1, 0, &raw);
      // raw stays null when no capture pin is found; capture is then empty, and the test below
      // keeps Connect from being called with it.
      if (raw) capture = com::ComPtr<dshow::IPin>::Adopt(raw);
    }
    ok = ok && capture && s.FilterGraph->Connect(capture.Get(), input.Get()) >= 0;
    if (ok) {
      dshow::filters::ICountingRenderer* counting = nullptr;
      filter->QueryInterface(dshow::filters::IID_ICountingRenderer, reinterpret_cast<void**>(&counting));
      renderer = com::ComPtr<dshow::filters::ICountingRenderer>::Adopt(counting);
    }
    ok = ok && SetupGraphControl(s) && SetGraphState(s, 2);
    if (!ok) CloseGraph(s);
    return ok;
  }

  com::ComPtr<dshow::filters::ICountingRenderer> renderer;
};

TEST_F(FormatStreamingTest, TheChosenSizeSubtypeAndRateReachTheDeliveredFrames) {
  EnableLog();
  auto* c = NewComponent();
  c->SetAutoStartPreview(false);
  c->State().ComponentLoaded = true;
  c->FinishLoading();
  TLC& s = c->State();
  // -1 marks an entry that was not found; the ASSERT_GE checks stop the test before such an index
  // reaches a setter.
  int sizeIndex = -1, subtypeIndex = -1;
  for (int i = 0; i < s.VideoSizes.Count(); ++i)
    if (s.VideoSizes[i].find("320x240") != std::string::npos) sizeIndex = i;
  for (int i = 0; i < s.VideoSubtypes.Count(); ++i)
    if (SubtypeName(s.VideoSubtypes[i]) == "RGB24") subtypeIndex = i;
  ASSERT_GE(sizeIndex, 0) << c->GetVideoSizes();
  ASSERT_GE(subtypeIndex, 0);
  c->SetVideoSize(sizeIndex);
  c->SetVideoSubtype(subtypeIndex);
  c->SetFrameRate(15);
  // Checking the stored entries first separates a setter that lost the choice from a graph that
  // did not apply it.
  ASSERT_EQ(VideoEntry(s, "VideoSize").IntValue, sizeIndex);
  ASSERT_EQ(VideoEntry(s, "VideoSubtype").IntValue, subtypeIndex);
  c->StartPreview();
  ASSERT_EQ(s.Mode, md_Previewing);
  ASSERT_TRUE(renderer);
  auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "63 ok: set video format"), lines.end());

  dshow::AM_MEDIA_TYPE mt;
  ASSERT_EQ(renderer->GetLastMediaType(&mt), S_OK);
  const dshow::BITMAPINFOHEADER* bmi = dshow::VideoBitmapHeader(mt);
  ASSERT_NE(bmi, nullptr);
  EXPECT_EQ(bmi->biWidth, 320);
  EXPECT_EQ(bmi->biHeight, 240);
  EXPECT_EQ(mt.subtype, dshow::MEDIASUBTYPE_RGB24);
  // AvgTimePerFrame counts units of 100 ns, 10,000,000 to the second. Both header pointers lead
  // into mt's format block and end with FreeMediaType.
  auto* vih = reinterpret_cast<const dshow::VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(vih->AvgTimePerFrame, 666667);  // 10,000,000 / 15, rounded
  dshow::FreeMediaType(mt);

  // Two seconds of the stepped clock: about 30 frames at 15 per second. A live source that
  // falls behind on a loaded machine skips to the frame due and counts the skipped ones.
  auto dropped = [&] {
    dshow::LONG n = 0;
    if (s.DroppedFramesControl) s.DroppedFramesControl->GetNumDropped(&n);
    return n;
  };
  // Frames that arrived while the preview was starting are taken off, so only the loop below is
  // measured.
  long before = renderer->FrameCount() + dropped();
  for (int t = 0; t < 2000; t += 10) {
    win::Sleep(10);
    app.ProcessMessages();
    // The clock moves 10 ms a round, 200 rounds in all; this short real pause lets the streaming
    // side run between the steps.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  long frames = renderer->FrameCount() + dropped() - before;
  // 2 s at 15 per second is 30 frames; the range leaves room for four fewer or one more.
  EXPECT_GE(frames, 26);
  EXPECT_LE(frames, 31);
  c->StopAll();
}

}  // namespace
