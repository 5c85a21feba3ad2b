// Frame files: names, folders, automatic numbering against what the folder holds, and writes
// that fail without leaving a half-written file under the frame's name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/frame_files.h"
#include "engine_fixture.h"
#include "platform/vcl/exceptions.h"

namespace {

using namespace lumicor;
namespace fs = std::filesystem;

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class FrameFiles : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    component = NewComponent();
  }
  TLC& lc() { return component->State(); }
  TLumicor* component = nullptr;
};

TEST_F(FrameFiles, NormalizedNamesCarryTheKindsExtension) {
  struct Case {
    std::string given;
    int kind;
    std::string want;
  };
  const Case cases[] = {
      {"shot", 1, "shot.jpg"},
      {"shot.JPG", 1, "shot.JPG"},
      {"shot.bmp", 1, "shot.jpg"},
      {"dir.v2/shot", 1, "dir.v2/shot.jpg"},
      {"x.jpeg", 0, "x.bmp"},
      {"x.", 0, "x.bmp"},
      {"new/deeper/frame", 0, "new/deeper/frame.bmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeFrameFileName(lc(), c.given, c.kind), c.want) << c.given;
  EXPECT_TRUE(FolderExists(dir.File("new/deeper")));
  EXPECT_TRUE(FolderExists(dir.File("dir.v2")));
}

TEST_F(FrameFiles, FolderThatCannotBeMadeGivesNoNameAndCode9) {
  delete component;
  lumicor::testing::ResetProcessLog();
  EnableLog();
  component = NewComponent();
  testsupport::WriteFile(dir.File("plain"), "a file, not a folder");
  EXPECT_EQ(NormalizeFrameFileName(lc(), "plain/x.jpg", 1), "");
  EXPECT_NE(LogText().find("9 Error: cannot create directory: " + dir.File("plain")), std::string::npos) << LogText();
}

TEST_F(FrameFiles, CreateFolderPathMakesParentsAndRefusesAnEmptyPath) {
  CreateFolderPath(dir.File("a/b/c/"));
  EXPECT_TRUE(FolderExists(dir.File("a/b/c")));
  CreateFolderPath("a/b2");  // relative, below an existing folder
  EXPECT_TRUE(FolderExists(dir.File("a/b2")));
  try {
    CreateFolderPath("");
    FAIL() << "no exception";
  } catch (const vcl::Exception& e) {
    EXPECT_STREQ(e.what(), "cannot create directory");
  }
  // A relative name without any folder part that is no folder ends in the same exception.
  EXPECT_THROW(CreateFolderPath("lonely"), vcl::Exception);
}

TEST_F(FrameFiles, AutomaticNamesContinueAfterTheHighestAndStepOverTakenNames) {
  const std::string folder = dir.File("frames");
  fs::create_directory(folder);
  component->SetStoragePath(folder);
  component->SetAutoFilePrefix("Pf_");
  EXPECT_EQ(component->GetStoragePath(), folder);
  for (const char* name : {"Pf_000007.jpg", "Pf_000003.JPG", "Pf_abc.jpg", "Pf_000099.bmp", "xx000500.jpg"})
    testsupport::WriteFile(folder + "/" + name, "old");
  auto next = [&] {
    TFrameFileTarget t = CreateAutoFrameFile(lc(), 1);
    const uint8_t byte = 1;
    WriteFrameFile(t, &byte, 1);
    return fs::path(t.Name).filename().string();
  };
  EXPECT_EQ(next(), "Pf_000008.jpg");
  EXPECT_EQ(next(), "Pf_000009.jpg");
  // Taken meanwhile by someone else: a plain file and a planted link are both left alone.
  testsupport::WriteFile(folder + "/Pf_000010.jpg", "theirs");
  fs::create_symlink(dir.File("victim"), folder + "/Pf_000011.jpg");
  EXPECT_EQ(next(), "Pf_000012.jpg");
  EXPECT_EQ(testsupport::ReadFile(folder + "/Pf_000010.jpg"), "theirs");
  EXPECT_FALSE(fs::exists(dir.File("victim")));
  // A new folder starts the numbering again from what it holds.
  const std::string other = dir.File("other");
  component->SetStoragePath(other);
  EXPECT_EQ(component->GetStoragePath(), other);
  EXPECT_TRUE(FolderExists(other));
  EXPECT_EQ(next(), "Pf_000001.jpg");
}

TEST_F(FrameFiles, PrefixCannotLeadOutOfTheStorageFolder) {
  component->SetStoragePath(dir.File("inside"));
  component->GetStoragePath();
  component->SetAutoFilePrefix("../out");
  TFrameFileTarget t = CreateAutoFrameFile(lc(), 0);
  EXPECT_EQ(fs::path(t.Name).parent_path(), fs::path(dir.File("inside")));
}

// A full disk (here a file size limit) fails the write; the earlier file under the name stays
// as it was, and nothing half-written is left in the folder.
TEST_F(FrameFiles, FailedWriteLeavesNoHalfWrittenFile) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const std::string folder = dir.File("full");
  fs::create_directory(folder);
  testsupport::WriteFile(folder + "/given.jpg", "earlier frame");
  component->SetStoragePath(folder);
  component->GetStoragePath();
  const std::vector<uint8_t> big(200000, 0x55);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  TFrameFileTarget given(folder + "/given.jpg");
  EXPECT_THROW(WriteFrameFile(given, big.data(), big.size()), vcl::EWriteError);
  EXPECT_THROW(
      {
        TFrameFileTarget automatic = CreateAutoFrameFile(lc(), 1);
        WriteFrameFile(automatic, big.data(), big.size());
      },
      vcl::EWriteError);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(testsupport::ReadFile(folder + "/given.jpg"), "earlier frame");
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"given.jpg"}));
  // Later requests are served.
  TFrameFileTarget again(folder + "/given.jpg");
  WriteFrameFile(again, big.data(), big.size());
  EXPECT_EQ(fs::file_size(folder + "/given.jpg"), big.size());
}

}  // namespace
