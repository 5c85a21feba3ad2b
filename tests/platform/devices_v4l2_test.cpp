// V4L2 cameras over the fake kernel: the device list as the enumerator shows it, the formats
// list the capture pin reports, frames streamed into a renderer and an AVI file, a camera
// pulled out while streaming, signals and empty queues, dropped frames, a busy device.
#include <chrono>
#include <map>

#include <fstream>

#include "platform/devices/v4l2_camera.h"
#include "platform/devices/v4l2_hotplug.h"
#include "platform/devices/video_formats.h"
#include "platform/devices/video_frames.h"
#include "tests/platform/avi_test_support.h"
#include "tests/platform/devices_test_support.h"
#include "tests/platform/devices_v4l2_fake.h"
#include "tests/support/graph_dump.h"
#include "tests/support/temp_dir.h"

namespace devices::testing {
namespace {

// Drives V4L2 cameras through the DirectShow interfaces the engine uses, then asks the fake kernel
// what the driver was told. Use installs a fake with the given cameras, and listing, binding and
// streaming after that go to it; a second call swaps the cameras in mid-test. Streaming tests
// build a graph from the device to a renderer or file, wait for a number of frames, stop, and only
// then compare pictures and counts. Many end by checking that no descriptor or mapping is left,
// since a leak would not show in the frames.
FakeCamera Camera(std::string path, std::string card, std::string bus) {
  FakeCamera c;
  c.path = std::move(path);
  c.card = std::move(card);
  c.bus = std::move(bus);
  return c;
}

// Adds the fake kernel to the common device fixture, whose SetUp has already reset the catalogue
// and sped up the stream clock.
class V4l2Test : public DevicesTest {
 protected:
  // Must come before anything is listed or bound. The fixture keeps its own pointer so that a test
  // can inject faults and read the driver's state while the camera code uses the same object.
  void Use(std::vector<FakeCamera> cameras) {
    fake_ = std::make_shared<FakeV4l2>(std::move(cameras));
    SetV4l2System(fake_);
  }
  // The base version has to be called from here, because it puts back the catalogue, the classes
  // and the clock speed for the next test.
  void TearDown() override {
    fake_.reset();
    DevicesTest::TearDown();
  }

  std::shared_ptr<FakeV4l2> fake_;
};

// A device is named after its bus and not its node, so a stored name still finds the same camera
// when node numbers change. The three calls of Use check the order and names, a renumbering, and
// two nodes that share a bus.
TEST_F(V4l2Test, CaptureCamerasAreListedFirstByCardAndBus) {
  FakeCamera output = Camera("/dev/video1", "Fake Encoder", "platform:enc");
  // Without the capture flag this node must be missing from the expected list.
  output.caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  Use({Camera("/dev/video0", "HD Webcam", "usb-0000:00:14.0-1"), output,
       Camera("/dev/video2", "Capture Card", "PCI:0000:03:00.0")});
  std::vector<std::string> expected{"@device:v4l2:usb-0000:00:14.0-1", "@device:v4l2:PCI:0000:03:00.0"};
  // The simulated devices stay in the list, behind the real ones.
  for (const auto& s : SimulatedNames(Category::VideoInput)) expected.push_back(s);
  EXPECT_EQ(ListedNames(Category::VideoInput), expected);
  EXPECT_EQ(BagValue(MonikerOf(Category::VideoInput, expected[0]).Get(), L"FriendlyName"), "HD Webcam");
  EXPECT_EQ(BagValue(MonikerOf(Category::VideoInput, expected[1]).Get(), L"FriendlyName"), "Capture Card");
  EXPECT_EQ(ListedNames(Category::AudioInput), SimulatedNames(Category::AudioInput));
  EXPECT_EQ(fake_->OpenDescriptors(), 0);  // probing leaves nothing open

  // Next run the kernel numbers the nodes the other way round; the names stay with the devices.
  Use({Camera("/dev/video0", "Capture Card", "PCI:0000:03:00.0"), Camera("/dev/video4", "HD Webcam", "usb-0000:00:14.0-1")});
  std::vector<std::string> names = ListedNames(Category::VideoInput);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "@device:v4l2:PCI:0000:03:00.0");
  EXPECT_EQ(BagValue(MonikerOf(Category::VideoInput, "@device:v4l2:usb-0000:00:14.0-1").Get(), L"FriendlyName"),
            "HD Webcam");

  // Two capture nodes on one bus keep names of their own.
  Use({Camera("/dev/video0", "Twin", "usb-1"), Camera("/dev/video2", "Twin", "usb-1")});
  names = ListedNames(Category::VideoInput);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "@device:v4l2:usb-1");
  // The first node keeps the plain name and only the second has its path added, so a name stored
  // while there was one camera stays good.
  EXPECT_EQ(names[1], "@device:v4l2:usb-1:/dev/video2");
}

// One line per capability as GetStreamCaps reports it.
std::vector<std::string> CapsLines(IBaseFilter* filter) {
  ComPtr<IAMStreamConfig> config;
  ComPtr<IPin> pin = FirstPin(filter, PINDIR_OUTPUT);
  // A marker line instead of an empty list lets the comparison show why there are no formats.
  if (!pin || FAILED(pin.As(&config))) return {"<no IAMStreamConfig>"};
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // A failing entry still adds a line, so the lines keep matching the capability indexes.
    if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK) {
      out.push_back("<fails>");
      continue;
    }
    // The header lies inside the media type's format block, so the line must be complete before
    // the type is deleted below.
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(*mt);
    std::string line = mt->subtype == MEDIASUBTYPE_YUY2    ? "YUY2"
                       : mt->subtype == MEDIASUBTYPE_RGB24 ? "RGB24"
                       : mt->subtype == MEDIASUBTYPE_MJPG  ? "MJPG"
                                                           : "?";
    line += " " + std::to_string(bmi->biWidth) + "x" + std::to_string(bmi->biHeight);
    line += " out " + std::to_string(caps.MinOutputSize.cx) + "x" + std::to_string(caps.MinOutputSize.cy) + "-" +
            std::to_string(caps.MaxOutputSize.cx) + "x" + std::to_string(caps.MaxOutputSize.cy);
    line += " step " + std::to_string(caps.OutputGranularityX) + "/" + std::to_string(caps.OutputGranularityY);
    // Intervals are in units of 100 nanoseconds, the shortest first: 30 frames a second is 333333.
    line += " every " + std::to_string(caps.MinFrameInterval) + "-" + std::to_string(caps.MaxFrameInterval);
    out.push_back(line);
    // GetStreamCaps allocates the media type and leaves it to the caller to free, format block
    // included.
    DeleteMediaType(mt);
  }
  return out;
}

// What the fake driver enumerates, and the lines CapsLines must give for it in the same order.
struct FormatsCase {
  const char* name;
  std::vector<FakeFormat> formats;
  std::vector<std::string> lines;
};

class V4l2FormatsTest : public V4l2Test, public ::testing::WithParamInterface<FormatsCase> {};

// The filter is bound on its own without a graph, so the list has to be available before any
// connection.
TEST_P(V4l2FormatsTest, TheCapturePinReportsWhatTheDriverEnumerates) {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.formats = GetParam().formats;
  Use({cam});
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::VideoInput, "@device:v4l2:usb-1", &filter), S_OK);
  EXPECT_EQ(CapsLines(filter.Get()), GetParam().lines);
}

// An interval of n/d seconds becomes 10000000 * n / d, rounded: 1/15 gives 666667 and 1001/30000
// gives 333667. A discrete size gives one line with equal bounds and step 0; a stepwise range
// gives one line at its largest size, with the bounds and steps in the capabilities.
INSTANTIATE_TEST_SUITE_P(
    Drivers, V4l2FormatsTest,
    ::testing::Values(
        FormatsCase{"discrete",
                    {{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {}, {{1, 30}, {1, 15}}},
                     {V4L2_PIX_FMT_BGR24, {{160, 120}}, {}, {{1, 5}}},
                     {V4L2_PIX_FMT_MJPEG, {{1280, 720}}, {}, {{1, 30}}}},
                    {"YUY2 640x480 out 640x480-640x480 step 0/0 every 333333-666667",
                     "YUY2 320x240 out 320x240-320x240 step 0/0 every 333333-666667",
                     "RGB24 160x120 out 160x120-160x120 step 0/0 every 2000000-2000000",
                     "MJPG 1280x720 out 1280x720-1280x720 step 0/0 every 333333-333333"}},
        FormatsCase{"stepwise",
                    {{V4L2_PIX_FMT_YUYV, {}, {160, 1280, 16, 120, 720, 8}, {{1, 25}}}},
                    {"YUY2 1280x720 out 160x120-1280x720 step 16/8 every 400000-400000"}},
        // Broken drivers: zero intervals and empty sizes are left out, formats the pin
        // cannot deliver are not offered.
        FormatsCase{"odd",
                    {{V4L2_PIX_FMT_H264, {{640, 480}}, {}, {{1, 30}}},
                     {V4L2_PIX_FMT_YUYV, {{0, 0}, {352, 288}}, {}, {{0, 30}, {1, 0}, {1001, 30000}}}},
                    {"YUY2 352x288 out 352x288-352x288 step 0/0 every 333667-333667"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks the pin for a subtype, size and rate through IAMStreamConfig, as the engine does.
HRESULT Choose(IBaseFilter* filter, const GUID& subtype, LONG w, LONG h, double fps) {
  ComPtr<IAMStreamConfig> config;
  // Set on the pin before it is connected, so the connection is made with this format.
  FirstPin(filter, PINDIR_OUTPUT).As(&config);
  CMediaType mt;
  HRESULT hr = MakeVideoType(subtype, FORMAT_VideoInfo, w, h, FrameInterval(fps), &mt);
  return FAILED(hr) ? hr : config->SetFormat(&mt);
}

// The fourcc is the driver's name for the layout and the subtype the DirectShow name for the same
// bytes. The padding is left at 0 unless a case sets it.
struct StreamCase {
  const char* name;
  uint32_t fourcc;
  GUID subtype;
  uint32_t rowPadding = 0;
};

class V4l2StreamTest : public V4l2Test, public ::testing::WithParamInterface<StreamCase> {};

// Each picture carries its sequence number, so reading the number back from the last frame shows
// that rows, row order and pixel layout all survived the trip from the driver's buffer.
TEST_P(V4l2StreamTest, FramesReachARendererWithTheirPattern) {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.formats = {{GetParam().fourcc, {{640, 480}, {320, 240}}}};
  cam.rowPadding = GetParam().rowPadding;
  Use({cam});
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, "@device:v4l2:usb-1"), S_OK);
  // 320x240 is the second size listed, so finding it in the driver's last format shows that the
  // choice arrived and was not just the default.
  ASSERT_EQ(Choose(g.device.Get(), GetParam().subtype, 320, 240, 15), S_OK);
  ComPtr<IBaseFilter> sink;
  ComPtr<filters::ICountingRenderer> counter = NewCountingRenderer(&sink);
  ASSERT_EQ(g.Add(sink.Get(), L"Counter"), S_OK);
  ASSERT_EQ(g.Connect(FirstPin(g.device.Get(), PINDIR_OUTPUT).Get(), sink.Get()), S_OK);
  // Run may answer S_FALSE while the graph is still starting, so any success code is accepted.
  ASSERT_EQ(SUCCEEDED(g.control->Run()), true);
  EXPECT_TRUE(WaitFor([&] { return counter->FrameCount() >= 8; }));
  v4l2_pix_format asked = fake_->LastFormat("/dev/video0");
  EXPECT_EQ(asked.width, 320u);
  EXPECT_EQ(asked.height, 240u);
  EXPECT_EQ(asked.pixelformat, GetParam().fourcc);
  v4l2_fract perFrame = fake_->LastTimePerFrame("/dev/video0");
  // The ratio is compared because the same rate can be written in several ways: 666667/10000000 is
  // within 0.0000001 of 1/15 and passes.
  EXPECT_NEAR(double(perFrame.numerator) / perFrame.denominator, 1.0 / 15, 1e-6);
  // Asked before Stop, which turns streaming off.
  EXPECT_TRUE(fake_->Streaming("/dev/video0"));
  // After the stop no new frame can replace the picture or move the counters while they are
  // compared.
  g.control->Stop();
  std::vector<BYTE> frame(ImageSizeOf(320, 240, GetParam().subtype));
  LONG copied = 0;
  ASSERT_EQ(counter->CopyLastFrame(frame.data(), static_cast<LONG>(frame.size()), &copied), S_OK);
  ASSERT_EQ(copied, static_cast<LONG>(frame.size()));
  int64_t number = ReadFrameNumber(frame.data(), 320, 240, GetParam().subtype);
  // Numbers start at 0, so the eighth frame carries at least 7.
  EXPECT_GE(number, 7);  // the driver's sequence number, read back from the picture
  // Leaves room for up to four frames that were numbered but not counted by the renderer: with 8
  // counted, the last may be 12 at most.
  EXPECT_LE(number, counter->FrameCount() + 4);
  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(g.device.As(&dropped), S_OK);
  // Starts at -1, so a call that writes nothing fails the check for 0.
  LONG delivered = 0, lost = -1;
  dropped->GetNumNotDropped(&delivered);
  dropped->GetNumDropped(&lost);
  EXPECT_GE(delivered, counter->FrameCount());
  EXPECT_EQ(lost, 0);
  // Stopping hands everything back to the driver.
  EXPECT_FALSE(fake_->Streaming("/dev/video0"));
  EXPECT_EQ(fake_->Mappings(), 0);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
}

// The padded cases make the driver's rows longer than the pixels: 704 bytes for 640 in YUYV and
// 992 for 960 in BGR24. Code that worked out the row length from the width would shift every row
// after the first.
INSTANTIATE_TEST_SUITE_P(Formats, V4l2StreamTest,
                         ::testing::Values(StreamCase{"YUYV", V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2},
                                           StreamCase{"BGR24", V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24},
                                           StreamCase{"YUYV_padded_rows", V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2, 64},
                                           StreamCase{"BGR24_padded_rows", V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(V4l2Test, JpegFramesReachAnRgbRendererThroughTheMjpegDecoder) {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.formats = {{V4L2_PIX_FMT_MJPEG, {{640, 480}, {320, 240}}}};
  Use({cam});
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, "@device:v4l2:usb-1"), S_OK);
  ASSERT_EQ(Choose(g.device.Get(), MEDIASUBTYPE_MJPG, 320, 240, 15), S_OK);
  ComPtr<IBaseFilter> sink;
  ComPtr<filters::ICountingRenderer> counter = NewCountingRenderer(&sink);
  // The renderer must refuse MJPG here, or the camera could be connected to it directly and no
  // decoder would be needed.
  counter->SetAcceptedSubtypes(&MEDIASUBTYPE_RGB24, 1);
  ASSERT_EQ(g.Add(sink.Get(), L"Counter"), S_OK);
  // Intelligent connect puts the decoder in front of a consumer of pictures.
  ASSERT_EQ(g.graph->Connect(FirstPin(g.device.Get(), PINDIR_OUTPUT).Get(), FirstPin(sink.Get(), PINDIR_INPUT).Get()),
            S_OK);
  EXPECT_EQ(testsupport::GraphFilters(g.graph.Get()),
            (std::vector<std::string>{"0 Device", "Counter", "MJPEG Decompressor"}));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(WaitFor([&] { return counter->FrameCount() >= 8; }));
  g.control->Stop();
  // The driver was set to JPEG, so the RGB pictures come from the decoder and not from a raw
  // format of the camera.
  EXPECT_EQ(fake_->LastFormat("/dev/video0").pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
  std::vector<BYTE> frame(ImageSizeOf(320, 240, MEDIASUBTYPE_RGB24));
  LONG copied = 0;
  ASSERT_EQ(counter->CopyLastFrame(frame.data(), static_cast<LONG>(frame.size()), &copied), S_OK);
  ASSERT_EQ(copied, static_cast<LONG>(frame.size()));
  int64_t number = ReadFrameNumber(frame.data(), 320, 240, MEDIASUBTYPE_RGB24);
  EXPECT_GE(number, 7);  // the camera's picture, decoded
  EXPECT_LE(number, counter->FrameCount() + 4);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
}

// Goes from the camera to a file and back: the file is read with a separate library, and each
// packet is traced to the picture the fake driver drew.
TEST_F(V4l2Test, ACaptureGoesIntoAnAviFileLibavformatReads) {
  Use({Camera("/dev/video0", "Cam", "usb-1")});
  testsupport::TempDir dir;
  std::string path = dir.File("capture.avi");
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, "@device:v4l2:usb-1"), S_OK);
  ASSERT_EQ(Choose(g.device.Get(), MEDIASUBTYPE_YUY2, 320, 240, 30), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  builder->SetFiltergraph(g.graph.Get());
  ComPtr<IBaseFilter> mux;
  // Widens byte by byte, which is right for a path of plain ASCII.
  std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(), nullptr), S_OK);
  // No compressor is given, so the pictures are written as they come. That is what allows the
  // exact byte count and the hashes below.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, g.device.Get(), nullptr, mux.Get()), S_OK);
  ComPtr<IAMDroppedFrames> counts;
  ASSERT_EQ(g.device.As(&counts), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Counts at the device, since there is no counting renderer in this graph.
  EXPECT_TRUE(WaitFor([&] {
    LONG n = 0;
    counts->GetNumNotDropped(&n);
    return n >= 12;
  }));
  // The stop has to come before the file is read, because the file is completed as the graph
  // stops.
  g.control->Stop();
  LONG delivered = 0;
  counts->GetNumNotDropped(&delivered);
  dshow::testing::ReadBack back = dshow::testing::ReadWithLibav(path);
  ASSERT_TRUE(back.opened);
  ASSERT_EQ(back.streams.size(), 1u);
  EXPECT_EQ(back.streams[0].type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(back.streams[0].width, 320);
  EXPECT_EQ(back.streams[0].height, 240);
  // Every frame captured is in the file, but one the stop caught on its way to the mux.
  LONG packets = static_cast<LONG>(back.streams[0].hashes.size());
  EXPECT_GE(packets, 12);
  EXPECT_GE(packets, delivered - 1);
  EXPECT_LE(packets, delivered);
  // A YUY2 picture of this size takes 320 * 240 * 2 = 153600 bytes, so 12 packets make 1843200.
  EXPECT_EQ(back.streams[0].bytes, uint64_t(packets) * 320 * 240 * 2);
  // Each packet is a picture of the camera, in the driver's order.
  FrameDrawer drawer;
  ASSERT_EQ(drawer.Configure(320, 240, MEDIASUBTYPE_YUY2), S_OK);
  std::vector<BYTE> picture(drawer.ImageSize());
  std::map<uint64_t, int> sequenceOf;
  // Draws the pictures in advance and files each hash under its sequence number. At 4 ms a frame,
  // 400 of them cover 1.6 seconds of capture; a later frame would be taken for a foreign packet.
  for (int n = 0; n < 400; ++n) {
    drawer.Draw(picture.data(), static_cast<uint32_t>(n));
    sequenceOf[dshow::testing::Fnv(picture.data(), picture.size())] = n;
  }
  int previous = -1;
  for (uint64_t hash : back.streams[0].hashes) {
    auto found = sequenceOf.find(hash);
    ASSERT_NE(found, sequenceOf.end()) << "a packet that is not a camera picture";
    // Strictly rising numbers rule out repeated and swapped frames but allow gaps. Starting from
    // -1 lets frame 0 in.
    EXPECT_GT(found->second, previous);
    previous = found->second;
  }
}

// A running graph over the fake camera into a counting renderer.
struct Running {
  DeviceGraph g;
  ComPtr<IBaseFilter> sink;
  ComPtr<filters::ICountingRenderer> counter;
  ComPtr<IAMDroppedFrames> counts;

  // Sets no format, so the connection uses what the pin offers by itself. When Create fails,
  // counter and counts stay null; when only Run fails, both can still be read.
  HRESULT Start(const std::string& name) {
    HRESULT hr = g.Create(Category::VideoInput, name);
    if (FAILED(hr)) return hr;
    counter = NewCountingRenderer(&sink);
    g.Add(sink.Get(), L"Counter");
    if (FAILED(hr = g.Connect(FirstPin(g.device.Get(), PINDIR_OUTPUT).Get(), sink.Get()))) return hr;
    g.device.As(&counts);
    return g.control->Run();
  }
  // Valid once Start has connected the pins, as counts is null before that.
  LONG Delivered() {
    LONG n = 0;
    counts->GetNumNotDropped(&n);
    return n;
  }
};

// Unplugging must reach the application as an event, end the stream without hanging the stop, and
// still release the descriptor and the mappings of a device that is gone.
TEST_F(V4l2Test, ACameraPulledOutWhileStreamingIsReportedLostAndStops) {
  Use({Camera("/dev/video0", "Cam", "usb-1")});
  Running r;
  ASSERT_TRUE(SUCCEEDED(r.Start("@device:v4l2:usb-1")));
  ASSERT_TRUE(WaitFor([&] { return r.counter->FrameCount() >= 3; }));
  fake_->Unplug("/dev/video0");
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = -1;
  bool lost = false;
  // A limit of its own makes a missing event a failure instead of an endless wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Other events may be queued ahead of the loss, so each is read and freed until the right one
  // turns up. One GetEvent waits 100 ms at most.
  while (!lost && std::chrono::steady_clock::now() < until)
    if (r.g.events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
      lost = code == EC_DEVICE_LOST;
      if (lost) {
        // The event names the lost filter by its IUnknown, the pointer COM uses for identity. A
        // second parameter of 0 means removed, and it starts at -1 so that the 0 must have been
        // written.
        EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(static_cast<com::IUnknown*>(r.g.device.Get())));
        EXPECT_EQ(p2, 0);
      }
      // Freed only after the comparison, because the event may hold a reference to the filter in
      // its parameters.
      r.g.events->FreeEventParams(code, p1, p2);
    }
  EXPECT_TRUE(lost);
  // Once the loss has been reported no frame may follow, so this number has to be the same after
  // the stop.
  LONG frames = r.counter->FrameCount();
  auto before = std::chrono::steady_clock::now();
  r.g.control->Stop();
  // A streaming loop still waiting for frames of the missing camera would hold up the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(r.counter->FrameCount(), frames);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
  EXPECT_EQ(fake_->Mappings(), 0);
  // Gone from the list; the moniker of before binds to nothing.
  EXPECT_EQ(ListedNames(Category::VideoInput), SimulatedNames(Category::VideoInput));
}

// How many calls in a row fail with each error before the fake answers normally again.
struct SignalCase {
  const char* name;
  int eintr;
  int eagain;
};

class V4l2SignalTest : public V4l2Test, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(V4l2SignalTest, InterruptedAndEmptyWaitsOnlyDelayFrames) {
  Use({Camera("/dev/video0", "Cam", "usb-1")});
  fake_->InjectEintr(GetParam().eintr);  // listing and binding are interrupted too
  std::vector<std::string> names = ListedNames(Category::VideoInput);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "@device:v4l2:usb-1");
  Running r;
  // Sets the count anew, since listing may have used up the first one.
  fake_->InjectEintr(GetParam().eintr);
  fake_->InjectEagain(GetParam().eagain);
  ASSERT_TRUE(SUCCEEDED(r.Start("@device:v4l2:usb-1")));
  EXPECT_TRUE(WaitFor([&] { return r.counter->FrameCount() >= 10; }));
  r.g.control->Stop();
  // An interruption that was not retried would show up as an aborted stream, even if enough frames
  // had arrived before it.
  for (auto [code, param] : r.g.Events()) EXPECT_NE(code, EC_ERRORABORT);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
}

// The failures come one after another, so code that retries only once would not get past them.
INSTANTIATE_TEST_SUITE_P(Faults, V4l2SignalTest,
                         ::testing::Values(SignalCase{"eintr", 7, 0}, SignalCase{"eagain", 0, 7},
                                           SignalCase{"both", 5, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver says nothing about a lost frame; it shows only as a gap between two sequence numbers,
// and the filter has to count from that.
TEST_F(V4l2Test, SkippedSequenceNumbersCountAsDroppedFrames) {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.skipEvery = 3;  // sequences 0 1 3 4 6 7 ...: one lost for every two delivered
  Use({cam});
  Running r;
  ASSERT_TRUE(SUCCEEDED(r.Start("@device:v4l2:usb-1")));
  ASSERT_TRUE(WaitFor([&] { return r.Delivered() >= 10; }));
  r.g.control->Stop();
  LONG dropped = 0, delivered = r.Delivered();
  r.counts->GetNumDropped(&dropped);
  // Ten frames delivered are sequences 0 1 3 4 6 7 9 10 12 13, with 2, 5, 8 and 11 missing, hence
  // at least 4.
  EXPECT_GE(dropped, 4);
  // The run can stop anywhere in the cycle of three, so the ratio is not exact: 10 delivered
  // against 4 dropped compares 10 with 8, just inside the tolerance.
  EXPECT_NEAR(double(delivered), 2.0 * dropped, 2.0);
  // Which frames went: every third one of the run.
  std::vector<LONG> frames(3, -1);
  LONG copied = 0;
  ASSERT_EQ(r.counts->GetDroppedInfo(3, frames.data(), &copied), S_OK);
  EXPECT_EQ(copied, 3);
  // The list holds sequence numbers of the run counted from 0, the oldest loss first.
  EXPECT_EQ(frames, (std::vector<LONG>{2, 5, 8}));
  EXPECT_EQ(r.counts->GetDroppedInfo(3, nullptr, &copied), E_POINTER);
}

// The fake refuses only when a format is set, so the camera is listed and bound as usual and the
// error has to come back from Start with the driver's reason kept.
TEST_F(V4l2Test, ABusyCameraFailsToStartAndIsLeftClosed) {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.busy = true;
  Use({cam});
  Running r;
  EXPECT_EQ(r.Start("@device:v4l2:usb-1"), kDeviceBusy);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
  // The counter exists because Start got past binding; a failure in Create would have left it
  // null.
  EXPECT_EQ(r.counter->FrameCount(), 0);
}

// Automatic white balance starts at 1, so the driver refuses a temperature until that is turned
// off. Contrast moves in steps of 5, which the test of a value between steps needs.
FakeCamera CameraWithControls() {
  FakeCamera cam = Camera("/dev/video0", "Cam", "usb-1");
  cam.controls[V4L2_CID_BRIGHTNESS] = MakeControl(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128);
  cam.controls[V4L2_CID_CONTRAST] = MakeControl(V4L2_CID_CONTRAST, 0, 100, 5, 50);
  cam.controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE] =
      MakeControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600);
  cam.controls[V4L2_CID_AUTO_WHITE_BALANCE] = MakeControl(V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1);
  return cam;
}

// Null when the camera cannot be bound or does not offer the interface. The returned pointer holds
// its own reference, so the filter lives on after the local one is released.
ComPtr<IAMVideoProcAmp> ProcAmpOf(const std::string& name) {
  ComPtr<IBaseFilter> filter;
  ComPtr<IAMVideoProcAmp> amp;
  if (SUCCEEDED(BindFilter(Category::VideoInput, name, &filter))) filter.As(&amp);
  return amp;
}

TEST_F(V4l2Test, PictureControlsReportTheDriversRanges) {
  Use({CameraWithControls()});
  ComPtr<IAMVideoProcAmp> amp = ProcAmpOf("@device:v4l2:usb-1");
  ASSERT_TRUE(amp);
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &def, &caps), S_OK);
  // The automatic flag is offered because the camera also has the automatic control; contrast has
  // no such partner and reports manual alone.
  EXPECT_EQ((std::vector<LONG>{min, max, step, def, caps}),
            (std::vector<LONG>{2800, 6500, 10, 4600, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual}));
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Contrast, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ((std::vector<LONG>{min, max, step, def, caps}), (std::vector<LONG>{0, 100, 5, 50, VideoProcAmp_Flags_Manual}));
  ASSERT_EQ(amp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
  EXPECT_EQ(value, 4600);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  // The camera was given no hue control, and a missing control is reported as unsupported, not as
  // an empty range.
  EXPECT_EQ(amp->GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &caps), E_PROP_ID_UNSUPPORTED);
  // A camera without picture controls does not offer them.
  Use({Camera("/dev/video0", "Plain", "usb-2")});
  EXPECT_FALSE(ProcAmpOf("@device:v4l2:usb-2"));
}

// The control that is checked need not be the one behind the property, so a case can look at a
// side effect on another control.
struct ControlCase {
  const char* name;
  LONG property;
  LONG value;
  LONG flags;
  HRESULT result;
  uint32_t control;  // what the driver holds afterwards
  int32_t held;
};

class V4l2ControlTest : public V4l2Test, public ::testing::WithParamInterface<ControlCase> {};

// Looks at both ends: the result the caller gets and the value the driver holds, which must be
// unchanged after a refusal.
TEST_P(V4l2ControlTest, SetReachesTheDriversControl) {
  const ControlCase& c = GetParam();
  Use({CameraWithControls()});
  ComPtr<IAMVideoProcAmp> amp = ProcAmpOf("@device:v4l2:usb-1");
  ASSERT_TRUE(amp);
  EXPECT_EQ(amp->Set(c.property, c.value, c.flags), c.result);
  EXPECT_EQ(fake_->Control("/dev/video0", c.control), c.held);
  // Only an accepted manual value can be read back as it was set.
  if (c.result == S_OK && !(c.flags & VideoProcAmp_Flags_Auto)) {
    LONG value = 0, flags = 0;
    ASSERT_EQ(amp->Get(c.property, &value, &flags), S_OK);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  }
}

constexpr LONG kManual = VideoProcAmp_Flags_Manual;
constexpr LONG kAuto = VideoProcAmp_Flags_Auto;

// Refused cases expect the default still in place. Contrast 52 lies between the steps 50 and 55,
// and the fake would take it, so the refusal must come before the driver is asked. For gamma, -1
// is the fake's answer for a control the camera lacks.
INSTANTIATE_TEST_SUITE_P(
    Controls, V4l2ControlTest,
    ::testing::Values(
        ControlCase{"brightness", VideoProcAmp_Brightness, 200, kManual, S_OK, V4L2_CID_BRIGHTNESS, 200},
        ControlCase{"above_range", VideoProcAmp_Brightness, 300, kManual, E_INVALIDARG, V4L2_CID_BRIGHTNESS, 128},
        ControlCase{"off_step", VideoProcAmp_Contrast, 52, kManual, E_INVALIDARG, V4L2_CID_CONTRAST, 50},
        ControlCase{"no_auto_mode", VideoProcAmp_Brightness, 0, kAuto, E_INVALIDARG, V4L2_CID_BRIGHTNESS, 128},
        // A manual white balance turns the driver's automatic one off first.
        ControlCase{"white_balance", VideoProcAmp_WhiteBalance, 5000, kManual, S_OK,
                    V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000},
        ControlCase{"white_balance_auto_off", VideoProcAmp_WhiteBalance, 5000, kManual, S_OK,
                    V4L2_CID_AUTO_WHITE_BALANCE, 0},
        ControlCase{"unsupported", VideoProcAmp_Gamma, 1, kManual, E_PROP_ID_UNSUPPORTED, V4L2_CID_GAMMA, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(V4l2Test, AutomaticWhiteBalanceGoesBackToTheDriver) {
  Use({CameraWithControls()});
  ComPtr<IAMVideoProcAmp> amp = ProcAmpOf("@device:v4l2:usb-1");
  ASSERT_TRUE(amp);
  ASSERT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 3000, kManual), S_OK);
  EXPECT_EQ(fake_->Control("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE), 0);
  // The 0 passed with the automatic flag must not be written as a temperature: it is outside 2800
  // to 6500, and the driver has to keep the 3000 set before.
  ASSERT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 0, kAuto), S_OK);
  EXPECT_EQ(fake_->Control("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE), 1);
  EXPECT_EQ(fake_->Control("/dev/video0", V4L2_CID_WHITE_BALANCE_TEMPERATURE), 3000);
  LONG value = 0, flags = 0;
  ASSERT_EQ(amp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
  EXPECT_EQ(flags, kAuto);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
}

// The first standard is the current one, so the card starts in NTSC. PAL_B and PAL_G share one
// entry, which shows whether a combined entry is split into single formats.
FakeCamera CaptureCard(uint32_t inputStatus) {
  FakeCamera cam = Camera("/dev/video0", "TV Card", "PCI:0000:03:00.0");
  cam.standards = {V4L2_STD_NTSC_M, V4L2_STD_PAL_B | V4L2_STD_PAL_G, V4L2_STD_SECAM_L};
  cam.inputStatus = inputStatus;
  return cam;
}

// Works like ProcAmpOf: null stands for a failed bind as well as for a camera without a decoder.
ComPtr<IAMAnalogVideoDecoder> DecoderOf(const std::string& name) {
  ComPtr<IBaseFilter> filter;
  ComPtr<IAMAnalogVideoDecoder> decoder;
  if (SUCCEEDED(BindFilter(Category::VideoInput, name, &filter))) filter.As(&decoder);
  return decoder;
}

TEST_F(V4l2Test, AnalogStandardsAreTheDriversStandards) {
  Use({CaptureCard(0)});
  ComPtr<IAMAnalogVideoDecoder> decoder = DecoderOf("@device:v4l2:PCI:0000:03:00.0");
  ASSERT_TRUE(decoder);
  LONG available = 0, current = 0, lines = 0, locked = -1;
  ASSERT_EQ(decoder->get_AvailableTVFormats(&available), S_OK);
  // Three driver entries become four format bits, because the combined PAL entry counts as two.
  EXPECT_EQ(available, AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_PAL_G | AnalogVideo_SECAM_L);
  ASSERT_EQ(decoder->get_TVFormat(&current), S_OK);
  EXPECT_EQ(current, AnalogVideo_NTSC_M);
  ASSERT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  // NTSC has 525 lines and PAL 625, so the number has to follow the standard when it changes
  // below.
  EXPECT_EQ(lines, 525);
  ASSERT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  // An input status of 0 reports no problem, which counts as locked.
  EXPECT_EQ(locked, 1);

  ASSERT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_G), S_OK);
  // The driver gets the single bit asked for and not the whole entry that contains it.
  EXPECT_EQ(fake_->Standard("/dev/video0"), V4L2_STD_PAL_G);
  ASSERT_EQ(decoder->get_TVFormat(&current), S_OK);
  EXPECT_EQ(current, AnalogVideo_PAL_G);
  ASSERT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  EXPECT_EQ(lines, 625);
  // One standard the card has, nothing else.
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_I), E_INVALIDARG);
  // The driver itself would accept this pair, as it lists both in one entry, so the refusal comes
  // from the filter.
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_B | AnalogVideo_PAL_G), E_INVALIDARG);
  EXPECT_EQ(fake_->Standard("/dev/video0"), V4L2_STD_PAL_G);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);
}

// Signal status is read from the current input, and the decoder interface depends on the camera
// listing analog standards, which a webcam does not.
TEST_F(V4l2Test, AnInputWithoutSignalIsNotLockedAndAWebcamHasNoDecoder) {
  Use({CaptureCard(V4L2_IN_ST_NO_SIGNAL)});
  ComPtr<IAMAnalogVideoDecoder> decoder = DecoderOf("@device:v4l2:PCI:0000:03:00.0");
  ASSERT_TRUE(decoder);
  LONG locked = -1;
  ASSERT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  EXPECT_EQ(locked, 0);
  Use({Camera("/dev/video0", "Webcam", "usb-1")});
  EXPECT_FALSE(DecoderOf("@device:v4l2:usb-1"));
}

// The crossbar a capture graph builder finds upstream of the capture filter, as the engine
// looks for it.
ComPtr<IAMCrossbar> CrossbarOf(DeviceGraph& g) {
  ComPtr<ICaptureGraphBuilder2> builder;
  CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf());
  builder->SetFiltergraph(g.graph.Get());
  ComPtr<IAMCrossbar> crossbar;
  // The result is not looked at: the pointer stays null when there is no crossbar, and callers
  // test that.
  builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, g.device.Get(), IID_IAMCrossbar,
                         crossbar.ReleaseAndGetVoidAddressOf());
  return crossbar;
}

// A card with several inputs gets a crossbar filter upstream of the device, and routing on it must
// change the driver's input.
TEST_F(V4l2Test, ACardsInputsAreACrossbarThatSelectsThem) {
  FakeCamera card = CaptureCard(0);
  // Composite and S-Video have the same V4L2 type, so only their names can lead to the different
  // connector types expected below.
  card.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER}, {"Composite1", V4L2_INPUT_TYPE_CAMERA},
                 {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
  Use({card});
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, "@device:v4l2:PCI:0000:03:00.0"), S_OK);
  ComPtr<IAMCrossbar> crossbar = CrossbarOf(g);
  ASSERT_TRUE(crossbar);
  // The search itself has added the crossbar to the graph; the test added nothing but the device.
  EXPECT_EQ(testsupport::GraphFilters(g.graph.Get()), (std::vector<std::string>{"0 Device", "TV Card Crossbar"}));
  LONG outputs = 0, inputs = 0;
  ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
  EXPECT_EQ(outputs, 1);
  std::vector<LONG> types;
  for (LONG i = 0; i < inputs; ++i) {
    LONG related = 0, type = 0;
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type), S_OK);
    types.push_back(type);
  }
  EXPECT_EQ(types, (std::vector<LONG>{PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo}));
  LONG related = 0, type = 0;
  // FALSE asks about an output pin, here the single one that leads to the decoder.
  ASSERT_EQ(crossbar->get_CrossbarPinInfo(FALSE, 0, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Video_VideoDecoder);

  // The output comes first and the input second, so this selects S-Video, the third input.
  ASSERT_EQ(crossbar->Route(0, 2), S_OK);
  EXPECT_EQ(fake_->Input("/dev/video0"), 2);
  LONG routed = -1;
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 2);
  // The inputs are numbered 0 to 2, so 3 is out of range, and the refused route must leave input 2
  // selected.
  EXPECT_EQ(crossbar->CanRoute(0, 3), E_INVALIDARG);
  EXPECT_EQ(crossbar->Route(0, 3), E_INVALIDARG);
  EXPECT_EQ(fake_->Input("/dev/video0"), 2);
  // Asked again, the builder finds the same crossbar rather than adding another.
  ASSERT_TRUE(CrossbarOf(g));
  EXPECT_EQ(testsupport::GraphFilters(g.graph.Get()).size(), 2u);
  EXPECT_EQ(fake_->OpenDescriptors(), 0);

  // A webcam's one camera input is no crossbar.
  Use({Camera("/dev/video0", "Webcam", "usb-1")});
  DeviceGraph cam;
  ASSERT_EQ(cam.Create(Category::VideoInput, "@device:v4l2:usb-1"), S_OK);
  EXPECT_FALSE(CrossbarOf(cam));
  // Without a crossbar there is nothing to connect upstream, so the device shows no input pin.
  EXPECT_EQ(PinsOf(cam.device.Get(), PINDIR_INPUT).size(), 0u);
}

// An ordinary directory stands in for the device directory, so creating and deleting files in it
// plays the part of cameras coming and going.
TEST_F(V4l2Test, VideoNodesComingAndGoingPostDeviceChanges) {
  constexpr win::WPARAM kArrival = 0x8000, kRemoved = 0x8004;
  testsupport::TempDir dir;
  DeviceChangeWindow window;
  ASSERT_TRUE(WatchVideoNodes(dir.Path()));
  std::ofstream(dir.File("audio0")).put('x');  // not a video node: no message
  std::ofstream(dir.File("video3")).put('x');
  // The messages reach the window only when this thread dispatches them, so the wait itself has to
  // pump.
  EXPECT_TRUE(WaitFor([&] { return !window.Pump().empty(); }));
  std::remove(dir.File("video3").c_str());
  EXPECT_TRUE(WaitFor([&] { return window.Pump().size() >= 2; }));
  StopWatchingVideoNodes();
  // The exact list shows one message for each change of video3 in the right order, and none for
  // audio0, which was created first and would have come before them.
  EXPECT_EQ(window.Pump(), (std::vector<win::WPARAM>{kArrival, kRemoved}));
  // A directory that does not exist cannot be watched, and the call reports that by returning
  // false.
  EXPECT_FALSE(WatchVideoNodes(dir.File("missing")));
}

}  // namespace
}  // namespace devices::testing
