// ALSA capture devices over the fake sound card: the device list as the enumerator shows it,
// the formats the capture pin offers, seconds of sound captured into an AVI file, the input
// lines through the card's mixer, overruns and signals, a busy device, a card pulled out.
#include <cerrno>
#include <chrono>

#include "platform/devices/alsa_card.h"
#include "platform/devices/moniker_binding.h"
#include "tests/platform/avi_test_support.h"
#include "tests/platform/devices_alsa_fake.h"
#include "tests/platform/devices_test_support.h"
#include "tests/support/temp_dir.h"

namespace devices::testing {
namespace {

// The tests drive the device list, the capture filter and whole graphs against a fake sound card,
// then compare what COM callers see with what the fake recorded. A test describes its cards,
// installs them with Use, and only then lists, binds or records, since those calls look at the
// installed card set. Most recordings run through rec_, which connects the device to a sink and
// hands back buffers; one goes through a mux into a file. Faults and mixer changes reach a running
// stream through the same fake_. Checks that OpenPcms is back to 0 guard against leaked device
// handles.
FakeCard Card(int index, std::string id, std::string name, std::vector<FakeCapturePcm> pcms) {
  FakeCard c;
  c.index = index;
  c.id = std::move(id);
  c.name = std::move(name);
  c.pcms = std::move(pcms);
  return c;
}

// Card index 1 with device 0 keeps the two numbers apart. Calls such as Unplug(1) and Element(1,
// ...) mean this index, while the device name uses the id and device number: "Device,0".
FakeCard UsbCard() { return Card(1, "Device", "USB Audio Device", {FakeCapturePcm{0, "USB Audio", {}, false}}); }

// Takes bits before channels, the order PcmFormat is written in here, and swaps them for PcmType,
// which wants channels first.
CMediaType Pcm(DWORD rate, WORD bits, WORD channels) {
  return dshow::testing::PcmType(rate, channels, bits);
}

// Comes back empty when no pin is named Capture or the pin lacks the interface, so a caller can
// assert on the result.
ComPtr<IAMStreamConfig> CaptureConfig(IBaseFilter* filter) {
  ComPtr<IAMStreamConfig> config;
  ComPtr<IPin> pin = PinByName(filter, L"Capture");
  if (pin) pin.As(&config);
  return config;
}

class AlsaTest : public DevicesTest {
 protected:
  // At the default speed of 4 a tenth of a second of sound takes about 25 ms of wall clock. A
  // second call in one test replaces the cards, as if the program had been started again.
  void Use(std::vector<FakeCard> cards, double speed = 4.0) {
    fake_ = std::make_shared<FakeAlsa>(std::move(cards), speed);
    SetAlsaSystem(fake_);
  }
  // The recording goes first, so that its graph and device filter are released while the fixture
  // still holds the fake card. The base class cleans up last.
  void TearDown() override {
    rec_ = AudioRecording{};
    fake_.reset();
    DevicesTest::TearDown();
  }
  HRESULT Record(const std::string& name, const CMediaType& format) { return rec_.Start(name, &format); }
  std::vector<int> NextBuffer(WORD bits, WORD channels) { return rec_.NextBuffer(bits, channels); }
  ComPtr<IAMAudioInputMixer> Mixer(const wchar_t* line) { return rec_.Mixer(line); }

  std::shared_ptr<FakeAlsa> fake_;
  AudioRecording rec_;
  // Aliases into rec_, so they must be declared after it. TearDown assigns to rec_ in place, which
  // keeps them valid.
  DeviceGraph& g_ = rec_.g;
  ComPtr<RecordingSink>& sink_ = rec_.sink;
};

// Names are built from the card's id and the device number, never from the card index, which may
// change between runs. The cards' devices come before the simulated ones.
TEST_F(AlsaTest, CaptureDevicesAreListedFirstByCardAndDevice) {
  FakeCard pch = Card(0, "PCH", "HDA Intel PCH",
                      {FakeCapturePcm{0, "ALC3246 Analog", {}, false}, FakeCapturePcm{2, "ALC3246 Alt Analog", {}, false}});
  // The empty list replaces the one capture device a FakeCard has by default, so this card must
  // add no name.
  FakeCard hdmi = Card(2, "HDMI", "HDA Intel HDMI", {});  // plays only
  Use({pch, UsbCard(), hdmi});
  std::vector<std::string> expected{"@device:alsa:PCH,0", "@device:alsa:PCH,2", "@device:alsa:Device,0"};
  for (const auto& s : SimulatedNames(Category::AudioInput)) expected.push_back(s);
  EXPECT_EQ(ListedNames(Category::AudioInput), expected);
  EXPECT_EQ(BagValue(MonikerOf(Category::AudioInput, expected[0]).Get(), L"FriendlyName"),
            "HDA Intel PCH: ALC3246 Analog");
  EXPECT_EQ(BagValue(MonikerOf(Category::AudioInput, expected[2]).Get(), L"FriendlyName"),
            "USB Audio Device: USB Audio");
  EXPECT_EQ(ListedNames(Category::VideoInput), SimulatedNames(Category::VideoInput));
  EXPECT_EQ(fake_->OpenPcms(), 0);  // listing opens nothing

  // Next run the cards come up in the other order; the names stay with the cards.
  pch.index = 1;
  // The indexes trade places: PCH goes from 0 to 1 and the USB card from 1 to 0. A name saved
  // earlier, such as "PCH,2", must still bind.
  FakeCard usb = UsbCard();
  usb.index = 0;
  Use({usb, pch});
  std::vector<std::string> names = ListedNames(Category::AudioInput);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "@device:alsa:Device,0");
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(BindFilter(Category::AudioInput, "@device:alsa:PCH,2", &filter), S_OK);
}

// In one case, takes is the device's own format list, and an empty one means no restriction; count
// is the number of capabilities the pin must then report.
struct FormatsCase {
  const char* name;
  std::vector<PcmFormat> takes;
  int count;
  PcmFormat own;  // what GetFormat gives first
};

class AlsaFormatsTest : public AlsaTest, public ::testing::WithParamInterface<FormatsCase> {};

TEST_P(AlsaFormatsTest, TheCapturePinOffersWhatTheDeviceTakes) {
  FakeCard card = UsbCard();
  card.pcms[0].formats = GetParam().takes;
  Use({card});
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::AudioInput, "@device:alsa:Device,0", &filter), S_OK);
  ComPtr<IAMStreamConfig> config = CaptureConfig(filter.Get());
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, GetParam().count);
  // Capabilities must come in the order of the device's list, one fixed format each, so the
  // maximum rate equals the format's own rate. With an empty list only the count and that rate are
  // checked.
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    if (!GetParam().takes.empty()) {
      const PcmFormat& f = GetParam().takes[static_cast<size_t>(i)];
      EXPECT_EQ((PcmFormat{w->nSamplesPerSec, w->wBitsPerSample, w->nChannels}), f);
    }
    EXPECT_EQ(caps.MaximumSampleFrequency, w->nSamplesPerSec);
    // GetStreamCaps allocates the media type for the caller. The checks above use EXPECT, which
    // carries on after a failure, so this still runs.
    DeleteMediaType(mt);
  }
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(now->pbFormat);
  EXPECT_EQ((PcmFormat{w->nSamplesPerSec, w->wBitsPerSample, w->nChannels}), GetParam().own);
  DeleteMediaType(now);
  // 48000 Hz is in none of the cases, so even the card that takes all 16 formats must refuse it.
  CMediaType refused = Pcm(48000, 16, 2);
  EXPECT_EQ(config->SetFormat(&refused), VFW_E_INVALIDMEDIATYPE);
  // Asking a device what it supports needs an open handle, so this shows that the handles used for
  // asking were closed again.
  EXPECT_EQ(fake_->OpenPcms(), 0);
}

// The first format is 44100 Hz, 16 bit, stereo where the device takes it, even when listed second
// as in "cd_quality". In "some" it is missing, and the first of the list, 8000 Hz mono, is used.
INSTANTIATE_TEST_SUITE_P(
    Cards, AlsaFormatsTest,
    ::testing::Values(FormatsCase{"all", {}, 16, {44100, 16, 2}},
                      FormatsCase{"some", {{8000, 16, 1}, {22050, 8, 2}, {44100, 16, 1}}, 3, {8000, 16, 1}},
                      FormatsCase{"cd_quality", {{22050, 16, 2}, {44100, 16, 2}}, 2, {44100, 16, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The PCM payload of a file's first stream, as libavformat reads it.
struct Sound {
  int rate = 0, channels = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::vector<BYTE> bytes;
};

// A file that cannot be opened gives an empty Sound with codec NONE, which fails the caller's
// checks. The parameters come from the file's headers, as no stream probing is asked for.
Sound SoundOf(const std::string& path) {
  Sound out;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return out;
  if (ctx->nb_streams >= 1) {
    out.rate = ctx->streams[0]->codecpar->sample_rate;
    out.channels = ctx->streams[0]->codecpar->ch_layout.nb_channels;
    out.codec = ctx->streams[0]->codecpar->codec_id;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    // Packets of other streams are skipped, but every packet is unreferenced before the next read,
    // because av_read_frame hands over a new reference each time.
    if (pkt->stream_index == 0) out.bytes.insert(out.bytes.end(), pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

TEST_F(AlsaTest, SecondsOfSoundGoIntoAnAviFileLibavformatReads) {
  FakeCard card = UsbCard();
  card.toneHz = 1000;
  Use({card});
  testsupport::TempDir dir;
  std::string path = dir.File("sound.avi");
  ASSERT_EQ(g_.Create(Category::AudioInput, "@device:alsa:Device,0"), S_OK);
  CMediaType mono = Pcm(22050, 16, 1);
  // The format is chosen before RenderStream connects the pin; LastParams later shows that it
  // reached the card unchanged.
  ASSERT_EQ(CaptureConfig(g_.device.Get())->SetFormat(&mono), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  builder->SetFiltergraph(g_.graph.Get());
  ComPtr<IBaseFilter> mux;
  std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, g_.device.Get(), nullptr, mux.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(g_.control->Run()));
  // Two seconds of sound are 44100 frames, about half a second of waiting at speed 4. The file is
  // read only after Stop, when no more sound is being written.
  EXPECT_TRUE(WaitFor([&] { return fake_->FramesRead() >= 2 * 22050; }));
  g_.control->Stop();
  EXPECT_EQ(fake_->OpenPcms(), 0);
  std::optional<AlsaPcmParams> asked = fake_->LastParams();
  ASSERT_TRUE(asked);
  EXPECT_EQ((std::vector<unsigned>{asked->rate, asked->bits, asked->channels}), (std::vector<unsigned>{22050, 16, 1}));

  Sound sound = SoundOf(path);
  EXPECT_EQ(sound.codec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(sound.rate, 22050);
  EXPECT_EQ(sound.channels, 1);
  // Whole buffers of a tenth of a second, at least the two seconds read (one may be on its
  // way to the mux when the graph stops).
  ASSERT_EQ(sound.bytes.size() % 4410, 0u);
  // One second is 22050 frames of 2 bytes, or 44100 bytes. A buffer is 2205 frames, hence the
  // multiple of 4410 above and the lower bound of 1.9: two seconds less one buffer.
  const double seconds = double(sound.bytes.size()) / 44100;
  EXPECT_GE(seconds, 1.9);
  // The file cannot hold more sound than the card was read for; 0.01 s is slack.
  EXPECT_LE(seconds, double(fake_->FramesRead()) / 22050 + 0.01);
  std::vector<int> samples = FirstChannel(sound.bytes, 16, 1);
  EXPECT_NEAR(Peak(samples), 16383, 40);  // the card's half-scale tone
  // A tone crosses zero twice in each cycle, so 1000 Hz gives 2000 crossings a second, about 4000
  // for two seconds.
  EXPECT_NEAR(ZeroCrossings(samples), 2000 * seconds, 6);  // at 1 kHz
}

struct LinesCase {
  const char* name;
  std::vector<FakeElement> mixer;
  std::vector<std::string> pins;
};

// Hears nothing itself (tone 0) and stands for the card's overall capture level. Beside other
// inputs it gets no pin; alone it becomes the only one.
FakeElement Master(long volume) {
  FakeElement e = MixerInput("Capture", 0, true, volume);
  return e;
}

// An enumerated element: items are the input names it can choose from, and item is the index of
// the one selected.
FakeElement Source(std::vector<std::string> items, unsigned item) {
  FakeElement e;
  e.element.name = "Input Source";
  e.element.captureItems = std::move(items);
  e.item = item;
  return e;
}

class AlsaLinesTest : public AlsaTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(AlsaLinesTest, InputPinsAreTheCardsCaptureInputs) {
  FakeCard card = UsbCard();
  card.mixer = GetParam().mixer;
  Use({card});
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::AudioInput, "@device:alsa:Device,0", &filter), S_OK);
  std::vector<std::string> names;
  for (auto& pin : PinsOf(filter.Get(), PINDIR_INPUT)) {
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the filter it returns, so it must be released for each pin
    // or the filter would never be freed.
    info.pFilter->Release();
    names.push_back(Narrow(info.achName));
    ComPtr<IAMAudioInputMixer> mixer;
    EXPECT_EQ(pin.As(&mixer), S_OK);
  }
  EXPECT_EQ(names, GetParam().pins);
  EXPECT_EQ(PinsOf(filter.Get(), PINDIR_OUTPUT).size(), 1u);
}

// Pins come from elements with their own switch, from the items of a capture source, or from the
// master when there is nothing else. A card without a mixer has no input pins but keeps its
// capture pin.
INSTANTIATE_TEST_SUITE_P(
    Mixers, AlsaLinesTest,
    ::testing::Values(
        LinesCase{"switched_inputs",
                  {Master(100), MixerInput("Mic", 800, false, 100), MixerInput("Line", 2000, true, 50)},
                  {"Mic", "Line"}},
        LinesCase{"capture_source", {Master(100), Source({"Mic", "Line In", "CD"}, 0)}, {"Mic", "Line In", "CD"}},
        LinesCase{"master_only", {Master(80)}, {"Capture"}},
        LinesCase{"no_mixer", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlsaTest, InputLinesSwitchAndLevelTheCardsInputs) {
  FakeCard card = UsbCard();
  // Mic starts off and Line on at 50 of 100, so only Line's 2000 Hz is heard: half of 16383 is
  // 8191, and a tenth of a second has 200 cycles, or 400 crossings.
  card.mixer = {Master(100), MixerInput("Mic", 800, false, 100), MixerInput("Line", 2000, true, 50)};
  Use({card});
  const CMediaType mono = Pcm(44100, 16, 1);
  ASSERT_EQ(Record("@device:alsa:Device,0", mono), S_OK);
  auto line = Mixer(L"Line");
  auto mic = Mixer(L"Mic");
  ASSERT_TRUE(line && mic);
  std::vector<int> sound = NextBuffer(16, 1);
  EXPECT_NEAR(Peak(sound), 8191, 40);  // the line's tone at half its range
  EXPECT_NEAR(ZeroCrossings(sound), 400, 2);
  double level = 0;
  ASSERT_EQ(line->get_MixLevel(&level), S_OK);
  EXPECT_DOUBLE_EQ(level, 0.5);

  // Line goes off so that Mic's tone is heard alone and its peak and crossings can be measured.
  ASSERT_EQ(line->put_Enable(FALSE), S_OK);
  ASSERT_EQ(mic->put_Enable(TRUE), S_OK);
  ASSERT_EQ(mic->put_MixLevel(0.25), S_OK);
  // A level above 1 is refused and must leave the volume at 25, which is 0.25 of the range of 100.
  EXPECT_EQ(mic->put_MixLevel(1.5), E_INVALIDARG);
  EXPECT_FALSE(fake_->Element(1, "Line").on);
  EXPECT_TRUE(fake_->Element(1, "Mic").on);
  EXPECT_EQ(fake_->Element(1, "Mic").volume, 25);
  BOOL enabled = FALSE;
  ASSERT_EQ(mic->get_Enable(&enabled), S_OK);
  EXPECT_TRUE(enabled);
  sound = NextBuffer(16, 1);
  // A quarter of 16383 is about 4096, and 800 Hz gives 80 cycles in the buffer, so 160 crossings.
  EXPECT_NEAR(Peak(sound), 4096, 40);
  EXPECT_NEAR(ZeroCrossings(sound), 160, 2);  // 800 Hz
  g_.control->Stop();
}

TEST_F(AlsaTest, ACaptureSourceSelectsOneInputAtTheCaptureLevel) {
  FakeCard card = UsbCard();
  FakeElement mic = MixerInput("Mic", 800, true, 0);
  mic.element.captureSwitch = mic.element.captureVolume = false;  // reached through the source only
  // Copied after the flags are cleared, so Line In has no switch or volume either.
  FakeElement lineIn = mic;
  lineIn.element.name = "Line In";
  lineIn.toneHz = 2000;
  card.mixer = {Master(100), Source({"Mic", "Line In"}, 0), mic, lineIn};
  Use({card});
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::AudioInput, "@device:alsa:Device,0", &filter), S_OK);
  ComPtr<IAMAudioInputMixer> lineMixer, micMixer;
  ASSERT_EQ(PinByName(filter.Get(), L"Line In").As(&lineMixer), S_OK);
  ASSERT_EQ(PinByName(filter.Get(), L"Mic").As(&micMixer), S_OK);
  BOOL enabled = TRUE;
  ASSERT_EQ(lineMixer->get_Enable(&enabled), S_OK);
  EXPECT_FALSE(enabled);
  ASSERT_EQ(lineMixer->put_Enable(TRUE), S_OK);
  // Enabling a line writes its index to the source element. Enabled is read back from that same
  // index, so Mic turns off without being touched.
  EXPECT_EQ(fake_->Element(1, "Input Source").item, 1u);
  ASSERT_EQ(micMixer->get_Enable(&enabled), S_OK);
  EXPECT_FALSE(enabled);
  // The selected input cannot be switched off but by selecting another.
  EXPECT_EQ(lineMixer->put_Enable(FALSE), E_NOTIMPL);
  EXPECT_EQ(fake_->Element(1, "Input Source").item, 1u);
  ASSERT_EQ(lineMixer->put_MixLevel(0.5), S_OK);
  // The selected input has no volume of its own, so the level goes to the Capture element: 0.5 of
  // 100 is 50.
  EXPECT_EQ(fake_->Element(1, "Capture").volume, 50);
}

struct FaultCase {
  const char* name;
  std::vector<long> errors;
  int resumeWaits;
  int restarts;  // prepares the recovery makes
};

class AlsaFaultTest : public AlsaTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AlsaFaultTest, OverrunsSuspendsAndSignalsOnlyDelayTheSound) {
  FakeCard card = UsbCard();
  card.toneHz = 1000;
  Use({card});
  ASSERT_EQ(Record("@device:alsa:Device,0", Pcm(8000, 16, 1)), S_OK);
  // Two buffers must arrive first, so that the prepare made at start is already in the baseline
  // count below.
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= 2; }));
  const int prepares = fake_->Prepares();
  // Set before the read errors, because the running stream may meet the suspend as soon as it is
  // injected.
  fake_->InjectResumeWaits(GetParam().resumeWaits);
  fake_->InjectReadErrors(GetParam().errors);
  long before = sink_->Samples();
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= before + 4; }));
  std::vector<int> sound = FirstChannel(sink_->Last(), 16, 1);
  EXPECT_NEAR(Peak(sound), 16383, 40);
  EXPECT_NEAR(ZeroCrossings(sound), 200, 2);
  g_.control->Stop();
  // Counted after Stop, and as a difference, so only the prepares made by the recovery are
  // compared.
  EXPECT_EQ(fake_->Prepares() - prepares, GetParam().restarts);
  for (auto [code, param] : g_.Events()) {
    EXPECT_NE(code, EC_ERRORABORT);
    EXPECT_NE(code, EC_DEVICE_LOST);
  }
  EXPECT_EQ(fake_->OpenPcms(), 0);
}

// Each -EPIPE costs one prepare, so two of them with an -EAGAIN between cost two. Signals are
// simply read again. The suspend is resumed after three waits and needs no prepare.
INSTANTIATE_TEST_SUITE_P(Faults, AlsaFaultTest,
                         ::testing::Values(FaultCase{"overrun", {-EPIPE}, 0, 1},
                                           FaultCase{"overruns", {-EPIPE, -EAGAIN, -EPIPE}, 0, 2},
                                           FaultCase{"signals", {-EINTR, -EAGAIN, -EINTR, -EINTR}, 0, 0},
                                           FaultCase{"suspend", {-ESTRPIPE}, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Listing does not depend on opening the device, so the busy state shows up only at the start, as
// its own error code and with no buffer delivered.
TEST_F(AlsaTest, ABusyDeviceIsListedButFailsToStart) {
  FakeCard card = UsbCard();
  card.pcms[0].busy = true;
  Use({card});
  EXPECT_EQ(ListedNames(Category::AudioInput).front(), "@device:alsa:Device,0");
  EXPECT_EQ(Record("@device:alsa:Device,0", Pcm(44100, 16, 2)), kDeviceBusy);
  EXPECT_EQ(fake_->OpenPcms(), 0);
  EXPECT_EQ(sink_->Samples(), 0);
}

TEST_F(AlsaTest, ACardPulledOutWhileRecordingIsReportedLostAndStops) {
  Use({UsbCard()});
  // Taken while the card is still plugged in, since it is no longer listed afterwards. Binding
  // this old moniker must then fail with the not-connected error.
  ComPtr<com::IMoniker> moniker = MonikerOf(Category::AudioInput, "@device:alsa:Device,0");
  ASSERT_EQ(Record("@device:alsa:Device,0", Pcm(22050, 16, 2)), S_OK);
  ASSERT_TRUE(WaitFor([&] { return sink_->Samples() >= 2; }));
  fake_->Unplug(1);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = -1;
  int lost = 0;
  // Until the loss is seen, and a while after it to see it raised once.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until)
    if (g_.events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
      if (code == EC_DEVICE_LOST) {
        // The first loss cuts the deadline from 3 seconds to 300 ms from now, long enough for a
        // second event to show up and fail the count.
        if (++lost == 1) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // Compared as IUnknown, the pointer COM uses for an object's identity; other interface
        // pointers of the same filter may differ.
        EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(static_cast<com::IUnknown*>(g_.device.Get())));
        EXPECT_EQ(p2, 0);
      }
      g_.events->FreeEventParams(code, p1, p2);
    }
  EXPECT_EQ(lost, 1);
  long samples = sink_->Samples();
  auto before = std::chrono::steady_clock::now();
  g_.control->Stop();
  // Stop must not hang on a card that will deliver nothing more, nor push out another buffer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(sink_->Samples(), samples);
  EXPECT_EQ(fake_->OpenPcms(), 0);
  EXPECT_EQ(ListedNames(Category::AudioInput), SimulatedNames(Category::AudioInput));
  ComPtr<IBaseFilter> again;
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, again.ReleaseAndGetVoidAddressOf()),
            kDeviceNotConnected);
}

}  // namespace
}  // namespace devices::testing
