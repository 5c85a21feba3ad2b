// Captures as users meet them: the master stream's rate, stream control on the mux inputs,
// a short capture over a longer pre-allocated file, a full drive, a writer process killed
// mid-capture, one interleaved DV stream, and a file past 1 GiB.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "support/temp_dir.h"

namespace dshow::testing {
namespace {

using filters::IAviMuxControl;
using filters::IConfigAviMux;
using filters::IFileWriterControl;

// Runs whole captures through a mux and file writer graph and judges them by the file left behind,
// mostly by reading it back with libavformat and comparing payload hashes. The usual order is
// Build, settings, Run, pushes, Stop, then the read, since the file is final only after Stop. The
// fixture's hash list links the two halves: accepted frames are added to it in push order, and the
// list must equal what the reader returns. Tests whose early frames must not be read back clear
// the list in between.
constexpr REFERENCE_TIME kPeriod = kUnitsPerSecond / 30;
// 9216 bytes: a row of 64 pixels at 3 bytes is 192, already a multiple of 4, so the bitmap rows
// need no padding.
constexpr LONG kFrameBytes = 64 * 48 * 3;

// The hash list grows across PushFrames calls and is emptied only by a test itself; GoogleTest
// builds a new fixture for each test, so it starts empty.
class AviCapture : public DshowTest {
 protected:
  testsupport::TempDir dir;
  std::vector<uint64_t> hashes;

  // Pushes frames [first, first+count) with their times; returns the first refused push.
  HRESULT PushFrames(MuxRig& rig, int first, int count, LONG size = kFrameBytes) {
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (int i = first; i < first + count; ++i) {
      // The content follows from the frame number, so another process or a later loop can rebuild
      // the same frame and its hash.
      FillPayload(buf, uint32_t(i));
      REFERENCE_TIME t = i * kPeriod;
      HRESULT hr = rig.push->Push(0, buf.data(), size, t, t + kPeriod, TRUE);
      // Compared with S_OK rather than tested with FAILED, because a full drive answers S_FALSE,
      // which is a success code. Returning before the hash is stored keeps refused frames out of
      // the expected list.
      if (hr != S_OK) return hr;
      hashes.push_back(Fnv(buf.data(), buf.size()));
    }
    return S_OK;
  }
};

struct MasterCase {
  const char* name;
  // Index into the types given to Build, so 1 is the sound; -1 is the case without a master.
  LONG master;
  double videoSeconds;
};

class AviMasterStream : public AviCapture, public ::testing::WithParamInterface<MasterCase> {};

// 30 frames announced at 30 fps against two seconds of sound.
TEST_P(AviMasterStream, AudioMasterSetsTheVideoDuration) {
  std::string path = dir.File("master.avi");
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod), PcmType(8000, 1, 16)}, kFrameBytes), S_OK);
  ASSERT_EQ(rig.MuxAs<IConfigAviMux>()->SetMasterStream(GetParam().master), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  std::vector<uint8_t> sound(3200);  // 0.2 s of 8 kHz 16-bit mono, every third frame
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(PushFrames(rig, i, 1), S_OK);
    // Frames 0, 3, up to 27 give ten chunks, 32000 bytes in all, which is 2 s at 16000 bytes per
    // second. Each chunk is stamped with a single frame period, so the sound's length shows in its
    // bytes and not in its times.
    if (i % 3 == 0) {
      ASSERT_EQ(rig.push->Push(1, sound.data(), LONG(sound.size()), i * kPeriod, (i + 1) * kPeriod, TRUE), S_OK);
    }
  }
  ASSERT_EQ(rig.control->Stop(), S_OK);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_EQ(rb.streams.size(), 2u);
  EXPECT_EQ(rb.streams[0].nbFrames, 30);
  // With the sound as master the 30 frames spread over 2 s, in effect 15 per second; without a
  // master they keep the announced rate and last 1 s.
  EXPECT_NEAR(rb.streams[0].duration, GetParam().videoSeconds, 0.01);
  EXPECT_EQ(rb.streams[1].bytes, 32000u);
}

INSTANTIATE_TEST_SUITE_P(Capture, AviMasterStream,
                         ::testing::Values(MasterCase{"AudioMaster", 1, 2.0}, MasterCase{"NoMaster", -1, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A blocked input releases each sample at once (the source's two buffers come back) and
// writes nothing; unblocked, the frames reach the file.
TEST_F(AviCapture, StreamControlHoldsBackWithoutHolding) {
  std::string path = dir.File("gated.avi");
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes), S_OK);
  auto input = PinsOf(rig.mux.Get(), PINDIR_INPUT).front();
  ComPtr<IAMStreamControl> gate;
  ASSERT_EQ(input.As(&gate), S_OK);
  const REFERENCE_TIME never = kMaxReferenceTime;
  // A start time that is never reached, with no stop time, shuts the gate. It is set before Run so
  // that even the first frame is blocked.
  gate->StartAt(&never, 0);
  gate->StopAt(nullptr, 0, 0);
  ASSERT_EQ(rig.control->Run(), S_OK);
  // Ten pushes with two buffers get through only if the mux gives blocked samples back. They still
  // return S_OK.
  ASSERT_EQ(PushFrames(rig, 0, 10), S_OK);
  // The blocked frames were accepted, so PushFrames recorded them; their hashes must go because
  // the file may hold only frames 10 to 29.
  hashes.clear();
  gate->StartAt(nullptr, 0);
  gate->StopAt(&never, 0, 0);
  ASSERT_EQ(PushFrames(rig, 10, 20), S_OK);
  ULONGLONG passed = 0, blocked = 0;
  ASSERT_EQ(rig.MuxAs<IAviMuxControl>()->GetGateCounts(0, &passed, &blocked), S_OK);
  EXPECT_EQ(passed, 20u);
  EXPECT_EQ(blocked, 10u);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_EQ(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].hashes, hashes);
}

// The graph's Stop returns with the writer closed and the file final.
TEST_F(AviCapture, StopLeavesTheFileClosedAndFinal) {
  std::string path = dir.File("final.avi");
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes), S_OK);
  ComPtr<IFileWriterControl> writer;
  ASSERT_EQ(rig.sink.As(&writer), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  EXPECT_TRUE(writer->IsFileOpen());
  ASSERT_EQ(PushFrames(rig, 0, 12), S_OK);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  // Checked without waiting, so closing the file has to be finished by the time Stop returns.
  EXPECT_FALSE(writer->IsFileOpen());
  ReadBack rb = ReadWithLibav(path);
  ASSERT_EQ(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].nbFrames, 12);
  EXPECT_EQ(rb.streams[0].hashes, hashes);
}

// A live source on its own streaming thread: Stop, while frames are arriving, returns with
// every frame the mux took in the file and its index.
TEST_F(AviCapture, StopDuringALiveCaptureLeavesEveryFrameWritten) {
  std::string path = dir.File("live.avi");
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  ComPtr<IBaseFilter> mux, source;
  // Widens byte by byte, which keeps an ASCII path intact.
  std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(filters::CreateTestPatternSource({160, 120, MEDIASUBTYPE_RGB24, kPeriod}, source.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<filters::ITestPatternSource> pattern;
  source.As(&pattern);
  // Unpaced, so that frames follow closely on one another and Stop meets a busy stream.
  pattern->SetPaced(FALSE);
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Pattern"), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, source.Get(), nullptr, mux.Get()), S_OK);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ASSERT_EQ(control->Run(), S_OK);
  ComPtr<IAviMuxControl> counts;
  mux.As(&counts);
  ULONGLONG chunks = 0, bytes = 0;
  ASSERT_TRUE(WaitFor([&] { return counts->GetStreamCounts(0, &chunks, &bytes) == S_OK && chunks >= 40; }));
  ASSERT_EQ(control->Stop(), S_OK);
  // Asked again after Stop, because the mux may take more frames between the end of the wait and
  // the stop; the earlier numbers could be too low.
  ASSERT_EQ(counts->GetStreamCounts(0, &chunks, &bytes), S_OK);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_EQ(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].nbFrames, int64_t(chunks));
  EXPECT_EQ(rb.streams[0].hashes.size(), chunks);
  EXPECT_EQ(rb.streams[0].bytes, bytes);
}

// A 40-frame capture over a 100-frame file, and over a pre-allocated file: only its own
// frames are read back, and the file keeps its length.
TEST_F(AviCapture, ShortCaptureOverLongerFileReadsOnlyItsFrames) {
  std::string path = dir.File("prealloc.avi");
  {
    MuxRig rig;
    ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    // Numbers from 1000 up give payloads meant to differ from frames 0 to 39, so an old frame that
    // is read back shows up as a wrong hash as well as a wrong count.
    ASSERT_EQ(PushFrames(rig, 1000, 100), S_OK);
    ASSERT_EQ(rig.control->Stop(), S_OK);
  }
  auto oldSize = std::filesystem::file_size(path);
  // Drops the first capture's 100 hashes; its rig is already gone at the end of the block above,
  // before the second one uses the path.
  hashes.clear();
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  ASSERT_EQ(PushFrames(rig, 0, 40), S_OK);
  ASSERT_EQ(rig.control->Stop(), S_OK);
  // The old tail is still in the file, so the new headers and index alone must keep the reader
  // from running into it.
  EXPECT_EQ(std::filesystem::file_size(path), oldSize);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_EQ(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].nbFrames, 40);
  EXPECT_EQ(rb.streams[0].hashes, hashes);
}

TEST_F(AviCapture, AllocCapFileGivesTheExactSizeAndKeepsTheFile) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  std::string path = dir.File("alloc.avi");
  std::wstring wide(path.begin(), path.end());
  // An odd size, so rounding to a sector or page would be noticed.
  ASSERT_EQ(builder->AllocCapFile(wide.c_str(), 5000001ull), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 5000001u);
  struct stat before {};
  ::stat(path.c_str(), &before);
  ASSERT_EQ(builder->AllocCapFile(wide.c_str(), (1ull << 32) + 3), S_OK);  // past 32 bits
  struct stat after {};
  ::stat(path.c_str(), &after);
  // The same inode shows that the file was resized in place and not replaced by a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A size cut to 32 bits would come out as 3 here.
  EXPECT_EQ(std::filesystem::file_size(path), (1ull << 32) + 3);
  std::filesystem::remove(path);
  // A link is never followed.
  std::filesystem::create_symlink(dir.File("target"), path);
  EXPECT_TRUE(FAILED(builder->AllocCapFile(wide.c_str(), 4096)));
  // The link dangles, so following it with a creating open would bring the target into being.
  EXPECT_FALSE(std::filesystem::exists(dir.File("target")));
}

TEST_F(AviCapture, WriterNeverFollowsALink) {
  std::string path = dir.File("link.avi");
  std::filesystem::create_symlink(dir.File("elsewhere"), path);
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes), S_OK);
  // Build is expected to succeed with the link in place; the refusal comes when the graph runs.
  EXPECT_TRUE(FAILED(rig.control->Run()));
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}

// A small tmpfs when the test may mount one; otherwise the writer's free-space switch.
class FullDrive {
 public:
  // The directory is made in both cases. If the mount is not tried or fails, it stays an ordinary
  // directory and the caller must use the free-space switch.
  FullDrive(const std::string& root, bool tryTmpfs) : path_(root + "/drive") {
    std::filesystem::create_directory(path_);
    mounted_ = tryTmpfs && ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=20m") == 0;
  }
  // The detaching unmount works even while a file on the drive is open. The test declares its rig
  // after the drive, so the rig is destroyed first, and the fixture's directory holding the mount
  // point outlives both.
  ~FullDrive() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
};

class AviFullDrive : public AviCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(AviFullDrive, AbortsOnceAndFinishesTheFile) {
  FullDrive drive(dir.Path(), GetParam());
  std::string path = drive.File("full.avi");
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, 64 * 1024), S_OK);
  if (!drive.Mounted()) {
    ComPtr<IFileWriterControl> writer;
    ASSERT_EQ(rig.sink.As(&writer), S_OK);
    // Leaves 3 MiB above the margin, the size of 48 payloads of 64 KiB.
    writer->SimulateFreeSpace(LONGLONG(filters::kDiskFullMargin) + 3 * 1024 * 1024);
  }
  ASSERT_EQ(rig.control->Run(), S_OK);
  // 2000 payloads of 64 KiB are 125 MiB, more than either the 20 MiB drive or the switch allows,
  // so the run must end early.
  HRESULT hr = PushFrames(rig, 0, 2000, 64 * 1024);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(PushFrames(rig, 5000, 5, 64 * 1024), S_FALSE);  // further data is refused
  ASSERT_EQ(rig.control->Stop(), S_OK);
  auto codes = DrainEventCodes(rig.events.Get());
  // One abort event for the whole capture, even though another push was refused after the first.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_ERRORABORT), 1);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_TRUE(rb.opened);
  ASSERT_EQ(rb.streams.size(), 1u);
  EXPECT_GT(hashes.size(), 10u);
  // Holds both ways: accepted frames must all be in the file, and the refused one must not be
  // counted.
  EXPECT_EQ(rb.streams[0].nbFrames, int64_t(hashes.size()));
  EXPECT_EQ(rb.streams[0].hashes, hashes);
  std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(CountOccurrences(bytes, "idx1"), 1u);
}

// A real 20 MB tmpfs (root; the switch when mounting is refused), and the writer's switch.
INSTANTIATE_TEST_SUITE_P(Capture, AviFullDrive, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "SmallTmpfs" : "FaultSwitch"); });

// A writer process killed at a random moment: the file opens with every frame up to the
// last header refresh (one per second of stream time).
class AviKilled : public AviCapture, public ::testing::WithParamInterface<int> {};

// The child captures without end and sends the number of each accepted frame through a pipe. The
// parent kills it after the given time, takes the last number received, works out how many frames
// a refresh must have covered, and rebuilds their hashes itself, since the child's memory is gone.
TEST_P(AviKilled, FileKeepsEveryFrameBeforeTheLastRefresh) {
  std::string path = dir.File("killed.avi");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    MuxRig rig;
    // Leaves through _exit so that the child does not unwind into the parent's test run or destroy
    // the fixture, whose directory the parent still needs.
    if (rig.Build(path, {VideoType(64, 48, BI_RGB, 24, kPeriod)}, kFrameBytes) != S_OK || rig.control->Run() != S_OK)
      ::_exit(2);
    std::vector<uint8_t> buf(kFrameBytes);
    for (int32_t i = 0;; ++i) {
      FillPayload(buf, uint32_t(i));
      if (rig.push->Push(0, buf.data(), kFrameBytes, i * kPeriod, (i + 1) * kPeriod, TRUE) != S_OK) ::_exit(3);
      // Sent only after the push succeeded, so a kill between the two can only understate the
      // count. The pipe is not read until the child is dead, but it does not fill: at 500
      // microseconds or more per frame, 520 ms gives at most about 1040 numbers of 4 bytes.
      if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
      ::usleep(500);
    }
  }
  ::close(fds[1]);
  ::usleep(useconds_t(GetParam()) * 1000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Numbers already in the pipe survive the child. The loop ends at end of file, which needs the
  // parent's own write end closed, as done above.
  int32_t last = -1, i = 0;
  while (::read(fds[0], &i, sizeof i) == sizeof i) last = i;
  ::close(fds[0]);
  ASSERT_GE(last, 0);
  // Whole seconds of stream time, times 30 frames. The period is truncated to 333333 units, so
  // last = 30 gives 9999990, still under a second, and commits 0 frames; last = 95 gives 31666635,
  // 3 seconds, and commits 90.
  int committed = int((last * kPeriod) / kUnitsPerSecond) * 30;
  std::vector<uint8_t> buf(kFrameBytes);
  for (int f = 0; f < committed; ++f) {
    FillPayload(buf, uint32_t(f));
    hashes.push_back(Fnv(buf.data(), buf.size()));
  }
  ReadBack rb = ReadWithLibav(path);
  ASSERT_TRUE(rb.opened);
  ASSERT_EQ(rb.streams.size(), 1u);
  ASSERT_GE(rb.streams[0].hashes.size(), size_t(committed));
  EXPECT_GE(rb.streams[0].nbFrames, committed);
  // Later frames may or may not be readable, so they are cut off. The size assertion above ensures
  // that this only shortens the list and never pads it with zeros.
  rb.streams[0].hashes.resize(size_t(committed));
  EXPECT_EQ(rb.streams[0].hashes, hashes);
}

// Milliseconds before the kill. Stream time runs ahead of real time, as the child sleeps 0.5 ms
// per frame while stamping 33 ms, so even short runs can pass several refreshes.
INSTANTIATE_TEST_SUITE_P(Capture, AviKilled, ::testing::Values(60, 170, 330, 520));

// DV frames made by libavcodec's DV encoder (PAL, 144000 bytes each).
std::vector<std::vector<uint8_t>> EncodeDv(int count) {
  std::vector<std::vector<uint8_t>> frames;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  // An empty list stands for a missing encoder, and the caller's count check then fails.
  if (!codec) return frames;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = 720;
  ctx->height = 576;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return frames;
  }
  AVFrame* frame = av_frame_alloc();
  frame->width = 720;
  frame->height = 576;
  frame->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < count; ++i) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    av_frame_make_writable(frame);
    // Plane 0 is luma at 720x576, the two chroma planes are 360x288. Rows are filled one by one
    // because linesize may exceed the visible width.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? 288 : 576); ++y)
        std::memset(frame->data[p] + y * frame->linesize[p], (i * 10 + y + p * 50) & 0xFF, size_t(p ? 360 : 720));
    frame->pts = i;
    if (avcodec_send_frame(ctx, frame) < 0) break;
    // Takes packets until the encoder wants more input. No final flush is made, which relies on DV
    // giving one packet per frame without delay.
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      frames.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return frames;
}

TEST_F(AviCapture, InterleavedDvStaysOneStream) {
  auto frames = EncodeDv(12);
  ASSERT_EQ(frames.size(), 12u);
  ASSERT_EQ(frames[0].size(), 144000u);
  std::string path = dir.File("dv.avi");
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {DvType()}, 144000), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  for (size_t i = 0; i < frames.size(); ++i) {
    REFERENCE_TIME t = REFERENCE_TIME(i) * 400000;
    ASSERT_EQ(rig.push->Push(0, frames[i].data(), 144000, t, t + 400000, TRUE), S_OK);
    hashes.push_back(Fnv(frames[i].data(), frames[i].size()));
  }
  ASSERT_EQ(rig.control->Stop(), S_OK);
  std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(CountOccurrences(bytes, "iavs"), 1u);
  // The sound stays inside the DV frames, so the file must declare one interleaved stream and no
  // separate video stream.
  EXPECT_EQ(CountOccurrences(bytes, "vids"), 0u);
  ReadBack rb = ReadWithLibav(path);
  ASSERT_TRUE(rb.opened);
  // At least one, because libavformat can present the sound within the DV data as further streams.
  ASSERT_GE(rb.streams.size(), 1u);
  EXPECT_EQ(rb.streams[0].codec, AV_CODEC_ID_DVVIDEO);
  EXPECT_EQ(rb.streams[0].hashes, hashes);
}

// Past 1 GiB on a RAM disk: the second RIFF (AVIX) holds the rest, and every frame is read.
// Two seconds in a normal build; sanitizers copy each byte slowly, so there it runs only
// when VCAP_BIG_FILE_TESTS=1 (the small-segment cases cover AVIX and ix## everywhere).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(AviCapture, PastOneGibibyteOnARamDisk) {
  const char* optIn = std::getenv("VCAP_BIG_FILE_TESTS");
  if (kSanitized && !(optIn && std::string(optIn) == "1")) GTEST_SKIP() << "set VCAP_BIG_FILE_TESTS=1";
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no RAM disk";
  auto space = std::filesystem::space("/dev/shm");
  if (space.available < (3ull << 30)) GTEST_SKIP() << "RAM disk too small";
  std::string path = "/dev/shm/vcap-avi-" + std::to_string(::getpid()) + ".avi";
  // The file lies outside the fixture's directory, so this guard removes it on each way out of the
  // test, a failed assertion included.
  struct Remove {
    std::string p;
    ~Remove() { std::filesystem::remove(p); }
  } remove{path};
  // 6220800 bytes; 180 of them make 1119744000, just past the 1073741824 of 1 GiB.
  constexpr LONG kBig = 1920 * 1080 * 3;
  constexpr int kFrames = 180;  // 1.12 GB
  MuxRig rig;
  ASSERT_EQ(rig.Build(path, {VideoType(1920, 1080, BI_RGB, 24, kPeriod)}, kBig), S_OK);
  ASSERT_EQ(rig.control->Run(), S_OK);
  std::vector<uint8_t> buf(kBig);
  FillPayload(buf, 7);
  for (int i = 0; i < kFrames; ++i) {
    std::memcpy(buf.data(), &i, sizeof i);  // each frame its own
    ASSERT_EQ(rig.push->Push(0, buf.data(), kBig, i * kPeriod, (i + 1) * kPeriod, TRUE), S_OK);
    // The first 64 bytes include the frame number, enough to tell frames apart without hashing
    // over a gigabyte.
    hashes.push_back(Fnv(buf.data(), 64));
  }
  ASSERT_EQ(rig.control->Stop(), S_OK);
  EXPECT_GT(std::filesystem::file_size(path), 1ull << 30);
  AVFormatContext* ctx = nullptr;
  ASSERT_GE(avformat_open_input(&ctx, path.c_str(), av_find_input_format("avi"), nullptr), 0);
  EXPECT_EQ(ctx->streams[0]->nb_frames, kFrames);
  AVPacket* pkt = av_packet_alloc();
  std::vector<uint64_t> got;
  while (av_read_frame(ctx, pkt) >= 0) {
    // A truncated packet is left out and so shows up as a missing hash.
    if (pkt->size == kBig) got.push_back(Fnv(pkt->data, 64));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  EXPECT_EQ(got, hashes);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The second RIFF starts just past the first segment.
  std::vector<char> probe(1 << 20);
  bool avix = false;
  // Searches 64 MiB on either side of 1 GiB. Each step is 16 bytes shorter than the probe, so a
  // tag cut by the end of one read is whole in the next.
  for (off_t at = (1ll << 30) - (64 << 20); at < (1ll << 30) + (64 << 20) && !avix; at += off_t(probe.size()) - 16) {
    ssize_t n = ::pread(fd, probe.data(), probe.size(), at);
    if (n <= 0) break;
    // Built with an explicit length, so zero bytes in the data do not end the search early.
    avix = std::string(probe.data(), size_t(n)).find("AVIX") != std::string::npos;
  }
  ::close(fd);
  EXPECT_TRUE(avix);
}

}  // namespace
}  // namespace dshow::testing
