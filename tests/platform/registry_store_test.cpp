// The registry calls and the hive file: typed values surviving a new program run, key names as
// data, names without case, deletes, access rights, and a damaged file set aside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/platform_home.h"
#include "platform/win/home.h"
#include "platform/win/registry.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Takes the length explicitly so that NUL bytes inside the literal survive. Bytes("ab\0cd\0", 6)
// holds six bytes, while building a std::string from the bare literal would stop at the first NUL
// and hold two.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// Reads in binary so no byte is translated. A file that can't be opened gives an empty string, so
// a result of "" does not prove that the file exists.
std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are out of its buffer before the next registry call looks at the file.
void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Wraps the raw calls for the tests below. home_ and Restart() come from the base fixture. After
// each Restart() the tests open their keys again instead of using a handle from before it.
class RegistryStore : public testsupport::PlatformHomeTest {
 protected:

  // Opens the key if it exists and otherwise creates it together with missing parents, as the one
  // call for "Software\\Tree\\Branch\\Leaf" relies on. The check is EXPECT because gtest's fatal
  // ASSERT macros can't be used in a function that returns a value, so after a failure the test
  // goes on with the returned handle. Closing the handle is up to the caller.
  HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  // Hands back the status unchecked, since several tests expect a particular error here.
  LONG Open(const std::string& path, HKEY& key, REGSAM access = KEY_ALL_ACCESS) {
    return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
  }
  // Stores exactly data.size() bytes. A terminating NUL is counted only if the caller put it into
  // data, so Set(leaf, "v", REG_SZ, "x") writes one byte and Get must return that one byte.
  static LONG Set(HKEY key, const std::string& name, DWORD type, const std::string& data) {
    return RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  // Type and bytes of a value, read with the size query first as callers do.
  static std::pair<DWORD, std::string> Get(HKEY key, const std::string& name) {
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // For a value of zero bytes the string is empty, but its data() is still not null, so the
    // second call remains a read and doesn't turn into another size query.
    std::string data(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    // The second call writes the size again. Cutting to it makes the result show what the read
    // reported, not what the earlier query promised.
    data.resize(size);
    return {type, data};
  }
  // Collects names from index 0 upward until a call fails. Any error ends the loop just as the end
  // of the list does, so an unexpected failure shows up as a list that is too short.
  static std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    char name[512];
    for (DWORD i = 0;; ++i) {
      // The call uses len for both the buffer size going in and the name length coming out, so it
      // must be set again on each round. Otherwise a short name would leave too little room for
      // the next one.
      DWORD len = sizeof name;
      if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.emplace_back(name, len);
    }
    return names;
  }
  // Works as SubKeys does, but over the values of the key. The names keep the order of the
  // enumeration, which the round trip test compares with the order of creation.
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    char name[512];
    for (DWORD i = 0;; ++i) {
      DWORD len = sizeof name;
      if (RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.emplace_back(name, len);
    }
    return names;
  }
  // Sorted because a directory iterator promises no order, which would make a comparison with a
  // fixed list unreliable.
  std::vector<std::string> HomeEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

};

// One value to store. The name serves both as the value's name in the registry and as the label in
// failure messages, so no two cases may have names that differ only in case.
struct TypedCase {
  const char* name;
  DWORD type;
  std::string data;
};

TEST_F(RegistryStore, EveryTypeAndSizeComesBackInANewRun) {
  // 29.97 has no exact binary form, so comparing its eight raw bytes would reveal any detour
  // through decimal text.
  double rate = 29.97;
  std::string allBytes;
  // Covers the bytes a text file finds hardest to hold: NUL, line ends, quotes, backslashes and
  // everything above 0x7F.
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // Type and bytes must come back untouched even where they don't fit together, as with a dword of
  // three bytes or the type number 0x12345. The case with the empty name writes the key's default
  // value.
  const std::vector<TypedCase> cases = {
      {"string", REG_SZ, Bytes("Composite\r\nS-Video\r\n\0", 21)},
      {"string with NUL inside", REG_SZ, Bytes("ab\0cd\0", 6)},
      {"string of odd bytes", REG_SZ, Bytes("\"q\" \\b\\ \t\n\x7f\xc3\xb3\xff\0", 14)},
      {"expandable", REG_EXPAND_SZ, Bytes("%HOME%\\x\0", 9)},
      {"dword", REG_DWORD, Bytes("\xff\xff\xff\x7f", 4)},
      {"dword zero", REG_DWORD, Bytes("\0\0\0\0", 4)},
      {"dword of 3 bytes", REG_DWORD, Bytes("\1\2\3", 3)},
      {"double", REG_BINARY, Bytes(reinterpret_cast<const char*>(&rate), 8)},
      {"binary of every byte", REG_BINARY, allBytes},
      {"empty binary", REG_BINARY, ""},
      {"multi string", REG_MULTI_SZ, Bytes("a\0b\0\0", 5)},
      {"qword", REG_QWORD, Bytes("\1\0\0\0\0\0\0\x80", 8)},
      {"none", REG_NONE, "x"},
      {"unknown type", 0x12345, Bytes("\0\1", 2)},
      {"", REG_SZ, Bytes("default value\0", 14)},
      {"name \"with\" \\ and \x01", REG_DWORD, Bytes("\5\0\0\0", 4)},
  };
  HKEY key = Create("Software\\Round trip");
  for (const TypedCase& c : cases)
    ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  RegCloseKey(key);

  // Reading before this point could be answered from memory. Only after the restart do the checks
  // show what the file kept.
  Restart();
  ASSERT_EQ(Open("Software\\Round trip", key), ERROR_SUCCESS);
  std::vector<std::string> order;
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [type, data] = Get(key, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
    order.push_back(c.name);
  }
  EXPECT_EQ(ValueNames(key), order) << "values enumerate in the order they were created";
  RegCloseKey(key);

  // The file stays plain text whatever the values hold.
  std::string text = ReadFileBytes(fs::path(home_) / "registry.txt");
  // The loop variable is unsigned because a plain char may be signed, which would turn bytes from
  // 0x80 up into negative numbers. Newline and 0x20 to 0x7E pass, so a raw carriage return or tab
  // from the values above would fail here.
  for (unsigned char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

// Stores under each odd name its own index as a value. If two names were mixed up or altered on
// the way to the file, the index read back would be wrong or the key would not open.
TEST_F(RegistryStore, KeyNamesAreDataNeverPaths) {
  // None of the names holds a backslash, because that is the character that separates keys in a
  // path. A forward slash is ordinary text here, so "a/b" is one key.
  const std::vector<std::string> names = {"a/b",
                                          "..",
                                          ".",
                                          "../../escape",
                                          "/absolute",
                                          "x\x01\x7f\xff y",
                                          "with \"quotes\" and ;",
                                          "trailing space ",
                                          "registry.txt",
                                          "tab\there"};
  HKEY parent = Create("Software\\Odd");
  for (size_t i = 0; i < names.size(); ++i) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(parent, names[i].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << names[i];
    ASSERT_EQ(Set(key, "index", REG_SZ, std::to_string(i)), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  RegCloseKey(parent);

  // Neither a folder nor a file may have appeared for a name such as "a/b", and the key called
  // "registry.txt" must not have touched the hive file of the same name.
  EXPECT_EQ(HomeEntries(), (std::vector<std::string>{"registry.txt", "registry.txt.lock"}));
  // Taken as a path from a folder inside home_, "../../escape" would land next to home_, so that
  // is the place to look.
  EXPECT_FALSE(fs::exists(fs::path(home_).parent_path() / "escape"));

  Restart();
  ASSERT_EQ(Open("Software\\Odd", parent), ERROR_SUCCESS);
  std::vector<std::string> found = SubKeys(parent);
  // Multisets leave the order out of the comparison but still notice a name that is lost or
  // doubled.
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()),
            std::multiset<std::string>(names.begin(), names.end()));
  for (size_t i = 0; i < names.size(); ++i) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(parent, names[i].c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << names[i];
    EXPECT_EQ(Get(key, "index").second, std::to_string(i)) << names[i];
    RegCloseKey(key);
  }
  RegCloseKey(parent);
}

TEST_F(RegistryStore, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create("Software\\MixedCase\\Inner");
  ASSERT_EQ(Set(key, "FrameRate", REG_DWORD, Bytes("\1\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(key);
  // Path and value name differ from the first ones only in case, so this must overwrite the 1 with
  // a 2 and not add a second key or value.
  ASSERT_EQ(Set(Create("SOFTWARE\\mixedcase\\INNER"), "FRAMERATE", REG_DWORD, Bytes("\2\0\0\0", 4)),
            ERROR_SUCCESS);

  Restart();
  HKEY software = nullptr, inner = nullptr;
  ASSERT_EQ(Open("software", software), ERROR_SUCCESS);
  // One entry in the first spelling proves that the later call neither added "mixedcase" nor
  // renamed the key.
  EXPECT_EQ(SubKeys(software), std::vector<std::string>{"MixedCase"});
  ASSERT_EQ(Open("sOfTwArE\\MIXEDCASE\\inner", inner), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(inner), std::vector<std::string>{"FrameRate"});
  EXPECT_EQ(Get(inner, "framerate").second, Bytes("\2\0\0\0", 4));
}

TEST_F(RegistryStore, SubkeysEnumerateInNameOrderWithoutCase) {
  HKEY key = Create("Software\\Sorted");
  // The order of creation differs from the expected order. Plain byte order would also fail: it
  // puts "ALPHA2" before "Alpha", because 'L' is smaller than 'l'.
  for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2", "10"})
    RegCloseKey(Create(std::string("Software\\Sorted\\") + name));
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"10", "Alpha", "ALPHA2", "beta", "gamma"}));
}

TEST_F(RegistryStore, QueryReportsSizesMissingValuesAndShortBuffers) {
  HKEY key = Create("Software\\Query");
  ASSERT_EQ(Set(key, "text", REG_SZ, Bytes("hello\0", 6)), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);

  // Four bytes for a value of six. The call must refuse and raise size from 4 to 6, so that a
  // caller can allocate and try again.
  char small[4] = {'x', 'x', 'x', 'x'};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u) << "the size needed";

  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY none = nullptr;
  EXPECT_EQ(Open("Software\\Query\\Missing", none), ERROR_FILE_NOT_FOUND);
  // A failed open must not leave something in the handle that looks usable.
  EXPECT_EQ(none, nullptr);
  // A leading or doubled backslash makes an empty key name. That is reported as a bad path,
  // distinct from a well-formed path whose key doesn't exist.
  EXPECT_EQ(Open("\\Software", none), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Open("Software\\\\Query", none), ERROR_BAD_PATHNAME);
}

TEST_F(RegistryStore, DeletesReachTheFileAndStaleHandlesFail) {
  HKEY top = Create("Software\\Tree");
  HKEY leaf = Create("Software\\Tree\\Branch\\Leaf");
  ASSERT_EQ(Set(leaf, "v", REG_SZ, "x"), ERROR_SUCCESS);
  ASSERT_EQ(Set(top, "keep", REG_SZ, "k"), ERROR_SUCCESS);
  ASSERT_EQ(Set(top, "drop", REG_SZ, "d"), ERROR_SUCCESS);

  // Branch still holds Leaf at this point, which is why the plain delete is refused and the tree
  // delete below is needed.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tree\\Branch"), ERROR_ACCESS_DENIED)
      << "a key with subkeys is not deleted by the plain call";
  EXPECT_EQ(RegDeleteValueA(top, "drop"), ERROR_SUCCESS);
  // The second delete of the same value finds nothing, which confirms that the first one took
  // effect at once.
  EXPECT_EQ(RegDeleteValueA(top, "drop"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(top, "Branch"), ERROR_SUCCESS);
  // The handle to Leaf is still open, but its key went away with Branch. The write has to fail,
  // since succeeding would bring back a deleted key or lose the data silently.
  EXPECT_EQ(Set(leaf, "v", REG_SZ, "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyA(top, "Branch"), ERROR_FILE_NOT_FOUND);

  Restart();
  HKEY key = nullptr;
  EXPECT_EQ(Open("Software\\Tree\\Branch", key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Open("Software\\Tree", key), ERROR_SUCCESS);
  // Values and subkeys are both checked, so that a delete which reached only the memory, or which
  // took "keep" along, is noticed.
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"keep"});
  EXPECT_TRUE(SubKeys(key).empty());
}

TEST_F(RegistryStore, ReadOnlyHandleCannotChangeTheHive) {
  RegCloseKey(Create("Software\\Locked"));
  // Taken after the key exists, so any difference at the end comes from the two refused calls.
  std::string before = ReadFileBytes(fs::path(home_) / "registry.txt");
  HKEY key = nullptr;
  ASSERT_EQ(Open("Software\\Locked", key, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "v", REG_DWORD, Bytes("\1\0\0\0", 4)), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // The rights that count are those of the handle used as parent. Asking for KEY_ALL_ACCESS on the
  // new key doesn't lift the limit of a KEY_READ handle.
  EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFileBytes(fs::path(home_) / "registry.txt"), before);
}

// Reads trust the loaded tree while no program saved (the shared change counter says so); a save
// looks at the file under the lock, so a hive replaced behind the programs' backs is kept.
TEST_F(RegistryStore, AHiveReplacedByHandIsKeptByTheNextSave) {
  HKEY key = Create("Software\\Live");
  ASSERT_EQ(Set(key, "v", REG_SZ, "old"), ERROR_SUCCESS);
  // Rewritten by hand (same size, so only the file's identity tells).
  std::string text = ReadFileBytes(fs::path(home_) / "registry.txt");
  size_t at = text.find("\"old\"");
  ASSERT_NE(at, std::string::npos);
  // The five characters include both quotes, and the replacement is just as long, so the file size
  // stays the same.
  text.replace(at, 5, "\"new\"");
  fs::path other = fs::path(home_) / "other";
  WriteFileBytes(other, text);
  // Renaming puts a different file in place under the old name, where writing into the existing
  // one would have kept its identity.
  fs::rename(other, fs::path(home_) / "registry.txt");
  // This save has to pick up the replaced file first. Writing out the tree in memory would put
  // "old" back and lose the change made by hand.
  ASSERT_EQ(Set(key, "w", REG_SZ, "added"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "v").second, "new");
  Restart();
  ASSERT_EQ(Open("Software\\Live", key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "v").second, "new");
  EXPECT_EQ(Get(key, "w").second, "added");
}

// The label becomes part of the test name, and bytes is the complete content of the hive file
// before it is first read.
struct DamageCase {
  const char* label;
  std::string bytes;
};

// With position 0, rfind can match only at the start of the name, so this is a prefix test. The
// order is that of the directory, so callers check that there is exactly one entry before using
// the first.
std::vector<fs::path> SetAside(const std::string& home) {
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().rfind("registry.txt.damaged-", 0) == 0) aside.push_back(e.path());
  return aside;
}

class RegistryDamage : public RegistryStore, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RegistryDamage, AFileThatIsNoHiveIsSetAsideWholeAndTheHiveStartsEmpty) {
  fs::path file = fs::path(home_) / "registry.txt";
  // Has to be in place before the test's first registry call, because loading the hive is what
  // finds the damage.
  WriteFileBytes(file, GetParam().bytes);

  ::testing::internal::CaptureStderr();
  HKEY key = nullptr;
  // The message is written while this call loads the file, so the capture must enclose it.
  LONG opened = Open("A", key);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << "the hive starts empty";
  std::vector<fs::path> aside = SetAside(home_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFileBytes(aside[0]), GetParam().bytes) << "kept as it was";
  // One newline means one line of report for the whole file, and that line must give the path
  // where the old content can be found.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;

  // The next save writes a sound file that a new run reads without complaint.
  ASSERT_EQ(Set(Create("A"), "v", REG_SZ, "fresh"), ERROR_SUCCESS);
  Restart();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Open("A", key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "v").second, "fresh");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

const std::string kHeader = "vcap-registry 1\ngeneration 3\n";

// The last two cases contain a well-formed key "A", yet opening "A" must fail. Without an accepted
// version and a generation line, nothing from the file is used.
INSTANTIATE_TEST_SUITE_P(Files, RegistryDamage,
                         ::testing::Values(DamageCase{"not a hive", "[HKEY_CURRENT_USER]\nfoo=bar\n"},
                                           DamageCase{"empty", ""},
                                           DamageCase{"newer version", "vcap-registry 2\ngeneration 3\nkey \"A\"\n"},
                                           DamageCase{"no generation", "vcap-registry 1\nkey \"A\"\n"}),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // "not a hive" becomes "not_a_hive". The cast to unsigned char is
                           // needed because std::isalnum is undefined for negative values.
                           std::string name;
                           for (char c : std::string(info.param.label))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

struct DamagedLines {
  const char* label;
  std::string before;   // lines ahead of the good keys
  std::string between;  // lines between key A and key B
  std::string after;    // lines after key B (the last one may lack its line end)
  std::string dropped;  // what the set-aside file holds
  const char* named;    // how the report names the first dropped line
};

class RegistryDamagedLines : public RegistryStore, public ::testing::WithParamInterface<DamagedLines> {};

// Every line that reads is kept; only the others go aside, and the report says which they were.
TEST_P(RegistryDamagedLines, AreSetAsideAloneAndEverythingElseIsKept) {
  const DamagedLines& c = GetParam();
  // Lines in between follow key "A" and would belong to it if they were accepted, which is what
  // the check of A's value names relies on.
  std::string text = kHeader + c.before + "key \"A\"\nvalue \"good\" dword 1\n" + c.between +
                     "key \"B\"\nvalue \"kept\" sz \"yes\"\n" + c.after;
  WriteFileBytes(fs::path(home_) / "registry.txt", text);

  ::testing::internal::CaptureStderr();
  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(Open("A", a), ERROR_SUCCESS);
  ASSERT_EQ(Open("B", b), ERROR_SUCCESS);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Get(a, "good").second, Bytes("\1\0\0\0", 4));
  EXPECT_EQ(Get(b, "kept").second, "yes");
  // A damaged value, or one that belonged to a damaged key, must not end up under the last good
  // key before it.
  EXPECT_EQ(ValueNames(a), std::vector<std::string>{"good"});

  std::vector<fs::path> aside = SetAside(home_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFileBytes(aside[0]), c.dropped);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(c.named), std::string::npos) << err;
  EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;

  // The hive was saved back without them: a new run reads it silently.
  Restart();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Open("B", b), ERROR_SUCCESS);
  EXPECT_EQ(Get(b, "kept").second, "yes");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Still one file: the second run found nothing more to set aside.
  EXPECT_EQ(SetAside(home_).size(), 1u);
}

// A last line without its end is dropped even though "dword 5" reads well, since more digits may
// have followed; the set-aside copy gets a line end. Values after a damaged key go with it,
// because their owner is unknown. 4294967296 is one more than 32 bits can hold, and "abc" is one
// and a half bytes. The control bytes need an explicit length because they begin with a NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryDamagedLines,
    ::testing::Values(
        DamagedLines{"cut inside a line", "", "value \"x\" dword\n", "", "value \"x\" dword\n", "line 5 (malformed value"},
        DamagedLines{"no final line end", "", "", "value \"x\" dword 5", "value \"x\" dword 5\n", "line 7 (the last line is cut"},
        DamagedLines{"bad escape in a key takes its values", "", "key \"A\\q\"\nvalue \"lost\" dword 2\n", "",
                     "key \"A\\q\"\nvalue \"lost\" dword 2\n", "line 6 (a value of the damaged key line 5)"},
        DamagedLines{"unterminated quote", "", "key \"C\n", "", "key \"C\n", "line 5 (malformed key line)"},
        DamagedLines{"value before any key", "value \"x\" dword 1\n", "", "", "value \"x\" dword 1\n",
                     "line 3 (a value before any key)"},
        DamagedLines{"dword out of range", "", "value \"x\" dword 4294967296\n", "", "value \"x\" dword 4294967296\n",
                     "line 5"},
        DamagedLines{"odd hex digits", "", "value \"x\" binary abc\n", "", "value \"x\" binary abc\n", "line 5"},
        DamagedLines{"binary garbage", "", std::string("\0\1\2\3\n", 5), "", std::string("\0\1\2\3\n", 5),
                     "line 5 (unknown line)"}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
