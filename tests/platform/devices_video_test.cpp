// Simulated video devices streaming through a graph: the webcam's formats and picture
// controls, the analog card with its crossbars, tuner and decoder, the VFW camera, the DV
// camcorder with its time code, and the broken variants.
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/devices/catalogue_file.h"
#include "platform/devices/dv_frames.h"
#include "platform/devices/video_formats.h"
#include "platform/devices/video_frames.h"
#include "tests/platform/devices_test_support.h"
#include "tests/platform/media_reader.h"
#include "tests/support/temp_dir.h"

namespace devices::testing {
namespace {

// Values are listed in member order: subtype, width, height, frames a second. The rate stays in
// frames a second here and becomes a duration in 100 ns units only when FrameInterval converts it,
// so 25 becomes 400000.
struct Format {
  GUID subtype;
  LONG width;
  LONG height;
  double fps;
};

std::string Describe(const Format& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.fps);
}

// The graph is optional. Searching the pins of a single filter works without one, while the analog
// card tests pass their graph so that the filters found upstream are added to it.
ComPtr<ICaptureGraphBuilder2> Builder(IGraphBuilder* graph) {
  ComPtr<ICaptureGraphBuilder2> b;
  if (FAILED(CreateCaptureGraphBuilder(b.ReleaseAndGetAddressOf()))) return nullptr;
  if (graph) b->SetFiltergraph(graph);
  return b;
}

// Takes the first capture output pin of the given major type, connected or not, since the FALSE
// argument does not limit the search to unconnected pins. The result code is dropped; a failed
// search shows up as a null pointer, which NoCapturePin relies on.
ComPtr<IPin> CapturePin(IBaseFilter* filter, const GUID& major = MEDIATYPE_Video) {
  ComPtr<IPin> pin;
  Builder(nullptr)->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &major, FALSE, 0,
                            pin.ReleaseAndGetAddressOf());
  return pin;
}

// Goes through the builder because IAMStreamConfig belongs to the output pin, not to the filter.
// As with CapturePin, a null pointer means that nothing was found.
ComPtr<IAMStreamConfig> StreamConfig(IBaseFilter* filter, const GUID& major = MEDIATYPE_Video) {
  ComPtr<IAMStreamConfig> config;
  Builder(nullptr)->FindInterface(&PIN_CATEGORY_CAPTURE, &major, filter, IID_IAMStreamConfig,
                                  config.ReleaseAndGetVoidAddressOf());
  return config;
}

// As the engine proposes formats: a capability's own type with size and rate changed in place.
HRESULT Proposal(IAMStreamConfig* config, const Format& f, CMediaType* out) {
  int count = 0, size = 0;
  HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> caps(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    // Only S_OK comes with a usable type. S_FALSE is a success code too, so a FAILED test would
    // let an entry without a type through.
    if (config->GetStreamCaps(i, &mt, caps.data()) != S_OK || !mt) continue;
    bool match = mt->subtype == f.subtype;
    // The type has to be copied and compared before DeleteMediaType frees it; from there on only
    // the copy and the saved match are used.
    if (match) out->Set(*mt);
    DeleteMediaType(mt);
    if (!match) continue;
    // The first capability with the right subtype is taken whether or not it covers the wanted
    // size and rate. That lets the tests propose formats the device must refuse. biSizeImage is
    // left as the capability had it, so it can disagree with the new size.
    BITMAPINFOHEADER* bmi = VideoBitmapHeader(*out);
    bmi->biWidth = f.width;
    bmi->biHeight = f.height;
    reinterpret_cast<VIDEOINFOHEADER*>(out->pbFormat)->AvgTimePerFrame = FrameInterval(f.fps);
    return S_OK;
  }
  // Reached when no readable capability has the subtype. The code differs from
  // VFW_E_INVALIDMEDIATYPE, so a test can tell a proposal that was never made from one the device
  // turned down.
  return VFW_E_NOT_FOUND;
}

// Uses the device's own capability as the template, so a test that expects VFW_E_INVALIDMEDIATYPE
// also proves that the subtype was listed and that the refusal came from SetFormat itself.
HRESULT SetFormat(IAMStreamConfig* config, const Format& f) {
  CMediaType mt;
  HRESULT hr = Proposal(config, f, &mt);
  return FAILED(hr) ? hr : config->SetFormat(&mt);
}

// The name is looked up once, on first use, and kept for the life of the program, so the returned
// reference stays valid in each test.
const std::string& Webcam() {
  static const std::string name = BuiltInDevice(Kind::Webcam).displayName;
  return name;
}

class WebcamFormatTest : public DevicesTest, public ::testing::WithParamInterface<Format> {};

TEST_P(WebcamFormatTest, DeliversFramesInTheFormatSetBeforeConnecting) {
  const Format f = GetParam();
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, Webcam()), S_OK);
  ComPtr<IAMStreamConfig> config = StreamConfig(g.device.Get());
  ASSERT_TRUE(config);
  ASSERT_EQ(SetFormat(config.Get(), f), S_OK);
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  g.Add(renderer.Get(), L"Renderer");
  ASSERT_EQ(g.Connect(CapturePin(g.device.Get()).Get(), renderer.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return counter->FrameCount() >= 4; }));
  ASSERT_EQ(g.control->Stop(), S_OK);

  AM_MEDIA_TYPE mt;
  ASSERT_EQ(counter->GetLastMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, f.subtype);
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  ASSERT_TRUE(bmi);
  EXPECT_EQ(bmi->biWidth, f.width);
  EXPECT_EQ(bmi->biHeight, f.height);
  // This type lives on the stack, so only what it owns is freed. DeleteMediaType is for types the
  // callee allocated whole, such as those from GetFormat and GetStreamCaps.
  FreeMediaType(mt);

  REFERENCE_TIME start = 0, stop = 0;
  LONG size = 0;
  ASSERT_EQ(counter->GetLastSample(&start, &stop, &size), S_OK);
  // The sample must hold exactly one picture. For YUY2 at 640x480, with two bytes a pixel, that is
  // 614400 bytes.
  EXPECT_EQ(static_cast<DWORD>(size), ImageSizeOf(f.width, f.height, f.subtype));
  EXPECT_EQ(stop - start, FrameInterval(f.fps));
  std::vector<BYTE> frame(static_cast<size_t>(size));
  LONG copied = 0;
  counter->CopyLastFrame(frame.data(), size, &copied);
  // A live source skips the frames it falls behind on, so the picture number can run ahead of
  // the count; the picture drawn always matches its time stamp.
  const LONGLONG number = ReadFrameNumber(frame.data(), f.width, f.height, f.subtype);
  // Picture numbers start at 0, so the fourth frame carries at least 3. It carries more if the
  // source skipped some, which is why this is a lower bound and not an equality.
  EXPECT_GE(number, counter->FrameCount() - 1);
  // Holds with or without skipped frames, because both sides come from the same frame. At 30
  // frames a second picture 3 starts at 3 * 333333 = 999999.
  EXPECT_EQ(start, number * FrameInterval(f.fps));
}

INSTANTIATE_TEST_SUITE_P(Formats, WebcamFormatTest,
                         ::testing::Values(Format{MEDIASUBTYPE_YUY2, 640, 480, 30},
                                           Format{MEDIASUBTYPE_RGB24, 320, 240, 15},
                                           Format{MEDIASUBTYPE_I420, 160, 120, 30},
                                           Format{MEDIASUBTYPE_YUY2, 176, 144, 5},
                                           Format{MEDIASUBTYPE_RGB24, 352, 288, 25}),
                         [](const auto& info) {
                           // GoogleTest needs a unique name for each parameter, made of letters,
                           // digits and underscores. The rate is not part of the name, so two
                           // formats that differ only in rate would clash.
                           return SubtypeText(info.param.subtype) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST_F(DevicesTest, TheWebcamRefusesSizesRatesAndSubtypesItCannotGive) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, Webcam(), &cam), S_OK);
  ComPtr<IAMStreamConfig> config = StreamConfig(cam.Get());
  ComPtr<IPin> pin = CapturePin(cam.Get());
  // Each row spoils one property and keeps the others plausible, so a refusal points to the size,
  // the rate or the pairing of size and subtype. 352x288 is a size the webcam does deliver, but in
  // RGB24.
  const Format refused[] = {{MEDIASUBTYPE_YUY2, 800, 600, 30},  // no such size
                            {MEDIASUBTYPE_YUY2, 640, 480, 60},  // no such rate
                            {MEDIASUBTYPE_I420, 352, 288, 30},  // a size of another subtype
                            {MEDIASUBTYPE_RGB24, 640, 480, 7}};
  for (const Format& f : refused) {
    SCOPED_TRACE(SubtypeText(f.subtype) + " " + Describe(f));
    CMediaType mt;
    // This succeeds although the format is impossible, because Proposal matches on the subtype
    // alone. The two checks that follow therefore test the webcam and not the helper.
    ASSERT_EQ(Proposal(config.Get(), f, &mt), S_OK);
    // QueryAccept says no with S_FALSE, which FAILED() does not catch, so the exact code is
    // compared. SetFormat reports the same refusal as a real error.
    EXPECT_EQ(pin->QueryAccept(&mt), S_FALSE);
    EXPECT_EQ(config->SetFormat(&mt), VFW_E_INVALIDMEDIATYPE);
  }
  // 29.97 frames a second passes for 30; a stale image size is no reason to refuse.
  CMediaType ntsc;
  // The interval for 29.97 is about 333667 against 333333 for 30, so the webcam has to compare
  // rates with some tolerance instead of exactly.
  ASSERT_EQ(Proposal(config.Get(), {MEDIASUBTYPE_YUY2, 320, 240, 29.97}, &ntsc), S_OK);
  VideoBitmapHeader(ntsc)->biSizeImage = 1;
  EXPECT_EQ(pin->QueryAccept(&ntsc), S_OK);
  EXPECT_EQ(config->SetFormat(&ntsc), S_OK);
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  EXPECT_EQ(VideoBitmapHeader(*now)->biWidth, 320);
  // The device works out the image size again: 320 * 240 * 2 = 153600 replaces the 1 that was sent
  // in.
  EXPECT_EQ(VideoBitmapHeader(*now)->biSizeImage, 320u * 240 * 2);
  DeleteMediaType(now);
  // A subtype the webcam does not make at all.
  CMediaType rgb32;
  // The type is built from nothing because Proposal needs a capability with the same subtype and
  // would end in VFW_E_NOT_FOUND before the webcam was asked.
  ASSERT_EQ(MakeVideoType(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 320, 240, FrameInterval(30), &rgb32), S_OK);
  EXPECT_EQ(config->SetFormat(&rgb32), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(DevicesTest, TheWebcamReportsItsCapabilities) {
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, Webcam(), &cam), S_OK);
  ComPtr<IAMStreamConfig> config = StreamConfig(cam.Get());
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // Must stay an assertion that ends the test: the loop runs to count and indexes the expected
  // table, which has three rows.
  ASSERT_EQ(count, 3);
  // The later calls pass a VIDEO_STREAM_CONFIG_CAPS as a plain byte buffer, so the size the device
  // reports has to match that structure or it would write a different amount.
  ASSERT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  struct Expected {
    GUID subtype;
    LONG ownWidth, minWidth, maxWidth;
    REFERENCE_TIME fastest, slowest;
  };
  // Frame intervals are in 100 ns units: 333333 is 30 frames a second, 666667 is 15 and 2000000 is
  // 5. The shortest interval is the highest rate, hence the names fastest and slowest. Rows are in
  // the order of the capability indexes.
  const Expected expected[] = {{MEDIASUBTYPE_YUY2, 640, 160, 640, 333333, 2000000},
                               {MEDIASUBTYPE_RGB24, 640, 160, 640, 333333, 2000000},
                               {MEDIASUBTYPE_I420, 640, 160, 640, 333333, 666667}};
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(mt->subtype, expected[i].subtype);
    EXPECT_EQ(VideoBitmapHeader(*mt)->biWidth, expected[i].ownWidth);
    EXPECT_EQ(caps.MinOutputSize.cx, expected[i].minWidth);
    EXPECT_EQ(caps.MaxOutputSize.cx, expected[i].maxWidth);
    EXPECT_EQ(caps.MinFrameInterval, expected[i].fastest);
    EXPECT_EQ(caps.MaxFrameInterval, expected[i].slowest);
    DeleteMediaType(mt);
  }
  // Starts as a non-null marker so that the null check proves the call cleared the pointer. The
  // marker is never dereferenced. S_FALSE is the answer for an index past the last capability.
  AM_MEDIA_TYPE* past = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
  VIDEO_STREAM_CONFIG_CAPS caps;
  EXPECT_EQ(config->GetStreamCaps(count, &past, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(past, nullptr);
}

TEST_F(DevicesTest, AConnectedPinChangesFormatOnlyThroughAReconnectionTheRendererTakes) {
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, Webcam()), S_OK);
  ComPtr<IAMStreamConfig> config = StreamConfig(g.device.Get());
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  // Restricts the renderer to YUY2, so that the refusal of RGB24 comes from the other end of the
  // connection; the webcam itself can deliver that size in RGB24.
  counter->SetAcceptedSubtypes(&MEDIASUBTYPE_YUY2, 1);
  g.Add(renderer.Get(), L"Renderer");
  ComPtr<IPin> pin = CapturePin(g.device.Get());
  ASSERT_EQ(g.Connect(pin.Get(), renderer.Get()), S_OK);

  EXPECT_EQ(SetFormat(config.Get(), {MEDIASUBTYPE_RGB24, 320, 240, 30}), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(SetFormat(config.Get(), {MEDIASUBTYPE_YUY2, 320, 240, 15}), S_OK);
  AM_MEDIA_TYPE mt;
  // Read from the connected pin and not from the stream config, to show that the live connection
  // took the new size and rate and not just the stored setting.
  ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(VideoBitmapHeader(mt)->biWidth, 320);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, FrameInterval(15));
  FreeMediaType(mt);
}

TEST_F(DevicesTest, PictureControlsFollowTheirRangesAndStayWithTheDevice) {
  struct Case {
    LONG property, value, flags;
    HRESULT result;
    LONG readValue, readFlags;
  };
  const LONG manual = VideoProcAmp_Flags_Manual, automatic = VideoProcAmp_Flags_Auto;
  // Rows run in order against one filter and the state carries over. Brightness 200 is set first,
  // so the refused 256 must still read back 200. For white balance, 5000 sent with the automatic
  // flag leaves 4500 in place, and the same number sent as manual is stored.
  const Case cases[] = {
      {VideoProcAmp_Brightness, 200, manual, S_OK, 200, manual},
      {VideoProcAmp_Brightness, 256, manual, E_INVALIDARG, 200, manual},    // above the range
      {VideoProcAmp_Gamma, 105, manual, E_INVALIDARG, 220, manual},         // off its steps
      {VideoProcAmp_Contrast, 10, automatic, E_INVALIDARG, 32, manual},     // no automatic control
      {VideoProcAmp_WhiteBalance, 5000, automatic, S_OK, 4500, automatic},  // the device keeps its value
      {VideoProcAmp_WhiteBalance, 5000, manual, S_OK, 5000, manual},
      {VideoProcAmp_Hue, 10, manual, E_PROP_ID_UNSUPPORTED, 0, 0},
  };
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, Webcam(), &cam), S_OK);
  ComPtr<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(cam.As(&procAmp), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.property) + " " + std::to_string(c.value));
    EXPECT_EQ(procAmp->Set(c.property, c.value, c.flags), c.result);
    LONG value = 0, flags = 0;
    HRESULT read = procAmp->Get(c.property, &value, &flags);
    // An unsupported property has no value to read back, so only the error code of Get is compared
    // and the two read columns of that row are unused.
    if (c.result == E_PROP_ID_UNSUPPORTED) {
      EXPECT_EQ(read, E_PROP_ID_UNSUPPORTED);
      continue;
    }
    EXPECT_EQ(value, c.readValue);
    EXPECT_EQ(flags, c.readFlags);
  }
  // A filter bound later finds what the driver keeps.
  cam.Reset();
  // Both pointers hold references to the same filter. Dropping only one would keep the old filter
  // alive while the new one is bound, and the test is about what survives without it.
  procAmp.Reset();
  ASSERT_EQ(BindFilter(Category::VideoInput, Webcam(), &cam), S_OK);
  ASSERT_EQ(cam.As(&procAmp), S_OK);
  LONG value = 0, flags = 0;
  ASSERT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);
  auto calls = DeviceCalls(Category::VideoInput, Webcam());
  // The last number in the entry is the flag, and 2 is VideoProcAmp_Flags_Manual. The log is
  // searched, not compared whole, since the other rows make calls as well.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ProcAmp Set Brightness 200 2"), calls.end());
}

// Broken variants of the webcam, each checked where a caller meets it.
struct Broken {
  const char* name;
  // Plain function pointers, so the lambdas in the table cannot capture anything. The change is
  // made to the device description before the device is added.
  void (*apply)(Faults&);
  // Returns void because the ASSERT macros need that. A failed assertion inside a check leaves
  // only that check.
  void (*check)(IBaseFilter* filter);
};

// One bad index must not spoil its neighbours: index 1 fails and leaves the pointer null, while
// index 2 still gives a type, which the caller has to free.
void CapsIndexFails(IBaseFilter* f) {
  ComPtr<IAMStreamConfig> config = StreamConfig(f);
  VIDEO_STREAM_CONFIG_CAPS caps;
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(config->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), E_FAIL);
  EXPECT_EQ(mt, nullptr);
  EXPECT_EQ(config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  DeleteMediaType(mt);
}

// The answer equals the one for an index past the end, S_FALSE with a null type, yet it comes at
// index 0. A caller that takes S_FALSE as the end of the list would see no capabilities here.
void CapsIndexNull(IBaseFilter* f) {
  ComPtr<IAMStreamConfig> config = StreamConfig(f);
  VIDEO_STREAM_CONFIG_CAPS caps;
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
  EXPECT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(mt, nullptr);
}

// With the capture pin gone, its stream config is gone too, because the search for it goes by the
// same category. The preview pin is still there, so the filter is not simply empty.
void NoCapturePin(IBaseFilter* f) {
  EXPECT_FALSE(CapturePin(f));
  EXPECT_FALSE(StreamConfig(f));
  ComPtr<IPin> preview;
  EXPECT_EQ(Builder(nullptr)->FindPin(f, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, TRUE, 0,
                                      preview.ReleaseAndGetAddressOf()),
            S_OK);
}

// Offers the device exactly the type it reports as its current one. That rules out a wrong size or
// rate as the reason for the refusal.
void RefusesEverything(IBaseFilter* f) {
  ComPtr<IAMStreamConfig> config = StreamConfig(f);
  AM_MEDIA_TYPE* own = nullptr;
  ASSERT_EQ(config->GetFormat(&own), S_OK);
  EXPECT_EQ(CapturePin(f)->QueryAccept(own), S_FALSE);
  EXPECT_EQ(config->SetFormat(own), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(own);
}

// The type is made by MakeVideoType because Proposal would already stop at the failing capability
// count. Three different codes are used, so a mixed-up failure would show.
void FormatCallsFail(IBaseFilter* f) {
  ComPtr<IAMStreamConfig> config = StreamConfig(f);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(config->GetFormat(&mt), E_UNEXPECTED);
  CMediaType mt320;
  ASSERT_EQ(MakeVideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 320, 240, FrameInterval(30), &mt320), S_OK);
  EXPECT_EQ(config->SetFormat(&mt320), E_ACCESSDENIED);
  int count = 0, size = 0;
  EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), E_NOTIMPL);
}

// GetFormat succeeds, so only the length tells that the block is too small. VideoBitmapHeader
// checks that and gives null instead of a pointer past the block. The type still has to be freed.
void ShortBlock(IBaseFilter* f) {
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(StreamConfig(f)->GetFormat(&mt), S_OK);
  EXPECT_LT(mt->cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(VideoBitmapHeader(*mt), nullptr);
  DeleteMediaType(mt);
}

class WebcamBrokenTest : public DevicesTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(WebcamBrokenTest, ShowsItsFault) {
  Device d = BuiltInDevice(Kind::Webcam);
  // A name of its own lets the variant stand beside the built-in webcam, and BindFilter then finds
  // the variant by that name.
  d.displayName += "-broken";
  GetParam().apply(d.faults);
  ASSERT_TRUE(AddDevice(Category::VideoInput, d));
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::VideoInput, d.displayName, &filter), S_OK);
  GetParam().check(filter.Get());
}

// Each change is paired with the check written for it, and their numbers have to agree: capability
// 1 is made to fail here and index 1 is the one CapsIndexFails asks for.
INSTANTIATE_TEST_SUITE_P(
    Variants, WebcamBrokenTest,
    ::testing::Values(Broken{"CapsIndexFails", [](Faults& f) { f.capsFailIndexes = {1}; }, CapsIndexFails},
                      Broken{"CapsIndexNull", [](Faults& f) { f.capsNullIndexes = {0}; }, CapsIndexNull},
                      Broken{"NoCapturePin", [](Faults& f) { f.noCapturePin = true; }, NoCapturePin},
                      Broken{"RefusesEverything", [](Faults& f) { f.refuseQueryAccept = true; }, RefusesEverything},
                      Broken{"FormatCallsFail",
                             [](Faults& f) {
                               f.getFormatFailure = E_UNEXPECTED;
                               f.setFormatFailure = E_ACCESSDENIED;
                               f.capsCountFailure = E_NOTIMPL;
                             },
                             FormatCallsFail},
                      Broken{"ShortFormatBlock", [](Faults& f) { f.shortFormatBlock = true; }, ShortBlock}),
    [](const auto& info) { return std::string(info.param.name); });

// A webcam variant streaming into a counting renderer.
struct Streaming {
  DeviceGraph g;
  ComPtr<IBaseFilter> renderer;
  ComPtr<filters::ICountingRenderer> counter;

  // The renderer must be in the graph before the pins are connected, and the graph runs only after
  // a successful connection. No format is set, so the device streams in its default. The first
  // error is returned and the later steps are left out.
  HRESULT Start(const std::string& displayName) {
    HRESULT hr = g.Create(Category::VideoInput, displayName);
    if (FAILED(hr)) return hr;
    counter = NewCountingRenderer(&renderer);
    g.Add(renderer.Get(), L"Renderer");
    hr = g.Connect(CapturePin(g.device.Get()).Get(), renderer.Get());
    return FAILED(hr) ? hr : g.control->Run();
  }
};

TEST_F(DevicesTest, DroppedFramesAreCountedAndMissingFromTheStream) {
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer drawing a 640x480 frame can outlast its interval, and the live
  // source then skips frames of its own that cannot be told from the injected ones.
  GTEST_SKIP() << "frame timing is not kept under the thread sanitizer";
#endif
  Device d = BuiltInDevice(Kind::Webcam);
  d.displayName += "-drops";
  d.faults.dropEvery = 3;
  ASSERT_TRUE(AddDevice(Category::VideoInput, d));
  Streaming s;
  ASSERT_EQ(s.Start(d.displayName), S_OK);
  // Six delivered frames are enough for both drops read below: with 2 and 5 left out, the frames
  // that arrive are 0, 1, 3, 4, 6 and 7.
  EXPECT_TRUE(WaitFor([&] { return s.counter->FrameCount() >= 6; }));
  s.g.control->Stop();
  ComPtr<IAMDroppedFrames> drops;
  ASSERT_EQ(s.g.device.As(&drops), S_OK);
  LONG dropped = 0, delivered = 0;
  drops->GetNumDropped(&dropped);
  drops->GetNumNotDropped(&delivered);
  EXPECT_EQ(delivered, s.counter->FrameCount());
  LONG frames[2] = {}, copied = 0;
  ASSERT_EQ(drops->GetDroppedInfo(2, frames, &copied), S_OK);
  EXPECT_EQ(copied, 2);
  // Drop numbers count from 0, so dropping every third frame removes 2, 5, 8 and so on.
  EXPECT_EQ(frames[0], 2);
  EXPECT_EQ(frames[1], 5);
  // Frame numbers skip the dropped ones: the k-th frame delivered is frame (k-1) + (k-1)/2.
  std::vector<BYTE> frame(640 * 480 * 2);
  LONG got = 0;
  s.counter->CopyLastFrame(frame.data(), static_cast<LONG>(frame.size()), &got);
  const int64_t last = ReadFrameNumber(frame.data(), 640, 480, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(last, (delivered - 1) + (delivered - 1) / 2);
  // Every third frame up to the last one was dropped (and maybe the next, just before the stop).
  EXPECT_GE(dropped, (last + 1) / 3);
  // With frame 7 as the last one delivered, (7 + 1) / 3 = 2 drops are certain, and a third is
  // possible if frame 8 was already dropped when the graph stopped.
  EXPECT_LE(dropped, (last + 1) / 3 + 1);
}

TEST_F(DevicesTest, AStalledDeviceStopsDeliveringWithoutEndingTheStream) {
  Device d = BuiltInDevice(Kind::Webcam);
  d.displayName += "-stall";
  d.faults.stallAfterFrames = 3;
  ASSERT_TRUE(AddDevice(Category::VideoInput, d));
  Streaming s;
  ASSERT_EQ(s.Start(d.displayName), S_OK);
  EXPECT_TRUE(WaitFor([&] { return s.counter->FrameCount() >= 3; }));
  win::Sleep(200);  // long enough for several more frames at 30 a second
  EXPECT_EQ(s.counter->FrameCount(), 3);
  OAFilterState state;
  s.g.control->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  // A stall differs from an end of stream or an error in that the graph is told nothing: it stays
  // in the running state and no event is raised.
  EXPECT_TRUE(s.g.Events().empty());
}

TEST_F(DevicesTest, UnpluggingARunningCameraRaisesDeviceLostAndStopsItsFrames) {
  Device d = BuiltInDevice(Kind::Webcam);
  Streaming s;
  ASSERT_EQ(s.Start(d.displayName), S_OK);
  EXPECT_TRUE(WaitFor([&] { return s.counter->FrameCount() >= 2; }));
  ASSERT_TRUE(RemoveDevice(Category::VideoInput, d.displayName));
  // Events are gathered over the polls in a list outside the lambda, because the loop only reports
  // whether something has come. The size check afterwards makes sure there was just one.
  std::vector<std::pair<LONG, LONG_PTR>> events;
  EXPECT_TRUE(WaitFor([&] {
    for (auto& e : s.g.Events()) events.push_back(e);
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1u);
  // The second value of EC_DEVICE_LOST tells the two cases apart: 0 for a device that was removed,
  // 1 for one that is available again.
  EXPECT_EQ(events[0], std::make_pair(EC_DEVICE_LOST, LONG_PTR{0}));
  LONG frames = s.counter->FrameCount();
  win::Sleep(200);
  EXPECT_LE(s.counter->FrameCount(), frames + 1);  // one frame may have been on its way

  ASSERT_TRUE(AddDevice(Category::VideoInput, d));
  // Without this the wait below would end at once on the removal event still in the list.
  events.clear();
  EXPECT_TRUE(WaitFor([&] {
    for (auto& e : s.g.Events()) events.push_back(e);
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(EC_DEVICE_LOST, LONG_PTR{1}));
}

// ---------------------------------------------------------------------------------------------
// Analog capture card

std::string FilterName(IPin* pin) {
  ComPtr<IBaseFilter> owner = OwnerOf(pin);
  FILTER_INFO info;
  if (!owner || FAILED(owner->QueryFilterInfo(&info))) return {};
  // QueryFilterInfo adds a reference to the graph it returns, and that has to be given back or the
  // graph would never be destroyed. The pointer is null for a filter that is in no graph.
  if (info.pGraph) info.pGraph->Release();
  return Narrow(info.achName);
}

std::string PinName(IPin* pin) {
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns the owning filter with an added reference. Only the name is wanted, so it
  // is released straight away; keeping it would upset the live object counts.
  info.pFilter->Release();
  return Narrow(info.achName);
}

// "filter / pin" of the pin's peer, or "" when unconnected.
std::string PeerOfPin(IBaseFilter* filter, const wchar_t* pinName) {
  // A pin name the filter does not have also gives "", just like an unconnected pin.
  ComPtr<IPin> pin = PinByName(filter, pinName);
  ComPtr<IPin> peer = pin ? PeerOf(pin.Get()) : nullptr;
  return peer ? FilterName(peer.Get()) + " / " + PinName(peer.Get()) : "";
}

// Each test begins with the capture filter alone in the graph. The card's other filters come in as
// a side effect of the first upstream search made through Find, so tests that need them call Find
// before anything else.
class AnalogCardTest : public DevicesTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first. The builder comes last because it needs the graph that
    // Create makes.
    DevicesTest::SetUp();
    ASSERT_EQ(g_.Create(Category::VideoInput, card_.displayName), S_OK);
    builder_ = Builder(g_.graph.Get());
  }
  // The interface type supplies its own identifier, so the pointer and the identifier cannot
  // disagree. A null category leaves the search open; LOOK_UPSTREAM_ONLY leaves out the starting
  // filter itself. The result is null when nothing is found.
  template <class I>
  ComPtr<I> Find(const GUID* category, IBaseFilter* from) {
    ComPtr<I> out;
    builder_->FindInterface(category, nullptr, from, I::kIid, out.ReleaseAndGetVoidAddressOf());
    return out;
  }
  int FilterCount() {
    ComPtr<IEnumFilters> e;
    g_.graph->EnumFilters(e.ReleaseAndGetAddressOf());
    int n = 0;
    ComPtr<IBaseFilter> f;
    while (e->Next(1, f.ReleaseAndGetAddressOf(), nullptr) == S_OK) ++n;
    return n;
  }

  const Device card_ = BuiltInDevice(Kind::AnalogCard);
  DeviceGraph g_;
  ComPtr<ICaptureGraphBuilder2> builder_;
};

TEST_F(AnalogCardTest, TheFirstUpstreamSearchBringsInAndWiresTheCardsFilters) {
  EXPECT_EQ(FilterCount(), 1);
  ComPtr<IAMCrossbar> video = Find<IAMCrossbar>(nullptr, g_.device.Get());
  ASSERT_TRUE(video);
  EXPECT_EQ(FilterCount(), 5);  // two crossbars, tuner, TV audio
  LONG outs = 0, ins = 0;
  video->get_PinCounts(&outs, &ins);
  EXPECT_EQ(ins, 5);  // the crossbar nearest the capture filter

  ComPtr<IBaseFilter> videoFilter;
  ASSERT_EQ(video.As(&videoFilter), S_OK);
  // The search starts from the first crossbar and must skip it, since that filter offers the same
  // interface and would be found again. The three inputs checked next show that this is the other
  // crossbar.
  ComPtr<IAMCrossbar> audio = Find<IAMCrossbar>(&LOOK_UPSTREAM_ONLY, videoFilter.Get());
  ASSERT_TRUE(audio);
  audio->get_PinCounts(&outs, &ins);
  EXPECT_EQ(ins, 3);
  EXPECT_TRUE(Find<IAMTVTuner>(nullptr, g_.device.Get()));
  EXPECT_TRUE(Find<IAMTVAudio>(nullptr, g_.device.Get()));
  EXPECT_TRUE(Find<IAMAnalogVideoDecoder>(nullptr, g_.device.Get()));
  EXPECT_EQ(FilterCount(), 5);  // searched again: nothing more is added

  const std::string name = card_.friendlyName;
  EXPECT_EQ(PeerOfPin(g_.device.Get(), L"Analog Video In"), name + " Crossbar / 0: Video Decoder Out");
  EXPECT_EQ(PeerOfPin(videoFilter.Get(), L"0: Tuner In"), name + " TV Tuner / Analog Video");
  EXPECT_EQ(PeerOfPin(videoFilter.Get(), L"1: Composite In"), name + " Crossbar 2 / 0: Composite Out");
  EXPECT_EQ(PeerOfPin(videoFilter.Get(), L"2: SVideo In"), "");
  EXPECT_EQ(PeerOfPin(videoFilter.Get(), L"3: Audio Tuner In"), name + " TV Audio / TVAudio Out");
  EXPECT_EQ(PeerOfPin(videoFilter.Get(), L"4: Audio Line In"), name + " Crossbar 2 / 1: Audio Line Out");
}

TEST_F(AnalogCardTest, CrossbarRoutesFollowTheirKindAndStayWithTheCard) {
  ComPtr<IAMCrossbar> video = Find<IAMCrossbar>(nullptr, g_.device.Get());
  ASSERT_TRUE(video);
  struct Case {
    LONG out, in;
    HRESULT can, route;
  };
  // Outputs are 0 and 1. Inputs 0 to 2 carry video and 3 to 4 audio, and output 0 takes only
  // video. A pair that exists but mixes kinds gives S_FALSE from CanRoute and E_FAIL from Route,
  // while an index out of range gives E_INVALIDARG from both.
  const Case cases[] = {{0, 2, S_OK, S_OK},
                        {0, 3, S_FALSE, E_FAIL},
                        {1, 4, S_OK, S_OK},
                        {1, 0, S_FALSE, E_FAIL},
                        {2, 0, E_INVALIDARG, E_INVALIDARG},
                        {0, 5, E_INVALIDARG, E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out) + " <- " + std::to_string(c.in));
    EXPECT_EQ(video->CanRoute(c.out, c.in), c.can);
    EXPECT_EQ(video->Route(c.out, c.in), c.route);
  }
  LONG related = 0, type = 0;
  // TRUE asks about an input pin. Input 2 is S-Video and its related pin is 4, the audio line
  // input that belongs with it.
  ASSERT_EQ(video->get_CrossbarPinInfo(TRUE, 2, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Video_SVideo);
  EXPECT_EQ(related, 4);

  // A new graph of the card finds the routing the driver kept.
  g_ = DeviceGraph{};
  // The old builder and crossbar pointer go together with the old graph, so that nothing of the
  // first set of filters can answer in place of the new one.
  builder_.Reset();
  video.Reset();
  ASSERT_EQ(g_.Create(Category::VideoInput, card_.displayName), S_OK);
  builder_ = Builder(g_.graph.Get());
  video = Find<IAMCrossbar>(nullptr, g_.device.Get());
  LONG routed = -1;
  ASSERT_EQ(video->get_IsRoutedTo(0, &routed), S_OK);
  // Input 2 comes from the first case. The refused attempt to route input 3 to the same output
  // must not have replaced it.
  EXPECT_EQ(routed, 2);
  auto calls = DeviceCalls(Category::VideoInput, card_.displayName);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Crossbar 1 Route 0 2"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Crossbar 1 Route 0 3 refused"), calls.end());
}

TEST_F(AnalogCardTest, TheDecoderTakesOneAvailableStandardAndRecordsEachRequest) {
  ComPtr<IAMAnalogVideoDecoder> decoder;
  ASSERT_EQ(g_.device.As(&decoder), S_OK);
  LONG available = 0, current = 0, lines = 0;
  decoder->get_AvailableTVFormats(&available);
  EXPECT_EQ(available, card_.decoder->availableFormats);
  struct Case {
    LONG standard;
    HRESULT result;
    LONG after, lines;
  };
  // The rows build on each other: each refusal has to leave NTSC_M and its 525 lines in place.
  // PAL_G is a single standard the card lacks, and PAL_B with PAL_D is refused for being two at
  // once.
  const Case cases[] = {{AnalogVideo_NTSC_M, S_OK, AnalogVideo_NTSC_M, 525},
                        {0, E_INVALIDARG, AnalogVideo_NTSC_M, 525},
                        {AnalogVideo_PAL_G, E_INVALIDARG, AnalogVideo_NTSC_M, 525},
                        {AnalogVideo_PAL_B | AnalogVideo_PAL_D, E_INVALIDARG, AnalogVideo_NTSC_M, 525},
                        {AnalogVideo_SECAM_D, S_OK, AnalogVideo_SECAM_D, 625}};
  for (const Case& c : cases) {
    EXPECT_EQ(decoder->put_TVFormat(c.standard), c.result);
    decoder->get_TVFormat(&current);
    decoder->get_NumberOfLines(&lines);
    EXPECT_EQ(current, c.after);
    EXPECT_EQ(lines, c.lines);
  }
  decoder->put_VCRHorizontalLocking(1);
  LONG locking = 0;
  decoder->get_VCRHorizontalLocking(&locking);
  EXPECT_EQ(locking, 1);
  auto calls = DeviceCalls(Category::VideoInput, card_.displayName);
  // The whole log is compared, so reading calls must leave no entry. Standards appear as their
  // bits in hex: PAL_B is 0x10 and PAL_D 0x20, which gives 0x30 for the pair.
  const std::vector<std::string> expected{"put_TVFormat 0x1",          "put_TVFormat 0x0 refused",
                                          "put_TVFormat 0x40 refused", "put_TVFormat 0x30 refused",
                                          "put_TVFormat 0x2000",       "put_VCRHorizontalLocking 1"};
  EXPECT_EQ(calls, expected);
}

TEST_F(AnalogCardTest, TheTunerKeepsChannelsInItsRange) {
  ComPtr<IAMTVTuner> tuner = Find<IAMTVTuner>(nullptr, g_.device.Get());
  ASSERT_TRUE(tuner);
  EXPECT_EQ(tuner->put_Channel(126, -1, -1), E_INVALIDARG);
  EXPECT_EQ(tuner->put_Channel(7, -1, -1), S_OK);
  LONG channel = 0, v = 0, a = 0;
  tuner->get_Channel(&channel, &v, &a);
  EXPECT_EQ(channel, 7);
  LONG inputs = 0;
  tuner->get_NumInputConnections(&inputs);
  EXPECT_EQ(inputs, 2);
  // Input indexes start at 0, so with two inputs 2 is the first one out of range.
  EXPECT_EQ(tuner->put_ConnectInput(2), E_INVALIDARG);
  EXPECT_EQ(tuner->put_InputType(1, TunerInputCable), S_OK);
  TunerInputType type = TunerInputAntenna;
  tuner->get_InputType(1, &type);
  EXPECT_EQ(type, TunerInputCable);
}

TEST_F(AnalogCardTest, TheCardStreamsSizesOfItsRangeAndStep) {
  ComPtr<IAMStreamConfig> config = StreamConfig(g_.device.Get());
  EXPECT_EQ(SetFormat(config.Get(), {MEDIASUBTYPE_YUY2, 321, 240, 25}), VFW_E_INVALIDMEDIATYPE);  // off the step
  EXPECT_EQ(SetFormat(config.Get(), {MEDIASUBTYPE_YUY2, 800, 600, 25}), VFW_E_INVALIDMEDIATYPE);  // past the range
  ASSERT_EQ(SetFormat(config.Get(), {MEDIASUBTYPE_YUY2, 384, 288, 25}), S_OK);
  ComPtr<IBaseFilter> renderer;
  auto counter = NewCountingRenderer(&renderer);
  g_.Add(renderer.Get(), L"Renderer");
  ASSERT_TRUE(Find<IAMCrossbar>(nullptr, g_.device.Get()));  // the companions in the graph do not stream
  ASSERT_EQ(g_.Connect(CapturePin(g_.device.Get()).Get(), renderer.Get()), S_OK);
  ASSERT_EQ(g_.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return counter->FrameCount() >= 3; }));
  g_.control->Stop();
  REFERENCE_TIME start, stop;
  LONG size = 0;
  counter->GetLastSample(&start, &stop, &size);
  EXPECT_EQ(size, 384 * 288 * 2);
  EXPECT_EQ(stop - start, 400000);
}

TEST_F(DevicesTest, ReleasingTheGraphReleasesTheCardsFilters) {
  const Device card = BuiltInDevice(Kind::AnalogCard);
  {
    DeviceGraph g;
    ASSERT_EQ(g.Create(Category::VideoInput, card.displayName), S_OK);
    ComPtr<IAMTVTuner> tuner;
    Builder(g.graph.Get())
        ->FindInterface(nullptr, nullptr, g.device.Get(), IID_IAMTVTuner, tuner.ReleaseAndGetVoidAddressOf());
    ASSERT_TRUE(tuner);
    // Checked while the graph is alive to prove that the counter knows this class name. Without
    // it, the zeros after the block would also pass for a misspelt name.
    EXPECT_EQ(com::LiveObjectCount("CrossbarFilter"), 2);
  }
  EXPECT_EQ(com::LiveObjectCount("CrossbarFilter"), 0);
  EXPECT_EQ(com::LiveObjectCount("TVTunerFilter"), 0);
  EXPECT_EQ(com::LiveObjectCount("VideoCaptureFilter"), 0);
}

// ---------------------------------------------------------------------------------------------
// VFW camera

TEST_F(DevicesTest, TheVfwCameraOffersItsDriverDialogsAndOneCapability) {
  const Device vfw = BuiltInDevice(Kind::VfwCamera);
  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, vfw.displayName, &cam), S_OK);
  ComPtr<IAMVfwCaptureDialogs> dialogs;
  ASSERT_EQ(Builder(nullptr)->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cam.Get(),
                                            IID_IAMVfwCaptureDialogs, dialogs.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Format), S_OK);
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Source), S_OK);
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Display), S_FALSE);
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Display, nullptr), E_INVALIDARG);

  // The user picks 160x120 in the driver's format dialog.
  ComPtr<IAMStreamConfig> config = StreamConfig(cam.Get());
  std::vector<DeviceDialogRequest> shown;
  // The handler plays the user and has to finish before ShowDialog returns, since the results are
  // checked right after it. It works on the locals of this test by reference, so it may only run
  // while they exist.
  SetDeviceDialogHandler([&](const DeviceDialogRequest& r) {
    shown.push_back(r);
    CMediaType mt;
    ASSERT_EQ(MakeVideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 160, 120, FrameInterval(15), &mt), S_OK);
    EXPECT_EQ(config->SetFormat(&mt), S_OK);
  });
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Format, nullptr), S_OK);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].displayName, vfw.displayName);
  EXPECT_EQ(shown[0].dialog, VfwCaptureDialog_Format);
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  EXPECT_EQ(VideoBitmapHeader(*now)->biWidth, 160);
  DeleteMediaType(now);

  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  ComPtr<IAMVideoProcAmp> noProcAmp;
  EXPECT_EQ(cam.As(&noProcAmp), E_NOINTERFACE);

  // A driver that reports no capabilities still lists its format on the pin.
  Device silent = vfw;
  silent.displayName += " 2";
  // Zero capabilities is still a successful answer, S_OK with a count of 0. A caller then has to
  // take the formats from the pin's own type list, where exactly one remains.
  silent.reportedCaps = 0;
  ASSERT_TRUE(AddDevice(Category::VideoInput, silent));
  ComPtr<IBaseFilter> other;
  ASSERT_EQ(BindFilter(Category::VideoInput, silent.displayName, &other), S_OK);
  ASSERT_EQ(StreamConfig(other.Get())->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 0);
  auto types = PinTypes(CapturePin(other.Get()).Get());
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].second, MEDIASUBTYPE_RGB24);
}

// ---------------------------------------------------------------------------------------------
// DV camcorder

int64_t TimecodeFrames(DWORD bcd) {
  // Each byte holds two decimal digits, so 0x24 means 24 and not 36: 2 * 10 + 4.
  auto unbcd = [](DWORD b) { return static_cast<int64_t>((b >> 4) * 10 + (b & 0xF)); };
  int64_t h = unbcd(bcd >> 24 & 0xFF), m = unbcd(bcd >> 16 & 0xFF), s = unbcd(bcd >> 8 & 0xFF), f = unbcd(bcd & 0xFF);
  return ((h * 60 + m) * 60 + s) * 25 + f;
}

class DvCamcorderTest : public DevicesTest {
 protected:
  // DV carries picture and sound together in one interleaved stream, so the sink and the pin
  // search both use that major type; the default of CapturePin would ask for a video pin.
  HRESULT Start(const Device& dv) {
    HRESULT hr = g_.Create(Category::VideoInput, dv.displayName);
    if (FAILED(hr)) return hr;
    sink_ = com::Make<RecordingSink>(MEDIATYPE_Interleaved);
    g_.Add(sink_.Get(), L"Sink");
    hr = g_.Connect(CapturePin(g_.device.Get(), MEDIATYPE_Interleaved).Get(), sink_.Get());
    return FAILED(hr) ? hr : g_.control->Run();
  }
  // The command in dwFlags chooses which counter is read and has to be set before the call. The
  // result is the raw number: packed digits for the time code, a plain count for ATN.
  DWORD Read(IAMTimecodeReader* reader, DWORD command) {
    TIMECODE_SAMPLE sample;
    sample.dwFlags = command;
    EXPECT_EQ(reader->GetTimecode(&sample), S_OK);
    return sample.timecode.dwFrames;
  }

  DeviceGraph g_;
  ComPtr<RecordingSink> sink_;
};

// A frame of the camcorder, written out as raw DV, reads back through libavformat's DV
// reader as a 720x576 dvvideo picture carrying its frame number and 48 kHz stereo sound.
TEST_F(DvCamcorderTest, StreamsRealDvWhosePictureAndSoundReadBack) {
  const Device dv = BuiltInDevice(Kind::DvCamcorder);
  ASSERT_EQ(Start(dv), S_OK);
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= 3; }));
  g_.control->Stop();
  CMediaType type = sink_->Type();
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_dvsd);
  EXPECT_EQ(type.formattype, FORMAT_DvInfo);
  REFERENCE_TIME start = 0, stop = 0;
  std::vector<BYTE> frame = sink_->Last(&start, &stop);
  ASSERT_EQ(frame.size(), kDvFrameBytesPal);
  EXPECT_EQ(stop - start, 400000);

  testsupport::TempDir dir;
  const std::string path = dir.File("frame.dv");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the reader opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), frame.size());
  // Stays -1 if no picture is decoded, which cannot match a frame number.
  int64_t number = -1;
  auto report = media_testing::ReadMedia(path, "dv", [&](const AVFrame& f) {
    std::vector<BYTE> luma(static_cast<size_t>(f.width) * f.height);
    // Decoded rows may be padded, so linesize can be larger than the width. Copying row by row
    // gives the tightly packed plane that ReadFrameNumber is handed. Only luma is copied; in I420
    // it comes first.
    for (int y = 0; y < f.height; ++y) std::memcpy(&luma[static_cast<size_t>(y) * f.width], f.data[0] + y * f.linesize[0], f.width);
    number = ReadFrameNumber(luma.data(), f.width, f.height, MEDIASUBTYPE_I420);
  }, true);
  ASSERT_TRUE(report.opened);
  const auto* video = report.First(AVMEDIA_TYPE_VIDEO);
  const auto* audio = report.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec, "dvvideo");
  EXPECT_EQ(video->width, 720);
  EXPECT_EQ(video->height, 576);
  EXPECT_EQ(video->decoded, 1);
  EXPECT_EQ(number, start / 400000);
  EXPECT_EQ(audio->codec, "pcm_s16le");
  EXPECT_EQ(audio->sampleRate, 48000);
  EXPECT_EQ(audio->channels, 2);
  // One frame lasts 1/25 of a second, so it holds 48000 / 25 = 1920 samples for each of the two
  // channels.
  ASSERT_EQ(audio->sound.size(), 1920u * 2);
  int peak = 0;
  for (int16_t v : audio->sound) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 16383, 200);  // a half-scale tone
}

TEST_F(DvCamcorderTest, TheTimeCodeFollowsTheTapeAndCanBeReadFromAnotherThread) {
  const Device dv = BuiltInDevice(Kind::DvCamcorder);
  ASSERT_EQ(Start(dv), S_OK);
  ComPtr<IAMTimecodeReader> reader;
  ASSERT_EQ(g_.device.As(&reader), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> readsAhead{0};
  std::thread poller([&] {
    int64_t last = 0;
    while (!stop.load()) {
      TIMECODE_SAMPLE sample;
      sample.dwFlags = ED_DEVCMD_TIMECODE_READ;
      if (reader->GetTimecode(&sample) == S_OK) {
        int64_t now = TimecodeFrames(sample.timecode.dwFrames);
        // Equal values are fine, because the thread polls faster than frames are made. Only a
        // smaller value counts, such as one read while the code was half updated.
        if (now < last) readsAhead.fetch_add(1);  // a time code that ran backwards
        last = now;
      }
    }
  });
  // This check must not end the test: leaving before the join would destroy a thread that is still
  // joinable, and that terminates the program.
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= 5; }));
  g_.control->Stop();
  stop = true;
  poller.join();
  EXPECT_EQ(readsAhead.load(), 0);
  // The tape moves with every frame made; the last one may have met the stopped sink.
  const int64_t start = 10 * 60 * 25;  // 00:10:00:00
  const int64_t tape = TimecodeFrames(Read(reader.Get(), ED_DEVCMD_TIMECODE_READ));
  EXPECT_GE(tape, start + sink_->Samples());
  // After five samples the tape stands at 15005, or at 15006 if one more frame was made that the
  // sink no longer took.
  EXPECT_LE(tape, start + sink_->Samples() + 1);
  // The track number grows by 12 for each frame, as a 25 frame DV picture is recorded on 12
  // tracks. At frame 15005 it is 180060.
  EXPECT_EQ(Read(reader.Get(), ED_DEVCMD_ATN_READ), static_cast<DWORD>(tape * 12));

  // With the transport stopped the tape stands still while frames go on.
  ComPtr<IAMExtTransport> transport;
  ASSERT_EQ(g_.device.As(&transport), S_OK);
  EXPECT_EQ(transport->put_Mode(12345), E_INVALIDARG);
  ASSERT_EQ(transport->put_Mode(ED_MODE_STOP), S_OK);
  DWORD before = Read(reader.Get(), ED_DEVCMD_TIMECODE_READ);
  // The sink's count is not reset by stopping, so the wait below is for three frames more than
  // this.
  long samples = sink_->Samples();
  ASSERT_EQ(g_.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return sink_->Samples() >= samples + 3; }));
  g_.control->Stop();
  EXPECT_EQ(Read(reader.Get(), ED_DEVCMD_TIMECODE_READ), before);
  auto calls = DeviceCalls(Category::VideoInput, dv.displayName);
  // The refused mode is logged too, by its number, while the known one appears by name. The time
  // code reads leave no entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"Transport put_Mode 12345", "Transport put_Mode stop"}));
}

TEST_F(DevicesTest, TimeCodeFaultsGiveAFailureOrUnreadableBytes) {
  struct Case {
    bool fails, invalid;
    HRESULT result;
    DWORD frames;
  };
  // The filter is only bound and never put in a graph, so the time code can be read without
  // streaming. The second case succeeds but returns 0xFFFFFFFF, where no half-byte is a decimal
  // digit, so the result code alone does not tell a caller that the code is readable.
  for (Case c : {Case{true, false, E_FAIL, 0}, Case{false, true, S_OK, 0xFFFFFFFF}}) {
    Device dv = BuiltInDevice(Kind::DvCamcorder);
    dv.displayName += c.fails ? "-fails" : "-invalid";
    dv.faults.timecodeFails = c.fails;
    dv.faults.timecodeInvalid = c.invalid;
    ASSERT_TRUE(AddDevice(Category::VideoInput, dv));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(BindFilter(Category::VideoInput, dv.displayName, &filter), S_OK);
    ComPtr<IAMTimecodeReader> reader;
    ASSERT_EQ(filter.As(&reader), S_OK);
    TIMECODE_SAMPLE sample;
    sample.dwFlags = ED_DEVCMD_TIMECODE_READ;
    EXPECT_EQ(reader->GetTimecode(&sample), c.result);
    EXPECT_EQ(sample.timecode.dwFrames, c.frames);
  }
}

}  // namespace
}  // namespace devices::testing
