// Media-type routines and the formats moved between the settings and the capture pins: what
// the device is asked to set (read back from its SetFormat calls), the settings and log lines
// that follow, PCM formats and their list text, and format blocks a driver got wrong.
#include "engine/media_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture_pin_fake.h"
#include "engine/format_discovery.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/com/task_memory.h"
#include "platform/win/clock.h"

using namespace lumicor;
using enginetest::FakeCap;
using enginetest::FakeCaptureFilter;
using enginetest::FakeCapturePin;
using enginetest::FakeTable;
using Lines = std::vector<std::string>;
using ErrorEvents = std::vector<std::pair<int, std::string>>;

namespace {

// The first group is the four-character code read as a little-endian number: 32595559 is stored as
// the bytes 59 55 59 32, the letters YUY2. The dvsd constant below is built the same way, while
// RGB24 has a GUID of its own.
const std::string kYUY2 = "{32595559-0000-0010-8000-00AA00389B71}";
const std::string kRGB24 = "{E436EB7D-524F-11CE-9F53-0020AF0BA770}";
const std::string kDVSD = "{64737664-0000-0010-8000-00AA00389B71}";

// ---- routines of their own ----------------------------------------------------------------

TEST(SubtypeNames, FromTheRegistryText) {
  // The rows cover three kinds of text: four-character codes, the RGB family told apart by its
  // first group, and damaged text. The short row ends right after the second hyphen, its 15th
  // character; one character less and no name is given.
  const struct {
    std::string text, name;
  } rows[] = {
      {kYUY2, "YUY2"},
      {"{59565955-0000-0010-8000-00AA00389B71}", "UYVY"},
      {"{30323449-0000-0010-8000-00AA00389B71}", "I420"},
      {kDVSD, "dvsd"},
      {"{E436EB78-524F-11CE-9F53-0020AF0BA770}", "RGB1"},
      {"{E436EB79-524F-11CE-9F53-0020AF0BA770}", "RGB4"},
      {"{E436EB7A-524F-11CE-9F53-0020AF0BA770}", "RGB8"},
      {"{E436EB7B-524F-11CE-9F53-0020AF0BA770}", "RGB565"},
      {"{E436EB7C-524F-11CE-9F53-0020AF0BA770}", "RGB555"},
      {kRGB24, "RGB24"},
      {com::StringFromGUID(dshow::MEDIASUBTYPE_RGB32), "RGB32"},
      {"{E436EB88-524F-11CE-9F53-0020AF0BA770}", "RGB"},  // second group 524F, first group none of the seven
      {"{32595559-0000-", "YUY2"},                        // 15 characters are enough
      {"{32595559-0000", ""},
      {"32595559-0000-0010-8000-00AA00389B71", ""},
      {"{325955590-000-0010-8000-00AA00389B71}", ""},
      {"{3259555G-0000-0010-8000-00AA00389B71}", ""},  // not hexadecimal: no name, no exception
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(SubtypeName(r.text), r.name) << r.text;
}

TEST(UniqueFilterNames, AreTheBaseNameABlankAndTheTickCountWithARandomNumber) {
  // With the stepped clock the tick count stands still between the reading here and the one inside
  // UniqueFilterName. On the real clock the two could differ by a tick and the test would fail now
  // and then.
  win::clock::UseStepped();
  win::clock::Advance(4321);
  const std::string tick = std::to_string(win::GetTickCount());
  const std::string name = UniqueFilterName("rndr");
  // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and later
  // tests would then run on the stepped clock.
  win::clock::UseReal();
  ASSERT_EQ(name.rfind("rndr " + tick, 0), 0u) << name;
  // Five is the length of "rndr " with its blank; what follows the tick count must be one to six
  // digits.
  const std::string random = name.substr(5 + tick.size());
  EXPECT_FALSE(random.empty());
  EXPECT_LE(random.size(), 6u);
  EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(MasterStreams, ChoiceGivesTheStreamIndex) {
  // Choice 2 means no master stream, index -1. Values outside 0 to 2 fall back to stream 0 and not
  // to -1.
  const std::pair<int, int> rows[] = {{0, 0}, {1, 1}, {2, -1}, {3, 0}, {-1, 0}};
  for (auto [choice, index] : rows) EXPECT_EQ(MasterStreamIndex(choice), index) << choice;
}

TEST(FormatKinds, FromMajorTypeAndFormatType) {
  // The kind depends on the pair, not on either GUID alone: DvInfo counts only with the
  // interleaved major type and the VideoInfo formats only with video. All other pairs give 0.
  const struct {
    com::GUID major, format;
    int kind;
  } rows[] = {
      {dshow::MEDIATYPE_Video, dshow::FORMAT_VideoInfo, 1},
      {dshow::MEDIATYPE_Video, dshow::FORMAT_VideoInfo2, 2},
      {dshow::MEDIATYPE_Interleaved, dshow::FORMAT_DvInfo, 3},
      {dshow::MEDIATYPE_Video, dshow::FORMAT_DvInfo, 0},
      {dshow::MEDIATYPE_Interleaved, dshow::FORMAT_VideoInfo, 0},
      {dshow::MEDIATYPE_Audio, dshow::FORMAT_WaveFormatEx, 0},
      {dshow::MEDIATYPE_Video, dshow::FORMAT_None, 0},
  };
  for (const auto& r : rows) {
    dshow::AM_MEDIA_TYPE mt;
    mt.majortype = r.major;
    mt.formattype = r.format;
    EXPECT_EQ(MediaFormatKind(mt), r.kind) << com::StringFromGUID(r.major) << " " << com::StringFromGUID(r.format);
  }
}

TEST(PcmFormats, EveryValueFillsItsWaveFormatAndNamesItsLine) {
  // The last two numbers follow from the others: align is channels * bits / 8, and bytes per
  // second is rate * align. For 44100 Hz, 16-bit stereo that is 2 * 16 / 8 = 4 and 44100 * 4 =
  // 176400. The default carries the same numbers as 22050 Hz, 16-bit stereo but has its own list
  // line.
  const struct {
    TAudioFormat value;
    uint32_t rate;
    uint16_t bits, channels, align;
    uint32_t bytesPerSecond;
    const char* line;
  } rows[] = {
      {af_default, 22050, 16, 2, 4, 88200, "default"},
      {af_8000_8b_1ch, 8000, 8, 1, 1, 8000, "8000 Hz, 8-bit Mono"},
      {af_8000_8b_2ch, 8000, 8, 2, 2, 16000, "8000 Hz, 8-bit Stereo"},
      {af_8000_16b_1ch, 8000, 16, 1, 2, 16000, "8000 Hz, 16-bit Mono"},
      {af_8000_16b_2ch, 8000, 16, 2, 4, 32000, "8000 Hz, 16-bit Stereo"},
      {af_11025_8b_1ch, 11025, 8, 1, 1, 11025, "11025 Hz, 8-bit Mono"},
      {af_11025_8b_2ch, 11025, 8, 2, 2, 22050, "11025 Hz, 8-bit Stereo"},
      {af_11025_16b_1ch, 11025, 16, 1, 2, 22050, "11025 Hz, 16-bit Mono"},
      {af_11025_16b_2ch, 11025, 16, 2, 4, 44100, "11025 Hz, 16-bit Stereo"},
      {af_22050_8b_1ch, 22050, 8, 1, 1, 22050, "22050 Hz, 8-bit Mono"},
      {af_22050_8b_2ch, 22050, 8, 2, 2, 44100, "22050 Hz, 8-bit Stereo"},
      {af_22050_16b_1ch, 22050, 16, 1, 2, 44100, "22050 Hz, 16-bit Mono"},
      {af_22050_16b_2ch, 22050, 16, 2, 4, 88200, "22050 Hz, 16-bit Stereo"},
      {af_44100_8b_1ch, 44100, 8, 1, 1, 44100, "44100 Hz, 8-bit Mono"},
      {af_44100_8b_2ch, 44100, 8, 2, 2, 88200, "44100 Hz, 8-bit Stereo"},
      {af_44100_16b_1ch, 44100, 16, 1, 2, 88200, "44100 Hz, 16-bit Mono"},
      {af_44100_16b_2ch, 44100, 16, 2, 4, 176400, "44100 Hz, 16-bit Stereo"},
  };
  std::string text;
  for (const auto& r : rows) {
    dshow::WAVEFORMATEX wave;
    // Marker values show that FillWaveFormat writes neither the tag nor cbSize. A caller that
    // starts with an empty structure has to set both itself, as FakeAudioConfig does.
    wave.wFormatTag = 0x1234;
    wave.cbSize = 0x5678;
    FillWaveFormat(r.value, wave);
    EXPECT_EQ(wave.nSamplesPerSec, r.rate) << r.line;
    EXPECT_EQ(wave.wBitsPerSample, r.bits) << r.line;
    EXPECT_EQ(wave.nChannels, r.channels) << r.line;
    EXPECT_EQ(wave.nBlockAlign, r.align) << r.line;
    EXPECT_EQ(wave.nAvgBytesPerSec, r.bytesPerSecond) << r.line;
    EXPECT_EQ(wave.wFormatTag, 0x1234) << "left as it was";
    EXPECT_EQ(wave.cbSize, 0x5678) << "left as it was";
    // The expected list grows in table order, so the comparison after the loop also fixes the
    // order of the lines and the line break after the last one.
    text += std::string(r.line) + "\r\n";
  }
  EXPECT_EQ(BuildAudioFormatNames(), text);
  // The stored list lives between Create and Free; after Free the getter returns an empty text.
  CreateAudioFormatNames();
  EXPECT_EQ(AudioFormatNames(), text);
  FreeAudioFormatNames();
  EXPECT_EQ(AudioFormatNames(), "");
}

// ---- a component with a video and an audio capture pin --------------------------------------

// An audio capture pin's stream configuration with a wave format block of a given length.
class FakeAudioConfig final : public com::Object<dshow::IAMStreamConfig> {
 public:
  FakeAudioConfig() : Object("FakeAudioConfig") {
    current.wFormatTag = dshow::WAVE_FORMAT_PCM;
    FillWaveFormat(af_default, current);
    current.cbSize = 0;
  }
  // The call is recorded before the refusal is decided, so a test can see what was asked for even
  // when the device said no. The current format changes only on success.
  HRESULT SetFormat(dshow::AM_MEDIA_TYPE* pmt) override {
    dshow::WAVEFORMATEX wave;
    // The copy is limited to the shorter of the two lengths: a 16-byte PCM block has no cbSize,
    // and copying the whole structure would read past its end.
    std::memcpy(static_cast<void*>(&wave), pmt->pbFormat, std::min<size_t>(pmt->cbFormat, sizeof wave));
    sets.push_back(wave);
    if (refuse) return dshow::VFW_E_INVALIDMEDIATYPE;
    current = wave;
    return S_OK;
  }
  // The out pointer is cleared first, so a failing call hands the caller nothing to free. On
  // success the caller owns a newly created media type and must dispose of it.
  HRESULT GetFormat(dshow::AM_MEDIA_TYPE** pmt) override {
    *pmt = nullptr;
    if (getResult < 0) return getResult;
    dshow::CMediaType mt(dshow::MEDIATYPE_Audio);
    mt.SetSubtype(dshow::MEDIASUBTYPE_PCM);
    mt.SetFormatType(formatType);
    // The length is set apart from the structure so that a test can present a cut-off block. It
    // must not exceed the size of the structure, or bytes behind it would be copied.
    mt.SetFormat(&current, length);
    *pmt = dshow::CreateMediaType(&mt);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int*, int*) override { return com::E_NOTIMPL; }
  HRESULT GetStreamCaps(int, dshow::AM_MEDIA_TYPE**, dshow::BYTE*) override { return com::E_NOTIMPL; }

  dshow::WAVEFORMATEX current;
  com::GUID formatType = dshow::FORMAT_WaveFormatEx;
  // The whole wave format takes 18 bytes. A block of 16 lacks only cbSize, and one of 14 lacks the
  // bits per sample as well.
  uint32_t length = 18;
  HRESULT getResult = S_OK;
  bool refuse = false;
  std::vector<dshow::WAVEFORMATEX> sets;
};

TEST(MediaTypeRelease, FreesFormatBlockAndHolderWhateverTheLengthSays) {
  // Counts are compared with this starting value and not with 0, because other code may hold task
  // memory while the test runs.
  const long blocks = com::TaskMemoryLiveBlocks();
  {
    dshow::CMediaType source(dshow::MEDIATYPE_Video);
    dshow::VIDEOINFOHEADER vih;
    source.SetFormat(&vih, sizeof vih);
    dshow::AM_MEDIA_TYPE* mt = dshow::CreateMediaType(&source);
    ASSERT_NE(mt, nullptr);
    // Detach passes the only reference to the media type, so the object lives until
    // DisposeMediaType releases pUnk. The live count going from 1 to 0 proves that it did.
    mt->pUnk = com::Make<FakeAudioConfig>().Detach();  // any counted object
    EXPECT_EQ(com::LiveObjectCount("FakeAudioConfig"), 1);
    DisposeMediaType(mt);
    EXPECT_EQ(com::LiveObjectCount("FakeAudioConfig"), 0);
  }
  // Checked after the inner scope has closed, because the source type owns a format block too and
  // frees it only there.
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), blocks);

  dshow::AM_MEDIA_TYPE mt;
  mt.pbFormat = static_cast<dshow::BYTE*>(com::CoTaskMemAlloc(64));
  // The block is real although the length says 0. Freeing must go by the pointer; code that looked
  // at the length would leak these 64 bytes.
  mt.cbFormat = 0;  // a length that lies
  // This type is a local variable, so only its contents may be freed. DisposeMediaType would also
  // free the holder and is meant for types that were allocated.
  ClearMediaType(&mt);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), blocks);
  ClearMediaType(nullptr);
  DisposeMediaType(nullptr);
}

// The frame time counts units of 100 ns: 10000000 / 400000 = 25 frames per second.
const FakeCap kWebcamYUY2{dshow::MEDIASUBTYPE_YUY2, 640, 480,   {160, 120}, {640, 480}, dshow::FORMAT_VideoInfo,
                          dshow::MEDIATYPE_Video,   16,  400000};
const FakeCap kWebcamRGB24{dshow::MEDIASUBTYPE_RGB24, 640, 480,   {160, 120}, {640, 480}, dshow::FORMAT_VideoInfo,
                           dshow::MEDIATYPE_Video,    24,  400000};
// With DvInfo and the interleaved major type this is kind 3 for MediaFormatKind; its format block
// is a DVINFO and cannot be read as a VIDEOINFOHEADER.
const FakeCap kCamcorder{dshow::MEDIASUBTYPE_dvsd,    720, 480, {720, 480}, {720, 480}, dshow::FORMAT_DvInfo,
                         dshow::MEDIATYPE_Interleaved};

// Each test puts fake capture pins behind the component's state, sets values by name, calls one
// routine through Run and then compares three things: the recorded SetFormat calls, the settings,
// and the log lines with their error events.
class MediaFormats : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EnableLog();
    component = NewComponent();
    // The events are collected next to the log because not every logged line is reported: the
    // refused frame rate, for example, is checked through its log line alone.
    component->OnErrorLog = [this](TObject*, int code, const std::string& text) { errors.emplace_back(code, text); };
    lc().ComponentLoaded = true;  // reports reach OnErrorLog
    UseDevice({kWebcamYUY2, kWebcamRGB24});
    audio = com::Make<FakeAudioConfig>();
    lc().AudioStreamConfig = audio.Get();
  }
  void TearDown() override {
    // The state lets go of the fake pins before the fixture does, so it never points to an object
    // that is gone while the base class tears down the rest.
    lc().VideoStreamConfig = nullptr;
    lc().AudioStreamConfig = nullptr;
    filter = nullptr;
    audio = nullptr;
    EngineTest::TearDown();
  }
  TLC& lc() { return component->State(); }
  // Installs a new device. The old configuration is cleared before its filter is replaced, and the
  // raw pin pointer belongs to the new filter, so a pin kept from an earlier call must not be
  // used. The new pin starts without recorded calls.
  void UseDevice(std::vector<FakeCap> caps) {
    lc().VideoStreamConfig = nullptr;
    filter = com::Make<FakeCaptureFilter>(FakeTable{.caps = std::move(caps), .acceptAll = true});
    pin = filter->Pin();
    lc().VideoStreamConfig = pin;
  }
  // The log lines and error events of one call.
  template <class F>
  Lines Run(F call) {
    // The log file and the event list are emptied first, so what comes back belongs to this one
    // call and not to the setup or an earlier row.
    testsupport::WriteFile(dir.File("log.txt"), "");
    errors.clear();
    call();
    return LogLines();
  }
  static void SetLines(vcl::TStringList& list, const Lines& lines) {
    list.Clear();
    for (const auto& l : lines) list.Add(l);
  }
  // Valid only for VideoInfo formats, as the block is reinterpreted without a check. An index
  // without a call makes at() throw instead of reading stray memory.
  const dshow::VIDEOINFOHEADER& SentVideoInfo(size_t i) const {
    return *reinterpret_cast<const dshow::VIDEOINFOHEADER*>(pin->setFormats.at(i).pbFormat);
  }

  TLumicor* component = nullptr;
  com::ComPtr<FakeCaptureFilter> filter;
  FakeCapturePin* pin = nullptr;
  com::ComPtr<FakeAudioConfig> audio;
  ErrorEvents errors;
};

// ---- frame rate -----------------------------------------------------------------------------

TEST_F(MediaFormats, FrameRateIsSentAsFrameTimeAndKeptWhenTheDeviceTakesIt) {
  // The rate is first cut to two decimals, then turned into 100 ns units: 14.985 becomes 14.98,
  // and 10000000 / 14.98 = 667556.7 is sent as 667557. An exact half goes to the even number, so
  // 51.2 gives 195312.5 and sends 195312. A rate of 0.004 is cut to 0, which leaves nothing to
  // divide by, so nothing is sent.
  const struct {
    const char* name;
    double frameRate;
    bool dv, refuse, getFails;
    int64_t sent;  // the frame time set on the device; -1 for no SetFormat
    double after;
    Lines log;
  } rows[] = {
      {"30", 30, false, false, false, 333333, 30, {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"7.5", 7.5, false, false, false, 1333333, 7.5, {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"29.97",
       29.97,
       false,
       false,
       false,
       333667,
       29.97,
       {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"two decimals kept, not rounded",
       14.985,
       false,
       false,
       false,
       667557,
       14.98,
       {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"a half rounds to even (51.2)",
       51.2,
       false,
       false,
       false,
       195312,
       51.2,
       {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"a half rounds to even (256)",
       256,
       false,
       false,
       false,
       39062,
       256,
       {"29 ok: get Video format", "57 ok: cannot change frame rate"}},
      {"refused",
       14.985,
       false,
       true,
       false,
       667557,
       14.985,
       {"29 ok: get Video format", "57 Warning: cannot change frame rate"}},
      {"zero keeps the device's rate", 0, false, false, false, -1, 0, {}},
      {"negative becomes zero", -5, false, false, false, -1, 0, {}},
      {"below a hundredth gives no rate", 0.004, false, false, false, -1, 0.004, {"29 ok: get Video format"}},
      {"not a number gives no rate", std::nan(""), false, false, false, -1, std::nan(""), {"29 ok: get Video format"}},
      {"DV device", 30, true, false, false, -1, 30, {}},
      {"no format from the device", 30, false, false, true, -1, 30, {}},
  };
  for (const auto& r : rows) {
    // A new device for each row, so the list of recorded calls starts empty and the format is
    // again the one from the table.
    UseDevice({kWebcamYUY2});
    pin->refuseSetFormat = r.refuse;
    pin->getFormatResult = r.getFails ? com::E_FAIL : S_OK;
    VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue = r.dv;
    VideoEntry(lc(), "FrameRate").FloatValue = r.frameRate;
    Lines log = Run([&] { ConfigureVideoFrameRate(lc()); });
    EXPECT_EQ(log, r.log) << r.name;
    const double after = VideoEntry(lc(), "FrameRate").FloatValue;
    // Not-a-number is unequal even to itself, so EXPECT_EQ would fail on a value that was rightly
    // left alone.
    if (std::isnan(r.after)) {
      EXPECT_TRUE(std::isnan(after)) << r.name;
    } else {
      // The cut value replaces the setting only when the device accepts it: 14.985 becomes 14.98,
      // but stays 14.985 after a refusal.
      EXPECT_EQ(after, r.after) << r.name;
    }
    // An ASSERT, since the checks below read the first recorded call.
    ASSERT_EQ(pin->setFormats.size(), r.sent < 0 ? 0u : 1u) << r.name;
    if (r.sent >= 0) {
      EXPECT_EQ(SentVideoInfo(0).AvgTimePerFrame, r.sent) << r.name;
      // The width shows that the device's own block was sent back with the new frame time and not
      // a fresh, empty one.
      EXPECT_EQ(SentVideoInfo(0).bmiHeader.biWidth, 640) << r.name;
    }
  }
}

TEST_F(MediaFormats, FrameRateReadBackIsAWholeNumber) {
  // Reading back divides 10000000 by the frame time and stores a whole number. The rows fix how:
  // 333667 is 29.97 and gives 30, while 1333333 is just above 7.5 and gives 7. Zero and negative
  // frame times give no rate.
  const struct {
    int64_t frameTime;
    double frameRate;  // 12.5: the stored rate stays
  } rows[] = {
      {333667, 30}, {1333333, 7}, {400000, 25}, {333333, 30}, {1, 10000000}, {0, 12.5}, {-400000, 12.5},
  };
  for (const auto& r : rows) {
    FakeCap cap = kWebcamYUY2;
    cap.frameTime = r.frameTime;
    UseDevice({cap});
    // A value with a fraction can never come from reading back, so finding 12.5 again proves that
    // nothing was written.
    VideoEntry(lc(), "FrameRate").FloatValue = 12.5;
    Lines log = Run([&] { ReadVideoFrameRate(lc()); });
    EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, r.frameRate) << r.frameTime;
    EXPECT_EQ(log, Lines{"29 ok: get Video format"}) << r.frameTime;
  }
}

TEST_F(MediaFormats, FrameRateRoundTripThroughTheDevice) {
  // Writing and then reading loses the fraction: 14.985 is sent as 667557, which reads back as 15,
  // and 7.5 comes back as 7.
  const std::pair<double, double> rows[] = {{30, 30}, {7.5, 7}, {29.97, 30}, {25, 25}, {14.985, 15}};
  for (auto [set, read] : rows) {
    UseDevice({kWebcamYUY2});
    VideoEntry(lc(), "FrameRate").FloatValue = set;
    ConfigureVideoFrameRate(lc());
    ReadVideoFrameRate(lc());
    EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, read) << set;
  }
}

TEST_F(MediaFormats, ShortOrMissingFormatBlocksChangeNothing) {
  VideoEntry(lc(), "FrameRate").FloatValue = 12.5;
  // The call itself succeeds here, so only the length tells that the block is unusable. Both
  // directions must check it before touching the frame time.
  pin->getFormatLength = 40;  // shorter than a VideoInfo block
  ReadVideoFrameRate(lc());
  EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, 12.5);
  ConfigureVideoFrameRate(lc());
  EXPECT_TRUE(pin->setFormats.empty());
  EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, 12.5);

  pin->getFormatLength = 0;
  pin->getFormatResult = com::E_FAIL;
  Lines log = Run([&] { ReadVideoFrameRate(lc()); });
  EXPECT_EQ(log, Lines{"29 Error: get Video format"});
  // A failed read is reported to the application as well as logged, and the stored rate stays.
  EXPECT_EQ(errors, (ErrorEvents{{29, "Error: get Video format"}}));
  EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, 12.5);

  lc().VideoStreamConfig = nullptr;
  // The negative value is corrected before the pin is looked at, which is why the setting changes
  // here although no device is there and no line is written.
  VideoEntry(lc(), "FrameRate").FloatValue = -5;
  log = Run([&] { ConfigureVideoFrameRate(lc()); });
  EXPECT_EQ(VideoEntry(lc(), "FrameRate").FloatValue, 0) << "a negative rate becomes 0 also without the pin";
  EXPECT_EQ(log, Lines{});
}

// ---- video format ---------------------------------------------------------------------------

const Lines kSizes = {"    640x480", " 160x120", " 640x480"};  // no 320x240 line
const Lines kSubtypes = {kRGB24, kRGB24, kYUY2};

TEST_F(MediaFormats, SelectedFormatIsSetWithOnlySubtypeAndSizeChanged) {
  // A row names only what differs from the defaults given with the fields. Most rows expect one
  // SetFormat with the RGB24 subtype and the two ok lines; set = false means that the device must
  // not be touched.
  const struct {
    const char* name;
    bool force;
    int32_t size, subtype;
    bool vfw = false, refuse = false, getFails = false;
    Lines subtypes = kSubtypes;
    // expected
    bool set = true;
    // Index 0 and 1 of the subtype list are both RGB24, so this default fits the rows that choose
    // 0 and the one whose index 3 is past the list and falls back to 0.
    std::string setSubtype = kRGB24;
    int32_t width = 0, height = 0;
    int32_t sizeAfter = -1, subtypeAfter = -1;  // -1: as given
    Lines log = {"29 ok: get Video format", "63 ok: set video format"};
    ErrorEvents errors = {};
  } rows[] = {
      {.name = "forced 320x240 without such a line",
       .force = true,
       .size = 2,
       .subtype = 2,
       .setSubtype = kYUY2,
       .width = 320,
       .height = 240},
      {.name = "selected line", .force = false, .size = 1, .subtype = 0, .width = 160, .height = 120},
      {.name = "default line", .force = false, .size = 0, .subtype = 0, .width = 640, .height = 480},
      {.name = "subtype past the list",
       .force = false,
       .size = 1,
       .subtype = 3,
       .width = 160,
       .height = 120,
       .subtypeAfter = 0},
      {.name = "VFW device keeps the driver's format",
       .force = true,
       .size = 0,
       .subtype = 0,
       .vfw = true,
       .set = false,
       .log = {"63 ok: set video format"}},
      {.name = "VFW device with a size",
       .force = false,
       .size = 1,
       .subtype = 2,
       .vfw = true,
       .setSubtype = kYUY2,
       .width = 160,
       .height = 120},
      {.name = "size past the list",
       .force = true,
       .size = 3,
       .subtype = 0,
       .set = false,
       .sizeAfter = 0,
       .log = {"40 Warning: VideoSize index out of range, default size used", "63 ok: set video format"},
       .errors = {{40, "Warning: VideoSize index out of range, default size used"}}},
      {.name = "refused",
       .force = false,
       .size = 1,
       .subtype = 0,
       .refuse = true,
       .width = 160,
       .height = 120,
       .log = {"29 ok: get Video format", "63 Error: set video format"},
       .errors = {{63, "Error: set video format"}}},
      {.name = "no format from the device",
       .force = false,
       .size = 1,
       .subtype = 0,
       .getFails = true,
       .set = false,
       .log = {"29 Error: get Video format", "63 ok: set video format"},
       .errors = {{29, "Error: get Video format"}}},
      {.name = "damaged cache without subtype lines keeps the device's subtype",
       .force = false,
       .size = 1,
       .subtype = 0,
       .subtypes = {},
       .setSubtype = kYUY2,
       .width = 160,
       .height = 120},
      {.name = "damaged subtype line",
       .force = false,
       .size = 1,
       .subtype = 0,
       .subtypes = {"{not a guid}"},
       .set = false,
       .log = {"29 ok: get Video format",
               "ERROR: set video format: subtype line 0 is not a GUID: \"{not a guid}\"; the device keeps its format",
               "63 Error: set video format"},
       .errors = {{63, "Error: set video format"}}},
  };
  for (const auto& r : rows) {
    // The device reports the first format, 16-bit YUY2 at 640x480. This is the block that is
    // changed and sent back, and its subtype remains when the list has no lines.
    UseDevice({kWebcamYUY2, kWebcamRGB24});
    pin->refuseSetFormat = r.refuse;
    pin->getFormatResult = r.getFails ? com::E_FAIL : S_OK;
    // The lists are filled by hand in place of a device query, which lets a row present a damaged
    // or empty one.
    SetLines(lc().VideoSizes, kSizes);
    SetLines(lc().VideoSubtypes, r.subtypes);
    VideoEntry(lc(), "_IsVfw").BoolValue = r.vfw;
    VideoEntry(lc(), "VideoSize").IntValue = r.size;
    VideoEntry(lc(), "VideoSubtype").IntValue = r.subtype;
    Lines log = Run([&] { ConfigureVideoFormat(lc(), r.force); });
    EXPECT_EQ(log, r.log) << r.name;
    EXPECT_EQ(errors, r.errors) << r.name;
    EXPECT_EQ(VideoEntry(lc(), "VideoSize").IntValue, r.sizeAfter < 0 ? r.size : r.sizeAfter) << r.name;
    EXPECT_EQ(VideoEntry(lc(), "VideoSubtype").IntValue, r.subtypeAfter < 0 ? r.subtype : r.subtypeAfter) << r.name;
    // The damaged GUID and the failed read both end without a SetFormat, but differ in the report:
    // the first logs an error for code 63, the second an error for code 29 followed by an ok for
    // 63.
    ASSERT_EQ(pin->setFormats.size(), r.set ? 1u : 0u) << r.name;
    // Without a recorded call there is no block to look at.
    if (!r.set) continue;
    EXPECT_EQ(com::StringFromGUID(pin->setFormats[0].subtype), r.setSubtype) << r.name;
    const dshow::VIDEOINFOHEADER& sent = SentVideoInfo(0);
    EXPECT_EQ(std::pair(sent.bmiHeader.biWidth, sent.bmiHeader.biHeight), std::pair(r.width, r.height)) << r.name;
    // The rest goes back as the device reported it.
    EXPECT_EQ(sent.bmiHeader.biBitCount, 16) << r.name;
    // This is 614400 bytes, the device's 640x480 at two bytes a pixel, expected also in the rows
    // that send 160x120 or 320x240.
    EXPECT_EQ(sent.bmiHeader.biSizeImage, 640u * 480u * 2u) << r.name;
    EXPECT_EQ(sent.AvgTimePerFrame, 400000) << r.name;
  }
}

TEST_F(MediaFormats, DVFormatIsSetWithItsSubtypeOnly) {
  UseDevice({kCamcorder});
  // A DV device lists sizes by name and not as width x height, so no numbers can be taken from the
  // chosen line.
  SetLines(lc().VideoSizes, {"    half", "   dc", "  quarter", " half", "full"});
  SetLines(lc().VideoSubtypes, {kDVSD, kDVSD});
  VideoEntry(lc(), "VideoSize").IntValue = 3;
  VideoEntry(lc(), "VideoSubtype").IntValue = 1;
  Lines log = Run([&] { ConfigureVideoFormat(lc(), false); });
  EXPECT_EQ(log, (Lines{"29 ok: get Video format", "63 ok: set video format"}));
  ASSERT_EQ(pin->setFormats.size(), 1u);
  EXPECT_EQ(com::StringFromGUID(pin->setFormats[0].subtype), kDVSD);
  // The format type and block length are still those of DV: index 3 of the size list has not
  // turned the block into a VideoInfo one.
  EXPECT_TRUE(pin->setFormats[0].formattype == dshow::FORMAT_DvInfo);
  EXPECT_EQ(pin->setFormats[0].cbFormat, sizeof(dshow::DVINFO));
}

TEST_F(MediaFormats, DeviceFormatReadBackSelectsTheFirstMatchingLines) {
  const struct {
    FakeCap format;
    int32_t size, subtype;  // 5: left as it was
  } rows[] = {
      {kWebcamRGB24, 0, 0},  // the default's size and subtype select line 0
      {{dshow::MEDIASUBTYPE_YUY2, 160, 120}, 1, 2},
      {{dshow::MEDIASUBTYPE_YUY2, 800, 600}, 5, 2},
      {{dshow::MEDIASUBTYPE_I420, 640, 480}, 0, 5},
      {kCamcorder, 5, 5},
  };
  for (const auto& r : rows) {
    UseDevice({r.format});
    SetLines(lc().VideoSizes, kSizes);
    SetLines(lc().VideoSubtypes, kSubtypes);
    // Both lists have three lines, so no match can produce a 5; finding it afterwards means that
    // the index was left alone.
    VideoEntry(lc(), "VideoSize").IntValue = 5;
    VideoEntry(lc(), "VideoSubtype").IntValue = 5;
    ReadVideoFormat(lc());
    EXPECT_EQ(VideoEntry(lc(), "VideoSize").IntValue, r.size) << r.format.width << "x" << r.format.height;
    EXPECT_EQ(VideoEntry(lc(), "VideoSubtype").IntValue, r.subtype) << com::StringFromGUID(r.format.subtype);
  }
}

// ---- audio format ---------------------------------------------------------------------------

TEST_F(MediaFormats, AudioFormatIsSetOnPcmOnly) {
  // The rows go through the conditions for a change. With the default format or with audio capture
  // off the device is not even asked, and the log stays empty. A wrong format type or a 14-byte
  // block ends quietly after the read, whereas a tag other than PCM is reported with code 69.
  const struct {
    const char* name;
    TAudioFormat format;
    bool captureAudio = true;
    uint16_t tag = dshow::WAVE_FORMAT_PCM;
    uint32_t length = 18;
    com::GUID formatType = dshow::FORMAT_WaveFormatEx;
    bool getFails = false, refuse = false;
    // expected: rate, bits, channels, align, bytes per second of the SetFormat; rate 0 for none
    uint32_t rate = 0;
    uint16_t bits = 0, channels = 0, align = 0;
    uint32_t bytesPerSecond = 0;
    Lines log = {};
    ErrorEvents errors = {};
  } rows[] = {
      {.name = "44100 Hz 16-bit stereo",
       .format = af_44100_16b_2ch,
       .rate = 44100,
       .bits = 16,
       .channels = 2,
       .align = 4,
       .bytesPerSecond = 176400,
       .log = {"23 ok: get audio format", "69 ok: set audio format"}},
      {.name = "8000 Hz 8-bit mono",
       .format = af_8000_8b_1ch,
       .rate = 8000,
       .bits = 8,
       .channels = 1,
       .align = 1,
       .bytesPerSecond = 8000,
       .log = {"23 ok: get audio format", "69 ok: set audio format"}},
      {.name = "a PCM block without cbSize",
       .format = af_11025_16b_1ch,
       .length = 16,
       .rate = 11025,
       .bits = 16,
       .channels = 1,
       .align = 2,
       .bytesPerSecond = 22050,
       .log = {"23 ok: get audio format", "69 ok: set audio format"}},
      {.name = "default", .format = af_default},
      {.name = "capture audio off", .format = af_44100_16b_2ch, .captureAudio = false},
      {.name = "not PCM",
       .format = af_44100_16b_2ch,
       .tag = 0x55,
       .log = {"23 ok: get audio format", "69 Warning: audio format applies only to PCM"},
       .errors = {{69, "Warning: audio format applies only to PCM"}}},
      {.name = "block too short", .format = af_44100_16b_2ch, .length = 14, .log = {"23 ok: get audio format"}},
      {.name = "not a wave format",
       .format = af_44100_16b_2ch,
       .formatType = dshow::FORMAT_None,
       .log = {"23 ok: get audio format"}},
      {.name = "no format from the device",
       .format = af_44100_16b_2ch,
       .getFails = true,
       .log = {"23 Error: get audio format"},
       .errors = {{23, "Error: get audio format"}}},
      {.name = "refused",
       .format = af_44100_16b_2ch,
       .refuse = true,
       .rate = 44100,
       .bits = 16,
       .channels = 2,
       .align = 4,
       .bytesPerSecond = 176400,
       .log = {"23 ok: get audio format", "69 Warning: set audio format"},
       .errors = {{69, "Warning: set audio format"}}},
  };
  for (const auto& r : rows) {
    // Unlike the video pin, this one fake serves all rows, so its recorded calls and every switch
    // are set anew each time; a refusal left over from one row would otherwise spoil the next.
    audio->sets.clear();
    audio->current.wFormatTag = r.tag;
    audio->length = r.length;
    audio->formatType = r.formatType;
    audio->getResult = r.getFails ? com::E_FAIL : S_OK;
    audio->refuse = r.refuse;
    lc().AudioFormat = r.format;
    lc().CaptureAudio = r.captureAudio;
    Lines log = Run([&] { ConfigureAudioFormat(lc()); });
    EXPECT_EQ(log, r.log) << r.name;
    EXPECT_EQ(errors, r.errors) << r.name;
    // An ASSERT again, because the lines below take the first recorded format. A refused format is
    // recorded too, so that row still has its numbers checked.
    ASSERT_EQ(audio->sets.size(), r.rate ? 1u : 0u) << r.name;
    if (!r.rate) continue;
    const dshow::WAVEFORMATEX& w = audio->sets[0];
    // The tag comes from the device's own block, since FillWaveFormat does not write it.
    EXPECT_EQ(w.wFormatTag, dshow::WAVE_FORMAT_PCM) << r.name;
    EXPECT_EQ(w.nSamplesPerSec, r.rate) << r.name;
    EXPECT_EQ(w.wBitsPerSample, r.bits) << r.name;
    EXPECT_EQ(w.nChannels, r.channels) << r.name;
    EXPECT_EQ(w.nBlockAlign, r.align) << r.name;
    EXPECT_EQ(w.nAvgBytesPerSec, r.bytesPerSecond) << r.name;
  }
}

}  // namespace
