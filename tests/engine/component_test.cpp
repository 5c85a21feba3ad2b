// The component's life cycle: construction, streaming from a form file, the deferred
// set-up, the busy state with its queue and cursor, and destruction.
#include "engine/device_lists.h"
#include "engine_fixture.h"
#include "platform/vcl/form_streaming.h"
#include "platform/win/window.h"

using namespace lumicor;
using enginetest::EngineTest;

namespace {

// An id above WM_USER is private to the window class that handles it, so no system message can be
// counted as the probe's command.
constexpr win::UINT WM_COMMAND_PROBE = win::WM_USER + 50;

class TGrabberForm : public vcl::TForm {
 public:
  // The binding runs when the reader meets a component of that name. The cast yields null for any
  // other class, which is why the tests assert on DxGrabber before dereferencing it.
  explicit TGrabberForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BindField("DxGrabber", [this](vcl::TComponent* c) { DxGrabber = dynamic_cast<TLumicor*>(c); });
  }
  std::string ClassName() const override { return "TGrabberForm"; }
  TLumicor* DxGrabber = nullptr;
};

const char* kForm = R"(object CapForm: TGrabberForm
  Width = 400
  Height = 300
  object DxGrabber: TLumicor
    Left = 8
    Top = 16
    Width = 320
    Height = 240
    Caption = 'DxGrabber'
  end
end
)";

// The queue and set-up lines only: the steps themselves write their own reports.
std::vector<std::string> QueueLines(const std::vector<std::string>& lines) {
  // A line is kept if it contains QUEUE or LOADED anywhere, but "85 " must be its very start.
  // Order and duplicates survive, so callers can compare whole sequences.
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find("QUEUE") != std::string::npos || l.find("LOADED") != std::string::npos || l.find("85 ") == 0)
      out.push_back(l);
  return out;
}

// The marker must equal a whole line, and the result includes it, starting at its first
// occurrence. A missing marker gives an empty list, so a comparison with expected lines fails
// instead of passing unnoticed.
std::vector<std::string> Tail(const std::vector<std::string>& lines, const std::string& from) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == from) return {lines.begin() + static_cast<long>(i), lines.end()};
  return {};
}

TEST_F(EngineTest, StreamedComponentIsBusyUntilItsDeferredSetUpRuns) {
  // The log has to be on before the form is read, because the component is created and set up
  // inside ReadResource and its lines are examined below.
  EnableLog();
  auto* f = new TGrabberForm(&app);
  form = f;
  f->ReadResource(kForm, "capform.dfm");
  ASSERT_NE(f->DxGrabber, nullptr);
  TLumicor& c = *f->DxGrabber;
  EXPECT_EQ(c.Width(), 320);
  EXPECT_EQ(c.Left(), 8);
  EXPECT_EQ(c.Caption(), "");  // cleared by the set-up
  EXPECT_TRUE(c.IsComponentLoaded());
  EXPECT_TRUE(c.State().SetupDone);
  EXPECT_FALSE(c.State().ComponentBusy);
  EXPECT_EQ(BusyCount(), 0);
  // One entry per change: -11 when the component becomes busy, 0 when the set-up ends it. A nested
  // busy section that touched the cursor again would show up as extra entries.
  EXPECT_EQ(vcl::Screen().CursorHistory(), (std::vector<int>{-11, 0}));
  auto lines = Tail(LogLines(), "component initialized");
  // Also guards the call to back() below, which is undefined on an empty vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(QueueLines(lines), (std::vector<std::string>{"begin LOADED", "end LOADED", "85 Error: cannot start preview"}));
  // AutoStartPreview then tries the preview, refused here for want of graph support.
  EXPECT_EQ(lines.back(), "85 Error: cannot start preview");
}

TEST_F(EngineTest, DefaultsOfANewComponent) {
  auto* c = NewComponent();
  EXPECT_EQ(c->Width(), 200);
  EXPECT_EQ(c->Height(), 160);
  // A new component is busy but not loaded. Queueing needs both flags, so the tests that want a
  // queue set ComponentLoaded by hand.
  EXPECT_TRUE(c->State().ComponentBusy);
  EXPECT_FALSE(c->IsComponentLoaded());
  EXPECT_EQ(c->State().AutoFilePrefix, "lc");
  EXPECT_EQ(c->State().BusyCursor, -11);
  EXPECT_EQ(c->State().TextOnFrameFont->Color(), vcl::clAqua);
  EXPECT_EQ(c->State().StoragePath, dir.Path());
  EXPECT_FALSE(c->FullRepaint());
  EXPECT_TRUE(c->State().Timer && !c->State().Timer->Enabled());
}

// The log numbers name the operations: start preview 25, stop preview 28, stop all 23. The calls
// below therefore queue 25, 28, 25, 23, and the replay must give the same sequence with the
// repeated 25 kept, not merged.
TEST_F(EngineTest, CommandsQueuedWhileLoadedAndBusyRunInOrderWhenTheSetUpEnds) {
  EnableLog();
  auto* c = NewComponent();
  c->State().ComponentLoaded = true;  // streaming done, set-up not yet run
  c->StartPreview();
  c->StopPreview();
  c->StartPreview();
  c->StopAll();
  // Without this the set-up would try a preview of its own after "end LOADED" and add one more "85
  // Error" line to the expected list.
  c->SetAutoStartPreview(false);
  c->FinishLoading();
  // Each queued start fails: the set-up has not finished when the queue runs.
  EXPECT_EQ(QueueLines(LogLines()),
            (std::vector<std::string>{"11 Err: IN QUEUE 25", "11 Err: IN QUEUE 28", "11 Err: IN QUEUE 25",
                                      "11 Err: IN QUEUE 23", "begin LOADED", "11 Err: FROM QUEUE 25",
                                      "85 Error: cannot start preview", "11 Err: FROM QUEUE 28",
                                      "11 Err: FROM QUEUE 25", "85 Error: cannot start preview",
                                      "11 Err: FROM QUEUE 23", "end LOADED"}));
  EXPECT_TRUE(c->State().OpQueue.empty());
}

// LogResult processes waiting messages, so a command handler can run in the middle of a report.
// Whether that command is queued or runs at once depends on the component's state at that moment,
// and both cases are played through with the same probe window.
TEST_F(EngineTest, ACommandPostedBeforeAReportRunsInsideItsMessageProcessing) {
  EnableLog();
  auto* c = NewComponent();
  int handled = 0;
  win::WindowDesc desc;
  desc.className = "Probe";
  desc.proc = [&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
    if (m == WM_COMMAND_PROBE) {
      ++handled;
      c->StartCapture();
    }
    return 0;
  };
  win::HWND probe = win::CreateWindowDesc(desc);

  // Loaded and busy: the command that arrives inside the report is queued.
  c->State().ComponentLoaded = true;
  // Posted, not sent: the message waits until LogResult pumps it. Sending would call the handler
  // here, before the report is written, and the order checked below would mean nothing.
  win::PostMessageA(probe, WM_COMMAND_PROBE, 0, 0);
  LogResult(c->State(), E_FAIL, 3, 85, "cannot start preview");
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Tail(QueueLines(LogLines()), "85 Error: cannot start preview"),
            (std::vector<std::string>{"85 Error: cannot start preview", "11 Err: IN QUEUE 24"}));

  // Ready: it runs at once inside the report, and nothing is queued.
  c->SetAutoStartPreview(false);
  c->FinishLoading();
  // The first capture command was still queued when FinishLoading ran, so its replay is already in
  // the log. Remembering the count limits the next comparison to lines added by the second report.
  size_t before = QueueLines(LogLines()).size();
  win::PostMessageA(probe, WM_COMMAND_PROBE, 0, 0);
  LogResult(c->State(), E_FAIL, 3, 85, "cannot start preview");
  EXPECT_EQ(handled, 2);
  auto lines = QueueLines(LogLines());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            (std::vector<std::string>{"85 Error: cannot start preview"}));
  EXPECT_TRUE(c->State().OpQueue.empty());
  win::DestroyWindow(probe);
}

// Being busy alone does not queue anything. ComponentLoaded stays false here, so both calls are
// carried out directly although the component remains busy throughout.
TEST_F(EngineTest, ComponentThatIsNeverLoadedRunsCommandsAtOnce) {
  EnableLog();
  auto* c = NewComponent();
  c->StartPreview();
  c->StopCapture();
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("IN QUEUE"), std::string::npos) << line;
  EXPECT_TRUE(c->State().ComponentBusy);
}

TEST_F(EngineTest, DestroyingAComponentRunsNoQueuedOperationAndRestoresTheCursor) {
  EnableLog();
  auto* c = NewComponent();
  c->State().ComponentLoaded = true;
  c->StartPreview();
  c->StartCapture();
  c->StopAll();
  // Three operations are waiting, yet the count is 1: it counts the component's own busy state,
  // not queued commands. The destructor must give that one back while dropping the queue.
  EXPECT_EQ(BusyCount(), 1);
  delete c;
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("FROM QUEUE"), std::string::npos) << line;
  EXPECT_EQ(BusyCount(), 0);
  EXPECT_EQ(vcl::Screen().Cursor(), 0);
}

// The busy count is shared by all components. It goes from 2 to 1 when the first finishes, which
// leaves the cursor at -11, and reaches 0 with the second, whose own normal cursor of -19 is then
// applied.
TEST_F(EngineTest, TheLastBusyExitOfAnyComponentRestoresTheCursor) {
  auto* first = NewComponent();
  auto* second = NewComponent();
  second->SetNormalCursor(-19);
  EXPECT_EQ(BusyCount(), 2);
  first->State().ComponentLoaded = true;
  first->FinishLoading();
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_EQ(vcl::Screen().Cursor(), -11);  // the second is still busy
  second->State().ComponentLoaded = true;
  second->FinishLoading();
  EXPECT_EQ(vcl::Screen().Cursor(), -19);  // the cursor of the component that ended it
}

TEST_F(EngineTest, BusyCursorZeroNeverTouchesTheCursorButQueuesAsBefore) {
  EnableLog();
  auto* c = NewComponent();
  // Construction has already set the busy cursor, so the history is emptied first; only changes
  // made after this point count.
  vcl::Screen().ClearHistory();
  c->SetBusyCursor(0);
  c->State().ComponentLoaded = true;
  c->StopPreview();
  c->SetAutoStartPreview(false);
  c->FinishLoading();
  EXPECT_TRUE(vcl::Screen().CursorHistory().empty());
  EXPECT_EQ(Tail(QueueLines(LogLines()), "11 Err: FROM QUEUE 28"),
            (std::vector<std::string>{"11 Err: FROM QUEUE 28", "end LOADED"}));
}

TEST_F(EngineTest, InTheDesignerTheComponentIsLoadedIdleAndSilent) {
  EnableLog();
  // Set before the component is created, since the idle, loaded state is expected straight after
  // construction.
  Form()->SetDesigning(true);
  auto* c = NewComponent();
  EXPECT_TRUE(c->IsComponentLoaded());
  EXPECT_FALSE(c->State().ComponentBusy);
  EXPECT_FALSE(c->State().Timer);
  EXPECT_EQ(BusyCount(), 0);
  c->Loaded();
  EXPECT_FALSE(c->State().SetupDone);
  // Deleted before the log is read, so that lines written by the destructor are covered too.
  delete c;
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("component initialized"), std::string::npos) << line;
}

TEST_F(EngineTest, EveryComponentRegistersWithTheDeviceManagerUntilDestroyed) {
  auto* a = NewComponent();
  auto* b = NewComponent();
  auto& manager = *Devices().DevicesManager;
  EXPECT_EQ(manager.Components(), (std::vector<TLumicor*>{a, b}));
  delete a;
  EXPECT_EQ(manager.Components(), (std::vector<TLumicor*>{b}));
}

TEST_F(EngineTest, AnExceptionInsideABusySectionStillEndsIt) {
  auto* c = NewComponent();
  c->State().ComponentLoaded = true;
  // Ends the busy state that construction began. Otherwise CanRunNow could be false for that
  // reason and would say nothing about the section below.
  c->FinishLoading();
  try {
    // The section ends in its destructor during unwinding, so the count is back at 0 by the time
    // the catch block has finished.
    BusySection busy(c->State());
    EXPECT_FALSE(CanRunNow(c->State()));
    throw std::runtime_error("registry writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(CanRunNow(c->State()));
  EXPECT_EQ(BusyCount(), 0);
}

TEST_F(EngineTest, AFormSettingTheInheritedPanelPropertiesLoadsAndWritesThemBack) {
  const char* form = R"(object CapForm: TGrabberForm
  object DxGrabber: TLumicor
    Anchors = [akLeft, akTop, akRight]
    Enabled = False
    ParentBiDiMode = False
    ParentColor = True
    ParentShowHint = False
  end
end
)";
  auto* f = new TGrabberForm(&app);
  // The local string named form hides the fixture's member, hence the explicit this.
  this->form = f;
  ASSERT_NO_THROW(f->ReadResource(form, "capform.dfm"));
  ASSERT_NE(f->DxGrabber, nullptr);
  TLumicor& c = *f->DxGrabber;
  EXPECT_FALSE(c.Enabled());
  EXPECT_EQ(c.Anchors(), vcl::AnchorBit(vcl::akLeft) | vcl::AnchorBit(vcl::akTop) | vcl::AnchorBit(vcl::akRight));
  EXPECT_FALSE(c.ParentBiDiMode());
  EXPECT_TRUE(c.ParentColor());
  EXPECT_FALSE(c.ParentShowHint());
  std::string written = vcl::WriteForm(vcl::WriteComponentTree(f));
  for (const char* line : {"Anchors = [akLeft, akTop, akRight]", "Enabled = False", "ParentBiDiMode = False",
                           "ParentColor = True", "ParentShowHint = False"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  // A new component keeps the panel's defaults, which a form does not store.
  auto* fresh = NewComponent();
  std::string fresh_written = vcl::WriteForm(vcl::WriteComponentTree(fresh));
  // The newline, two spaces and " = " tie the match to a whole property name at the component's
  // own level. A bare "Enabled" would also match inside a longer name.
  for (const char* name : {"Anchors", "Enabled", "ParentBiDiMode", "ParentColor", "ParentShowHint"})
    EXPECT_EQ(fresh_written.find("\n  " + std::string(name) + " = "), std::string::npos) << name;
}

struct DesignerCase {
  const char* name;
  bool applicationDesigning;  // else only the component's form is
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const DesignerCase& c, std::ostream* os) { *os << c.name; }

class DesignerLogTable : public EngineTest, public ::testing::WithParamInterface<DesignerCase> {};

TEST_P(DesignerLogTable, NothingIsWrittenToTheLogWhileDesigning) {
  EnableLog();
  if (GetParam().applicationDesigning) app.SetDesigning(true);
  Form()->SetDesigning(true);
  auto* c = NewComponent();
  c->Loaded();
  c->SetVideoDevice(1);
  c->SetFrameRate(12.5);
  c->StartPreview();
  c->StartCapture();
  c->StopCapture();
  c->StopAll();
  delete c;
  // Comparing the whole text, not searching for known lines, catches any output at all, including
  // from the destructor that has just run.
  EXPECT_EQ(LogText(), "old content\r\n");
}

INSTANTIATE_TEST_SUITE_P(Designer, DesignerLogTable,
                         ::testing::Values(DesignerCase{"form", false}, DesignerCase{"application", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  win::WPARAM virtualKey;
  // An int, so that -1 lies outside the character codes used as replacements.
  int replacement;  // what the handler turns the key into; -1: leaves it
  // The character the handler receives, before any replacement.
  char seen;
  bool fullScreenAfter;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class FullScreenKeyTable : public EngineTest, public ::testing::WithParamInterface<KeyCase> {};

// The handler gets the key by reference and runs first; the escape test then looks at what it left
// behind. Replacing 27 with 'x' keeps full screen, and turning 'Q' into 27 leaves it.
TEST_P(FullScreenKeyTable, AReleasedKeyIsRaisedAndEscapeLeavesFullScreen) {
  const KeyCase& k = GetParam();
  auto* c = NewComponent();
  c->SetFullScreenPreview(true);
  std::vector<char> keys;
  c->OnFullScreenKeyPress = [&](vcl::TObject* sender, char& key) {
    EXPECT_EQ(sender, c);
    keys.push_back(key);
    if (k.replacement >= 0) key = static_cast<char>(k.replacement);
  };
  // The key goes through the component's window as a released key does.
  win::PostMessageA(c->Handle(), win::WM_KEYUP, k.virtualKey, 0);
  // Posting only queues the key, so the messages must be pumped before the results are read.
  // Comparing the whole vector also proves that the handler ran exactly once.
  app.ProcessMessages();
  EXPECT_EQ(keys, std::vector<char>{k.seen});
  EXPECT_EQ(c->GetFullScreenPreview(), k.fullScreenAfter);
}

// In low_byte_only, 0x11B cut to its low byte is 0x1B, which is 27, so it acts as escape. The case
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, FullScreenKeyTable,
    ::testing::Values(KeyCase{"escape", 0x1B, -1, 27, false}, KeyCase{"letter", 'A', -1, 'A', true},
                      KeyCase{"escape_replaced", 0x1B, 'x', 27, true}, KeyCase{"made_escape", 'Q', 27, 'Q', false},
                      KeyCase{"low_byte_only", 0x11B, -1, 27, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
