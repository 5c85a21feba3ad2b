// The process log byte for byte, and result reports with OnErrorLog.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "engine_fixture.h"

using namespace lumicor;
using enginetest::EngineTest;

namespace {

// The opening and the closing banner are both framed by this line, so the two tests that match a
// banner share it.
const std::string kRule = std::string(80, '=');

// The first write settles the matter: it runs before EnableLog puts the file in place, so the
// later write leaves the file's text alone. With EnableLog called first, as in the tests below,
// the log would be on.
TEST_F(EngineTest, NoLogFileAtTheFirstCallMeansNoLogForTheWholeProcess) {
  WriteProcessLog(nullptr, "first");
  EnableLog();
  WriteProcessLog(nullptr, "second");
  EXPECT_FALSE(LogEnabled());
  EXPECT_EQ(LogText(), "old content\r\n");
}

TEST_F(EngineTest, LogFileHoldsBannerMarkersAndSecondsSinceThePreviousLine) {
  EnableLog();
  WriteProcessLog(nullptr, "first");
  // The test clock counts milliseconds and each line shows the time since the line before it: 1234
  // prints as 1.234, and the 5 that follows prints as 0.005, not as 1.239.
  win::clock::Advance(1234);
  WriteProcessLog("video crossbar", "framed");
  win::clock::Advance(5);
  WriteLogYesNo("capture audio", true);
  WriteLogYesNo("overlay", false);
  win::clock::Advance(61000);
  WriteProcessLog(nullptr, "two\nlines");

  // A non-null first argument frames its message with a blank line and a row of 80 v on either
  // side.
  std::string v(80, 'v');
  // The text starts with the banner, so the file's earlier content must have been emptied. The
  // lone \n of the last message is written as \r\n, and only the message's first line gets a time.
  std::string expected = "\r\n" + kRule + "\r\nBANNER\r\n" + kRule + "\r\n\r\n" +
                         "0.000 first\r\n" +
                         "\r\n" + v + "\r\n1.234 framed\r\n" + v + "\r\n\r\n" +
                         "0.005 capture audio: YES\r\n" +
                         "0.000 overlay: no\r\n" +
                         "61.000 two\r\nlines\r\n";
  std::string text = LogText();
  // The banner carries the date and time of the run. That part is checked for its form only and
  // then replaced by a fixed word, so that the rest can be compared byte for byte.
  std::regex banner(R"(BEGIN TLumicor v6\.0_24_01_2003 process log \([0-9/]+ [0-9:]+\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, banner)) << text;
  text.replace(m.position(0), m.length(0), "BANNER");
  EXPECT_EQ(text, expected);
}

TEST_F(EngineTest, DeletingTheLogStopsItUntilTheFileIsCreatedAgain) {
  EnableLog();
  WriteProcessLog(nullptr, "kept");
  unlink(dir.File("log.txt").c_str());
  WriteProcessLog(nullptr, "dropped");
  // An empty read shows that the dropped line did not bring the deleted file back with content.
  EXPECT_FALSE(testsupport::ReadFile(dir.File("log.txt")).size());
  testsupport::WriteFile(dir.File("log.txt"), "");
  WriteProcessLog(nullptr, "resumed");
  // The single entry also shows that the banner is not written again into the recreated file.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"resumed"}));
}

TEST_F(EngineTest, ALinkNamedLogTxtIsNotFollowed) {
  std::string target = dir.File("precious.txt");
  testsupport::WriteFile(target, "do not truncate");
  ASSERT_EQ(symlink(target.c_str(), dir.File("log.txt").c_str()), 0);
  ::testing::internal::CaptureStderr();
  // EnableLog is not called here, because the link already stands under the log's name. The
  // refusal goes to stderr, which is captured around this first write.
  WriteProcessLog(nullptr, "line");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(LogEnabled());
  EXPECT_EQ(testsupport::ReadFile(target), "do not truncate");
  EXPECT_NE(err.find("log.txt is not a regular file"), std::string::npos);
}

TEST_F(EngineTest, AMessageOfResetIsJustALine) {
  EnableLog();
  WriteProcessLog(nullptr, "before");
  WriteProcessLog(nullptr, "RESET");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);  // banner, "before", "RESET": nothing was emptied
  EXPECT_EQ(lines[1], "before");
  EXPECT_EQ(lines[2], "RESET");
}

// One row of the report table: the result decides between ok and failure, the level picks the word
// and whether an event follows, and the two flags can hold back the event or the line.
struct ReportCase {
  const char* name;
  bool designing;
  bool loaded;
  HRESULT result;
  int level;
  int code;
  const char* line;   // expected log line, or "" for none
  const char* event;  // expected OnErrorLog text, or "" for none
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTable : public EngineTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTable, LogsAndRaisesAsItsLevelAndStateSay) {
  const ReportCase& c = GetParam();
  EnableLog();
  auto* comp = NewComponent();
  if (c.designing) comp->SetDesigning(true);
  // Written straight into the state, so that a row can test a failure before loading without
  // running the loading itself.
  comp->State().ComponentLoaded = c.loaded;
  std::vector<std::string> events;
  comp->OnErrorLog = [&](vcl::TObject* sender, int code, const std::string& msg) {
    EXPECT_EQ(sender, comp);
    events.push_back(std::to_string(code) + "|" + msg);
  };
  // Counted after the component is made, so the banner and anything logged during construction
  // stay out of the comparison.
  size_t before = LogLines().size();
  bool ok = LogResult(comp->State(), c.result, c.level, c.code, "some text");
  // The return value depends on the result alone. S_FALSE is 1 and therefore a success, and a
  // failure returns false even in the designer, where nothing is logged.
  EXPECT_EQ(ok, c.result >= 0);
  auto lines = LogLines();
  std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
  if (*c.line)
    EXPECT_EQ(added, std::vector<std::string>{c.line});
  else
    EXPECT_TRUE(added.empty());
  if (*c.event)
    EXPECT_EQ(events, std::vector<std::string>{c.event});
  else
    EXPECT_TRUE(events.empty());
}

// Levels 1, 2 and 3 give Info, Warning and Error and raise the event; levels 0 and 7 give Err and
// raise none. Before loading the line is written without an event, and in the designer neither
// appears.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTable,
    ::testing::Values(
        ReportCase{"success", false, true, S_OK, 3, 56, "56 ok: some text", ""},
        ReportCase{"positive_is_success", false, true, S_FALSE, 3, 56, "56 ok: some text", ""},
        ReportCase{"level0", false, true, E_FAIL, 0, 5, "5 Err: some text", ""},
        ReportCase{"info", false, true, E_FAIL, 1, 37, "37 Info: some text", "37|Info: some text"},
        ReportCase{"warning", false, true, E_FAIL, 2, 40, "40 Warning: some text", "40|Warning: some text"},
        ReportCase{"error", false, true, E_FAIL, 3, 33, "33 Error: some text", "33|Error: some text"},
        ReportCase{"other_level", false, true, E_FAIL, 7, 9, "9 Err: some text", ""},
        ReportCase{"before_loading", false, false, E_FAIL, 3, 85, "85 Error: some text", ""},
        ReportCase{"designing", true, true, E_FAIL, 3, 85, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The condition states the failure, and LogIf returns it unchanged: false logs ok, true logs the
// failure. LogResult works the other way round and returns true on success. The second call has
// level 0, so even its failure raises no event.
TEST_F(EngineTest, LogIfReportsTheConditionAsAFailure) {
  EnableLog();
  auto* comp = NewComponent();
  comp->State().ComponentLoaded = true;
  int raised = 0;
  comp->OnErrorLog = [&](vcl::TObject*, int, const std::string&) { ++raised; };
  EXPECT_FALSE(LogIf(comp->State(), false, 3, 47, "not previewing"));
  EXPECT_TRUE(LogIf(comp->State(), true, 0, 11, "IN QUEUE 25"));
  auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "47 ok: not previewing");
  EXPECT_EQ(lines.back(), "11 Err: IN QUEUE 25");
  EXPECT_EQ(raised, 0);
}

TEST_F(EngineTest, FinalizationWritesItsLineAndTheClosingBanner) {
  EnableLog();
  delete NewComponent();
  FinalizeLumicorUnit();
  std::string text = LogText();
  std::string dash(80, '-');
  // Between the two, the device manager lets go of the main window ("unhooking").
  std::regex ending("\r\n" + dash + "\r\n[0-9]+\\.[0-9]{3} Finalization\r\n" + dash + "\r\n\r\n(.*\r\n)*\r\n" + kRule +
                    "\r\n[0-9]+\\.[0-9]{3} END TLumicor v6\\.0_24_01_2003 process log\r\n" + kRule + "\r\n\r\n$");
  EXPECT_TRUE(std::regex_search(text, ending)) << text;
}

TEST(ErrorCodes, TableHoldsEveryCodeWithItsLevel) {
  // A code can stand in the table more than once, so the lookup returns a list, here in a fixed
  // order that the texts confirm.
  auto codes85 = FindErrorCode(85);
  ASSERT_EQ(codes85.size(), 2u);
  EXPECT_EQ(codes85[0]->texts[0], "cannot start preview");
  EXPECT_EQ(codes85[1]->texts[0], "failed to start preview");
  EXPECT_EQ(FindErrorCode(11)[0]->level, lvLog);
  EXPECT_EQ(FindErrorCode(14)[0]->level, lvCaller);
  EXPECT_TRUE(FindErrorCode(12).empty());  // codes not in the table are not used
}

}  // namespace
