// The per-frame callback and the progress pass as an application sees them: frame numbers and
// times in the progress events, frames delivered as bitmaps and files, bursts, and a stream
// that survives a throwing handler.
#include <filesystem>
#include <thread>

#include "engine/frame_delivery.h"
#include "platform/com/object.h"
#include "platform/dshow/capture_interfaces.h"
#include "frame_callback_fixture.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/shape.h"
#include "platform/win/fonts.h"

namespace {

using namespace lumicor;
using enginetest::FrameCallbackTest;
using enginetest::Sample;
namespace fs = std::filesystem;

// One completed frame capture, copied out of the event. frameNumber is what the event reports and
// pictureNumber what is read back from the pixels, so a test can tell whether the number and the
// picture belong together.
struct Delivered {
  TFrameCaptureDest dest;
  std::string file;
  bool success;
  int32_t frameNumber;
  int64_t frameTime;
  int width, height;
  int64_t pictureNumber;
};

// Records what the application's handlers receive. A test feeds samples with Frame, then runs
// PollFrameProgress, and reads the results from the two vectors.
class Delivery : public FrameCallbackTest {
 protected:
  void SetUp() override {
    FrameCallbackTest::SetUp();
    component->OnFrameProgress = [this](TObject*, const TFrameInfo& i) { progress.push_back(i); };
    component->OnFrameCaptureCompleted = [this](TObject*, const TFrameData& d, TFrameCaptureDest dest,
                                                 const std::string& file, bool ok) {
      // Size and picture number are read while the handler runs, so no test needs the bitmap
      // afterwards. pictureNumber becomes -2 for a bitmap that is not 24-bit.
      delivered.push_back({dest, file, ok, d.FrameNumber, d.FrameTime, d.Bitmap->Width(), d.Bitmap->Height(),
                           enginetest::FrameNumberIn(d.Bitmap->Handle())});
    };
  }
  std::vector<TFrameInfo> progress;
  std::vector<Delivered> delivered;
};

// In preview the sample's start time is reported as it is: 400000 stays 400000. The first capture
// frame becomes the base for both number and time, so the fourth sample reports frame 1 at time 0
// and the fifth, at 2000000 - 1600000, reports 400000.
TEST_F(Delivery, FirstPreviewFrameAndFirstCaptureFrameAreNumberOne) {
  Sample s(64, 48);
  Frame(s, 1, 400000);
  PollFrameProgress(lc());
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].FrameNumber, 1);
  EXPECT_EQ(progress[0].ElapsedTime, 400000);
  Frame(s, 2, 800000);
  Frame(s, 3, 1200000);
  // The capture starts: the next frame sets the bases.
  lc().Mode = md_Capturing;
  lc().CaptureStarted = true;
  lc().FrameHandOver.FirstSamplePending = true;
  Frame(s, 4, 1600000);
  PollFrameProgress(lc());
  EXPECT_EQ(progress.back().FrameNumber, 1);
  EXPECT_EQ(progress.back().ElapsedTime, 0);
  Frame(s, 5, 2000000);
  PollFrameProgress(lc());
  EXPECT_EQ(progress.back().FrameNumber, 2);
  EXPECT_EQ(progress.back().ElapsedTime, 400000);
  // 400000 units of 100 ns are 40 ms, which is 4 hundredths of a second.
  EXPECT_EQ(progress.back().TotalHundredths, 4);
}

// The request is made while idle on purpose: the sample must neither be counted nor serve it.
TEST_F(Delivery, IdleComponentIgnoresSamples) {
  Sample s(64, 48);
  lc().Mode = md_Idle;
  component->CaptureFrame(fc_TBitmap, "");
  Frame(s, 1, 0);
  EXPECT_EQ(lc().FrameHandOver.FrameCount, 0);
  EXPECT_FALSE(lc().FrameHandOver.GrabReady);
}

TEST_F(Delivery, BitmapCarriesTheFrameWhoseNumberIsReported) {
  Sample s(320, 240);
  Frame(s, 1, 0);
  // False is no refusal here: the request stays open and the next frame serves it.
  EXPECT_FALSE(component->CaptureFrame(fc_TBitmap, ""));
  PollFrameProgress(lc());
  EXPECT_TRUE(delivered.empty());  // one progress pass after the next frame
  Frame(s, 2, 400000);
  PollFrameProgress(lc());
  ASSERT_EQ(delivered.size(), 1u);
  const Delivered& d = delivered[0];
  EXPECT_EQ(d.dest, fc_TBitmap);
  EXPECT_EQ(d.file, "");
  EXPECT_TRUE(d.success);
  EXPECT_EQ(d.frameNumber, 2);
  EXPECT_EQ(d.pictureNumber, 2);
  EXPECT_EQ(d.frameTime, 400000);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
}

TEST_F(Delivery, ZoomScalesFromTheVideoSizeWithTheCopiedFramesNumber) {
  struct Case {
    int zoom, videoW, videoH, w, h;
  };
  const Case cases[] = {{50, 320, 240, 160, 120}, {100, 320, 240, 320, 240}, {25, -1, -1, 80, 60},
                        {0, 320, 240, 320, 240},  {-5, 320, 240, 320, 240},  {33, 150, 90, 50, 30}};
  Sample s(320, 240);
  uint32_t n = 0;
  for (const Case& c : cases) {
    component->SetFrameCaptureZoomSize(c.zoom);
    lc().VideoWidth = c.videoW;
    lc().VideoHeight = c.videoH;
    component->CaptureFrame(fc_TBitmap, "");
    ++n;
    Frame(s, n, n * 1000);
    PollFrameProgress(lc());
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().width, c.w) << c.zoom;
    EXPECT_EQ(delivered.back().height, c.h) << c.zoom;
    EXPECT_EQ(delivered.back().frameNumber, static_cast<int32_t>(n));
    EXPECT_EQ(delivered.back().frameTime, n * 1000);
  }
  // Each request leads to exactly one delivery.
  EXPECT_EQ(delivered.size(), std::size(cases));
}

// Only one copy can wait at a time. Frame 2 finds the first copy not yet fetched, so the second
// request stays open until the progress pass has delivered frame 1, and frame 3 then serves it.
TEST_F(Delivery, RequestWhileACopyWaitsIsServedByALaterFrame) {
  Sample s(64, 48);
  component->CaptureFrame(fc_TBitmap, "");
  Frame(s, 1, 0);
  component->CaptureFrame(fc_TBitmap, "");
  Frame(s, 2, 0);  // the first copy still waits
  PollFrameProgress(lc());
  Frame(s, 3, 0);
  PollFrameProgress(lc());
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].pictureNumber, 1);
  EXPECT_EQ(delivered[1].pictureNumber, 3);
  EXPECT_EQ(delivered[1].frameNumber, 3);
}

// Each extension is numbered on its own: the JPEG files go on from 41 to 42 and 43, the BMP files
// from 5 to 6 and 7.
TEST_F(Delivery, BmpAndJpegFilesWithAutomaticNamesRiseAfterTheFoldersHighest) {
  const std::string folder = dir.File("shots");
  fs::create_directory(folder);
  testsupport::WriteFile(folder + "/Pf_000041.jpg", "older");
  testsupport::WriteFile(folder + "/Pf_000005.bmp", "older");
  component->SetStoragePath(folder);
  component->SetAutoFilePrefix("Pf_");
  component->SetJPEGQuality(80);
  component->SetJPEGProgressiveDisplay(true);
  Sample s(320, 240);
  uint32_t n = 0;
  for (TFrameCaptureDest dest : {fc_JpegFile, fc_JpegFile, fc_BmpFile, fc_BmpFile}) {
    component->CaptureFrame(dest, "");
    Frame(s, ++n, 0);
    PollFrameProgress(lc());
  }
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].file, folder + "/Pf_000042.jpg");
  EXPECT_EQ(delivered[1].file, folder + "/Pf_000043.jpg");
  EXPECT_EQ(delivered[2].file, folder + "/Pf_000006.bmp");
  EXPECT_EQ(delivered[3].file, folder + "/Pf_000007.bmp");
  EXPECT_EQ(delivered[0].dest, fc_JpegFile);
  EXPECT_EQ(delivered[2].dest, fc_BmpFile);
  // The fields are size, quality, chroma sampling and interlacing; ImageMagick prints JPEG as the
  // interlace of a progressive file and None for a baseline one.
  EXPECT_EQ(enginetest::Shell("identify -format '%w %h|%Q|%[jpeg:sampling-factor]|%[interlace]' '" + delivered[1].file + "'"),
            "320 240|80|2x2,1x1,1x1|JPEG");
  EXPECT_EQ(enginetest::Shell("identify -format '%w %h %m' '" + delivered[3].file + "'"), "320 240 BMP3");
  // The number drawn into the picture survives the JPEG encoding: its marks are read back
  // from djpeg's decoding of the file.
  const std::string bmpOfJpeg = dir.File("back.bmp");
  enginetest::Shell("djpeg -bmp -outfile '" + bmpOfJpeg + "' '" + delivered[1].file + "'");
  const std::string bmp = testsupport::ReadFile(bmpOfJpeg);
  // The two BMP headers take 14 + 40 = 54 bytes, so this check also covers the header bytes read
  // next.
  ASSERT_GT(bmp.size(), 54u);
  // A BMP file keeps the offset of its pixels at byte 10, low byte first; the lower two bytes are
  // enough for headers this small.
  const uint32_t offset = static_cast<uint8_t>(bmp[10]) | static_cast<uint8_t>(bmp[11]) << 8;
  EXPECT_EQ(devices::ReadFrameNumber(reinterpret_cast<const uint8_t*>(bmp.data()) + offset, 320, 240,
                                     dshow::MEDIASUBTYPE_RGB24),
            delivered[1].frameNumber);
}

// The asked-for kind decides the extension, so frame.bmp becomes frame.jpg, and the folder "named"
// is not made by the test beforehand.
TEST_F(Delivery, GivenFileNameGetsTheExtensionAndBaselineQualityAsAsked) {
  component->SetJPEGQuality(55);
  Sample s(64, 48);
  component->CaptureFrame(fc_JpegFile, dir.File("named/frame.bmp"));
  Frame(s, 1, 0);
  PollFrameProgress(lc());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].file, dir.File("named/frame.jpg"));
  EXPECT_EQ(enginetest::Shell("identify -format '%Q|%[interlace]' '" + delivered[0].file + "'"), "55|None");
}

TEST_F(Delivery, FailedWriteRaisesWithoutEventAndLaterRequestsAreServed) {
  Sample s(64, 48);
  fs::create_directories(dir.File("taken.jpg"));  // a folder stands where the file should go
  component->CaptureFrame(fc_JpegFile, dir.File("taken.jpg"));
  Frame(s, 1, 0);
  // NotifyFrameProgress is called directly, so the write error arrives here as an exception.
  EXPECT_THROW(NotifyFrameProgress(lc()), vcl::Exception);
  EXPECT_TRUE(delivered.empty());
  // The failed copy must be given up: one that still waited would keep the next frame from being
  // taken, as in RequestWhileACopyWaitsIsServedByALaterFrame.
  EXPECT_FALSE(lc().FrameHandOver.GrabReady);
  component->CaptureFrame(fc_JpegFile, dir.File("fine.jpg"));
  Frame(s, 2, 0);
  PollFrameProgress(lc());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].file, dir.File("fine.jpg"));
  EXPECT_EQ(delivered[0].frameNumber, 2);
}

// An interval of 2 leaves two frames out before each one taken, which gives 3, 6 and 9. After the
// third the burst mode switches itself off, so frames 10 to 14 deliver nothing.
TEST_F(Delivery, BurstFramesAreDeliveredAtTheIntervalUntilTheCount) {
  component->SetBurstCount(3);
  component->SetBurstInterval(2);
  component->SetBurstType(fc_TBitmap);
  component->SetBurstMode(true);
  Sample s(64, 48);
  for (uint32_t n = 1; n <= 14; ++n) {
    Frame(s, n, 0);
    PollFrameProgress(lc());
  }
  std::vector<int32_t> numbers;
  for (const Delivered& d : delivered) numbers.push_back(d.frameNumber);
  EXPECT_EQ(numbers, (std::vector<int32_t>{3, 6, 9}));
  EXPECT_FALSE(component->GetBurstMode());
}

// The handler throws on both frames. Each callback must still count its frame and clear
// InCallback, since the progress pass afterwards has to report frame 2.
TEST_F(Delivery, ThrowingDrawOverFrameLeavesTheStreamRunning) {
  lumicor::testing::ResetProcessLog();
  EnableLog();
  int calls = 0;
  component->OnDrawOverFrame = [&](TObject*, const TFrameInfo&, HDC) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  Sample s(64, 48);
  component->CaptureFrame(fc_TBitmap, "");
  Frame(s, 1, 0);
  Frame(s, 2, 0);
  EXPECT_FALSE(lc().FrameHandOver.InCallback);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lc().FrameHandOver.FrameCount, 2);
  PollFrameProgress(lc());
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].FrameNumber, 2);
  // The bitmap went back to the sample's own handle: it can be selected again.
  const win::HGDIOBJ previous = win::SelectObject(dc, s.bitmap);
  EXPECT_NE(previous, nullptr);
  // Putting the earlier object back leaves the sample's bitmap unselected when Sample deletes it.
  win::SelectObject(dc, previous);
  // The same failure is logged once with its count, not once per frame.
  EXPECT_NE(LogText().find("frame callback: handler failed (2x)"), std::string::npos) << LogText();
}

// The capture filter's dropped-frame counter as a test sets it.
class FakeDroppedFrames : public com::Object<dshow::IAMDroppedFrames> {
 public:
  FakeDroppedFrames() : Object("FakeDroppedFrames") {}
  dshow::LONG dropped = 0;
  bool fails = false;
  HRESULT GetNumDropped(dshow::LONG* n) override {
    // A failing query leaves the caller's variable untouched.
    if (fails) return E_FAIL;
    *n = dropped;
    return S_OK;
  }
  HRESULT GetNumNotDropped(dshow::LONG* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetDroppedInfo(dshow::LONG, dshow::LONG*, dshow::LONG*) override { return com::E_NOTIMPL; }
  HRESULT GetAverageFrameSize(dshow::LONG*) override { return com::E_NOTIMPL; }
};

// For the first three frames the event shows 0 whatever the device says. The fourth reading, 9,
// becomes the base and shows 0 itself; after it 12 gives 3 and 20 gives 11.
TEST_F(Delivery, DroppedFramesCountFromTheFirstReadingOnceMoreThanThreeFramesCame) {
  auto counter = com::Make<FakeDroppedFrames>();
  lc().DroppedFramesControl = com::ComPtr<dshow::IAMDroppedFrames>(counter.Get());
  Sample s(64, 48);
  // dropped by the device before each pass, and what the progress event then shows
  const std::vector<std::pair<int, int>> passes = {{5, 0}, {6, 0}, {7, 0}, {9, 0}, {12, 3}, {20, 11}};
  for (size_t i = 0; i < passes.size(); ++i) {
    counter->dropped = passes[i].first;
    Frame(s, static_cast<uint32_t>(i + 1), 0);
    PollFrameProgress(lc());
    EXPECT_EQ(progress.back().DroppedFrames, passes[i].second) << "pass " << i;
  }
  // A failing query keeps the last figure.
  counter->fails = true;
  Frame(s, 7, 0);
  PollFrameProgress(lc());
  EXPECT_EQ(progress.back().DroppedFrames, 11);
  // The component lets go of the fake before the fixture tears it down.
  lc().DroppedFramesControl = nullptr;
}

// An unpaced stream on its own thread while the main thread asks for frames and changes the
// overlays, the burst and the shape.
TEST_F(Delivery, StressStreamingAndMainThreadSetters) {
  auto* shape = new vcl::TShape(Form());
  shape->SetBounds(5, 5, 30, 20);
  component->SetShapeOnFrame(shape);
  component->SetShapeOnFrameEnabled(true);
  component->GetTextOnFrameFont()->SetName(win::kTestFixedFaceName);
  component->SetTextOnFrameString("F %frame_count% %time_full%");
  component->SetTextOnFrameEnabled(true);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread stream([&] {
    // The sample and the device context belong to the streaming thread alone; what it shares with
    // the main thread is the component's state and the two atomics.
    Sample s(160, 120);
    win::HDC streamDc = win::CreateCompatibleDC(nullptr);
    uint32_t n = 0;
    while (!stop) {
      s.Draw(++n);
      FrameCallback(lc(), n * 10000, static_cast<int32_t>(s.header.biSizeImage), s.bitmap, streamDc, s.Dib());
      ++frames;
    }
    win::DeleteDC(streamDc);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    // Every third request asks for a bitmap, the others for a BMP file under one fixed name that
    // is written again and again.
    component->CaptureFrame(i % 3 == 0 ? fc_TBitmap : fc_BmpFile, i % 3 == 0 ? "" : dir.File("s.bmp"));
    component->SetBurstMode(i % 7 == 0);
    component->SetBurstCount(i % 4);
    component->SetTextOnFrameString(i % 2 ? "A %time_sec%" : "B %frame_count% %time_ns%");
    // Runs from -25 to 24, so the text also starts left of the picture.
    component->SetTextOnFrame_Left(i % 50 - 25);
    component->SetTextOnFrameAlign(static_cast<TTextOnFrameAlign>(i % 3));
    component->GetTextOnFrameFont()->SetHeight(i % 2 ? -11 : -12);
    if (shape) {
      shape->SetBounds(i % 40, 5, 30 + i % 9, 20);
      shape->Pen()->SetWidth(i % 3);
      if (i == 200) {
        // Deleting the shape must also clear the component's pointer to it, as the next check
        // shows; later rounds skip the shape because the local pointer is null.
        delete shape;  // freed while the stream runs
        shape = nullptr;
        EXPECT_EQ(component->GetShapeOnFrame(), nullptr);
      }
    }
    // Up to three progress passes a round, each begun only if no callback is seen running at that
    // moment.
    for (int k = 0; k < 3 && !lc().FrameHandOver.InCallback; ++k) PollFrameProgress(lc());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  // The thread uses stop, frames and the component by reference, so it has to end before this
  // scope and the fixture do.
  stream.join();
  // A low bound that only proves the stream kept running; the real rate depends on the machine.
  EXPECT_GT(frames.load(), 50);
  EXPECT_FALSE(delivered.empty());
}

}  // namespace
