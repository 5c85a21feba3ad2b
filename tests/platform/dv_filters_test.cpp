// The DV Splitter and DV Video Decoder on the camcorder's real DV: every display size, the
// sound of the splitter's audio output, the discard of alternate frames; and damaged frames
// (all zero, random, truncated) dropped, counted and reported by both filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/devices/dv_frames.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/filters/dv_splitter.h"
#include "platform/dshow/filters/dv_video_decoder.h"
#include "tests/platform/byte_pusher.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

using filters::IDvFrameCounters;

// Feeds DV to the splitter and decoder filters and checks the pictures, sound, counters and log
// messages that result. The camcorder tests run a built-in device, wait until some samples have
// arrived, stop the graph and read the sinks; the damage and range tests push prepared frames one
// by one, so exact counts can be expected. Splitter outputs are found by the major type they
// offer, which sends video to a decoder or recorder and audio to a recorder. Graphs are connected
// from the source downwards before they run, and counts and pictures are read after Stop.
ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.ReleaseAndGetVoidAddressOf());
  return f;
}

// Finds an output by the first media type it offers; later types of the same pin are not looked
// at. Returns null when no pin matches.
ComPtr<IPin> OutputOfType(IBaseFilter* f, const GUID& major) {
  for (auto& pin : PinsOf(f, PINDIR_OUTPUT)) {
    com::ComPtr<IEnumMediaTypes> types;
    pin->EnumMediaTypes(types.ReleaseAndGetAddressOf());
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (types && types->Next(1, &mt, &got) == S_OK) {
      // The result is saved before the type is freed, because the caller of Next owns the returned
      // structure and must release it on both outcomes.
      bool match = mt->majortype == major;
      DeleteMediaType(mt);
      if (match) return pin;
    }
  }
  return nullptr;
}

// One decoder size setting with the picture it should produce, and whether it is chosen before or
// after the decoder's output is connected.
struct DisplayCase {
  int display;
  LONG width, height;
  bool readable;       // the frame number marks survive the scaling
  bool afterConnect;   // the size is changed on a connected decoder
};

class DvDecodeTest : public DevicesTest, public ::testing::WithParamInterface<DisplayCase> {
 protected:
  // Builds camcorder, splitter and decoder with a video renderer and a sound recorder, returning
  // the first failed connection or size setting. The display size is set exactly once, on one side
  // of the last video connection.
  HRESULT Build() {
    HRESULT hr = g.Create(Category::VideoInput, BuiltInDevice(Kind::DvCamcorder).displayName);
    if (FAILED(hr)) return hr;
    splitter = Create(filters::CLSID_DVSplitter);
    decoder = Create(filters::CLSID_DVVideoCodec);
    counter = NewCountingRenderer(&renderer);
    const GUID rgb24 = MEDIASUBTYPE_RGB24;
    // Limiting the renderer to RGB24 fixes the decoder's output type, which the size and frame
    // number checks depend on.
    counter->SetAcceptedSubtypes(&rgb24, 1);
    sound = com::Make<RecordingSink>(MEDIATYPE_Audio);
    g.Add(splitter.Get(), L"DV Splitter");
    g.Add(decoder.Get(), L"DV Codec");
    g.Add(renderer.Get(), L"Renderer");
    g.Add(sound.Get(), L"Sound");
    if (FAILED(hr = g.Connect(FirstPin(g.device.Get(), PINDIR_OUTPUT).Get(), splitter.Get()))) return hr;
    if (FAILED(hr = g.Connect(OutputOfType(splitter.Get(), MEDIATYPE_Video).Get(), decoder.Get()))) return hr;
    if (FAILED(hr = g.Connect(OutputOfType(splitter.Get(), MEDIATYPE_Audio).Get(), sound.Get()))) return hr;
    decoder.As(&display);
    // The test of afterConnect comes first, so put_IPDisplay is not called here at all for the
    // cases that change the size later.
    if (!GetParam().afterConnect && FAILED(hr = display->put_IPDisplay(GetParam().display))) return hr;
    if (FAILED(hr = g.Connect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(), renderer.Get()))) return hr;
    if (GetParam().afterConnect && FAILED(hr = display->put_IPDisplay(GetParam().display))) return hr;
    return S_OK;
  }

  DeviceGraph g;
  ComPtr<IBaseFilter> splitter, decoder, renderer;
  ComPtr<filters::ICountingRenderer> counter;
  ComPtr<RecordingSink> sound;
  ComPtr<filters::IIPDVDec> display;
};

TEST_P(DvDecodeTest, CamcorderDvDecodesAtTheDisplaySizeWithItsSound) {
  const DisplayCase& c = GetParam();
  ASSERT_EQ(Build(), S_OK);
  int shown = 0;
  display->get_IPDisplay(&shown);
  EXPECT_EQ(shown, c.display);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Waits for both streams, since either may reach three samples first. The graph is then stopped
  // so that the last frame and last sound block no longer change.
  ASSERT_TRUE(WaitFor([&] { return counter->FrameCount() >= 3 && sound->Samples() >= 3; }));
  g.control->Stop();

  CMediaType type;
  // This is the type as the renderer last knew it, so for a size changed after connecting it shows
  // that the new format travelled downstream.
  ASSERT_EQ(counter->GetLastMediaType(&type), S_OK);
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(type);
  ASSERT_TRUE(bmi);
  EXPECT_EQ(bmi->biWidth, c.width);
  EXPECT_EQ(bmi->biHeight, c.height);
  REFERENCE_TIME start = 0, stop = 0;
  LONG size = 0;
  ASSERT_EQ(counter->GetLastSample(&start, &stop, &size), S_OK);
  EXPECT_EQ(size, static_cast<LONG>(ImageSizeOf(c.width, c.height, MEDIASUBTYPE_RGB24)));
  if (c.readable) {
    std::vector<BYTE> frame(static_cast<size_t>(size));
    LONG got = 0;
    counter->CopyLastFrame(frame.data(), size, &got);
    // Frames last 400000 units of 100 ns, or 40 ms, so a frame starting at 800000 must carry the
    // number 2. This ties the picture to its time stamp.
    EXPECT_EQ(ReadFrameNumber(frame.data(), c.width, c.height, MEDIASUBTYPE_RGB24), start / 400000);
  }
  CMediaType pcm = sound->Type();
  ASSERT_EQ(pcm.formattype, FORMAT_WaveFormatEx);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(pcm.pbFormat);
  EXPECT_EQ(w->nSamplesPerSec, 48000u);
  EXPECT_EQ(w->nChannels, 2);
  std::vector<BYTE> last = sound->Last();
  // One 40 ms frame at 48000 Hz holds 1920 sample pairs, and two 16-bit channels take 4 bytes per
  // pair: 7680 bytes.
  ASSERT_EQ(last.size(), 1920u * 4);
  int peak = 0;
  // Joins little-endian byte pairs and restores the sign: FF 3F gives 16383 and 01 C0 gives
  // -16383. The absolute value is taken as int, so even -32768 cannot overflow.
  for (size_t i = 0; i + 1 < last.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(last[i] | last[i + 1] << 8))));
  // The expected peak is about half of the 16-bit full scale, with a small tolerance around it.
  EXPECT_NEAR(peak, 16383, 200);
  ComPtr<IDvFrameCounters> counts;
  ASSERT_EQ(decoder.As(&counts), S_OK);
  EXPECT_EQ(counts->BadFrames(), 0);
}

// Each step halves both sides, from 720 x 576 down to 90 x 72. Two sizes are set before connecting
// and two after, so both paths are covered; frame numbers are read only at full size.
INSTANTIATE_TEST_SUITE_P(Sizes, DvDecodeTest,
                         ::testing::Values(DisplayCase{filters::DVRESOLUTION_FULL, 720, 576, true, false},
                                           DisplayCase{filters::DVRESOLUTION_HALF, 360, 288, false, true},
                                           DisplayCase{filters::DVRESOLUTION_QUARTER, 180, 144, false, false},
                                           DisplayCase{filters::DVRESOLUTION_DC, 90, 72, false, true}));

// Uses the audio count as the measure of how many frames came in, as the sound is not thinned, and
// derives the expected video count from it.
TEST_F(DevicesTest, TheSplitterCanDiscardEveryOtherVideoFrameButKeepsAllTheSound) {
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, BuiltInDevice(Kind::DvCamcorder).displayName), S_OK);
  auto splitter = Create(filters::CLSID_DVSplitter);
  auto video = com::Make<RecordingSink>(MEDIATYPE_Video);
  auto audio = com::Make<RecordingSink>(MEDIATYPE_Audio);
  g.Add(splitter.Get(), L"DV Splitter");
  g.Add(video.Get(), L"Video");
  g.Add(audio.Get(), L"Audio");
  ASSERT_EQ(g.Connect(FirstPin(g.device.Get(), PINDIR_OUTPUT).Get(), splitter.Get()), S_OK);
  ASSERT_EQ(g.Connect(OutputOfType(splitter.Get(), MEDIATYPE_Video).Get(), video.Get()), S_OK);
  ASSERT_EQ(g.Connect(OutputOfType(splitter.Get(), MEDIATYPE_Audio).Get(), audio.Get()), S_OK);
  ComPtr<filters::IDVSplitter> discard;
  ASSERT_EQ(splitter.As(&discard), S_OK);
  // Set before Run, so the alternation applies from the first frame.
  discard->DiscardAlternateVideoFrames(1);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return audio->Samples() >= 6; }));
  g.control->Stop();
  // The first frame is kept and the second dropped, hence the rounding up: 6 sound samples go with
  // 3 pictures, and 7 with 4.
  EXPECT_EQ(video->Samples(), (audio->Samples() + 1) / 2);
  EXPECT_EQ(video->Last().size(), kDvFrameBytesPal) << "the video output carries the whole DIF frame";
}

// ---- damaged frames ----------------------------------------------------------------------

using dshow::testing::BytePusher;

// Describes 720 x 576 DV video at 25 frames a second, for connecting a pusher straight to the
// decoder.
CMediaType DvVideoType() {
  CMediaType mt;
  mt.SetType(MEDIATYPE_Video);
  mt.SetSubtype(MEDIASUBTYPE_dvsd);
  mt.SetFormatType(FORMAT_VideoInfo);
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biWidth = 720;
  vih.bmiHeader.biHeight = 576;
  // Subtype GUIDs made from a four-character code carry that code in their first 32 bits, so Data1
  // is also the right compression value.
  vih.bmiHeader.biCompression = MEDIASUBTYPE_dvsd.Data1;
  // This is the size of the compressed frame, not of the decoded picture.
  vih.bmiHeader.biSizeImage = kDvFrameBytesPal;
  mt.SetFormat(&vih, sizeof vih);
  return mt;
}

struct DamageCase {
  const char* name;
  bool throughSplitter;  // else straight into the decoder
};

class DvDamageTest : public DevicesTest, public ::testing::WithParamInterface<DamageCase> {};

// Pushes three damaged frames between two good ones. The good one at the end shows that the filter
// recovers after the damage instead of stopping the stream.
TEST_P(DvDamageTest, ZeroRandomAndTruncatedFramesAreDroppedCountedAndReported) {
  CMediaType in;
  // The pushed type depends on the route: the splitter takes the DV stream that it separates into
  // video and sound, while the decoder takes plain DV video.
  if (GetParam().throughSplitter)
    ASSERT_EQ(MakeDvType(true, &in), S_OK);
  else
    in = DvVideoType();
  DeviceGraph g;
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  g.graph.As(&g.control);
  auto pusher = com::Make<BytePusher>(in, static_cast<LONG>(kDvFrameBytesPal));
  auto decoder = Create(filters::CLSID_DVVideoCodec);
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  g.Add(pusher.Get(), L"Pusher");
  g.Add(decoder.Get(), L"DV Codec");
  g.Add(renderer.Get(), L"Renderer");
  // The filter whose counters are read: the first one to see the pushed frames, which is the
  // splitter when there is one.
  ComPtr<IBaseFilter> checker = decoder;
  if (GetParam().throughSplitter) {
    checker = Create(filters::CLSID_DVSplitter);
    g.Add(checker.Get(), L"DV Splitter");
    ASSERT_EQ(g.Connect(FirstPin(pusher.Get(), PINDIR_OUTPUT).Get(), checker.Get()), S_OK);
    ASSERT_EQ(g.Connect(OutputOfType(checker.Get(), MEDIATYPE_Video).Get(), decoder.Get()), S_OK);
  } else {
    ASSERT_EQ(g.Connect(FirstPin(pusher.Get(), PINDIR_OUTPUT).Get(), decoder.Get()), S_OK);
  }
  ASSERT_EQ(g.Connect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(), renderer.Get()), S_OK);

  DvFrameWriter writer;
  ASSERT_EQ(writer.Configure(true), S_OK);
  std::vector<BYTE> good(kDvFrameBytesPal);
  const BYTE tc[4] = {};
  ASSERT_EQ(writer.Write(good.data(), 7, tc), S_OK);
  std::vector<BYTE> zero(kDvFrameBytesPal, 0);
  std::vector<BYTE> noise(kDvFrameBytesPal);
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(5);
  for (BYTE& b : noise) b = static_cast<BYTE>(random());
  // The start of a good frame cut short, so its opening bytes are valid and only the length gives
  // the damage away. The cut has to stay below the full frame size.
  std::vector<BYTE> truncated(good.begin(), good.begin() + 100000);

  ASSERT_EQ(g.control->Run(), S_OK);
  ::testing::internal::CaptureStderr();
  // Push must return S_OK for the damaged frames too: a drop is not passed upstream as an error,
  // which could end the stream.
  for (const auto* frame : {&good, &zero, &noise, &truncated, &good}) EXPECT_EQ(pusher->Push(*frame), S_OK);
  std::string log = ::testing::internal::GetCapturedStderr();
  g.control->Stop();

  // Of five frames only the first and last are shown, giving 2 good and 3 bad in the counters.
  EXPECT_EQ(counter->FrameCount(), 2);
  ComPtr<IDvFrameCounters> counts;
  ASSERT_EQ(checker.As(&counts), S_OK);
  EXPECT_EQ(counts->BadFrames(), 3);
  EXPECT_EQ(counts->GoodFrames(), 2);
  // Frames are numbered from zero in the log, and the good frame 0 takes a number, so the damaged
  // ones are 1, 2 and 3.
  for (const char* line : {"DV frame 1 dropped", "DV frame 2 dropped", "DV frame 3 dropped"})
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Filters, DvDamageTest,
                         ::testing::Values(DamageCase{"Splitter", true}, DamageCase{"Decoder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing

namespace devices::testing {
namespace {

// The limits for the brightest byte of the decoded picture under one range setting.
struct RangeCase {
  const char* name;
  BOOL rgb219;
  int whiteAtLeast, whiteAtMost;
};

class DvRangeTest : public DevicesTest, public ::testing::WithParamInterface<RangeCase> {};

// The pattern's white marks come out at 255, or at the studio white 235 with RGB 219.
TEST_P(DvRangeTest, Rgb219KeepsTheStudioRange) {
  // The decoder is fed directly, without the splitter, as only the conversion to RGB is of
  // interest.
  DeviceGraph g;
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  g.graph.As(&g.control);
  auto pusher = com::Make<BytePusher>(DvVideoType(), static_cast<LONG>(kDvFrameBytesPal));
  auto decoder = Create(filters::CLSID_DVVideoCodec);
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  const GUID rgb24 = MEDIASUBTYPE_RGB24;
  counter->SetAcceptedSubtypes(&rgb24, 1);
  g.Add(pusher.Get(), L"Pusher");
  g.Add(decoder.Get(), L"DV Codec");
  g.Add(renderer.Get(), L"Renderer");
  ASSERT_EQ(g.Connect(FirstPin(pusher.Get(), PINDIR_OUTPUT).Get(), decoder.Get()), S_OK);
  ASSERT_EQ(g.Connect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(), renderer.Get()), S_OK);
  ComPtr<filters::IDVRGB219> range;
  ASSERT_EQ(decoder.As(&range), S_OK);
  // Set after the pins are connected but before Run, so the single pushed frame is decoded with
  // it.
  range->SetRGB219(GetParam().rgb219);
  DvFrameWriter writer;
  ASSERT_EQ(writer.Configure(true), S_OK);
  std::vector<BYTE> frame(kDvFrameBytesPal);
  const BYTE tc[4] = {};
  // 0x5555 has eight set and eight clear bits in turn, so the number band holds both white and
  // black marks.
  ASSERT_EQ(writer.Write(frame.data(), 0x5555, tc), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(pusher->Push(frame), S_OK);
  g.control->Stop();
  std::vector<BYTE> picture(720 * 576 * 3);
  LONG got = 0;
  ASSERT_EQ(counter->CopyLastFrame(picture.data(), static_cast<LONG>(picture.size()), &got), S_OK);
  // A row of 720 x 3 = 2160 bytes is a multiple of four and needs no padding, so the whole picture
  // is exactly 1244160 bytes.
  ASSERT_EQ(got, static_cast<LONG>(picture.size()));
  // The brightest of the pixels in the middle of each mark (white or black) of the band.
  int white = 0;
  // The number has to be readable with either setting, so the narrower range must still keep white
  // and black marks apart.
  EXPECT_EQ(ReadFrameNumber(picture.data(), 720, 576, MEDIASUBTYPE_RGB24), 0x5555);
  // Takes the largest byte of the entire picture over all three colour channels, so one pixel
  // above the upper limit is enough to fail.
  for (BYTE v : picture) white = std::max(white, static_cast<int>(v));
  EXPECT_GE(white, GetParam().whiteAtLeast);
  EXPECT_LE(white, GetParam().whiteAtMost);
}

// The two intervals do not overlap: 250 to 255 against 235 plus or minus 7. A decoder that ignored
// the setting would therefore fail one of the cases.
INSTANTIATE_TEST_SUITE_P(Ranges, DvRangeTest,
                         ::testing::Values(RangeCase{"FullRange", FALSE, 250, 255}, RangeCase{"Rgb219", TRUE, 228, 242}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing
