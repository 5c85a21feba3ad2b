// The simulated audio capture device: its input lines with their mixers, the PCM formats its
// capture pin takes, and the tone it delivers at the chosen format.
#include "tests/platform/avi_test_support.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

// The tests bind the built-in audio device by its display name and check its pins, its formats and
// the sound it makes. Those that need sound stream through rec_ into a recording sink and measure
// the first channel: the peak shows the level, and the zero crossings show which line is heard.
// The others question the filter without running a graph. Buffers hold a tenth of a second, so a
// tone of f Hz gives about f / 5 crossings.
const std::string& AudioDevice() {
  static const std::string name = BuiltInDevice(Kind::AudioCapture).displayName;
  return name;
}

// Bits come before channels here but after them in PcmType, so the two are swapped on the way.
CMediaType Pcm(DWORD rate, WORD bits, WORD channels) {
  return dshow::testing::PcmType(rate, channels, bits);
}

// Finds the pin by its category and media type through the graph builder, not by its name. The
// result is empty if no pin matches.
ComPtr<IAMStreamConfig> AudioConfig(IBaseFilter* filter) {
  ComPtr<ICaptureGraphBuilder2> builder;
  CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf());
  ComPtr<IAMStreamConfig> config;
  builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter, IID_IAMStreamConfig,
                         config.ReleaseAndGetVoidAddressOf());
  return config;
}

// Keeps the filter's own pin order, which the tests compare. Each QueryPinInfo returns a counted
// filter pointer that has to be released.
std::vector<std::string> InputNames(IBaseFilter* filter) {
  std::vector<std::string> names;
  for (auto& pin : PinsOf(filter, PINDIR_INPUT)) {
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    info.pFilter->Release();
    names.push_back(Narrow(info.achName));
  }
  return names;
}

// The audio device streaming into a recording sink.
class AudioStreamTest : public DevicesTest {
 protected:
  HRESULT Start(const std::string& displayName, const CMediaType* format) { return rec_.Start(displayName, format); }
  std::vector<int> NextBuffer(WORD bits, WORD channels) { return rec_.NextBuffer(bits, channels); }
  ComPtr<IAMAudioInputMixer> Mixer(const wchar_t* line) { return rec_.Mixer(line); }

  AudioRecording rec_;
  // References into rec_, which therefore has to be declared first.
  DeviceGraph& g_ = rec_.g;
  ComPtr<RecordingSink>& sink_ = rec_.sink;
};

struct Pcm16 {
  DWORD rate;
  WORD bits;
  WORD channels;
};

class AudioFormatTest : public AudioStreamTest, public ::testing::WithParamInterface<Pcm16> {};

TEST_P(AudioFormatTest, DeliversTheToneAtTheChosenFormat) {
  const Pcm16 f = GetParam();
  const CMediaType chosen = Pcm(f.rate, f.bits, f.channels);
  ASSERT_EQ(Start(AudioDevice(), &chosen), S_OK);
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= 3; }));
  // Stopped before anything is read, so the sample count, byte count and last buffer belong
  // together.
  g_.control->Stop();

  CMediaType type = sink_->Type();
  ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(w->nSamplesPerSec, f.rate);
  EXPECT_EQ(w->wBitsPerSample, f.bits);
  EXPECT_EQ(w->nChannels, f.channels);

  // The division by 10 comes first and drops part frames: 11025 Hz gives 1102 frames, so 4408
  // bytes in 16-bit stereo.
  const int64_t bytesPerBuffer = static_cast<int64_t>(f.rate / 10) * f.channels * f.bits / 8;
  EXPECT_EQ(sink_->Bytes(), sink_->Samples() * bytesPerBuffer);
  REFERENCE_TIME start = 0, stop = 0;
  std::vector<BYTE> last = sink_->Last(&start, &stop);
  const int64_t avg = static_cast<int64_t>(f.rate) * f.channels * f.bits / 8;
  // Times are worked out from the total bytes so far, not by adding rounded durations. At 11025 Hz
  // a buffer lasts 999546.48 units of 100 ns: three end at 2998639, while three rounded durations
  // would give 2998638.
  EXPECT_EQ(start, (sink_->Samples() - 1) * bytesPerBuffer * kUnitsPerSecond / avg);
  EXPECT_EQ(stop, sink_->Samples() * bytesPerBuffer * kUnitsPerSecond / avg);  // no drift from rounding
  std::vector<int> line = FirstChannel(last, f.bits, f.channels);
  // An 8-bit sample moves in steps of 256 on the 16-bit scale, so its tolerance has to allow about
  // one step.
  EXPECT_NEAR(Peak(line), 16383, f.bits == 8 ? 300 : 30);  // the Line input's half-scale tone
  EXPECT_NEAR(ZeroCrossings(line), 88, 2);                 // 440 Hz over a tenth of a second
}

// Four rates, two sample sizes and two channel counts make the same 16 formats that the pin
// reports as its capability count.
std::vector<Pcm16> AllPcmFormats() {
  std::vector<Pcm16> out;
  for (DWORD rate : {8000u, 11025u, 22050u, 44100u})
    for (WORD bits : {WORD{8}, WORD{16}})
      for (WORD channels : {WORD{1}, WORD{2}}) out.push_back({rate, bits, channels});
  return out;
}

// Builds unique test names from letters, digits and underscores, as googletest requires:
// "8000_8bit_1ch".
INSTANTIATE_TEST_SUITE_P(Pcm, AudioFormatTest, ::testing::ValuesIn(AllPcmFormats()), [](const auto& info) {
  return std::to_string(info.param.rate) + "_" + std::to_string(info.param.bits) + "bit_" +
         std::to_string(info.param.channels) + "ch";
});

TEST_F(DevicesTest, TheAudioPinRefusesFormatsItCannotMake) {
  ComPtr<IBaseFilter> device;
  ASSERT_EQ(BindFilter(Category::AudioInput, AudioDevice(), &device), S_OK);
  ComPtr<IAMStreamConfig> config = AudioConfig(device.Get());
  ASSERT_TRUE(config);
  CMediaType inconsistent = Pcm(22050, 16, 2);
  // 22050 Hz, 16-bit stereo needs 88200 bytes a second, so this header contradicts itself although
  // each other field is acceptable.
  reinterpret_cast<WAVEFORMATEX*>(inconsistent.pbFormat)->nAvgBytesPerSec = 22050;
  CMediaType adpcm = Pcm(22050, 16, 2);
  reinterpret_cast<WAVEFORMATEX*>(adpcm.pbFormat)->wFormatTag = 0x11;
  // The first three each go wrong in a single field: rate, bits, then channels. That way no
  // refusal can be put down to another field.
  CMediaType refused[] = {Pcm(48000, 16, 2), Pcm(44100, 24, 2), Pcm(44100, 16, 3), inconsistent, adpcm};
  for (auto& mt : refused) EXPECT_EQ(config->SetFormat(&mt), VFW_E_INVALIDMEDIATYPE);
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(now->pbFormat);
  EXPECT_EQ(w->nSamplesPerSec, 44100u);  // the device's own, untouched
  EXPECT_EQ(w->nChannels, 2);
  DeleteMediaType(now);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
}

TEST_F(DevicesTest, TheAudioDeviceNamesItsInputLinesThenItsCapturePin) {
  ComPtr<IBaseFilter> device;
  ASSERT_EQ(BindFilter(Category::AudioInput, AudioDevice(), &device), S_OK);
  EXPECT_EQ(InputNames(device.Get()), (std::vector<std::string>{"Line", "Microphone", "CD Audio"}));
  auto outputs = PinsOf(device.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(outputs.size(), 1u);
  GUID category;
  ASSERT_TRUE(PinCategory(outputs[0].Get(), &category));
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);

  // A device with two lines of one name and a line without a mixer.
  Device odd = BuiltInDevice(Kind::AudioCapture);
  odd.displayName += "-odd";
  odd.audioInputs = {{"Line", true, 440, true, 1}, {"Line", true, 550, false, 1}, {"Aux", false, 660, false, 1}};
  ASSERT_TRUE(AddDevice(Category::AudioInput, odd));
  ASSERT_EQ(BindFilter(Category::AudioInput, odd.displayName, &device), S_OK);
  EXPECT_EQ(InputNames(device.Get()), (std::vector<std::string>{"Line", "Line", "Aux"}));
  auto inputs = PinsOf(device.Get(), PINDIR_INPUT);
  ComPtr<IAMAudioInputMixer> mixer;
  // Pins are picked by position because two share a name. The second Line still has its own mixer,
  // while Aux must answer that it has no such interface.
  EXPECT_EQ(inputs[1].As(&mixer), S_OK);
  EXPECT_EQ(inputs[2].As(&mixer), E_NOINTERFACE);
}

TEST_F(AudioStreamTest, InputLinesAndTheirLevelsShapeTheSound) {
  const CMediaType mono = Pcm(44100, 16, 1);
  ASSERT_EQ(Start(AudioDevice(), &mono), S_OK);
  auto line = Mixer(L"Line");
  auto mic = Mixer(L"Microphone");
  ASSERT_TRUE(line && mic);
  // At the start only Line is on, at full level, which gives the half-scale peak.
  EXPECT_NEAR(Peak(NextBuffer(16, 1)), 16383, 30);

  ASSERT_EQ(line->put_MixLevel(0.5), S_OK);
  EXPECT_NEAR(Peak(NextBuffer(16, 1)), 8191, 30);
  EXPECT_EQ(line->put_MixLevel(1.5), E_INVALIDARG);

  ASSERT_EQ(line->put_Enable(FALSE), S_OK);
  // With Line off nothing else is on, so the buffer must be exact silence, not just quiet.
  EXPECT_EQ(Peak(NextBuffer(16, 1)), 0);

  ASSERT_EQ(mic->put_Enable(TRUE), S_OK);
  std::vector<int> sound = NextBuffer(16, 1);
  EXPECT_NEAR(ZeroCrossings(sound), 132, 2);  // 660 Hz
  double level = 0;
  mic->get_MixLevel(&level);
  EXPECT_EQ(level, 1.0);
  g_.control->Stop();

  // The log holds the changes in call order, including the refused one, but not the get_MixLevel
  // read.
  EXPECT_EQ(DeviceCalls(Category::AudioInput, AudioDevice()),
            (std::vector<std::string>{"Line put_MixLevel 0.5", "Line put_MixLevel 1.5 refused", "Line put_Enable 0",
                                      "Microphone put_Enable 1"}));
}

}  // namespace
}  // namespace devices::testing
