// Drive checks: the drive of a path is the nearest existing folder that holds it, its free
// space decides whether a capture may go on (failing open), and network, CD-ROM and RAM
// drives count as slow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/drive_checks.h"
#include "platform/win/drives.h"
#include "support/temp_dir.h"

using namespace lumicor;

namespace {

class DriveChecks : public ::testing::Test {
 protected:
  void TearDown() override { win::testing::ClearDriveInfo(); }
  // Runs f with the current folder removed from under the process, where nothing relative
  // can be asked.
  template <class F>
  void InRemovedFolder(F&& f) {
    const std::string gone = dir.File("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    f();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  }
  testsupport::TempDir dir;
};

struct RootCase {
  const char* name;
  const char* path;  // "@" stands for the test's folder
  const char* root;
};

class DriveRoots : public DriveChecks, public ::testing::WithParamInterface<RootCase> {};

std::string Expand(const std::string& text, const std::string& folder) {
  std::string out = text;
  if (size_t at = out.find('@'); at != std::string::npos) out.replace(at, 1, folder);
  return out;
}

TEST_P(DriveRoots, AreTheNearestExistingFolderOfThePath) {
  std::filesystem::create_directories(dir.File("sub"));
  testsupport::WriteFile(dir.File("sub/clip.avi"), "x");
  std::string root;
  ASSERT_TRUE(GetDriveRoot(Expand(GetParam().path, dir.Path()), root));
  EXPECT_EQ(root, Expand(GetParam().root, dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DriveRoots,
    ::testing::Values(RootCase{"ExistingFolder", "@/sub", "@/sub"},
                      RootCase{"ExistingFile", "@/sub/clip.avi", "@/sub/clip.avi"},
                      RootCase{"FileToBeCreated", "@/sub/new.avi", "@/sub"},
                      RootCase{"FoldersToBeCreated", "@/a/b/c/new.avi", "@"},
                      RootCase{"RelativeName", "sub/new.avi", "@/sub"},
                      RootCase{"Empty", "", "@"},
                      // No "/" in it: a name in the current folder, as a network name is here.
                      RootCase{"BackslashNetworkName", "\\\\server\\share\\clip.avi", "@"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveChecks, NoRootForARelativePathWhenTheCurrentFolderIsGone) {
  InRemovedFolder([] {
    std::string root = "kept?";
    EXPECT_FALSE(GetDriveRoot("clip.avi", root));
    EXPECT_EQ(root, "");
    EXPECT_TRUE(GetDriveRoot("/", root));
    EXPECT_EQ(root, "/");
  });
}

struct SpaceCase {
  const char* name;
  uint64_t freeBytes;
  bool enough;
};

class FreeSpace : public DriveChecks, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpace, IsEnoughFrom25000000Bytes) {
  win::testing::SetDriveInfo(dir.Path(), GetParam().freeBytes, win::DRIVE_FIXED);
  EXPECT_EQ(HasEnoughDiskSpace(dir.File("capture/clip.avi")), GetParam().enough);
  EXPECT_EQ(HasEnoughDiskSpace("clip.avi"), GetParam().enough);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FreeSpace,
                         ::testing::Values(SpaceCase{"None", 0, false}, SpaceCase{"JustBelow", 24999999, false},
                                           SpaceCase{"Exactly", 25000000, true},
                                           // Past 32 bits: the product must not wrap.
                                           SpaceCase{"FiveTerabytes", 5000000000000ull, true},
                                           SpaceCase{"FourGiBPlusLittle", 4294967296ull + 1000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveChecks, ADriveThatCannotBeAskedHasEnoughSpaceAndIsNotSlow) {
  win::testing::SetDriveInfo("/", 0, win::DRIVE_REMOTE);
  InRemovedFolder([] {
    EXPECT_TRUE(HasEnoughDiskSpace("clip.avi"));
    EXPECT_FALSE(IsSlowDrive("clip.avi"));
  });
}

struct KindCase {
  const char* name;
  win::UINT type;
  bool slow;
};

class DriveKinds : public DriveChecks, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DriveKinds, NetworkCdromAndRamDrivesAreSlow) {
  win::testing::SetDriveInfo(dir.Path(), 1ull << 40, GetParam().type);
  EXPECT_EQ(IsSlowDrive(dir.File("not/yet/there.avi")), GetParam().slow);
}

INSTANTIATE_TEST_SUITE_P(Types, DriveKinds,
                         ::testing::Values(KindCase{"Fixed", win::DRIVE_FIXED, false},
                                           KindCase{"Removable", win::DRIVE_REMOVABLE, false},
                                           KindCase{"Remote", win::DRIVE_REMOTE, true},
                                           KindCase{"CdRom", win::DRIVE_CDROM, true},
                                           KindCase{"RamDisk", win::DRIVE_RAMDISK, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an override the file system's own kind decides: a tmpfs is a RAM drive.
TEST_F(DriveChecks, ATmpfsIsASlowDrive) {
  struct statfs fs {};
  if (statfs("/dev/shm", &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0x01021994ul)
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  EXPECT_TRUE(IsSlowDrive("/dev/shm/vcap-not-created/clip.avi"));
}

}  // namespace
