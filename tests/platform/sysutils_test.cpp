// Run-time routines: strict integer parsing, rounding, number formats, float text, file names,
// folders on disk, date and time formats and the clock behind Now.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/clock.h"

namespace {

// For text that isn't valid, value is not looked at.
struct IntCase {
  const char* text;
  bool valid;
  int64_t value;
};

TEST(SysUtilsStrToInt, AcceptsOnlyMinusAndDigitsInRange) {
  // The limits are those of a signed 32-bit number, tested on the last value inside and the first
  // outside. Leading zeros don't mean octal, so "007" is 7. Signs other than a minus, blanks,
  // prefixes and exponents are refused even where a C conversion routine would accept them.
  const IntCase cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"-45", true, -45},
      {"007", true, 7},
      {"-0", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"$10", false, 0},
      {"0x10", false, 0},
      {"12a", false, 0},
      {"--1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    if (c.valid) {
      EXPECT_EQ(vcl::StrToInt(c.text), c.value);
      // 77 is not the value of any valid case, so returning the default by mistake would be
      // noticed.
      EXPECT_EQ(vcl::StrToIntDef(c.text, 77), c.value);
      continue;
    }
    EXPECT_EQ(vcl::StrToIntDef(c.text, 77), 77);
    try {
      vcl::StrToInt(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const vcl::EConvertError& e) {
      // The message quotes the input unchanged, which makes blanks and empty text visible.
      EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
    }
  }
}

TEST(SysUtilsStrToInt, SixtyFourBitRangeAndText) {
  EXPECT_EQ(vcl::StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(vcl::StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(vcl::StrToInt64("9223372036854775808"), vcl::EConvertError);
  // One more than the 32-bit maximum, which StrToInt refuses above, is an ordinary number here.
  EXPECT_EQ(vcl::StrToInt64Def("2147483648", -1), 2147483648LL);
  // The smallest 64-bit value has no positive counterpart, so a conversion that first removes the
  // sign by negating would overflow on it.
  for (int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), int64_t{3000000000}})
    EXPECT_EQ(vcl::StrToInt64(vcl::IntToStr(v)), v);
  EXPECT_EQ(vcl::IntToStr(int32_t{-2147483647 - 1}), "-2147483648");
}

TEST(SysUtilsRound, HalfToEvenWithSixtyFourBitResult) {
  // Exact halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2. The last case is
  // an odd whole number so large that doubles around it are 1 apart. Adding 0.5 and rounding down
  // would turn it into 4503599627370498.
  const std::pair<double, int64_t> cases[] = {
      {0.5, 0},           {1.5, 2},          {2.5, 2},       {3.5, 4},
      {-0.5, 0},          {-1.5, -2},        {-2.5, -2},     {2.4999999, 2},
      {2.5000001, 3},     {-2.5000001, -3},  {0.0, 0},       {3e9, 3000000000},
      {-2999999999.5, -3000000000},          {1e15 + 0.5, 1000000000000000},
      {4503599627370497.0, 4503599627370497},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vcl::Round(in), out) << in;
  // 1e19 is above the 64-bit maximum of about 9.22e18, and NaN and infinity have no integer value.
  // They must raise instead of returning an arbitrary number.
  for (double bad : {std::nan(""), 1e19, -1e19, std::numeric_limits<double>::infinity()})
    EXPECT_THROW(vcl::Round(bad), vcl::EInvalidOp) << bad;
}

// Drops the fraction on either side of zero, so -2.9 gives -2, where rounding down would give -3.
TEST(SysUtilsRound, TruncGoesTowardZero) {
  const std::pair<double, int64_t> cases[] = {
      {2.9, 2}, {-2.9, -2}, {0.999, 0}, {-0.999, 0}, {3000000000.7, 3000000000}};
  for (const auto& [in, out] : cases) EXPECT_EQ(vcl::Trunc(in), out) << in;
  EXPECT_THROW(vcl::Trunc(1e300), vcl::EInvalidOp);
}

// A pattern, the number put through it and the exact text expected.
struct FormatCase {
  const char* pattern;
  double value;
  const char* text;
};

TEST(SysUtilsFormatFloat, Patterns) {
  // An exact half moves away from zero here, so 2.5 prints as 3 although Round gives 2. The
  // decision uses the value the double really holds: 1.005 is stored slightly low and prints as
  // 1.00. A '0' in the pattern forces a digit, while '#' shows one only if needed, which is why 0
  // with "#,###" is empty. Rounding comes before grouping, so 999.5 gains a comma.
  const FormatCase cases[] = {
      {"0.000", 0.015, "0.015"},     // 15 ms as seconds: the double lies just below
      {"0.000", 1.0005, "1.000"},    // the double lies below the half
      {"0.000", 0.0125, "0.013"},    // the double lies above the half
      {"0.000", 2.0625, "2.063"},    // an exact half rounds away from zero
      {"0.000", -1.5, "-1.500"},
      {"0.000", -0.0004, "0.000"},   // no sign on a shown zero
      {"0.000", 12345.6789, "12345.679"},
      {"0.000", 0.9999, "1.000"},
      {"0.00", 1.005, "1.00"},
      {"0.00", 0.125, "0.13"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 0.4, "0"},
      {"#,###", 1234567.0, "1,234,567"},
      {"#,###", 123.0, "123"},
      {"#,###", 1000.0, "1,000"},
      {"#,###", 999.5, "1,000"},
      {"#,###", -1234.0, "-1,234"},
      {"#,###", 0.0, ""},
      {"#,###\" KB\"", 2097152.0, "2,097,152 KB"},
      {"#,###\" KB\"", 1023.75, "1,024 KB"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 2.0, "2.0"},
      {"0.0#", 2.125, "2.13"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vcl::FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(SysUtilsFloatText, ParseAndPrintWithPoint) {
  // More lenient than the integer parser: blanks around the number and a leading plus are
  // accepted.
  const std::pair<const char*, double> good[] = {
      {"1.5", 1.5}, {"-2.0", -2.0}, {"1E3", 1000.0}, {"2.5e-2", 0.025},
      {"  3.25 ", 3.25}, {".5", 0.5}, {"+7", 7.0}, {"10", 10.0}};
  for (const auto& [text, v] : good) EXPECT_DOUBLE_EQ(vcl::StrToFloat(text), v) << text;
  // C's strtod would take "inf", "nan" and "0x1p3", and would stop early at "1,5" without an error
  // of its own. Here the whole text must be a decimal number with a point.
  for (const char* bad : {"", "abc", "1,5", "1e", "inf", "nan", "1.2.3", "0x1p3", "- 1"}) {
    EXPECT_THROW(vcl::StrToFloat(bad), vcl::EConvertError) << bad;
    EXPECT_EQ(vcl::StrToFloatDef(bad, -9.0), -9.0) << bad;
  }
  // Output stops at 15 significant digits, which hides the binary error of 0.1 and cuts 1/3 after
  // fifteen threes. The exponent has no plus sign and no padding, as in 1E20.
  const std::pair<double, const char*> printed[] = {
      {1.5, "1.5"}, {-2.0, "-2"}, {0.1, "0.1"}, {1e20, "1E20"}, {0.00001, "1E-5"},
      {1.0 / 3.0, "0.333333333333333"}, {123456789012345678.0, "1.23456789012346E17"}};
  for (const auto& [v, text] : printed) EXPECT_EQ(vcl::FloatToStr(v), text) << v;
}

TEST(SysUtilsText, TrimCaseCompareReplace) {
  EXPECT_EQ(vcl::Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(vcl::TrimLeft("  x "), "x ");
  EXPECT_EQ(vcl::TrimRight("  x "), "  x");
  // The accented letter is stored as bytes outside ASCII. They pass through unchanged, so the
  // string keeps its length and encoding.
  EXPECT_EQ(vcl::UpperCase("Módulo"), "MóDULO") << "only ASCII letters change";
  EXPECT_TRUE(vcl::SameText("Video", "vIDEO"));
  EXPECT_FALSE(vcl::SameText("Video", "Vide"));
  // Only the sign is tested, since the size of the result carries no promise.
  EXPECT_LT(vcl::CompareText("abc", "ABD"), 0);
  EXPECT_GT(vcl::CompareText("abcd", "ABC"), 0);
  EXPECT_EQ(vcl::CompareText("MixED", "mixed"), 0);

  struct Case {
    const char* in;
    const char* from;
    const char* to;
    unsigned flags;
    const char* out;
  };
  // Without rfReplaceAll only the first match changes. Matches don't overlap: "aaa" becomes "b"
  // plus the remaining "a". Searching continues behind the inserted text, otherwise the "%1"
  // inside "%10" would be replaced again and again. An empty search text leaves the input as it
  // is.
  const Case cases[] = {
      {"a.b.c", ".", "/", vcl::rfReplaceAll, "a/b/c"},
      {"a.b.c", ".", "/", 0, "a/b.c"},
      {"Hello hello", "HELLO", "bye", vcl::rfReplaceAll | vcl::rfIgnoreCase, "bye bye"},
      {"Hello hello", "hello", "bye", vcl::rfReplaceAll, "Hello bye"},
      {"aaa", "aa", "b", vcl::rfReplaceAll, "ba"},
      {"xyz", "", "q", vcl::rfReplaceAll, "xyz"},
      {"%1 of %1", "%1", "%10", vcl::rfReplaceAll, "%10 of %10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vcl::StringReplace(c.in, c.from, c.to, c.flags), c.out) << c.in << " " << c.from;
}

TEST(SysUtilsFileNames, Parts) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
    const char* asAvi;
  };
  // Path and file always join back to the full name in these cases. The extension starts at the
  // last dot of the file part only, so the dot in "/a.b/c" doesn't count, and ChangeFileExt
  // appends when there is nothing to replace.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b/", "c.txt", ".txt", "/a/b/c.avi"},
      {"c", "", "c", "", "c.avi"},
      {"/a.b/c", "/a.b/", "c", "", "/a.b/c.avi"},
      {"/a/b/", "/a/b/", "", "", "/a/b/.avi"},
      {"archive.tar.gz", "", "archive.tar.gz", ".gz", "archive.tar.avi"},
      {"/log.txt", "/", "log.txt", ".txt", "/log.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vcl::ExtractFilePath(c.name), c.path);
    EXPECT_EQ(vcl::ExtractFileName(c.name), c.file);
    EXPECT_EQ(vcl::ExtractFileExt(c.name), c.ext);
    EXPECT_EQ(vcl::ChangeFileExt(c.name, ".avi"), c.asAvi);
  }
  EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/x"), "/x/");
  // Applying the call twice adds no second delimiter.
  EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/x/"), "/x/");
  EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/x/"), "/x");
  // The root keeps its slash, because removing it would leave an empty path.
  EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/"), "/");
}

// Runs each test inside a new folder made the current one. The current folder belongs to the whole
// process, so it has to be put back for the tests that follow.
class SysUtilsDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = vcl::GetCurrentDir();
    char tmpl[] = "/tmp/vcl_sysutils_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_TRUE(vcl::SetCurrentDir(tmpl));
    // Read back instead of copied from tmpl, so that expected paths use the spelling the library
    // reports, even where /tmp is a link.
    dir_ = vcl::GetCurrentDir();
  }
  void TearDown() override {
    // Leaves the folder before it is removed, so the process isn't left in a deleted directory.
    vcl::SetCurrentDir(oldCwd_);
    std::filesystem::remove_all(dir_);
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string oldCwd_, dir_;
};

TEST_F(SysUtilsDisk, ExpandFileNameResolvesAgainstTheCurrentFolder) {
  // The files named here aren't created, so the answer has to come from the text of the path. Dot
  // parts are resolved, doubled slashes merge, a trailing slash stays, and ".." at the root
  // remains at the root.
  const std::pair<std::string, std::string> cases[] = {
      {"x.txt", dir_ + "/x.txt"},
      {"./a/../b", dir_ + "/b"},
      {"sub/", dir_ + "/sub/"},
      {"/abs/./p/../q", "/abs/q"},
      {"/", "/"},
      {"/..", "/"},
      {"//double//slash", "/double/slash"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vcl::ExpandFileName(in), out) << in;
}

TEST_F(SysUtilsDisk, FoldersAndFiles) {
  const std::string deep = dir_ + "/a/b/c";
  // Makes the missing levels a and b on the way, which CreateDir isn't asked to do: it adds a
  // single level below an existing folder.
  EXPECT_TRUE(vcl::ForceDirectories(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(vcl::DirectoryExists(deep));
  EXPECT_FALSE(vcl::FileExists(deep)) << "a folder is not a file";
  EXPECT_FALSE(vcl::CreateDir(deep)) << "already there";
  EXPECT_TRUE(vcl::CreateDir(deep + "/d"));

  const std::string file = dir_ + "/a/f.txt";
  Write(file, "one");
  EXPECT_TRUE(vcl::FileExists(file));
  EXPECT_FALSE(vcl::DirectoryExists(file));
  EXPECT_FALSE(vcl::ForceDirectories(file + "/below")) << "a file is in the way";

  Write(dir_ + "/a/g.txt", "two");
  // POSIX rename would replace the target silently. The content is read afterwards to show that
  // "two" is still there.
  EXPECT_FALSE(vcl::RenameFile(file, dir_ + "/a/g.txt")) << "never replaces a file";
  EXPECT_EQ(Read(dir_ + "/a/g.txt"), "two");
  EXPECT_TRUE(vcl::RenameFile(file, dir_ + "/a/h.txt"));
  EXPECT_EQ(Read(dir_ + "/a/h.txt"), "one");
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_FALSE(vcl::DeleteFile(deep)) << "not for folders";
  EXPECT_TRUE(vcl::DeleteFile(dir_ + "/a/h.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a/h.txt"));
  // The file is already gone, and that counts as a failure, not as a success with nothing to do.
  EXPECT_FALSE(vcl::DeleteFile(dir_ + "/a/h.txt"));
}

TEST(SysUtilsDateTime, FormatsOfAKnownMoment) {
  // The number counts days from 30 December 1899, with the time of day as a fraction, so noon on 1
  // January 2000 ends in .5.
  EXPECT_DOUBLE_EQ(vcl::EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(vcl::EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
  struct Case {
    vcl::TDateTime t;
    const char* pattern;
    const char* text;
  };
  // 42 milliseconds test two things: the padding to three digits and that the small fraction
  // survives being stored in a double.
  const vcl::TDateTime t = vcl::EncodeDateTime(2003, 1, 24, 9, 5, 7, 42);
  // "mm" means minutes right after the hours and the month elsewhere: in the first pattern it
  // gives 01 and then 05. A single letter prints without padding, so z gives 42 where zzz gives
  // 042. Text in either kind of quote is copied as it stands.
  const Case cases[] = {
      {t, "yymmdd_hhmmss_zzz", "030124_090507_042"},
      {vcl::EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), "yymmdd_hhmmss_zzz", "240229_235959_999"},
      {vcl::EncodeDateTime(1999, 12, 31, 0, 0, 0, 0), "yymmdd_hhmmss_zzz", "991231_000000_000"},
      {t, "hh:mm dd/mm/yyyy", "09:05 24/01/2003"},
      {t, "d/m/yy h:n:s.z", "24/1/03 9:5:7.42"},
      {t, "'at' hh\"h\"", "at 09h"},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::FormatDateTime(c.pattern, c.t), c.text) << c.pattern;
  EXPECT_EQ(vcl::DateTimeToStr(t), "24/01/2003 09:05:07");
}

TEST(SysUtilsDateTime, NowFollowsThePlatformClock) {
  // Remembered so that the test can put the clock back to the pace it found.
  const double scale = win::clock::Scale();
  win::clock::UseStepped();
  const vcl::TDateTime before = vcl::Now();
  win::clock::Advance(1500);
  const vcl::TDateTime after = vcl::Now();
  win::clock::UseReal(scale);
  // A day has 86400000 milliseconds. The tolerance of one allows for the limited precision of a
  // date stored as a double.
  EXPECT_NEAR((after - before) * 86400000.0, 1500.0, 1.0);
  // Back at the wall's pace, it is the local wall time.
  if (scale != 1.0) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // localtime_r counts years from 1900 and months from 0, hence the two corrections. Nanoseconds
  // are cut to milliseconds.
  const vcl::TDateTime wall =
      vcl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  // The clock is read twice, a moment apart, so half a second of difference is allowed.
  EXPECT_NEAR((vcl::Now() - wall) * 86400.0, 0.0, 0.5);
}

TEST(SysUtilsRandom, StaysInRange) {
  vcl::Randomize();
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    int32_t v = vcl::Random(1000000);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 1000000);
    seen.insert(v);
  }
  // Among 2000 draws from a million values, about two repeats are expected by chance. More than
  // 1900 different ones therefore leaves ample room, yet a generator stuck on few values fails.
  EXPECT_GT(seen.size(), 1900u) << "values spread over the range";
  // The limit itself is excluded, so a range of 1 leaves only 0. A range of 0 gives 0 as well.
  EXPECT_EQ(vcl::Random(1), 0);
  EXPECT_EQ(vcl::Random(0), 0);
}

}  // namespace
