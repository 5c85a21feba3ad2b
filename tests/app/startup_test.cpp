// The capture program as a user starts it: a program folder and a platform home of its own,
// the settings file it leaves behind, the message with no video device, and a clean close
// from a parent process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/program_fixture.h"

namespace {

using testsupport::ProgramRun;
using testsupport::ProgramTest;
namespace fs = std::filesystem;

TEST_F(ProgramTest, FirstStartWritesTheSettingsFileAsTheStartUpLeavesIt) {
  ProgramRun run = StartAndClose();
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  auto lines = Lines(Ini());
  ASSERT_EQ(lines.size(), 18u) << Ini();
  std::vector<std::string> expectedStart = {
      "[Directories]",
      "Main=" + programDir + "/",
      "Temp=" + programDir + "/TEMPORAL/",
      "[Video Recording Time Limit in seconds]",
      "TimeLimit=10",
      "[Video Recording File Size Limit in Mega Bytes]",
      "FileSizeLimit=100",
      "[Video Capture Device]",
      "Index=0",
      "[Video Recording Picture Size]",
      "Index=0",
      "[Video Compressor]",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12), expectedStart);
  ASSERT_EQ(lines[12].rfind("Name=", 0), 0u);
  EXPECT_GT(lines[12].size(), 5u);  // the name of compressor 0, never "-"
  EXPECT_NE(lines[12], "Name=-");
  std::vector<std::string> audio(lines.begin() + 13, lines.end());
  EXPECT_EQ(audio, (std::vector<std::string>{"[Audio Capture Device]", "Index=0", "Input=0", "Compressor=0", "Format=0"}));
  EXPECT_TRUE(fs::is_directory(programDir + "/TEMPORAL"));
  EXPECT_EQ(Ini().find("[Video Frame Rate]"), std::string::npos);
  EXPECT_EQ(Ini().find("[Audio Capture]"), std::string::npos);
}

TEST_F(ProgramTest, EditedValuesAreReplacedOrKeptAsTheStartUpSays) {
  ASSERT_EQ(StartAndClose().exitCode, 0);
  std::string ini = Ini();
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ini.replace(at, from.size(), to);
  };
  replace("TimeLimit=10", "TimeLimit=-5");
  replace("[Video Compressor]\n", "[Video Compressor]\nIndex=-1\n");
  auto name = ini.find("Name=");
  ini.replace(name, ini.find('\n', name) - name, "Name=-");
  testsupport::WriteFile(home + "/windows/Vistamod_WDM.ini", ini);
  ASSERT_EQ(StartAndClose().exitCode, 0);
  auto lines = Lines(Ini());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TimeLimit=10"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Index=-1"), lines.end());  // kept: no compression
  auto nameLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Name=", 0) == 0; });
  ASSERT_NE(nameLine, lines.end());
  EXPECT_EQ(*nameLine, "Name=");  // the name for index -1 is empty
}

struct StoredFormat {
  const char* stored;
  const char* afterStart;  // what the file holds once the start-up is through
};

class StoredAudioFormats : public ProgramTest, public ::testing::WithParamInterface<StoredFormat> {};

// A format index past the last audio format is no format: it is replaced by the component's
// format and written back, as a missing one is; the last format itself is kept.
TEST_P(StoredAudioFormats, OutsideTheFormatsAreReplacedByTheComponentsFormat) {
  ASSERT_EQ(StartAndClose().exitCode, 0);
  std::string ini = Ini();
  size_t at = ini.find("Format=0");
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, 8, std::string("Format=") + GetParam().stored);
  testsupport::WriteFile(home + "/windows/Vistamod_WDM.ini", ini);
  ProgramRun run = StartAndClose();
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  auto lines = Lines(Ini());
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Format=") + GetParam().afterStart), lines.end())
      << Ini();
}

INSTANTIATE_TEST_SUITE_P(Indexes, StoredAudioFormats,
                         ::testing::Values(StoredFormat{"99", "0"}, StoredFormat{"17", "0"}, StoredFormat{"16", "16"},
                                           StoredFormat{"-3", "0"}),
                         [](const auto& info) { return "Stored" + std::to_string(info.index); });

TEST_F(ProgramTest, AReadOnlyProgramFolderSendsCapturesToTheUsersOwnFolder) {
  RunAsOrdinaryUser();  // root would write into the read-only folder all the same
  chmod(programDir.c_str(), 0555);
  ProgramRun run = StartAndClose();
  chmod(programDir.c_str(), 0755);
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  auto lines = Lines(Ini());
  EXPECT_EQ(lines[2], "Temp=" + home + "/TEMPORAL/");
  struct stat st{};
  ASSERT_EQ(stat((home + "/TEMPORAL").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProgramTest, WithoutAVideoDeviceTheProgramSaysSoAndEnds) {
  std::string catalogue = dir.File("empty.json");
  testsupport::WriteFile(catalogue, "{\"devices\": []}\n");
  // The splash is shown all the same: a faster clock keeps its pause short.
  pid_t pid = Start({"VCAP_DEVICES=" + catalogue, "VCAP_CLOCK_SCALE=50"});
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.stderrText.find("Information: No Video Device Detected in Your System."), std::string::npos)
      << run.stderrText;
}

TEST_F(ProgramTest, WithALogFileTheLogEndsWithItsClosingLineAfterAParentClosesTheWindow) {
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  ProgramRun run = StartAndClose();
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  std::string log = testsupport::ReadFile(dir.File("work/log.txt"));
  EXPECT_NE(log.find("component initialized"), std::string::npos);
  EXPECT_NE(log.find("end LOADED"), std::string::npos);
  std::string rule(80, '=');
  std::string endLine = " END TLumicor v6.0_24_01_2003 process log\r\n" + rule + "\r\n\r\n";
  ASSERT_GE(log.size(), endLine.size());
  EXPECT_EQ(log.substr(log.size() - endLine.size()), endLine);
}

TEST_F(ProgramTest, TerminationSignalClosesTheProgramCleanly) {
  testsupport::WriteFile(dir.File("work/log.txt"), "");
  pid_t pid = Start();
  ASSERT_EQ(Parent({"wait", "TCapForm", "15000"}), 0);
  kill(pid, SIGTERM);
  ProgramRun run = Finish(pid);
  EXPECT_EQ(run.exitCode, 0);
  std::string log = testsupport::ReadFile(dir.File("work/log.txt"));
  EXPECT_NE(log.find("END TLumicor v6.0_24_01_2003 process log"), std::string::npos);
}

}  // namespace
