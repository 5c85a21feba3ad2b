// INI files through the profile functions and TIniFile: how values read, what a rewrite keeps
// of the file, integer parsing, refused input and failed writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/platform_home.h"
#include "platform/vcl/inifiles.h"
#include "platform/win/home.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;
using vcl::EIniFileException;
using vcl::TIniFile;
using vcl::TStringList;
using namespace win;

namespace {

// Binary mode keeps line ends as they are on disk. A missing file reads as "", so existence has to
// be checked separately where it matters.
std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed by the end of
// the statement and the next read sees the bytes.
void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The folder is made here because the tests put their file in place before any profile call. The
// bare name "Vistamod_WDM.ini" used in the tests resolves to file_.
class ProfileFile : public testsupport::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    file_ = fs::path(home_) / "windows" / "Vistamod_WDM.ini";
    fs::create_directories(file_.parent_path());
  }
  fs::path file_;
};

// Each line stands for one reading rule: blanks around names and values, paired and unpaired
// quotes, an empty value, and a section that comes twice in different case with one key repeated
// and one new.
constexpr const char* kSample =
    "; settings of the capture module\r\n"
    "[Video Capture Device]\r\n"
    "Index = 3\r\n"
    "  Name=  spaced value  \r\n"
    "Quoted=\"  keep inner  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"abc'\r\n"
    "Empty=\r\n"
    "[video capture device]\r\n"
    "Index=99\r\n"
    "Other=1\r\n"
    "[Directories]\r\n"
    "Main=/opt/vcap/\r\n";

// Each lookup goes through both the profile function and TIniFile, which have to agree on what is
// present and what it holds.
TEST_F(ProfileFile, ValuesReadTrimmedUnquotedAndWithoutCase) {
  WriteFileBytes(file_, kSample);
  struct Case {
    const char* section;
    const char* key;
    // No value means the key is absent, which is not the same as "" for a key with nothing after
    // the equals sign.
    std::optional<std::string> expected;
  };
  // Sections of the same name read as one and the first match wins: Index is 3 and not the 99
  // further down, while Other is still found in the second part. Quotes come off only as a
  // matching pair, and blanks inside them stay.
  const std::vector<Case> cases = {
      {"Video Capture Device", "Index", "3"},
      {"VIDEO CAPTURE DEVICE", "index", "3"},
      {"Video Capture Device", "name", "spaced value"},
      {"Video Capture Device", "Quoted", "  keep inner  "},
      {"Video Capture Device", "Single", "x"},
      {"Video Capture Device", "Mismatch", "\"abc'"},
      {"Video Capture Device", "Empty", ""},
      {"Video Capture Device", "Other", "1"},  // from the repeated section
      {"directories", "MAIN", "/opt/vcap/"},
      {"Directories", "Index", std::nullopt},
      {"Missing", "Index", std::nullopt},
  };
  TIniFile ini("Vistamod_WDM.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(profile::ReadValue("Vistamod_WDM.ini", c.section, c.key), c.expected);
    // The default stands in only for an absent key; "Empty" reads as "" and not as "<default>".
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected.value_or("<default>"));
  }
  TStringList names;
  ini.ReadSections(names);
  // The repeated section is listed once, in its first spelling.
  EXPECT_EQ(names.Text(), "Video Capture Device\r\nDirectories\r\n");
  // The list is reused on purpose: ReadSection replaces the section names left in it. Index is in
  // both parts of the section but is listed once.
  ini.ReadSection("video capture device", names);
  EXPECT_EQ(names.Text(), "Index\r\nName\r\nQuoted\r\nSingle\r\nMismatch\r\nEmpty\r\nOther\r\n");
  EXPECT_TRUE(ini.ValueExists("Directories", "main"));
  EXPECT_FALSE(ini.ValueExists("Directories", "Temp"));
  EXPECT_TRUE(ini.SectionExists("DIRECTORIES"));
  EXPECT_FALSE(ini.SectionExists("Audio Capture"));
}

// Every rewrite starts from the same file; what the file holds afterwards is compared whole.
constexpr const char* kDamaged =
    "[Video]\n"
    "garbage line without equals\n"
    "Index=1\n"
    "[Broken section\n"
    "=no key\n"
    "; a comment\n"
    "\n"
    "[Audio]\n"
    "Input=2\n"
    "\x01\x02 binary junk\n"
    "Format=5";

// One edit and the complete file expected after it.
struct RewriteCase {
  const char* label;
  std::function<void(TIniFile&)> write;
  const char* expected;
};

// The line "[Broken section" has no closing bracket and opens no section, so it and the lines
// after it still belong to [Video] until [Audio] begins.
TEST_F(ProfileFile, RewritesKeepEveryOtherLineDamagedOnesIncluded) {
  // A changed key keeps the spelling in the file, so "index" rewrites "Index". A new key goes
  // after the section's last key, hence Size=2 stands before the broken header. An addition after
  // the unterminated last line ends that line first; the other edits leave it unterminated.
  // Erasing a section takes its header, keys, comments and blank lines but leaves the lines that
  // cannot be parsed.
  const std::vector<RewriteCase> cases = {
      {"change a value", [](TIniFile& i) { i.WriteString("video", "index", "7"); },
       "[Video]\ngarbage line without equals\nIndex=7\n[Broken section\n=no key\n; a comment\n\n"
       "[Audio]\nInput=2\n\x01\x02 binary junk\nFormat=5"},
      {"add a key after the section's last key",
       [](TIniFile& i) { i.WriteInteger("Video", "Size", 2); },
       "[Video]\ngarbage line without equals\nIndex=1\nSize=2\n[Broken section\n=no key\n"
       "; a comment\n\n[Audio]\nInput=2\n\x01\x02 binary junk\nFormat=5"},
      {"add a key to the last section", [](TIniFile& i) { i.WriteBool("Audio", "On", true); },
       "[Video]\ngarbage line without equals\nIndex=1\n[Broken section\n=no key\n; a comment\n\n"
       "[Audio]\nInput=2\n\x01\x02 binary junk\nFormat=5\nOn=1\n"},
      {"add a section", [](TIniFile& i) { i.WriteString("Directories", "Temp", "/tmp/x/"); },
       "[Video]\ngarbage line without equals\nIndex=1\n[Broken section\n=no key\n; a comment\n\n"
       "[Audio]\nInput=2\n\x01\x02 binary junk\nFormat=5\n[Directories]\nTemp=/tmp/x/\n"},
      {"delete a key", [](TIniFile& i) { i.DeleteKey("AUDIO", "input"); },
       "[Video]\ngarbage line without equals\nIndex=1\n[Broken section\n=no key\n; a comment\n\n"
       "[Audio]\n\x01\x02 binary junk\nFormat=5"},
      {"erase a section", [](TIniFile& i) { i.EraseSection("Video"); },
       "garbage line without equals\n[Broken section\n=no key\n"
       "[Audio]\nInput=2\n\x01\x02 binary junk\nFormat=5"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew for each case, so no edit builds on the one before.
    WriteFileBytes(file_, kDamaged);
    TIniFile ini("Vistamod_WDM.ini");
    c.write(ini);
    EXPECT_EQ(ReadFileBytes(file_), c.expected);
    // A line without an equals sign is kept in the file but is no key, so asking for it gives the
    // default.
    EXPECT_EQ(ini.ReadString("Video", "garbage line without equals", "skipped"), "skipped");
    // Holds for each edit above, including the last line that has no line end.
    EXPECT_EQ(ini.ReadString("Audio", "Format", ""), "5");
  }
}

// Covers the edits that change nothing: an absent key, an absent section, and a value equal to the
// one stored.
TEST_F(ProfileFile, NothingToChangeLeavesTheFileAlone) {
  WriteFileBytes(file_, kDamaged);
  auto before = fs::last_write_time(file_);
  TIniFile ini("Vistamod_WDM.ini");
  ini.DeleteKey("Video", "Missing");
  ini.EraseSection("Missing");
  ini.WriteString("Video", "Index", "1");
  EXPECT_EQ(ReadFileBytes(file_), kDamaged);
  // The contents alone cannot tell an untouched file from one saved again with the same bytes; the
  // time stamp can.
  EXPECT_EQ(fs::last_write_time(file_), before);
  // Erasing from a file that does not exist must not create it.
  TIniFile none("absent.ini");
  none.EraseSection("Video");
  EXPECT_FALSE(fs::exists(file_.parent_path() / "absent.ini"));
}

// The second write to Directories joins the section already there, so sections stand in the order
// of their first write. A new file gets plain \n line ends, false is stored as 0, and the accented
// letters come through byte for byte.
TEST_F(ProfileFile, NewFileSectionsAndKeysAreCreatedInWriteOrder) {
  TIniFile ini("Vistamod_WDM.ini");
  ini.WriteString("Directories", "Main", "/opt/vcap/");
  ini.WriteInteger("Video Recording Time Limit in seconds", "TimeLimit", 10);
  ini.WriteString("Directories", "Temp", "/opt/vcap/TEMPORAL/");
  ini.WriteBool("Audio Capture", "Value", false);
  ini.WriteString("Video Compressor", "Name", "Módulo Capturador");
  EXPECT_EQ(ReadFileBytes(file_),
            "[Directories]\nMain=/opt/vcap/\nTemp=/opt/vcap/TEMPORAL/\n"
            "[Video Recording Time Limit in seconds]\nTimeLimit=10\n"
            "[Audio Capture]\nValue=0\n"
            "[Video Compressor]\nName=Módulo Capturador\n");
}

// Added lines take the line end the file already uses, for a new key as well as for a new section
// header.
TEST_F(ProfileFile, WritesKeepTheFilesLineEnds) {
  WriteFileBytes(file_, "[A]\r\nx=1\r\n");
  TIniFile ini("Vistamod_WDM.ini");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  EXPECT_EQ(ReadFileBytes(file_), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
}

// ReadInteger takes the value only if all of it is a decimal number that fits an int. The default
// 77 is none of the stored numbers, so falling back to it cannot be mistaken for a successful
// read.
TEST_F(ProfileFile, IntegersThatAreNotDecimalNumbersReadAsTheDefault) {
  struct Case {
    const char* stored;
    int expected;
  };
  // Outer blanks and paired quotes are gone before parsing, so "  42  " and "\"5\"" count as
  // numbers. Out of range is refused rather than wrapped or clamped: 2147483647 is read, one more
  // gives 77.
  const std::vector<Case> cases = {
      {"12", 12},
      {"-7", -7},
      {"+5", 5},
      {"  42  ", 42},
      {"\"5\"", 5},
      {"0x10", 77},
      {"$10", 77},
      {"12abc", 77},
      {"1 2", 77},
      {"", 77},
      {"abc", 77},
      {"-", 77},
      {"2147483647", INT_MAX},
      {"2147483648", 77},
      {"-2147483648", INT_MIN},
      {"99999999999999999999", 77},
  };
  TIniFile ini("Vistamod_WDM.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The file changes underneath an ini object that already exists, so each read has to come from
    // the current file and not from what was read earlier.
    WriteFileBytes(file_, std::string("[S]\nv=") + c.stored + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "v", 77), c.expected);
    // A value that is no number falls back to the default here too; with true as the default, that
    // agrees with 77 != 0.
    EXPECT_EQ(ini.ReadBool("S", "v", true), c.expected != 0);
  }
  // With true as the default, false can only have come from the stored 0.
  WriteFileBytes(file_, "[S]\nv=0\n");
  EXPECT_FALSE(ini.ReadBool("S", "v", true));
  EXPECT_EQ(ini.ReadInteger("S", "missing", -1), -1);
}

// Looser than ReadInteger: "12abc" gives 12, and "abc" gives 0 and not the default, which is used
// only when the key is absent. The result is unsigned, so -3 comes back as 4294967293 and has to
// be cast.
TEST_F(ProfileFile, ProfileIntTakesTheLeadingNumber) {
  WriteFileBytes(file_, "[S]\na=12abc\nb=abc\nc=-3\n");
  EXPECT_EQ(GetPrivateProfileIntA("S", "a", 9, "Vistamod_WDM.ini"), 12u);
  EXPECT_EQ(GetPrivateProfileIntA("S", "b", 9, "Vistamod_WDM.ini"), 0u);
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("S", "c", 9, "Vistamod_WDM.ini")), -3);
  EXPECT_EQ(GetPrivateProfileIntA("S", "missing", 9, "Vistamod_WDM.ini"), 9u);
}

// Checks both the returned count and the exact bytes, since callers walk these lists by their
// terminators.
TEST_F(ProfileFile, BuffersAreFilledAsTheCallsDescribe) {
  WriteFileBytes(file_, "[First]\nkey=abcdef\nk2=v\n[Second]\n");
  const char* f = "Vistamod_WDM.ini";
  char buffer[32];
  struct Case {
    const char* label;
    std::function<DWORD(char*, DWORD)> call;
    DWORD size;
    DWORD result;
    // Built with an explicit length below, because a plain literal would stop at the first
    // embedded zero.
    std::string contents;  // the bytes up to and including the last terminator
  };
  // A single value returns its length without the terminator: size 4 holds "abc" and returns 3.
  // Lists end each name with a zero and the whole with one more, which is not counted: 5 + 1 + 6 +
  // 1 = 13 for the two sections, 14 bytes in all. A cut list returns the size less 2, so 6 of 8,
  // and still ends in two zeros.
  const std::vector<Case> cases = {
      {"value",
       [&](char* b, DWORD n) { return GetPrivateProfileStringA("First", "KEY", "", b, n, f); }, 32,
       6, std::string("abcdef\0", 7)},
      {"value cut",
       [&](char* b, DWORD n) { return GetPrivateProfileStringA("First", "key", "", b, n, f); }, 4,
       3, std::string("abc\0", 4)},
      {"default without trailing blanks",
       [&](char* b, DWORD n) {
         return GetPrivateProfileStringA("First", "none", "dflt  ", b, n, f);
       },
       32, 4, std::string("dflt\0", 5)},
      {"section names", [&](char* b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, f); },
       32, 13, std::string("First\0Second\0\0", 14)},
      {"section names cut",
       [&](char* b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, f); }, 8, 6,
       std::string("First\0\0\0", 8)},
      {"key names",
       [&](char* b, DWORD n) { return GetPrivateProfileStringA("first", nullptr, "", b, n, f); },
       32, 7, std::string("key\0k2\0\0", 8)},
      {"no key names",
       [&](char* b, DWORD n) { return GetPrivateProfileStringA("Second", nullptr, "", b, n, f); },
       32, 0, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Refilled for each case, so a terminator that was not written shows as '#' and not as a zero
    // left by the case before.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(c.call(buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer, c.contents.size()), c.contents);
  }
}

// The same input is refused by both interfaces, each in its own way: the profile function returns
// FALSE and TIniFile throws.
TEST_F(ProfileFile, InputThatWouldBreakTheFileIsRefused) {
  WriteFileBytes(file_, kDamaged);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each entry would read back as something else: a line break starts a new line, "]" ends the
  // section name early, "=" in a key moves the split to the value, a leading "[" or ";" makes a
  // header or a comment, and a blank key is no key.
  const std::vector<Case> cases = {
      {"Video", "Index", "two\nlines"},
      {"Video", "Index", "cr\r"},
      {"Vid]eo", "Index", "1"},
      {"Vi\ndeo", "Index", "1"},
      {"Video", "a=b", "1"},
      {"Video", "[x", "1"},
      {"Video", ";x", "1"},
      {"Video", "   ", "1"},
      {"Video", "two\nlines", "1"},
  };
  TIniFile ini("Vistamod_WDM.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
    EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, "Vistamod_WDM.ini"), FALSE);
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException);
  }
  // Compared once after all the cases, so any one of them that had touched the file would show.
  EXPECT_EQ(ReadFileBytes(file_), kDamaged);
}

// The folder is missing, so the save cannot succeed, and it must not create the folder to make it
// so.
TEST_F(ProfileFile, AFailedWriteRaisesNamingTheFile) {
  TIniFile ini((fs::path(home_) / "no such folder" / "x.ini").string());
  try {
    ini.WriteInteger("S", "v", 1);
    // FAIL returns from the test and throws nothing, so the handler below does not swallow it.
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_NE(std::string(e.what()).find("no such folder/x.ini"), std::string::npos) << e.what();
  }
  // Reading is more lenient than writing: a file that cannot be reached behaves like one without
  // the key.
  EXPECT_EQ(ini.ReadInteger("S", "v", 5), 5);
  EXPECT_FALSE(fs::exists(fs::path(home_) / "no such folder"));
}

// A save that put a new file at the link's own path would turn the link into a plain file and
// leave real.ini at v=1. Both checks are needed to rule that out.
TEST_F(ProfileFile, ASymbolicLinkStaysAndItsTargetIsRewritten) {
  fs::path target = fs::path(home_) / "real.ini";
  WriteFileBytes(target, "[S]\nv=1\n");
  fs::create_symlink(target, file_);
  TIniFile ini("Vistamod_WDM.ini");
  ini.WriteInteger("S", "v", 2);
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFileBytes(target), "[S]\nv=2\n");
}

}  // namespace
