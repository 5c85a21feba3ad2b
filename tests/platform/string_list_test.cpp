// String list: collation and sorted insertion, duplicates, text splitting, "name=value" lines,
// index errors and the file forms read back byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/string_list.h"

namespace {

using vcl::TStringList;
using Lines = std::vector<std::string>;

// A plain vector can be compared with a literal list, and gtest prints its elements when they
// differ.
Lines LinesOf(const TStringList& l) { return Lines(l.begin(), l.end()); }

// Sorting and both rules are set while the list is still empty, so each Add has to find the right
// place and apply the duplicate policy. Adding first and sorting later would exercise a different
// path.
TStringList SortedOf(const Lines& in, vcl::TDuplicates dup = vcl::dupIgnore, bool cs = false) {
  TStringList l;
  l.SetSorted(true);
  l.SetDuplicates(dup);
  l.SetCaseSensitive(cs);
  for (const auto& s : in) l.Add(s);
  return l;
}

// The input is in scrambled order. It has no equal lines, so the default policy of ignoring
// duplicates drops nothing.
struct SortCase {
  const char* what;
  Lines input;
  Lines sorted;
};

TEST(StringListSort, CollationOrdersAddedLines) {
  // Characters are compared from the left, and a blank comes before any digit. "   640x480" and "
  // 160x120" share two blanks, then a blank meets '1', so the line with more blanks goes first
  // although its number is larger. In the same way "100" precedes "9" because '1' is less than
  // '9'.
  const SortCase cases[] = {
      {"frame sizes: more leading blanks first, then by width",
       {"1024x768", " 640x480", "  320x240", "   640x480", "  160x120", " 352x288"},
       {"   640x480", "  160x120", "  320x240", " 352x288", " 640x480", "1024x768"}},
      {"DV resolutions keep their documented order",
       {"full", " half", "   dc", "    half", "  quarter"},
       {"    half", "   dc", "  quarter", " half", "full"}},
      {"letters without case, unlike byte order",
       {"banana", "Cherry", "apple", "Apple2"},
       {"apple", "Apple2", "banana", "Cherry"}},
      {"blank < punctuation < digits < letters",
       {"a", "9", "_", "-", " "},
       {" ", "-", "_", "9", "a"}},
      {"a prefix sorts before its extensions", {"abc", "ab", "abcd", "a"}, {"a", "ab", "abc", "abcd"}},
      {"digits compare as text, not as numbers", {"10", "9", "100"}, {"10", "100", "9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinesOf(SortedOf(c.input)), c.sorted) << c.what;
    // Setting Sorted on a filled list gives the same order.
    TStringList l;
    // Here the list is filled unsorted and ordered in one go, which must agree with inserting line
    // by line.
    for (const auto& s : c.input) l.Add(s);
    l.SetSorted(true);
    EXPECT_EQ(LinesOf(l), c.sorted) << c.what << " (sorted afterwards)";
  }
}

// Case is only a tie-breaker: "A" stays beside "a" and ahead of "b", where comparing bytes would
// put both capitals first.
TEST(StringListSort, CaseSensitiveOrderPutsLowerFirstOnlyOnTies) {
  EXPECT_EQ(LinesOf(SortedOf({"B", "a", "b", "A"}, vcl::dupIgnore, true)),
            (Lines{"a", "A", "b", "B"}));
  // Switching case sensitivity on a sorted list re-sorts it and changes what counts as equal.
  TStringList l = SortedOf({"b", "B"}, vcl::dupIgnore, true);
  ASSERT_EQ(l.Count(), 2);
  l.SetCaseSensitive(false);
  // While case mattered, the order was "b", "B" and a search for "B" would have given 1. Now both
  // lines match, and the first of them is reported.
  EXPECT_EQ(l.IndexOf("B"), 0);
}

// The index is what Add should return, and result is the list afterwards, also when Add raises.
struct DupCase {
  vcl::TDuplicates policy;
  bool caseSensitive;
  const char* added;
  int expectedIndex;  // -1: raises
  Lines result;
};

TEST(StringListSort, DuplicatesPolicy) {
  // When a duplicate is ignored, Add returns the place of the line already there, so "B" gives 1,
  // the index of "b". When it is accepted, the new line goes behind its equal and gives 2. With
  // case sensitivity on, "B" is no duplicate at all.
  const DupCase cases[] = {
      {vcl::dupIgnore, false, "B", 1, {"a", "b", "c"}},
      {vcl::dupIgnore, true, "B", 2, {"a", "b", "B", "c"}},
      {vcl::dupAccept, false, "B", 2, {"a", "b", "B", "c"}},
      {vcl::dupError, false, "B", -1, {"a", "b", "c"}},
      {vcl::dupError, false, "bb", 2, {"a", "b", "bb", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("adding ") + c.added + " policy " + std::to_string(c.policy));
    // The three starting lines differ, so building the list never triggers the policy under test.
    TStringList l = SortedOf({"c", "a", "b"}, c.policy, c.caseSensitive);
    if (c.expectedIndex < 0) {
      try {
        l.Add(c.added);
        FAIL() << "no exception";
      } catch (const vcl::EListError& e) {
        EXPECT_STREQ(e.what(), "String list does not allow duplicates");
      }
    } else {
      EXPECT_EQ(l.Add(c.added), c.expectedIndex);
    }
    // Checked after an exception as well: a refused line must leave the list unchanged.
    EXPECT_EQ(LinesOf(l), c.result);
  }
}

// Each line carries an integer. Sorting and inserting must move the two together, or the numbers
// would end up beside the wrong lines.
TEST(StringListSort, AttachedValuesTravelWithTheirLines) {
  TStringList l;
  l.AddObject("zeta", 26);
  l.AddObject("alpha", 1);
  l.AddObject("mu", 12);
  l.SetSorted(true);
  EXPECT_EQ(l.AddObject("beta", 2), 1);
  const std::pair<const char*, intptr_t> expected[] = {{"alpha", 1}, {"beta", 2}, {"mu", 12}, {"zeta", 26}};
  ASSERT_EQ(l.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(l[i], expected[i].first);
    EXPECT_EQ(l.Objects(i), expected[i].second);
  }
  int at = -1;
  EXPECT_TRUE(l.Find("MU", at));
  EXPECT_EQ(at, 2);
  // "nu" belongs after "mu" at 2 and before "zeta" at 3, so a failed search still delivers a
  // useful insertion index.
  EXPECT_FALSE(l.Find("nu", at));
  EXPECT_EQ(at, 3) << "Find reports where the line would go";
  // Both calls put text at a position chosen by the caller, which could break the order that
  // searching depends on. A sorted list therefore refuses them.
  EXPECT_THROW(l.Insert(0, "x"), vcl::EListError);
  EXPECT_THROW(l.SetString(0, "x"), vcl::EListError);
}

TEST(StringList, UnsortedEditingKeepsOrderAndObjects) {
  TStringList l;
  l.Add("one");
  l.AddObject("three", 3);
  l.Insert(1, "two");
  // An index equal to Count is allowed and appends. The list is then one, two, three, four.
  l.Insert(3, "four");
  l.SetObject(0, 1);
  // Exchange swaps the attached numbers too, so the 1 set on "one" is found at index 3 afterwards.
  l.Exchange(0, 3);
  EXPECT_EQ(LinesOf(l), (Lines{"four", "two", "three", "one"}));
  EXPECT_EQ(l.Objects(3), 1);
  EXPECT_EQ(l.Objects(2), 3);
  EXPECT_EQ(l.IndexOf("THREE"), 2) << "case-insensitive by default";
  l.Delete(1);
  EXPECT_EQ(LinesOf(l), (Lines{"four", "three", "one"}));
  EXPECT_EQ(l.IndexOf("two"), -1);
}

// The text given to SetText and the lines expected from it.
struct TextCase {
  const char* what;
  std::string text;
  Lines lines;
};

TEST(StringListText, SplitsOnEveryLineBreakAndJoinsWithCrLf) {
  // A line break ends a line and doesn't separate two, so "a\r\nb\r\n" has two lines and a lone
  // "\n" has one empty line. CR followed by LF counts once; in the opposite order they are two
  // breaks with an empty line between them.
  const TextCase cases[] = {
      {"empty", "", {}},
      {"one line, no terminator", "abc", {"abc"}},
      {"trailing CR LF adds no empty line", "a\r\nb\r\n", {"a", "b"}},
      {"LF only", "a\nb\n", {"a", "b"}},
      {"CR only", "a\rb\r", {"a", "b"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"empty lines inside and at the end are kept", "\r\n\r\nx\r\n\r\n", {"", "", "x", ""}},
      {"a lone terminator is one empty line", "\n", {""}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(LinesOf(l), c.lines) << c.what;
    std::string joined;
    // Each line gets CR LF, the last one included. "abc" therefore comes back as "abc\r\n", and
    // the text need not equal what was set.
    for (const auto& s : c.lines) joined += s + "\r\n";
    EXPECT_EQ(l.Text(), joined) << c.what;
  }
}

TEST(StringListText, CommaTextQuotesWhatWouldSplit) {
  TStringList l;
  for (const char* s : {"plain", "two words", "a,b", "say \"hi\"", ""}) l.Add(s);
  // Items with a blank, a comma or a quote are wrapped in quotes, and an inner quote is doubled.
  // An empty item is written as a pair of quotes so that it remains visible.
  EXPECT_EQ(l.CommaText(), "plain,\"two words\",\"a,b\",\"say \"\"hi\"\"\",\"\"");
  TStringList back;
  back.SetCommaText(l.CommaText());
  EXPECT_EQ(LinesOf(back), LinesOf(l));
  // Unquoted blanks split as commas do, the blank after a comma adds no item, and the comma at the
  // end leaves an empty last item.
  back.SetCommaText("x y, z,");
  EXPECT_EQ(LinesOf(back), (Lines{"x", "y", "z", ""}));
}

TEST(StringListValues, NameValueLines) {
  TStringList l;
  l.SetText("Width=640\r\nnoequals\r\nPath=/a=b\r\n");
  EXPECT_EQ(l.Values("width"), "640");
  EXPECT_EQ(l.Values("Path"), "/a=b") << "only the first '=' separates";
  // A line without '=' has neither name nor value, and looking it up by its whole text finds
  // nothing either.
  EXPECT_EQ(l.Names(1), "");
  EXPECT_EQ(l.ValueFromIndex(1), "");
  EXPECT_EQ(l.Values("noequals"), "");
  // Rewrites the whole line where it stands, so the name takes the new spelling. A name not yet
  // present is appended, and an empty value removes its line, as the next two calls show.
  l.SetValue("WIDTH", "800");
  l.SetValue("Height", "600");
  l.SetValue("Path", "");
  EXPECT_EQ(l.Text(), "WIDTH=800\r\nnoequals\r\nHeight=600\r\n");
}

TEST(StringListErrors, IndexOutOfRangeNamesTheIndex) {
  TStringList l;
  l.SetText("a\nb\n");
  struct Case {
    const char* what;
    // The calls capture the list by reference and run later in the loop, so they all act on the
    // same two lines.
    std::function<void()> call;
    const char* message;
  };
  // Valid indexes are 0 and 1. Insert also takes 2, the end of the list, so 3 is its first bad
  // index. Exchange must name the argument that is wrong, 7, and not the valid 0.
  const Case cases[] = {
      {"Strings(2)", [&] { (void)l.Strings(2); }, "List index out of bounds (2)"},
      {"operator[](-1)", [&] { (void)l[-1]; }, "List index out of bounds (-1)"},
      {"SetString(5)", [&] { l.SetString(5, "x"); }, "List index out of bounds (5)"},
      {"Objects(2)", [&] { (void)l.Objects(2); }, "List index out of bounds (2)"},
      {"Delete(2)", [&] { l.Delete(2); }, "List index out of bounds (2)"},
      {"Exchange(0, 7)", [&] { l.Exchange(0, 7); }, "List index out of bounds (7)"},
      {"Insert(3)", [&] { l.Insert(3, "x"); }, "List index out of bounds (3)"},
      {"Names(9)", [&] { (void)l.Names(9); }, "List index out of bounds (9)"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Records the failure without leaving the test, so the remaining calls are still tried.
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const vcl::EListError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  EXPECT_EQ(l.Text(), "a\r\nb\r\n") << "a failed call leaves the list as it was";
}

// Gives each test its own new folder and removes it afterwards, so files from one test can't
// influence another.
class StringListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which requires a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vcl_strlist_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string ReadBytes(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(StringListFiles, LoadsEveryLineEndingAndSavesCrLf) {
  // Only the first file lacks a final line end, yet all three must give the same four lines,
  // including the empty third one.
  const std::pair<const char*, std::string> files[] = {
      {"crlf.txt", "first\r\nsecond\r\n\r\nlast"},
      {"lf.txt", "first\nsecond\n\nlast\n"},
      {"cr.txt", "first\rsecond\r\rlast\r"},
  };
  for (const auto& [name, bytes] : files) {
    WriteBytes(name, bytes);
    TStringList l;
    l.LoadFromFile(Path(name));
    EXPECT_EQ(LinesOf(l), (Lines{"first", "second", "", "last"})) << name;
    l.Add("added");
    l.SaveToFile(Path(name));
    // Saving doesn't remember how the file was written: whatever line ends were loaded, CR LF is
    // what goes out.
    EXPECT_EQ(ReadBytes(name), "first\r\nsecond\r\n\r\nlast\r\nadded\r\n") << name;
  }
}

TEST_F(StringListFiles, SavingAnEmptyListEmptiesTheFile) {
  WriteBytes("log.txt", "old content\r\n");
  TStringList().SaveToFile(Path("log.txt"));
  // ReadBytes also returns "" for a missing file, so the existence check is needed to tell
  // emptying from deleting.
  EXPECT_TRUE(std::filesystem::exists(Path("log.txt")));
  EXPECT_EQ(ReadBytes("log.txt"), "");
}

TEST_F(StringListFiles, FailuresNameTheFile) {
  TStringList l;
  l.Add("kept");
  const std::string missing = Path("missing.txt");
  try {
    l.LoadFromFile(missing);
    FAIL() << "no exception";
  } catch (const vcl::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  // The failure must be noticed before the old lines are thrown away.
  EXPECT_EQ(LinesOf(l), Lines{"kept"}) << "a failed load keeps the lines";
  // The folder itself is missing, so the file can't be created. Saving reports this with another
  // exception class than loading does.
  const std::string noFolder = Path("no/such/folder.txt");
  try {
    l.SaveToFile(noFolder);
    FAIL() << "no exception";
  } catch (const vcl::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + noFolder + "\". No such file or directory");
  }
}

}  // namespace
