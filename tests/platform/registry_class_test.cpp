// TRegistry: relative and absolute key paths, typed reads and writes as stored, the exceptions
// the library raises, and recursive key deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/platform_home.h"
#include "platform/vcl/registry.h"
#include "platform/win/home.h"

namespace fs = std::filesystem;
using vcl::ERegistryException;
using vcl::TRegistry;
using vcl::TStringList;
using namespace win;

namespace {

// Runs TRegistry against a registry kept in a per-test home folder, and checks what it stores,
// returns and raises. Tests either write through TRegistry and look at the bytes with Raw, or
// plant bytes with Seed and read them back through TRegistry. ReloadRegistry stands between
// writing and checking where a result must have reached the hive file and not just memory.
// SetRegistryFaults makes opens or writes fail on demand. A fresh TRegistry after a reload starts
// with no current key, so such checks open their key again.
class RegistryClass : public testsupport::PlatformHomeTest {
 protected:
  void TearDown() override {
    // The folder that one test renames the home to is a sibling of home_, so its path is built
    // before the base teardown runs. It is removed here in case that test ends before renaming it
    // back; remove_all does nothing when the path is absent.
    std::string moved = home_ + ".moved";
    PlatformHomeTest::TearDown();
    fs::remove_all(moved);
  }
  // Seeds a raw value, as a hand edit or an older program would leave it.
  static void Seed(const char* key, const char* name, DWORD type, const std::string& data) {
    // The bytes go in exactly as given, with no terminator added, so a caller who wants a NUL must
    // put it in data. A failed assertion returns from this helper only, and the calling test
    // carries on.
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  static std::pair<DWORD, std::string> Raw(const char* key, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
      return {0, "<no key>"};
    char data[256];
    DWORD type = 0, size = sizeof data;
    LONG r = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::pair{type, std::string(data, size)}
                              : std::pair{0u, std::string("<none>")};
  }

};

TEST_F(RegistryClass, RelativePathsFollowTheCurrentKeyAbsoluteOnesTheRoot) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Lumicor", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Lumicor");
  // Without a leading backslash the path continues from the current key, and both missing levels
  // are created in one call.
  ASSERT_TRUE(reg.OpenKey("Devices\\Cam (WDM) usb 1", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Lumicor\\Devices\\Cam (WDM) usb 1");
  reg.WriteInteger("VideoSize", 3);
  // The explicit length 4 is needed because a string built from the literal alone would stop at
  // the first NUL. The integer 3 is stored low byte first, as 3, 0, 0, 0.
  EXPECT_EQ(Raw("Software\\Lumicor\\Devices\\Cam (WDM) usb 1", "VideoSize"),
            (std::pair<DWORD, std::string>{REG_DWORD, std::string("\3\0\0\0", 4)}));

  ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Other");
  EXPECT_FALSE(reg.KeyExists("Devices")) << "relative to Software\\Other";
  EXPECT_TRUE(reg.KeyExists("\\Software\\Lumicor\\Devices"));
  EXPECT_FALSE(reg.OpenKey("\\Software\\Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Other") << "a failed open keeps the current key";

  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_TRUE(reg.KeyExists("Software\\Lumicor")) << "with no key open, relative means the root";
}

TEST_F(RegistryClass, AnEmptyPathNeverReachesTheRoot) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("", true));
  // A lone backslash names nothing below the root, so it is refused like an empty path, even with
  // creation allowed.
  EXPECT_FALSE(reg.OpenKey("\\", true));
  EXPECT_FALSE(reg.OpenKeyReadOnly(""));
  EXPECT_FALSE(reg.KeyExists(""));
  EXPECT_FALSE(reg.DeleteKey(""));
  EXPECT_THROW(reg.CreateKey(""), ERegistryException);
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException) << "no key is open";
  EXPECT_EQ(win::testing::DumpRegistry(""), "key\n") << "the root holds nothing";
}

TEST_F(RegistryClass, TypedValuesAreStoredAsTheLibraryStoresThem) {
  {
    // The writer lives only in this block, so the checks below cannot lean on its open key.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Typed", true));
    reg.WriteString("Name", "Módulo");
    reg.WriteInteger("Level", -5000);
    reg.WriteBool("On", true);
    reg.WriteBool("Off", false);
    reg.WriteDateTime("FrameRate", 29.97);
    const unsigned char state[] = {1, 2, 0, 255};
    reg.WriteBinaryData("State", state, sizeof state);
  }
  double rate = 29.97;
  // The accented letter takes two bytes in UTF-8, so the text is 7 bytes and the stored NUL makes
  // 8.
  EXPECT_EQ(Raw("Software\\Typed", "Name"),
            (std::pair<DWORD, std::string>{REG_SZ, std::string("Módulo\0", 8)}));
  EXPECT_EQ(Raw("Software\\Typed", "Level").first, REG_DWORD);
  EXPECT_EQ(Raw("Software\\Typed", "On"),
            (std::pair<DWORD, std::string>{REG_DWORD, std::string("\1\0\0\0", 4)}));
  // A date-time is stored as the 8 raw bytes of its double, so the comparison is exact, with no
  // rounding allowed for.
  EXPECT_EQ(
      Raw("Software\\Typed", "FrameRate"),
      (std::pair<DWORD, std::string>{REG_BINARY, std::string(reinterpret_cast<char*>(&rate), 8)}));

  win::testing::ReloadRegistry();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Typed"));
  EXPECT_EQ(reg.ReadString("Name"), "Módulo");
  EXPECT_EQ(reg.ReadInteger("Level"), -5000);
  EXPECT_TRUE(reg.ReadBool("On"));
  EXPECT_FALSE(reg.ReadBool("Off"));
  double back = 0;
  EXPECT_EQ(reg.ReadBinaryData("FrameRate", &back, sizeof back), 8);
  EXPECT_EQ(back, 29.97);
  unsigned char state[8] = {};
  // The return value is the stored size, 4, and not the size of the 8-byte buffer.
  EXPECT_EQ(reg.ReadBinaryData("State", state, sizeof state), 4);
  EXPECT_EQ(state[3], 255);
  EXPECT_EQ(reg.GetDataSize("State"), 4);
  EXPECT_EQ(reg.GetDataSize("Missing"), -1);
  EXPECT_EQ(reg.GetDataType("Name"), vcl::rdString);

  TStringList names;
  reg.GetValueNames(names);
  // Names come back in the order they were written, not sorted, and each one ends with CR LF,
  // including the last.
  EXPECT_EQ(names.Text(), "Name\r\nLevel\r\nOn\r\nOff\r\nFrameRate\r\nState\r\n");
}

struct ReadCase {
  const char* label;
  DWORD type;
  // Exact stored bytes; rows with embedded NULs pass a length so that the data is not cut short.
  std::string data;
  std::function<std::string(TRegistry&)> read;  // what the reader returned, shown as text
  const char* expected;                         // nullptr: the read raises
};

TEST_F(RegistryClass, ReadersAcceptOnlyTheirTypes) {
  auto str = [](TRegistry& r) { return r.ReadString("v"); };
  auto integer = [](TRegistry& r) { return std::to_string(r.ReadInteger("v")); };
  auto boolean = [](TRegistry& r) { return std::string(r.ReadBool("v") ? "true" : "false"); };
  auto binary4 = [](TRegistry& r) {
    char buffer[4];
    return std::to_string(r.ReadBinaryData("v", buffer, sizeof buffer));
  };
  // The binary reader checks both type and size: REG_SZ raises although its 4 bytes would fit, 5
  // binary bytes raise against a 4-byte buffer, and 4 bytes typed REG_QWORD are accepted. For
  // integers, four 0xff bytes read as the signed value -1.
  const std::vector<ReadCase> cases = {
      {"string cut at its first NUL", REG_SZ, std::string("ab\0cd\0", 6), str, "ab"},
      {"expandable string is not expanded", REG_EXPAND_SZ, std::string("%HOME%\0", 7), str,
       "%HOME%"},
      {"string stored without a NUL", REG_SZ, "abc", str, "abc"},
      {"integer read as a string", REG_DWORD, std::string("\1\0\0\0", 4), str, nullptr},
      {"hand-edited integer stored as text", REG_SZ, std::string("12\0", 3), integer, nullptr},
      {"integer of 9 binary bytes", REG_BINARY, std::string(9, '\1'), integer, nullptr},
      {"integer", REG_DWORD, std::string("\xff\xff\xff\xff", 4), integer, "-1"},
      {"any non-zero integer is true", REG_DWORD, std::string("\7\0\0\0", 4), boolean, "true"},
      {"string read as binary", REG_SZ, std::string("abc\0", 4), binary4, nullptr},
      {"binary larger than the buffer", REG_BINARY, std::string(5, '\0'), binary4, nullptr},
      {"value of another type read as binary", REG_QWORD, std::string(4, '\0'), binary4, "4"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row overwrites the same value, type included, and also creates the key that the open
    // below expects to find.
    Seed("Software\\Reads", "v", c.type, c.data);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Reads", false));
    if (c.expected) {
      EXPECT_EQ(c.read(reg), c.expected);
    } else {
      try {
        c.read(reg);
        ADD_FAILURE() << "no exception";
      } catch (const ERegistryException& e) {
        EXPECT_NE(std::string(e.what()).find("'v'"), std::string::npos) << e.what();
      }
    }
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Reads", false));
  // A missing value gives an empty string or a count of 0, but ReadInteger raises because no
  // integer could signal absence.
  EXPECT_EQ(reg.ReadString("missing"), "");
  char buffer[4];
  EXPECT_EQ(reg.ReadBinaryData("missing", buffer, 4), 0);
  EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
}

TEST_F(RegistryClass, AFailedWriteRaisesAndStoresNothing) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Writes", true));
  // The key is opened first because only the writes are meant to fail. The second flag refuses
  // writes; the first refuses opens.
  win::testing::SetRegistryFaults({false, true});
  try {
    reg.WriteInteger("Count", 7);
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to set data for 'Count'"), std::string::npos) << e.what();
  }
  EXPECT_THROW(reg.WriteString("Name", "x"), ERegistryException);
  // Faults are lifted before the reload so that the check sees the real contents of the hive.
  win::testing::SetRegistryFaults({});
  win::testing::ReloadRegistry();
  TRegistry check;
  ASSERT_TRUE(check.OpenKeyReadOnly("\\Software\\Writes"));
  EXPECT_FALSE(check.ValueExists("Count"));
  EXPECT_FALSE(check.ValueExists("Name"));
}

// A home the hive file cannot be written in: one report, the values live on in memory for the
// run, and what stands in the home's place is left as it was.
TEST_F(RegistryClass, AHomeThatCannotTakeTheFileKeepsWritesInMemory) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Writes", true));
  fs::rename(home_, home_ + ".moved");
  // With a plain file in the folder's place, any path below home_ fails with "Not a directory".
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // first write.
  std::ofstream(home_) << "a file where the folder was";
  ::testing::internal::CaptureStderr();
  reg.WriteInteger("Count", 7);
  reg.WriteString("Name", "x");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Two writes fail to reach the file, yet only one line is reported.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(home_ + "/registry.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  EXPECT_EQ(reg.ReadInteger("Count"), 7);
  EXPECT_EQ(reg.ReadString("Name"), "x");
  std::ifstream in(home_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a file where the folder was");
  // Mended, a new run finds only what the file held.
  fs::remove(home_);
  // The plain file has to be gone first, since a directory cannot be renamed onto a file. The
  // reload must follow, so that it reads the restored hive.
  fs::rename(home_ + ".moved", home_);
  win::testing::ReloadRegistry();
  TRegistry check;
  ASSERT_TRUE(check.OpenKeyReadOnly("\\Software\\Writes"));
  EXPECT_FALSE(check.ValueExists("Count"));
}

TEST_F(RegistryClass, OpensFailWhenTheRegistryRefusesThem) {
  {
    TRegistry reg;
    // The key is created before the fault is set, so the failures below come from the refusal and
    // not from a missing key.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Known", true));
  }
  win::testing::SetRegistryFaults({true, false});
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("\\Software\\Known", false));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Known"));
  EXPECT_THROW(reg.CreateKey("\\Software\\New"), ERegistryException);
}

TEST_F(RegistryClass, ReadOnlyKeyRefusesWrites) {
  Seed("Software\\RO", "v", REG_DWORD, std::string("\1\0\0\0", 4));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\RO"));
  EXPECT_EQ(reg.Access(), KEY_READ);
  EXPECT_THROW(reg.WriteInteger("v", 2), ERegistryException);
  // Deleting reports the refusal by returning false, whereas writing raises; the last check shows
  // the value still holds 1.
  EXPECT_FALSE(reg.DeleteValue("v"));
  EXPECT_EQ(reg.ReadInteger("v"), 1);
}

TEST_F(RegistryClass, DeleteKeyTakesTheWholeTree) {
  Seed("Software\\Lumicor\\Devices\\Cam 1", "FMT000", REG_BINARY, "x");
  // This branch goes two levels below Devices, so deleting Lumicor has to recurse through keys
  // that have subkeys of their own.
  Seed("Software\\Lumicor\\Devices\\Cam 2\\Deeper", "v", REG_SZ, "y");
  // An empty name addresses the key's default value.
  Seed("Software\\Lumicor\\6.0_24_01_2003", "", REG_SZ, "");
  Seed("Software\\Kept", "v", REG_SZ, "z");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_TRUE(reg.DeleteKey("Lumicor"));
  // The second call finds no key and returns false without raising.
  EXPECT_FALSE(reg.DeleteKey("Lumicor"));

  win::testing::ReloadRegistry();
  TRegistry fresh;
  EXPECT_FALSE(fresh.KeyExists("\\Software\\Lumicor"));
  ASSERT_TRUE(fresh.OpenKey("\\Software", false));
  TStringList keys;
  fresh.GetKeyNames(keys);
  // The sibling key must survive, which shows that the deletion stayed inside Lumicor.
  EXPECT_EQ(keys.Text(), "Kept\r\n");
}

}  // namespace
