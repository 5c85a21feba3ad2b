// The Audio Renderer: the simulated microphone played into the null sink at the clock's pace,
// and the volume and balance ranges of IBasicAudio.
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filters/audio_renderer.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

// Exercises the audio renderer in two tests: one plays the simulated microphone through a running
// graph and holds the bytes rendered against the time passed, the other sets volume and balance to
// accepted and refused values. Both start from a new filter made here through COM, so neither
// depends on the other. In the playing test the format agreed on the connection gives the byte
// rate for both the wait and the limit.
ComPtr<IBaseFilter> NewAudioRenderer() {
  ComPtr<IBaseFilter> f;
  com::CoCreateInstance(filters::CLSID_AudioRender, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        f.ReleaseAndGetVoidAddressOf());
  return f;
}

TEST_F(DevicesTest, TheAudioRendererPlaysTheMicrophoneIntoTheNullSinkAtTheClocksPace) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> mic;
  ASSERT_EQ(BindFilter(Category::AudioInput, BuiltInDevice(Kind::AudioCapture).displayName, &mic), S_OK);
  ComPtr<IBaseFilter> renderer = NewAudioRenderer();
  ASSERT_EQ(graph->AddFilter(mic.Get(), L"mic"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Audio Renderer"), S_OK);
  ComPtr<IPin> capture = PinByName(mic.Get(), L"Capture");
  ASSERT_TRUE(capture);
  ASSERT_EQ(graph->Connect(capture.Get(), FirstPin(renderer.Get(), PINDIR_INPUT).Get()), S_OK);
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(capture->ConnectionMediaType(&mt), S_OK);
  WAVEFORMATEX wf;
  // Copied out before FreeMediaType releases the format block, because the byte rate is needed
  // until the end of the test.
  std::memcpy(&wf, mt.pbFormat, sizeof wf);
  FreeMediaType(mt);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ComPtr<filters::IAudioRendererStats> stats;
  renderer.As(&stats);
  int64_t startNs = win::clock::NowNs();
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return stats->BytesRendered() >= wf.nAvgBytesPerSec / 2; }));
  int64_t elapsedMs = (win::clock::NowNs() - startNs) / 1000000;
  // Read after elapsedMs is taken, so bytes rendered in between count against the limit below. At
  // 500 ms elapsed the limit is 1.1 s of sound.
  LONGLONG bytes = stats->BytesRendered();
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(stats->UsesNullSink());
  // Paced: never more than the clock has let through, plus one buffer in hand.
  EXPECT_LE(bytes, static_cast<LONGLONG>(wf.nAvgBytesPerSec) * (elapsedMs + 600) / 1000);
}

TEST_F(DevicesTest, TheAudioRendererKeepsVolumeAndBalanceInTheirRanges) {
  ComPtr<IBaseFilter> renderer = NewAudioRenderer();
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(renderer.As(&audio), S_OK);
  struct Case {
    bool volume;
    LONG value;
    HRESULT expected;
  };
  // Sits on both ends of each range and one step past them: volume -10000 to 0, balance -10000 to
  // 10000.
  const Case cases[] = {{true, 0, S_OK},          {true, -10000, S_OK},       {true, 1, E_INVALIDARG},
                        {true, -10001, E_INVALIDARG}, {false, -10000, S_OK},  {false, 10000, S_OK},
                        {false, 10001, E_INVALIDARG}, {false, -10001, E_INVALIDARG}};
  for (const Case& c : cases) {
    LONG before = 0, after = 0;
    c.volume ? audio->get_Volume(&before) : audio->get_Balance(&before);
    EXPECT_EQ(c.volume ? audio->put_Volume(c.value) : audio->put_Balance(c.value), c.expected) << c.value;
    c.volume ? audio->get_Volume(&after) : audio->get_Balance(&after);
    // A refused value must leave the old one in place: after -10000 is accepted, 1 is refused and
    // the volume must still read -10000.
    EXPECT_EQ(after, c.expected == S_OK ? c.value : before) << c.value;
  }
}

}  // namespace
}  // namespace devices::testing
