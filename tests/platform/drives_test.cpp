// Drive queries: free space as the file system reports it, the test override by folder, and
// the drive type from the file system's kind.
#include "platform/win/drives.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace win;

namespace {

// Checks the drive queries against independent sources: std::filesystem for space, statfs for the
// kind of mount, and fixed tables for overrides and type names. Each fixture test works in its own
// temporary folder and reads space through Query. Overrides outlast a single query, so teardown
// clears them before removing the folder.
class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vcap-drv-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer rather than a
    // temporary's c_str().
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    win::testing::ClearDriveInfo();
    fs::remove_all(dir_);
  }
  struct Space {
    BOOL ok;
    uint64_t avail, total, free;
  };
  static Space Query(const fs::path& p) {
    Space s{};
    s.ok = GetDiskFreeSpaceExA(p.c_str(), &s.avail, &s.total, &s.free);
    return s;
  }
  fs::path dir_;
};

TEST_F(Drives, FreeSpaceMatchesWhatTheFileSystemReports) {
  fs::space_info expected = fs::space(dir_);
  // The second path does not exist, so the query must answer for the file system that would hold
  // it.
  for (const fs::path& p : {dir_, dir_ / "not" / "made" / "yet"}) {
    SCOPED_TRACE(p.string());
    Space s = Query(p);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.total, expected.capacity);
    // Other programs may write meanwhile.
    EXPECT_NEAR(static_cast<double>(s.avail), static_cast<double>(expected.available), 64e6);
    EXPECT_NEAR(static_cast<double>(s.free), static_cast<double>(expected.free), 64e6);
    // Space available to ordinary users can be less than the free total, since file systems may
    // reserve blocks.
    EXPECT_LE(s.avail, s.free);
  }
}

TEST_F(Drives, OverrideAppliesToTheFolderAndBelowLongestPrefixFirst) {
  fs::create_directories(dir_ / "capture" / "net");
  win::testing::SetDriveInfo((dir_ / "capture").string(), 24'999'999, DRIVE_FIXED);
  // The trailing slash is deliberate: "net/x" must still match this entry.
  win::testing::SetDriveInfo((dir_ / "capture" / "net").string() + "/", 5, DRIVE_REMOTE);
  fs::space_info real = fs::space(dir_);
  struct Case {
    fs::path path;
    uint64_t free;  // 0: the real figure
    UINT type;      // DRIVE_UNKNOWN: the real type
  };
  // Matching goes by whole path components after normalising: "captures" merely shares leading
  // text with "capture" and keeps the real figures, while "net/../y" resolves to "capture/y" and
  // gets 24'999'999, not 5.
  const std::vector<Case> cases = {
      {dir_ / "capture", 24'999'999, DRIVE_FIXED},
      {dir_ / "capture" / "later" / "file.avi", 24'999'999, DRIVE_FIXED},
      {dir_ / "capture" / "." / "x", 24'999'999, DRIVE_FIXED},
      {dir_ / "capture" / "net" / "x", 5, DRIVE_REMOTE},
      {dir_ / "capture" / "net" / ".." / "y", 24'999'999, DRIVE_FIXED},
      {dir_ / "captures", 0, DRIVE_UNKNOWN},
      {dir_, 0, DRIVE_UNKNOWN},
  };
  // Overrides are already set here, but they cover only subfolders, so dir_ still yields the real
  // type.
  UINT realType = GetDriveTypeA(dir_.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Space s = Query(c.path);
    ASSERT_TRUE(s.ok);
    if (c.free) {
      EXPECT_EQ(s.avail, c.free);
      EXPECT_EQ(s.free, c.free);
      EXPECT_GE(s.total, c.free);
    } else {
      EXPECT_NEAR(static_cast<double>(s.avail), static_cast<double>(real.available), 64e6);
    }
    EXPECT_EQ(GetDriveTypeA(c.path.c_str()), c.type == DRIVE_UNKNOWN ? realType : c.type);
  }
  // Clearing inside the test shows that both folders fall back to real values at once.
  win::testing::ClearDriveInfo();
  EXPECT_NEAR(static_cast<double>(Query(dir_ / "capture").avail),
              static_cast<double>(real.available), 64e6);
  EXPECT_EQ(GetDriveTypeA((dir_ / "capture" / "net").c_str()), realType);
}

TEST(DriveKinds, FileSystemTypesMapToDriveTypes) {
  struct Case {
    const char* fsType;
    UINT expected;
  };
  const std::vector<Case> cases = {
      {"ext4", DRIVE_FIXED},    {"btrfs", DRIVE_FIXED},        {"xfs", DRIVE_FIXED},
      {"overlay", DRIVE_FIXED}, {"fuse.ntfs-3g", DRIVE_FIXED}, {"fuseblk", DRIVE_FIXED},
      {"nfs", DRIVE_REMOTE},    {"nfs4", DRIVE_REMOTE},        {"cifs", DRIVE_REMOTE},
      {"smb3", DRIVE_REMOTE},   {"fuse.sshfs", DRIVE_REMOTE},  {"9p", DRIVE_REMOTE},
      {"iso9660", DRIVE_CDROM}, {"udf", DRIVE_CDROM},          {"tmpfs", DRIVE_RAMDISK},
      {"ramfs", DRIVE_RAMDISK},
  };
  for (const Case& c : cases) EXPECT_EQ(DriveTypeOfFileSystem(c.fsType), c.expected) << c.fsType;
}

TEST(DriveKinds, RealMountsReportTheirKind) {
  // Ask statfs independently which folders here sit on RAM file systems.
  int checked = 0;
  for (const char* path : {"/dev/shm", "/run", "/tmp", "/"}) {
    struct statfs fs {};
    if (statfs(path, &fs) != 0) continue;
    // The cast gives a constant with its top bit set the same type as f_type, so the comparison
    // also holds where that type is 32-bit and signed.
    bool ram = fs.f_type == 0x01021994 /* tmpfs */ ||
               fs.f_type == static_cast<decltype(fs.f_type)>(0x858458F6);
    bool net = fs.f_type == 0x6969 || fs.f_type == 0x517B ||
               fs.f_type == static_cast<decltype(fs.f_type)>(0xFF534D42);
    // The expectation below knows only RAM or fixed, so these mounts are left out.
    if (net) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(GetDriveTypeA(path), ram ? DRIVE_RAMDISK : DRIVE_FIXED);
    // A missing path below a mount must report the same type as the mount itself.
    EXPECT_EQ(GetDriveTypeA((std::string(path) + "/no/such/thing").c_str()), GetDriveTypeA(path));
    ++checked;
  }
  // Without this, a machine where every path was passed over would count as a pass with nothing
  // compared.
  if (checked == 0) GTEST_SKIP() << "no local file system to look at";
}

}  // namespace
