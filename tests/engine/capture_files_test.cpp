// Capture files: the names a capture gets against what the folder holds, the refusals, the
// end of a refused start, and copying or recompressing the captured file into the final one
// (files read back by libavformat).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "engine/capture_files.h"
#include "engine/device_lists.h"
#include "engine/modes.h"
#include "engine_fixture.h"
#include "platform/avi_test_support.h"

namespace {

using namespace lumicor;
namespace fs = std::filesystem;
namespace at = dshow::testing;

// The tests take the capture-file functions through the life of a capture. PrepareCaptureFiles
// chooses FinalCaptureFile and CaptureIntoFile and claims an automatic name by creating its file.
// After that, DiscardCreatedCaptureFile takes back a refused start, or FinishCaptureFile copies or
// recompresses the intermediate into the final file; RenderFileToAvi and Recompress are also
// called directly. All of them work on one component state, so settings and files left by one step
// are what the next step sees. Results are judged by folder contents, log lines, recorded events
// and the hashes of streams read back from the AVI files.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Reference time counts units of 100 ns, so 333333 is 33.3333 ms a frame, about 30 frames a
// second.
constexpr dshow::REFERENCE_TIME kPeriod = 333333;

// A small AVI file with `frames` RGB frames of 32x24 and, when asked, PCM audio.
at::ReadBack WriteAvi(const std::string& path, int frames, bool audio, int width = 32, int height = 24) {
  // The order of the types fixes the stream numbers: video is stream 0 and audio, when present,
  // stream 1. The pushes below and the tests that compare streams rely on it.
  std::vector<dshow::CMediaType> types{at::VideoType(width, height, dshow::BI_RGB, 24, kPeriod)};
  if (audio) types.push_back(at::PcmType(8000, 1, 16));
  at::MuxRig rig;
  EXPECT_EQ(rig.Build(path, types, width * height * 3), dshow::S_OK);
  EXPECT_EQ(rig.control->Run(), dshow::S_OK);
  std::vector<uint8_t> buf;
  for (int i = 0; i < frames; ++i) {
    buf.resize(size_t(width * height * 3));
    // The frame number goes into the payload call, and audio blocks count from 1000, so video and
    // audio numbers stay apart for the short files made here.
    at::FillPayload(buf, uint32_t(i));
    const dshow::REFERENCE_TIME t = i * kPeriod;
    EXPECT_EQ(rig.push->Push(0, buf.data(), dshow::LONG(buf.size()), t, t + kPeriod, win::TRUE), dshow::S_OK);
    if (audio) {
      // 534 bytes are 267 samples of 16-bit mono, which at 8000 Hz last 33.375 ms, close to one
      // video frame. Each audio block therefore goes with the frame that has the same times.
      buf.resize(534);
      at::FillPayload(buf, 1000u + uint32_t(i));
      EXPECT_EQ(rig.push->Push(1, buf.data(), 534, t, t + kPeriod, win::TRUE), dshow::S_OK);
    }
  }
  // Every stream in use gets its end before the graph is stopped, and the file is read back only
  // after the stop. The returned hashes are the reference that later copies are compared with.
  rig.push->PushEndOfStream(0);
  if (audio) rig.push->PushEndOfStream(1);
  EXPECT_EQ(rig.control->Stop(), dshow::S_OK);
  return at::ReadWithLibav(path);
}

class CaptureFiles : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EnableLog();
    component = NewComponent();
    folder = dir.File("caps");
    fs::create_directories(folder);
    // Automatic names are built under this folder. It is set without a closing slash, and In()
    // adds the one that the expected paths contain.
    lc().StoragePath = folder;
  }
  TLC& lc() { return component->State(); }
  std::string In(const std::string& name) const { return folder + "/" + name; }
  bool HasLog(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  // Records the component's file events in order.
  void RecordEvents() {
    component->OnCopyPreallocDataStarted = [this](vcl::TObject*) { events.push_back("copy started"); };
    component->OnCopyPreallocDataCompleted = [this](vcl::TObject*, bool ok) {
      events.push_back(std::string("copy completed ") + (ok ? "ok" : "failed"));
    };
    component->OnRecompressStarted = [this](vcl::TObject*) { events.push_back("recompress started"); };
    component->OnRecompressCompleted = [this](vcl::TObject*, bool ok) {
      events.push_back(std::string("recompress completed ") + (ok ? "ok" : "failed"));
    };
  }
  TLumicor* component = nullptr;
  std::string folder;
  std::vector<std::string> events;
};

// The final name of an automatic capture against the folder's contents; "" = refused.
TEST_F(CaptureFiles, AutomaticCaptureNamesFollowTheFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::string prefix, ext;
    int64_t counter;
    std::string want;
  };
  // With the counter at 0, files 41 and 7 lead to 42; only names with the same prefix and
  // extension count. With the counter at 4 and files 5 and 6 present, the first free number is 7.
  // Six digits are a minimum width, so 999999 is followed by 1000000, and 2147483647 by
  // 2147483648, which a signed 32-bit number could not hold.
  const Case cases[] = {
      {"empty folder", {}, "lc", "avi", 0, "lc000001.avi"},
      {"after the highest", {"lc000041.avi", "lc000007.avi"}, "lc", "avi", 0, "lc000042.avi"},
      {"own prefix", {"Vf_000012.avi", "lc000050.avi"}, "Vf_", "avi", 0, "Vf_000013.avi"},
      {"other extension ignored", {"lc000041.mpg"}, "lc", "avi", 0, "lc000001.avi"},
      {"date-time names skipped", {"lc201231_235959_123.avi"}, "lc", "avi", 0, "lc000001.avi"},
      {"dotted prefix", {"cam.v2_000005.avi"}, "cam.v2_", "avi", 0, "cam.v2_000006.avi"},
      {"seven digits", {}, "lc", "avi", 999999, "lc1000000.avi"},
      {"past 32 bits", {"lc2147483647.avi"}, "lc", "avi", 0, "lc2147483648.avi"},
      {"taken after the scan", {"lc000005.avi", "lc000006.avi"}, "lc", "avi", 4, "lc000007.avi"},
      {"prefix with a slash", {}, "../lc", "avi", 0, ""},
      {"prefix into a subfolder", {}, "sub/lc", "avi", 0, ""},
      {"dots in the prefix", {}, "..lc", "avi", 0, ""},
      {"extension with a slash", {}, "lc", "x/avi", 0, ""},
      {"extension climbing", {}, "lc", "../avi", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty folder: the file created for the case before would otherwise raise
    // the next number.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : c.present) testsupport::WriteFile(In(name), "user data");
    lc().AutoFilePrefix = c.prefix;
    lc().CaptureFileExt = c.ext;
    lc().CaptureFileCounter = c.counter;
    const bool ok = PrepareCaptureFiles(lc());
    std::set<std::string> expected(c.present.begin(), c.present.end());
    if (c.want.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(HasLog("62 Error: set outputfilename (mux/sink")) << LogText();
      // A refusal must leave the folder as it was, with no file created for the rejected name.
      EXPECT_EQ(FolderNames(folder), expected);
      // The prefix "../lc" would put its file one level above the storage folder, so the parent is
      // searched as well.
      for (const auto& name : FolderNames(dir.Path())) EXPECT_NE(name.rfind("lc", 0), 0u) << name;
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(lc().FinalCaptureFile, In(c.want));
    // With no compression after the capture and no pre-allocated file, the graph writes straight
    // into the final file, so both names are equal.
    EXPECT_EQ(lc().CaptureIntoFile, In(c.want));
    // The chosen file already exists when the call returns. Creating it is what reserves the name,
    // and the files that were there before keep their contents.
    expected.insert(c.want);
    EXPECT_EQ(FolderNames(folder), expected);
    for (const auto& name : c.present) EXPECT_EQ(testsupport::ReadFile(In(name)), "user data") << name;
  }
}

// Date-time names leave the counter alone; two within one millisecond are the same name, and
// the second start does not own (and so never removes) the first one's file.
TEST_F(CaptureFiles, DateTimeNamesRepeatWithinAMillisecond) {
  lc().AutoFileName = fn_DateTime;
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  const std::string first = lc().FinalCaptureFile;
  EXPECT_TRUE(std::regex_match(first, std::regex(folder + "/lc\\d{6}_\\d{6}_\\d{3}\\.avi"))) << first;
  // The same name can come out only if both calls fall within one millisecond, so the test relies
  // on a clock that does not move between them.
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().FinalCaptureFile, first);
  DiscardCreatedCaptureFile(lc());
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(lc().CaptureFileCounter, 0);
}

TEST_F(CaptureFiles, GivenNameIsTheFinalFileAndTheCounterStays) {
  // A given name is used as a full path. The storage folder plays no part in it, which is why that
  // folder must still be empty at the end.
  lc().CaptureFileName = dir.File("mine.avi");
  lc().CaptureFileCounter = 7;
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().FinalCaptureFile, dir.File("mine.avi"));
  EXPECT_EQ(lc().CaptureFileCounter, 7);
  EXPECT_TRUE(FolderNames(folder).empty());
}

TEST_F(CaptureFiles, MissingFolderIsCreatedOrReportedWithCode9) {
  // Two levels are missing here, so the whole chain of folders has to be created and not just the
  // last one.
  lc().StoragePath = dir.File("new/deeper");
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().FinalCaptureFile, dir.File("new/deeper/lc000001.avi"));
  // A regular file standing where a parent folder should be makes the creation fail whatever
  // rights the test runs with.
  testsupport::WriteFile(dir.File("plain"), "a file");
  lc().StoragePath = dir.File("plain/sub");
  // This marker shows that a failed call leaves the earlier final name in place.
  lc().FinalCaptureFile = "before";
  EXPECT_FALSE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().FinalCaptureFile, "before");
  EXPECT_TRUE(HasLog("9 Error: cannot create directory: " + dir.File("plain/sub"))) << LogText();
}

TEST_F(CaptureFiles, IntermediateFileIsPreallocOrTheNamedOneButNeverTheFinalFile) {
  // Compressing after the capture needs an intermediate file even without a pre-allocated one; it
  // is then prealloc.avi in the storage folder.
  lc().CompressionMode = cm_CompressAfterCapture;
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().CaptureIntoFile, In("prealloc.avi"));
  lc().CompressionMode = cm_NoCompression;
  lc().PreallocCapFileEnabled = true;
  lc().PreallocCapFileName = dir.File("big.avi");
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(lc().CaptureIntoFile, dir.File("big.avi"));
  // The number is 2 because the first call above created lc000001.avi, although that capture went
  // into the intermediate file.
  EXPECT_EQ(lc().FinalCaptureFile, In("lc000002.avi"));
  // The same file under another spelling: the copy would read what it overwrites.
  testsupport::WriteFile(dir.File("keep.avi"), "user capture");
  lc().CaptureFileName = dir.File("keep.avi");
  // The folder is caps inside the test directory, so caps/../keep.avi is the same file as
  // keep.avi. Comparing the two strings would not show it.
  lc().PreallocCapFileName = folder + "/../keep.avi";
  EXPECT_FALSE(PrepareCaptureFiles(lc()));
  EXPECT_TRUE(HasLog("62 Error: set outputfilename (mux/sink")) << LogText();
  EXPECT_EQ(testsupport::ReadFile(dir.File("keep.avi")), "user capture");
  // An automatic name refused the same way is given back.
  lc().CaptureFileName.clear();
  // Files 1 and 2 exist, so the next automatic name is lc000003.avi, the very file named as the
  // intermediate. The file created to reserve the name must be gone again after the refusal.
  lc().PreallocCapFileName = In("lc000003.avi");
  EXPECT_FALSE(PrepareCaptureFiles(lc()));
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"lc000001.avi", "lc000002.avi"}));
}

TEST_F(CaptureFiles, RefusedStartRemovesOnlyTheFileThisComponentCreated) {
  // The discard depends on what the latest PrepareCaptureFiles did: a file is removed only if that
  // call created it and it is still empty. The three parts of this test change one of these
  // conditions at a time.
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  DiscardCreatedCaptureFile(lc());
  EXPECT_TRUE(FolderNames(folder).empty());
  // The user's own file, named explicitly, stays whatever the start did.
  testsupport::WriteFile(In("users.avi"), "user capture");
  lc().CaptureFileName = In("users.avi");
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  DiscardCreatedCaptureFile(lc());
  EXPECT_EQ(testsupport::ReadFile(In("users.avi")), "user capture");
  // A created file the graph already wrote into is a capture, not a left-over.
  lc().CaptureFileName.clear();
  ASSERT_TRUE(PrepareCaptureFiles(lc()));
  // Writing these bytes stands in for the graph. The file is still the component's own, but it is
  // no longer empty, so the discard must leave it.
  testsupport::WriteFile(lc().FinalCaptureFile, "RIFF....AVI ");
  DiscardCreatedCaptureFile(lc());
  EXPECT_TRUE(fs::exists(lc().FinalCaptureFile));
}

// The four endings of a capture: events in order and which files remain.
TEST_F(CaptureFiles, FinishingACaptureCopiesOrRecompressesAndDeletesAfterSuccess) {
  struct Case {
    const char* what;
    bool prealloc, recreate, recompress, damaged;
    std::vector<std::string> events;
    bool finalWritten, intermediateKept;
  };
  // The intermediate is deleted only after success, and a pre-allocated file only when it is to be
  // recreated. A pending recompression takes the place of the plain copy, so one pair of events
  // appears and never both. A straight capture has neither setting: no event is raised and nothing
  // is written or removed.
  const Case cases[] = {
      {"copy, pre-allocated file kept", true, false, false, false, {"copy started", "copy completed ok"}, true, true},
      {"copy, pre-allocated file recreated", true, true, false, false, {"copy started", "copy completed ok"}, true,
       false},
      {"recompress a pre-allocated file", true, false, true, false,
       {"recompress started", "recompress completed ok"}, true, true},
      {"recompress the intermediate", false, false, true, false,
       {"recompress started", "recompress completed ok"}, true, false},
      {"failed recompression keeps the intermediate", false, false, true, true,
       {"recompress started", "recompress completed failed"}, false, true},
      {"failed copy keeps the recreated file", true, true, false, true, {"copy started", "copy completed failed"},
       false, true},
      {"straight capture", false, false, false, false, {}, false, true},
  };
  RecordEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string into = In("prealloc.avi"), final = In("final.avi");
    at::ReadBack source;
    // The damaged source holds no streams that could be copied. The started event still comes
    // first, followed by a completed event that reports the failure.
    if (c.damaged)
      testsupport::WriteFile(into, "RIFF\x10\0\0\0AVI LIST garbage");
    else
      source = WriteAvi(into, 12, true);
    lc().PreallocCapFileEnabled = c.prealloc;
    lc().PreallocCapFileRecreate = c.recreate;
    lc().RecompressPending = c.recompress;
    lc().CaptureIntoFile = into;
    lc().FinalCaptureFile = final;
    FinishCaptureFile(lc());
    EXPECT_EQ(events, c.events);
    // The pending flag is cleared after a failure too, so a failed recompression is not carried
    // over to the next capture.
    EXPECT_FALSE(lc().RecompressPending);
    EXPECT_EQ(lc().FinalCaptureFile, final);
    EXPECT_EQ(fs::exists(into), c.intermediateKept);
    if (!c.finalWritten) continue;
    at::ReadBack copy = at::ReadWithLibav(final);
    ASSERT_TRUE(copy.opened);
    // Both streams of the source must arrive in the copy, video first and audio second as WriteAvi
    // laid them out.
    ASSERT_EQ(copy.streams.size(), 2u);
    EXPECT_EQ(copy.streams[0].hashes, source.streams[0].hashes);
    EXPECT_EQ(copy.streams[1].allHash, source.streams[1].allHash);
  }
}

// A copy that the drive cuts short is a failure: the intermediate, the only whole copy, stays.
TEST_F(CaptureFiles, CopyOntoAFullDriveFailsAndKeepsTheIntermediate) {
  const std::string drive = dir.File("drive");
  fs::create_directory(drive);
  // Mounting needs rights that an ordinary user lacks, so the test is skipped where the system
  // refuses it.
  if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=20m") != 0) GTEST_SKIP() << "no tmpfs may be mounted here";
  RecordEvents();
  // The hashes are taken before the copy starts. Comparing with them at the end shows that the
  // intermediate is still whole and not merely present.
  const at::ReadBack source = WriteAvi(In("prealloc.avi"), 40, false, 320, 240);  // 9 MB
  lc().PreallocCapFileEnabled = true;
  lc().PreallocCapFileRecreate = true;
  lc().CaptureIntoFile = In("prealloc.avi");
  lc().FinalCaptureFile = drive + "/final.avi";
  FinishCaptureFile(lc());
  ::umount2(drive.c_str(), MNT_DETACH);
  EXPECT_EQ(events, (std::vector<std::string>{"copy started", "copy completed failed"}));
  EXPECT_EQ(at::ReadWithLibav(In("prealloc.avi")).streams.at(0).hashes, source.streams.at(0).hashes);
}

// A destination the writer cannot open fails the run: the copy is a failure, nothing deleted.
TEST_F(CaptureFiles, CopyWhoseDestinationCannotBeWrittenKeepsTheIntermediate) {
  RecordEvents();
  WriteAvi(In("prealloc.avi"), 6, false);
  lc().PreallocCapFileEnabled = true;
  lc().PreallocCapFileRecreate = true;
  lc().CaptureIntoFile = In("prealloc.avi");
  // The folder "gone" does not exist. PrepareCaptureFiles would create a missing storage folder,
  // but finishing a capture must not, as the last check shows.
  lc().FinalCaptureFile = In("gone/final.avi");
  FinishCaptureFile(lc());
  EXPECT_EQ(events, (std::vector<std::string>{"copy started", "copy completed failed"}));
  EXPECT_TRUE(fs::exists(In("prealloc.avi")));
  EXPECT_FALSE(fs::exists(In("gone")));
}

// Rendering is called directly, outside a capture. A failure must leave no filter graph behind in
// the state, and FinalCaptureFile must read as before although the call was given another
// destination.
TEST_F(CaptureFiles, RenderOfAMissingSourceReportsCode2AndRestoresTheFinalName) {
  lc().FinalCaptureFile = In("kept.avi");
  EXPECT_FALSE(RenderFileToAvi(lc(), In("absent.avi"), In("out.avi"), false));
  EXPECT_TRUE(HasLog("2 Error: adding source filter " + In("absent.avi"))) << LogText();
  EXPECT_EQ(lc().FinalCaptureFile, In("kept.avi"));
  EXPECT_FALSE(lc().FilterGraph);
}

// No compressor is installed here: audio compression of a video-only file passes the video
// through, video compression fails at the binding.
TEST_F(CaptureFiles, RecompressWritesTheDestinationAndEndsIdle) {
  RecordEvents();
  const at::ReadBack source = WriteAvi(In("src.avi"), 8, false);
  lc().CompressionType = ct_Video;
  // Started and completed come as a pair even when the compressor cannot be bound, and the
  // component must be idle again so that the next call can run.
  component->Recompress(In("src.avi"), In("bound.avi"));
  EXPECT_EQ(events, (std::vector<std::string>{"recompress started", "recompress completed failed"}));
  EXPECT_EQ(lc().Mode, md_Idle);
  events.clear();
  // An audio device and CaptureAudio on: a file without audio still copies.
  std::unique_ptr<TDevices> saved = std::move(Devices().AudioDevices);
  // The device list is reached through Devices() and not through the component, so the test swaps
  // in its own list with one entry. The old list goes back before the first ASSERT below, because
  // a failing ASSERT leaves the function at once.
  Devices().AudioDevices = std::make_unique<TDevices>("audio");
  Devices().AudioDevices->Items.emplace_back();
  lc().CompressionType = ct_Audio;
  component->Recompress(In("src.avi"), In("dst.avi"));
  Devices().AudioDevices = std::move(saved);
  EXPECT_EQ(events, (std::vector<std::string>{"recompress started", "recompress completed ok"}));
  EXPECT_EQ(lc().Mode, md_Idle);
  // A mode left at cm_CompressAfterCapture would send the next capture into prealloc.avi, so it
  // must not outlast the recompression.
  EXPECT_EQ(lc().CompressionMode, cm_NoCompression);
  at::ReadBack out = at::ReadWithLibav(In("dst.avi"));
  ASSERT_TRUE(out.opened);
  // The audio device must not add an audio stream of its own: the output has just the one video
  // stream of the source.
  ASSERT_EQ(out.streams.size(), 1u);
  EXPECT_EQ(out.streams[0].hashes, source.streams[0].hashes);
}

// The copy carries the index kind a capture would have: the compatibility index only without
// OpenDML.
TEST_F(CaptureFiles, CopyHasTheIndexKindOfTheOpenDMLSetting) {
  WriteAvi(In("src.avi"), 5, false);
  for (const bool openDml : {true, false}) {
    lc().OpenDMLFormat = openDml;
    const std::string out = In(openDml ? "odml.avi" : "compat.avi");
    ASSERT_TRUE(RenderFileToAvi(lc(), In("src.avi"), out, false));
    // "idx1" is the tag of the classic AVI index chunk. It must be present without OpenDML and
    // absent with it, while the file reads back with all 5 frames either way.
    EXPECT_EQ(at::CountOccurrences(testsupport::ReadFile(out), "idx1") > 0, !openDml) << out;
    EXPECT_EQ(at::ReadWithLibav(out).streams.at(0).nbFrames, 5) << out;
  }
}

// Asked while busy, the recompression waits in the queue with its source and destination.
TEST_F(CaptureFiles, RecompressAskedWhileBusyRunsAfterwards) {
  const at::ReadBack source = WriteAvi(In("src.avi"), 5, false);
  // The source has no audio, so with audio compression the video passes through unchanged and no
  // installed compressor is needed.
  lc().CompressionType = ct_Audio;
  lc().ComponentLoaded = true;  // only a loaded component queues
  {
    // The busy state lasts as long as this object lives. Inside the block the request may only be
    // queued, so the destination must not exist yet; leaving the block ends the busy state.
    BusySection busy(lc());
    component->Recompress(In("src.avi"), In("later.avi"));
    EXPECT_FALSE(fs::exists(In("later.avi")));
  }
  // The queued request must have run by the time the messages are processed, which is why the
  // output is read only after this call.
  app.ProcessMessages();
  at::ReadBack out = at::ReadWithLibav(In("later.avi"));
  ASSERT_TRUE(out.opened);
  EXPECT_EQ(out.streams.at(0).hashes, source.streams.at(0).hashes);
}

TEST_F(CaptureFiles, RecompressRefusesItsOwnSourceAndACapture) {
  RecordEvents();
  const at::ReadBack source = WriteAvi(In("src.avi"), 4, false);
  // The "/./" makes the destination a different string for the same file. It is refused after the
  // started event, so both events appear, and the source must keep its contents.
  component->Recompress(In("src.avi"), folder + "/./src.avi");
  EXPECT_EQ(events, (std::vector<std::string>{"recompress started", "recompress completed failed"}));
  EXPECT_TRUE(HasLog("62 Error: set outputfilename (mux/sink")) << LogText();
  EXPECT_EQ(at::ReadWithLibav(In("src.avi")).streams[0].hashes, source.streams[0].hashes);
  events.clear();
  lc().Mode = md_Capturing;
  component->Recompress(In("src.avi"), In("dst.avi"));
  // A running capture is refused earlier than a bad destination: no event is raised at all, only
  // the log line with code 65.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(HasLog("65 Error: stop capture first")) << LogText();
  EXPECT_FALSE(fs::exists(In("dst.avi")));
  // The mode was set by hand with no capture behind it, so it goes back to idle before the
  // component is torn down.
  lc().Mode = md_Idle;
}

TEST_F(CaptureFiles, CompressionAndAudioPredicatesFollowModeAndSettings) {
  struct Case {
    TCompressionMode cm;
    TCompressionType ct;
    TMode mode;
    bool video, audio;
  };
  // Compression on the fly is active only while capturing, and compression after the capture only
  // while recompressing. Within the right mode the type decides which of the two streams is
  // compressed; with cm_NoCompression both answers are false.
  const Case cases[] = {
      {cm_CompressOnTheFly, ct_Video, md_Capturing, true, false},
      {cm_CompressOnTheFly, ct_Audio, md_Capturing, false, true},
      {cm_CompressOnTheFly, ct_AudioVideo, md_Capturing, true, true},
      {cm_CompressOnTheFly, ct_AudioVideo, md_Recompressing, false, false},
      {cm_CompressAfterCapture, ct_AudioVideo, md_Capturing, false, false},
      {cm_CompressAfterCapture, ct_Video, md_Recompressing, true, false},
      {cm_CompressAfterCapture, ct_Audio, md_Recompressing, false, true},
      {cm_NoCompression, ct_AudioVideo, md_Capturing, false, false},
      {cm_NoCompression, ct_AudioVideo, md_Recompressing, false, false},
  };
  for (const Case& c : cases) {
    lc().CompressionMode = c.cm;
    lc().CompressionType = c.ct;
    lc().Mode = c.mode;
    EXPECT_EQ(VideoCompressionActive(lc()), c.video) << c.cm << c.ct << c.mode;
    EXPECT_EQ(AudioCompressionActive(lc()), c.audio) << c.cm << c.ct << c.mode;
  }
  lc().Mode = md_Capturing;
  lc().CaptureAudio = true;
  std::unique_ptr<TDevices> saved = std::move(Devices().AudioDevices);
  // Audio is wanted only if a device list exists, it has an entry, CaptureAudio is on and the mode
  // is capturing. The steps below go from no list to an empty list to one device, then take away
  // CaptureAudio and the capturing mode in turn.
  EXPECT_FALSE(AudioStreamWanted(lc()));
  Devices().AudioDevices = std::make_unique<TDevices>("audio");
  EXPECT_FALSE(AudioStreamWanted(lc()));
  Devices().AudioDevices->Items.emplace_back();
  EXPECT_TRUE(AudioStreamWanted(lc()));
  lc().CaptureAudio = false;
  EXPECT_FALSE(AudioStreamWanted(lc()));
  lc().CaptureAudio = true;
  lc().Mode = md_Previewing;
  EXPECT_FALSE(AudioStreamWanted(lc()));
  lc().Mode = md_Idle;
  // Every check above is an EXPECT, which lets the test go on after a failure, so this line is
  // reached and later tests find the original device list.
  Devices().AudioDevices = std::move(saved);
}

}  // namespace
