// The component's published properties: what each kind of setter does with a value (ignored,
// hinted in the designer, queued while busy, applied with or without a graph rebuild), the
// public lists, the DV decoder set-up, and properties kept through a form file.
#include "engine/properties.h"

#include <algorithm>
#include <any>
#include <set>

#include "engine/device_lists.h"
#include "engine/dv_decoder.h"
#include "graph_fixture.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/form_reader.h"
#include "platform/vcl/form_streaming.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/msgbox.h"

using namespace lumicor;
using enginetest::GraphTest;

namespace {

// Reading and writing by name as text lets one table row drive any published property, whatever
// its type, through the property's own getter and setter.
std::string Prop(TLumicor* c, const std::string& name) { return vcl::GetPropText(c, name); }
void Set(TLumicor* c, const std::string& name, const std::string& value) { vcl::SetPropText(c, name, value); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> Messages() {
  std::vector<std::string> texts;
  for (const auto& box : win::testing::MessageBoxes()) texts.push_back(box.text);
  return texts;
}

// Shared ground for the property tests: it counts graph builds, collects what OnErrorLog reports
// and measures what a call adds to the log, so a test can tell a silent store from a reported or
// rebuilding one.
class PropertyTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // The hook runs during a graph build, so the counter shows whether a setter rebuilt the graph
    // even when the mode is the same before and after.
    duringBuild = [this] { ++builds; };
    // The recorded boxes are not held by this fixture, so those of an earlier test could otherwise
    // be counted here.
    win::testing::ClearMessageBoxes();
  }

  // A ready component with two video and two audio devices listed, whose current video
  // device supports three analog standards and lists three audio inputs.
  TLumicor* Ready() {
    // The argument is the number of cameras listed, which makes 0 and 1 the valid video device
    // indexes. The microphones added below give the audio list the same range.
    auto* c = ReadyComponent(2);
    auto& audio = *Devices().AudioDevices;
    for (int i = 0; i < 2; ++i) {
      TCapDeviceInfo item;
      item.KeyName = "mic" + std::to_string(i);
      item.Name = "Microphone " + std::to_string(i);
      audio.Items.push_back(item);
    }
    FillDeviceTables(c);
    // Connected after the component is ready, so reports raised while it was being set up are not
    // collected.
    c->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) {
      errors.push_back(std::to_string(code) + " " + msg);
    };
    return c;
  }
  // Static and separate from Ready, because the designer and form file tests need the same tables
  // on components that they make themselves.
  static void FillDeviceTables(TLumicor* c) {
    // The value is a set of flags, 0x001, 0x010 and 0x200. The standards are indexed in that
    // order, so index 1 means 0x010 and index 2 means 0x200.
    VideoEntry(c->State(), "ANTVFormats").IntValue = 0x211;  // NTSC M, PAL B, PAL M
    // One input to a line, so the valid indexes are 0 to 2 and 3 is the first one out of range.
    AudioEntry(c->State(), "AudioInputs").StrValue = "Line\r\nMicrophone\r\nCD\r\n";
  }
  TLumicor* Previewing() {
    auto* c = Ready();
    c->StartPreview();
    EXPECT_EQ(c->State().Mode, md_Previewing);
    // Starting the preview builds a graph itself. Both records are emptied so that they hold only
    // what the test does next.
    builds = 0;
    errors.clear();
    return c;
  }
  size_t LogSize() { return LogLines().size(); }
  std::vector<std::string> LogSince(size_t mark) {
    auto lines = LogLines();
    // A mark at or past the end yields an empty list. That is the usual case when nothing was
    // logged, and it also keeps the iterator inside the vector if the log is shorter than the
    // mark.
    return mark < lines.size() ? std::vector<std::string>(lines.begin() + static_cast<long>(mark), lines.end())
                               : std::vector<std::string>{};
  }

  int builds = 0;
  std::vector<std::string> errors;  // OnErrorLog, as code and text
};

// ---- values a setter drops ---------------------------------------------------------------------

TEST_F(PropertyTest, NegativeAndNonPositiveValuesChangeNothingAndReportNothing) {
  // Needed for the log check below: with no log running, the list of added lines would be empty
  // whatever the setters did.
  EnableLog();
  auto* c = Previewing();
  struct Case {
    const char* property;
    const char* value;
  };
  // Most rows are refused for being below zero, while PreallocCapFileSizeInMB and
  // PlayerFastSeekMultiplier refuse zero as well. Zero is a valid index for the device, size and
  // input properties, so it is not listed for them.
  const Case cases[] = {
      {"VideoSize", "-1"},
      {"VideoSubtype", "-1"},
      {"VideoCrossbarInput", "-1"},
      {"AnalogVideoStandard", "-1"},
      {"VideoDevice", "-1"},
      {"AudioDevice", "-1"},
      {"VideoCompressor", "-1"},
      {"AudioCompressor", "-1"},
      {"AudioInput", "-1"},
      {"FrameRate", "-1.5"},
      {"PlayerFrameRate", "-0.5"},
      {"BurstCount", "-1"},
      {"BurstInterval", "-2"},
      {"PreviewZoomSize", "-1"},
      {"PreallocCapFileSizeInMB", "0"},
      {"PreallocCapFileSizeInMB", "-5"},
      {"PlayerFastSeekMultiplier", "0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.property + std::string(" := ") + k.value);
    // Read from the component instead of being written into the table, so the rows do not depend
    // on the defaults.
    std::string before = Prop(c, k.property);
    size_t mark = LogSize();
    Set(c, k.property, k.value);
    EXPECT_EQ(Prop(c, k.property), before);
    EXPECT_EQ(LogSince(mark), std::vector<std::string>{});
  }
  // Checked once after the loop: a rebuild or a report caused by any of the rows would still show
  // here.
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

// ---- design-time hints ---------------------------------------------------------------------------

TEST_F(PropertyTest, InTheDesignerWithItsWindowTheDeviceSettersShowTheirHintAndKeepTheValue) {
  // Set on the form before the component is made, so the component is in the designer from its
  // construction on.
  Form()->SetDesigning(true);
  auto* c = NewComponent();
  FillDeviceTables(c);
  // Asking for the handle creates the window. The hints depend on it: without this call the
  // setters store their values silently, as the next test shows.
  c->Handle();
  struct Case {
    const char* property;
    const char* value;
    std::string message;  // the whole text, or its first line when `whole` is false
    bool whole;
  };
  // The values are not refused for their range: AudioVolume -100, for example, lies within what a
  // running component accepts. It is the designer that keeps them out.
  const Case cases[] = {
      {"VideoSize", "2",
       "VideoSize is an index in the VideoSizes stringList property. VideoSizes depends of the current video "
       "capture device\r\nselected by the VideoDevice property. Set VideoSize programmatically at runtime from the "
       "OnChangeVideoDevice\r\nevent according to the values returned by VideoSizes (VideoSizesCount returns the "
       "number of values available).\r\nLook at the Samplex project for sample code.",
       true},
      {"AudioVolume", "-100",
       "AudioVolume depends of the current audio capture device selected by the AudioDevice property.\r\nSet "
       "AudioVolume programmatically at runtime from the OnChangeAudioDevice event.\r\nLook at the Samplex project "
       "for sample code.",
       true},
      {"VideoCompressor", "1",
       "VideoCompressor is an index in the VideoCompressors stringList property. VideoCompressors depends of the "
       "current platform.\r\nSet VideoCompressor programmatically at runtime from FormCreate event. If you create "
       "TLumicor dynamically created at runtime,\r\nset VideoCompressor from the OnComponentLoaded event.",
       true},
      {"StoragePath", "/tmp/elsewhere",
       "StoragePath depends of the current platform and drive layout. Set StoragePath dynamically at runtime.", true},
      {"FrameRate", "10", "FrameRate depends of the current video capture device selected by the VideoDevice property.",
       false},
      {"AudioInputLevel", "-10",
       "AudioInputLevel depends of the current audio capture device selected by the AudioDevice property.", false},
      {"AudioBalance", "5",
       "AudioBalance depends of the current audio capture device selected by the AudioDevice property.", false},
      {"VideoSubtype", "1",
       "VideoSubtype is an index in the VideoSubtypes stringList property. VideoSubtypes depends of the current "
       "video capture device",
       false},
      {"VideoCrossbarInput", "1",
       "VideoCrossbarInput is an index in the VideoCrossbarInputs stringList property. VideoCrossbarInputs depends "
       "of the current video capture device",
       false},
      {"AnalogVideoStandard", "1",
       "AnalogVideoStandard is an index in the AnalogVideoStandards stringList property. AnalogVideoStandards "
       "depends of the current video capture device",
       false},
      {"AudioInput", "1",
       "AudioInput is an index in the AudioInputs stringList property. AudioInputs depends of the current audio "
       "capture device",
       false},
      {"AudioCompressor", "1",
       "AudioCompressor is an index in the AudioCompressors stringList property. AudioCompressors depends of the "
       "current platform.",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.property);
    // Emptied for each row, so a count of one means that this setter showed exactly one box.
    win::testing::ClearMessageBoxes();
    std::string before = Prop(c, k.property);
    Set(c, k.property, k.value);
    auto shown = Messages();
    // An assertion that ends the test, because the first box is read right below and there may be
    // none.
    ASSERT_EQ(shown.size(), 1u);
    // A partial row compares the text up to the first line break. If the text had no break, find
    // would return npos and substr would give the whole text.
    EXPECT_EQ(k.whole ? shown[0] : shown[0].substr(0, shown[0].find("\r\n")), k.message);
    EXPECT_EQ(Prop(c, k.property), before);
  }
}

// Same set-up as the test above except that the handle is never asked for. This is the state a
// component is in while a form gives it its stored values, so a hint here would lose them.
TEST_F(PropertyTest, InTheDesignerBeforeTheWindowExistsTheValuesAreStoredSilently) {
  Form()->SetDesigning(true);
  auto* c = NewComponent();
  FillDeviceTables(c);
  // Only the first pair names its type. The list takes its element type from it, and the braces
  // after it are converted to that type.
  for (auto [property, value] : {std::pair{"VideoSize", "2"},
                                 {"FrameRate", "12.5"},
                                 {"AudioInput", "2"},
                                 {"VideoCompressor", "3"},
                                 {"AnalogVideoStandard", "2"}}) {
    SCOPED_TRACE(property);
    Set(c, property, value);
    EXPECT_EQ(Prop(c, property), value);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// ---- routed setters: queued while busy, applied at once otherwise --------------------------------

struct RoutedCase {
  // One row of the routed table: a property, a value that differs from the current one, and what
  // the setter should do with it while busy and while previewing.
  const char* property;
  const char* value;
  // The number that the queue lines print: queuing FrameRate logs IN QUEUE 8 and running it later
  // logs FROM QUEUE 8.
  int op;
  int rebuilds;  // while previewing
};

// Makes a failed row print as an assignment, such as FrameRate := 15, in place of the raw bytes of
// the struct.
void PrintTo(const RoutedCase& k, std::ostream* os) { *os << k.property << " := " << k.value; }

// The operation numbers run from 8 to 21 without a gap. The two compressors and the crossbar input
// take their value without a rebuild; the other rows rebuild the preview once. Each value must
// differ from the one a ready component holds, because setting an equal value rebuilds nothing and
// the count of 1 would fail.
const RoutedCase kRouted[] = {
    {"FrameRate", "15", 8, 1},
    {"AnalogVideoStandard", "1", 9, 1},
    {"AudioCompressor", "1", 10, 0},
    {"AudioDevice", "1", 11, 1},
    {"DVReduceFrameRate", "True", 12, 1},
    {"DVUseExternalAudio", "True", 13, 1},
    {"RenderAudio", "True", 14, 1},
    {"VideoCompressor", "1", 15, 0},
    {"VideoCrossbarInput", "2", 16, 0},
    {"VideoDevice", "1", 17, 1},
    {"VideoSize", "2", 18, 1},
    {"VideoSubtype", "1", 19, 1},
    {"FrameGrabberEnabled", "False", 20, 1},
    {"ColorKeyEnabled", "True", 21, 1},
};

// Runs each test below once for every row of kRouted, on the fixture's own components.
class RoutedTable : public PropertyTest, public ::testing::WithParamInterface<RoutedCase> {};

TEST_P(RoutedTable, WhileBusyTheSetterQueuesItsOperationAndTheValueArrivesWhenTheBusyStateEnds) {
  const RoutedCase& k = GetParam();
  EnableLog();
  auto* c = Ready();
  std::string before = Prop(c, k.property);
  size_t mark = LogSize();
  {
    // The component is busy for as long as this object lives. Its destruction at the closing brace
    // ends the busy state and runs the queue, so the checks for the queued value must stay inside
    // the block and those for the applied value after it.
    BusySection busy(c->State());
    Set(c, k.property, k.value);
    EXPECT_EQ(Prop(c, k.property), before);
    // Err is no fault here. Code 11 is logged at level 0, whose word for a true condition is Err,
    // and that level raises no event.
    EXPECT_TRUE(Contains(LogSince(mark), "11 Err: IN QUEUE " + std::to_string(k.op)));
  }
  // The mark is still the one taken before the block, so this range covers the lines written while
  // busy and those written when the queue ran.
  EXPECT_TRUE(Contains(LogSince(mark), "11 Err: FROM QUEUE " + std::to_string(k.op)));
  EXPECT_EQ(Prop(c, k.property), k.value);
}

TEST_P(RoutedTable, WhilePreviewingTheValueIsAppliedAtOnceAndRebuildsThePreviewWhereItNeedsTo) {
  const RoutedCase& k = GetParam();
  EnableLog();
  auto* c = Previewing();
  size_t mark = LogSize();
  Set(c, k.property, k.value);
  EXPECT_EQ(Prop(c, k.property), k.value);
  EXPECT_EQ(builds, k.rebuilds);
  // A rebuild closes the preview and starts it again, so the mode must be back at previewing once
  // the setter returns, whether the row rebuilds or not.
  EXPECT_EQ(c->State().Mode, md_Previewing);
  EXPECT_FALSE(Contains(LogSince(mark), "11 Err: IN QUEUE " + std::to_string(k.op)));
  // The rebuilt preview has no overlay to take a colour key from.
  std::vector<std::string> expected;
  // Wrapped in a string so that the texts are compared; two const char pointers would compare by
  // address.
  if (std::string(k.property) == "ColorKeyEnabled") expected.push_back("42 Warning: cannot set color key");
  EXPECT_EQ(errors, expected);
}

TEST_P(RoutedTable, WithRefreshPreviewOnParamChangeOffNothingIsRebuilt) {
  const RoutedCase& k = GetParam();
  auto* c = Previewing();
  // Switched off once the preview runs. The rows that count one rebuild in the test above must now
  // count none, while the value is still stored.
  c->SetRefreshPreviewOnParamChange(false);
  Set(c, k.property, k.value);
  EXPECT_EQ(Prop(c, k.property), k.value);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(c->State().Mode, md_Previewing);
}

INSTANTIATE_TEST_SUITE_P(Properties, RoutedTable, ::testing::ValuesIn(kRouted));

TEST_F(PropertyTest, SettingTheCurrentValueAgainRebuildsNothing) {
  auto* c = Previewing();
  // These are the values a ready component already holds. Four of the properties stand in kRouted
  // with one rebuild for a new value, and so does VideoDevice, so a count of zero shows that the
  // setters compare before they act.
  for (auto [property, value] : {std::pair{"DVReduceFrameRate", "False"},
                                 {"VideoSize", "0"},
                                 {"FrameRate", "25"},
                                 {"RenderAudio", "False"},
                                 {"VideoDevice", "0"}}) {
    SCOPED_TRACE(property);
    Set(c, property, value);
    EXPECT_EQ(Prop(c, property), value);
  }
  EXPECT_EQ(builds, 0);
}

TEST_F(PropertyTest, RenderAudioDuringACaptureIsStoredAndRefusedByTheModeCheck) {
  auto* c = Ready();
  c->StartCapture();
  ASSERT_EQ(c->State().Mode, md_Capturing);
  // Starting the capture builds a graph too, so the count starts again from here.
  builds = 0;
  errors.clear();
  c->SetRenderAudio(true);
  // The value is kept although the preview cannot be restarted for it: the refusal concerns the
  // restart, not the property, and the capture goes on undisturbed.
  EXPECT_TRUE(c->GetRenderAudio());
  EXPECT_EQ(errors, std::vector<std::string>{"65 Error: stop capture first"});
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(c->State().Mode, md_Capturing);
}

TEST_F(PropertyTest, FrameRateOfADVDeviceIsStoredWithAWarningAndThePreviewIsNotRebuilt) {
  auto* c = Previewing();
  // Marks the current device as DV in its table. Without the mark the same call rebuilds the
  // preview once, as the FrameRate row of kRouted shows.
  VideoEntry(c->State(), "_IsDigitalVideoIn").BoolValue = true;
  c->SetFrameRate(15);
  EXPECT_EQ(c->GetFrameRate(), 15);
  EXPECT_EQ(errors, std::vector<std::string>{"80 Warning: does not apply to DV"});
  EXPECT_EQ(builds, 0);
}

TEST_F(PropertyTest, VideoSizeWhileIdleTakesTheSizeOfItsLineWithoutBuildingAGraph) {
  auto* c = Ready();
  c->State().VideoSizes.Clear();
  for (const char* line : {"    320x240", " 320x240", " 640x480", " 800x600"}) c->State().VideoSizes.Add(line);
  // Without the rebuild, whose close forgets the size again, the size taken stays visible.
  c->SetRefreshPreviewOnParamChange(false);
  c->SetVideoSize(3);
  EXPECT_EQ(c->GetVideoSize(), 3);
  EXPECT_EQ(c->State().VideoWidth, 800);
  EXPECT_EQ(c->State().VideoHeight, 600);
  c->SetRefreshPreviewOnParamChange(true);
  c->SetVideoSize(1);
  EXPECT_EQ(c->GetVideoSize(), 1);
  // Covers both calls, the second of which had refreshing on: with no preview running there is
  // nothing to restart, and the component stays idle.
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(c->State().Mode, md_Idle);
}

TEST_F(PropertyTest, CompressorIndexesAreStoredWithTheirCheckLoggedAndNoRebuild) {
  EnableLog();
  auto* c = Previewing();
  size_t mark = LogSize();
  c->SetVideoCompressor(2);
  c->SetAudioCompressor(1);
  // The text names the failure that is checked for, and ok says that it did not occur. The list is
  // compared whole, so these two lines are also the only ones the setters write.
  EXPECT_EQ(LogSince(mark),
            (std::vector<std::string>{"40 ok: VideoCompressor index out of range", "40 ok: index out of range"}));
  EXPECT_EQ(c->GetVideoCompressor(), 2);
  EXPECT_EQ(c->GetAudioCompressor(), 1);
  EXPECT_EQ(builds, 0);
}

// ---- device-table properties with checks of their own --------------------------------------------

TEST_F(PropertyTest, AudioAndStandardSettersRefuseValuesOutsideTheirRange) {
  auto* c = Ready();
  struct Case {
    const char* property;
    const char* value;
    const char* reads;  // the value read back afterwards
    std::vector<std::string> errors;
  };
  // The rows run in order on one component, so a refused value reads back as what an earlier row
  // left. AudioInput 3 is refused and leaves 0, then 2 is taken. The input level starts at -5000
  // and accepts -10000 and 0, both ends included, but not one step beyond. AudioBalance takes
  // 20000 without a range check.
  const Case cases[] = {
      {"AudioInput", "3", "0", {"40 Error: Audio input pin index out of range"}},
      {"AudioInput", "2", "2", {}},
      {"AudioInputLevel", "-10001", "-5000", {"40 Error: Audio input level out of range"}},
      {"AudioInputLevel", "1", "-5000", {"40 Error: Audio input level out of range"}},
      {"AudioInputLevel", "-10000", "-10000", {}},
      {"AudioInputLevel", "0", "0", {}},
      {"AudioVolume", "5", "0", {"40 Error: Audio volume out of range"}},
      {"AudioVolume", "-10001", "0", {"40 Error: Audio volume out of range"}},
      {"AudioVolume", "-2500", "-2500", {}},
      {"AudioBalance", "20000", "20000", {}},
      {"AnalogVideoStandard", "5", "0", {"40 Error: set analog standard: index out of range"}},
      {"AnalogVideoStandard", "2", "2", {}},
  };
  InitAudioRegSave(c->State().AudioRegSave);  // as the first audio device change leaves it
  // Filled again after the call above, so that the audio inputs and the standards are listed
  // whatever that call did to the tables.
  FillDeviceTables(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.property + std::string(" := ") + k.value);
    errors.clear();
    Set(c, k.property, k.value);
    EXPECT_EQ(Prop(c, k.property), k.reads);
    EXPECT_EQ(errors, k.errors);
  }
  // The table keeps the flag and not the index: the last row set index 2, and the third flag in
  // 0x211 is 0x200.
  EXPECT_EQ(VideoEntry(c->State(), "ANTVFormat").IntValue, 0x200);  // PAL M
}

// With no named standard there is no valid index, not even 0. In this case the setter clears the
// stored format and says nothing, whereas an index past the end of a list that has names is
// reported as an error.
TEST_F(PropertyTest, AStandardOfADeviceWithoutNamedStandardsIsResetSilently) {
  auto* c = Ready();
  VideoEntry(c->State(), "ANTVFormats").IntValue = 0x40;  // PAL G alone has no name
  VideoEntry(c->State(), "ANTVFormat").IntValue = 0x40;
  c->SetAnalogVideoStandard(0);
  EXPECT_EQ(VideoEntry(c->State(), "ANTVFormat").IntValue, 0);
  EXPECT_EQ(c->GetAnalogVideoStandards(), "");
  EXPECT_EQ(errors, std::vector<std::string>{});
}

// ---- window properties ---------------------------------------------------------------------------

TEST_F(PropertyTest, WindowSettersStoreTheirValueWhileNoVideoWindowExists) {
  // Ready but idle, so no video window exists that the new settings could be applied to. Each must
  // be kept for later without a report.
  auto* c = Ready();
  c->SetFullScreenPreview(true);
  c->SetPreviewZoomSize(200);
  c->SetAutoSize(false);
  c->SetVisible(false);
  EXPECT_EQ(Prop(c, "FullScreenPreview"), "True");
  EXPECT_EQ(Prop(c, "PreviewZoomSize"), "200");
  EXPECT_EQ(Prop(c, "AutoSize"), "False");
  EXPECT_FALSE(c->Visible());
  EXPECT_EQ(Prop(c, "VideoWindowHandle"), "0");
  // The property can be read by name but not written: setting it throws and does not go through
  // OnErrorLog, so the error list stays empty.
  EXPECT_THROW(Set(c, "VideoWindowHandle", "5"), vcl::EPropertyError);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(PropertyTest, OverlayChangeWithColorKeyOnWarnsThatNoColorKeyExistsWithoutAGraph) {
  auto* c = Ready();
  c->SetOverlayEnabled(true);
  EXPECT_EQ(errors, std::vector<std::string>{});  // the colour key is off: not even a warning
  c->SetColorKeyEnabled(true);
  // Both calls are covered by one comparison, so switching the key on and then changing the
  // overlay give a single warning between them. No graph exists that could supply a key.
  c->SetOverlayEnabled(false);
  EXPECT_EQ(errors, std::vector<std::string>{"42 Warning: cannot set color key"});
}

TEST_F(PropertyTest, AShapeAssignedAtRunTimeIsHiddenButStaysVisibleInTheDesigner) {
  auto* running = Ready();
  // The shape may be any control. A panel serves here, where the overlay shape test uses a TShape.
  auto* shape = new vcl::TPanel(Form());
  running->SetShapeOnFrame(shape);
  EXPECT_FALSE(shape->Visible());
  EXPECT_EQ(running->GetShapeOnFrame(), shape);

  // A second form, because the designing state belongs to the form and the running component
  // already sits on the first one.
  auto* design = new vcl::TForm(&app);
  design->SetDesigning(true);
  auto* designed = new TLumicor(design);
  auto* designShape = new vcl::TPanel(design);
  designed->SetShapeOnFrame(designShape);
  EXPECT_TRUE(designShape->Visible());
  // The form owns the component and its shape, so both are freed with it.
  delete design;
}

TEST_F(PropertyTest, ANewStoragePathIsCreatedWhenItIsNextRead) {
  auto* c = Ready();
  // Neither of the two folder levels exists yet, so reading the path has to create the parent as
  // well.
  std::string folder = dir.File("captures/today");
  c->SetStoragePath(folder);
  // The setter only notes the path. The folder appears with the read on the next line, so this
  // check has to come before it.
  EXPECT_FALSE(vcl::DirectoryExists(folder));
  EXPECT_EQ(Prop(c, "StoragePath"), folder);
  EXPECT_TRUE(vcl::DirectoryExists(folder));
  // A plain file standing where a parent folder is needed makes the creation below it fail on any
  // platform.
  testsupport::WriteFile(dir.File("plain"), "a file, not a folder");
  std::string blocked = dir.File("plain/sub");
  c->SetStoragePath(blocked);
  EXPECT_EQ(c->GetStoragePath(), blocked);  // returned all the same
  EXPECT_EQ(errors, std::vector<std::string>{"9 Error: cannot create directory " + blocked});
  c->SetStoragePath("");
  EXPECT_THROW(c->GetStoragePath(), vcl::Exception);
  EXPECT_THROW(c->GetStoragePath(), vcl::Exception);  // still pending
}

// ---- lists ----------------------------------------------------------------------------------------

TEST_F(PropertyTest, ListTextsNamesAndCountsComeFromTheDeviceLists) {
  auto* c = Ready();
  EXPECT_EQ(c->GetVideoDevices(), "Camera 0 (WDM)\r\nCamera 1 (WDM)\r\n");
  EXPECT_EQ(c->GetAudioDevices(), "Microphone 0\r\nMicrophone 1\r\n");
  EXPECT_EQ(c->GetVideoDevicesCount(), 2);
  EXPECT_EQ(c->GetVideoDeviceName(1), "Camera 1 (WDM)");
  // An index outside the list gives an empty name instead of an exception. With two cameras the
  // valid indexes are 0 and 1, so -1 and 2 are the nearest wrong ones on either side.
  EXPECT_EQ(c->GetVideoDeviceName(-1), "");
  EXPECT_EQ(c->GetVideoDeviceName(2), "");
  EXPECT_EQ(c->GetAudioDeviceName(2), "");
  EXPECT_EQ(c->GetVideoCompressorName(-1), "");
  EXPECT_EQ(c->GetAnalogVideoStandards(), "NTSC M\r\nPAL B\r\nPAL M\r\n");
  EXPECT_EQ(c->GetAudioInputs(), "Line\r\nMicrophone\r\nCD\r\n");
  EXPECT_EQ(c->GetAudioInputsCount(), 3);
  std::string formats = c->GetAudioFormats();
  // Nine characters are the seven of default and its line break. The count of 17 line ends then
  // leaves 16 formats after that first entry.
  EXPECT_EQ(formats.substr(0, 9), "default\r\n");
  EXPECT_EQ(std::count(formats.begin(), formats.end(), '\n'), 17);
}

TEST_F(PropertyTest, InTheDesignerNoListExistsAndEveryListIsEmpty) {
  Form()->SetDesigning(true);
  auto* c = NewComponent();
  EXPECT_EQ(c->GetVideoDevices(), "");
  EXPECT_EQ(c->GetAudioCompressors(), "");
  EXPECT_EQ(c->GetVideoDevicesCount(), 0);
  EXPECT_EQ(c->GetVideoDeviceName(0), "");
  // Added straight to the state, so the list has something to show and the empty result must come
  // from the designer state.
  c->State().VideoSizes.Add("    320x240");
  EXPECT_EQ(c->GetVideoSizes(), "");
}

TEST_F(PropertyTest, VideoSizesReadsDefaultThenTheSizesWithoutTheirBlanksOnceLoaded) {
  auto* constructed = NewComponent();
  // A line is put in before the read, so the empty answer comes from the missing load and not from
  // an empty list.
  constructed->State().VideoSizes.Add("    320x240");
  EXPECT_EQ(constructed->GetVideoSizes(), "");  // not loaded yet

  auto* c = Ready();
  c->State().VideoSizes.Clear();
  // The first line is not shown as a size but replaced by the word default, which keeps the
  // positions equal to the VideoSize indexes: three lines go in and three come out, with 320x240
  // still at index 1.
  for (const char* line : {"    320x240", " 320x240", "1024x768"}) c->State().VideoSizes.Add(line);
  EXPECT_EQ(c->GetVideoSizes(), "default\r\n320x240\r\n1024x768\r\n");
}

// ---- DV decoder ------------------------------------------------------------------------------------

TEST_F(PropertyTest, TheDVDecoderResolutionFollowsTheSelectedSizeLine) {
  struct Case {
    std::vector<std::string> lines;
    int32_t videoSize;
    int32_t resolution;
    // VideoSize as it reads after the set-up: unchanged while the index is valid, and 0 once the
    // set-up had to fall back.
    int32_t videoSizeAfter;
    std::vector<std::string> errors;
  };
  // The blanks in front differ from line to line, to show that they are dropped before the name is
  // compared.
  const std::vector<std::string> dv = {"    half", "   dc", "  quarter", " half", "full"};
  // Index 1 picks dc and gives 88x60. Index 7 lies past the five lines, so index 0 is used, whose
  // line is half, giving 360x240 and a warning. A name that matches none of the known ones, such
  // as Full or 720x480, also ends at 360x240. A blank after the name does no harm, as the row with
  // full shows.
  const Case cases[] = {
      {dv, 1, DVDECODERRESOLUTION_88x60, 1, {}},
      {dv, 2, DVDECODERRESOLUTION_180x120, 2, {}},
      {dv, 3, DVDECODERRESOLUTION_360x240, 3, {}},
      {dv, 4, DVDECODERRESOLUTION_720x480, 4, {}},
      {dv, 7, DVDECODERRESOLUTION_360x240, 0, {"40 Warning: VideoSize index out of range, index 0 used instead"}},
      {{"full "}, 0, DVDECODERRESOLUTION_720x480, 0, {}},
      {{"Full"}, 0, DVDECODERRESOLUTION_360x240, 0, {}},  // the names are compared as they are written
      {{" 720x480"}, 0, DVDECODERRESOLUTION_360x240, 0, {}},
  };
  auto* c = Ready();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines[0] + " #" + std::to_string(k.videoSize));
    c->State().VideoSizes.Clear();
    for (const auto& line : k.lines) c->State().VideoSizes.Add(line);
    // Written into the device table directly. This gets the invalid index 7 in and keeps the
    // setter's own checks and rebuild out of the test.
    VideoEntry(c->State(), "VideoSize").IntValue = k.videoSize;
    errors.clear();
    // No decoder is passed, yet the chosen resolution is returned, which is what lets the choice
    // be tested without a graph.
    EXPECT_EQ(SetupDVDecoder(c->State(), nullptr), k.resolution);
    EXPECT_EQ(c->GetVideoSize(), k.videoSizeAfter);
    EXPECT_EQ(errors, k.errors);
  }
}

TEST_F(PropertyTest, WithoutSizesTheDVDecoderIsLeftAsItIs) {
  EnableLog();
  auto* c = Ready();
  c->State().VideoSizes.Clear();
  size_t mark = LogSize();
  // With no line to choose from the result is 0 and the log gets one plain line without a code. No
  // index is tried, so the out of range warning of the test above does not appear.
  EXPECT_EQ(SetupDVDecoder(c->State(), nullptr), 0);
  EXPECT_EQ(LogSince(mark), std::vector<std::string>{"ERROR: NO FORMATS"});
}

// ---- form files --------------------------------------------------------------------------------------

// The 71 published properties the component adds, in the order of its type information.
const std::vector<std::string> kPublished = {"AnalogVideoStandard",
                                             "AudioBalance",
                                             "AudioInput",
                                             "AudioInputLevel",
                                             "AudioVolume",
                                             "AutoStartPreview",
                                             "AudioCompressor",
                                             "AudioDevice",
                                             "AudioFormat",
                                             "AutoFileName",
                                             "AutoFilePrefix",
                                             "AutoConnectRelatedPins",
                                             "AutoSize",
                                             "OpenDMLFormat",
                                             "BurstCount",
                                             "BurstInterval",
                                             "BurstMode",
                                             "BurstType",
                                             "BusyCursor",
                                             "CaptureAudio",
                                             "CaptureFileExt",
                                             "CaptureFileName",
                                             "ColorKeyEnabled",
                                             "CompressionMode",
                                             "CompressionType",
                                             "DVNativeInterleavedToAVI",
                                             "DVRgb219",
                                             "DVReduceFrameRate",
                                             "DVUseExternalAudio",
                                             "FrameBuffers",
                                             "FrameCaptureZoomSize",
                                             "FrameGrabberEnabled",
                                             "FrameRate",
                                             "FullScreenPreview",
                                             "JPEGPerformance",
                                             "JPEGProgressiveDisplay",
                                             "JPEGQuality",
                                             "MaintainImageRatio",
                                             "NormalCursor",
                                             "OverlayEnabled",
                                             "PlayerAutoStart",
                                             "PlayerFastSeekMultiplier",
                                             "PlayerFileName",
                                             "PlayerFrameRate",
                                             "PreallocCapFileEnabled",
                                             "PreallocCapFileName",
                                             "PreallocCapFileSizeInMB",
                                             "PreallocCapFileRecreate",
                                             "PreviewZoomSize",
                                             "RefreshPreviewOnParamChange",
                                             "RenderAudio",
                                             "StoragePath",
                                             "StoreDeviceSettingsInRegistry",
                                             "ShapeOnFrame",
                                             "ShapeOnFrameEnabled",
                                             "TextOnFrameEnabled",
                                             "TextOnFrame_Left",
                                             "TextOnFrame_Top",
                                             "TextOnFrame_Right",
                                             "TextOnFrameBkColor",
                                             "TextOnFrameAlign",
                                             "TextOnFrameFont",
                                             "TextOnFrameString",
                                             "TextOnFrameTransparent",
                                             "VideoCompressor",
                                             "VideoCrossbarInput",
                                             "VideoDevice",
                                             "VideoSize",
                                             "VideoSubtype",
                                             "VideoWindowHandle",
                                             "Visible"};

// The published names among a form node's stored values, a nested object's values as its name.
std::vector<std::string> StoredPublished(const vcl::FormNode& node) {
  std::vector<std::string> names;
  for (const auto& [path, value] : node.props) {
    // Cuts a nested value back to its property: TextOnFrameFont.Height counts as TextOnFrameFont.
    // A path without a dot stays whole, since substr then gets npos.
    std::string name = path.substr(0, path.find('.'));
    // Skips stored values that the component inherits, such as Left and Width, because the list
    // holds only the properties it adds itself.
    if (std::find(kPublished.begin(), kPublished.end(), name) == kPublished.end()) continue;
    // Folds neighbours only, which joins the parts of one font. A property written twice in
    // separate places would still appear twice, and the count in the round trip test would show
    // it.
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

// Goes all the way to text and back instead of comparing the node that was written, so the quoting
// and number formats of the form text are tested too.
vcl::FormNode ThroughFormText(TLumicor* c) {
  return vcl::ParseForm(vcl::WriteForm(vcl::WriteComponentTree(c)), "grabber.dfm");
}

TEST_F(PropertyTest, AFormStoresEveryPropertyButThePathTheHandleAndEmptyValues) {
  auto* c = NewComponent();
  c->SetName("DxGrabber");
  // Guards the list itself: an entry lost from it would otherwise silently drop out of the checks
  // below.
  ASSERT_EQ(kPublished.size(), 71u);
  for (const auto& name : kPublished) EXPECT_NE(c->Properties().Find(name), nullptr) << name;

  std::vector<std::string> expected;
  // StoragePath and VideoWindowHandle are left out of a form whatever they hold. The shape and the
  // three file names are missing because they are empty here, and the round trip test stores them
  // once they are set. Visible is stored but checked on its own.
  const std::set<std::string> notStored = {"StoragePath",    "VideoWindowHandle",   "ShapeOnFrame", "CaptureFileName",
                                           "PlayerFileName", "PreallocCapFileName", "Visible"};
  for (const auto& name : kPublished)
    if (!notStored.count(name)) expected.push_back(name);
  auto stored = StoredPublished(ThroughFormText(c));
  auto visible = std::find(stored.begin(), stored.end(), "Visible");
  ASSERT_NE(visible, stored.end()) << "Visible is stored also at its default";
  // Taken out once its presence is confirmed, because the expected list leaves it out. What
  // remains is compared in order as well as by name.
  stored.erase(visible);
  EXPECT_EQ(stored, expected);
}

// An event of the component with a handler of its type and a way to raise it.
struct EventCase {
  std::string name;
  // Makes a handler that adds one to the counter passed in. The counter is held by reference, so
  // it must live as long as the handler may be called.
  std::function<std::any(int& calls)> handler;
  std::function<bool(TLumicor& c)> raise;  // false when nothing is bound
};

// Builds a case from a pointer to the event member. The handler type F is deduced from that
// member, so the handler stored in the std::any has exactly the type that binding the event needs,
// and a mistyped event cannot slip through.
template <class F, class... Args>
EventCase MakeEvent(const std::string& name, F TLumicor::*field, Args... args) {
  // The inner lambda accepts any arguments and ignores them, so one body serves events of every
  // signature.
  return {name, [](int& calls) -> std::any { return F([&calls](auto&&...) { ++calls; }); },
          [field, args...](TLumicor& c) mutable {
            // An unbound event is reported as false instead of being called, which lets the test
            // name the event that was not bound.
            if (!(c.*field)) return false;
            (c.*field)(&c, args...);
            return true;
          }};
}

// Lists each event with sample arguments. MakeEvent copies them into the raise function, so the
// locals may go once this returns. The copies can be changed there because the lambda is mutable,
// which suits events that take an argument by reference, such as a flag or a key to alter.
std::vector<EventCase> AllEvents() {
  TFrameInfo info;
  bool ok = true;
  char key = 'a';
  std::string file = "x.avi";
  return {
      MakeEvent("OnChangeAudioDevice", &TLumicor::OnChangeAudioDevice),
      MakeEvent("OnChangeVideoDevice", &TLumicor::OnChangeVideoDevice),
      MakeEvent("OnFrameProgress", &TLumicor::OnFrameProgress, info),
      MakeEvent("OnCaptureReadyToStart", &TLumicor::OnCaptureReadyToStart, ok),
      MakeEvent("OnCaptureCompleted", &TLumicor::OnCaptureCompleted, file, true),
      MakeEvent("OnCaptureStarted", &TLumicor::OnCaptureStarted),
      MakeEvent("OnColorKeyChange", &TLumicor::OnColorKeyChange, TColor{0x00FF00}),
      MakeEvent("OnComponentLoaded", &TLumicor::OnComponentLoaded),
      MakeEvent("OnCopyPreallocDataCompleted", &TLumicor::OnCopyPreallocDataCompleted, true),
      MakeEvent("OnCopyPreallocDataStarted", &TLumicor::OnCopyPreallocDataStarted),
      MakeEvent("OnCreatePreallocFileStarted", &TLumicor::OnCreatePreallocFileStarted),
      MakeEvent("OnCreatePreallocFileCompleted", &TLumicor::OnCreatePreallocFileCompleted, true),
      MakeEvent("OnDeviceArrival", &TLumicor::OnDeviceArrival),
      MakeEvent("OnDeviceRemoval", &TLumicor::OnDeviceRemoval),
      MakeEvent("OnDeviceLost", &TLumicor::OnDeviceLost),
      MakeEvent("OnDiskFull", &TLumicor::OnDiskFull),
      MakeEvent("OnDrawOverFrame", &TLumicor::OnDrawOverFrame, info, HDC{}),
      MakeEvent("OnErrorLog", &TLumicor::OnErrorLog, 40, file),
      MakeEvent("OnFrameCaptureCompleted", &TLumicor::OnFrameCaptureCompleted, TFrameData{}, fc_BmpFile, file, true),
      MakeEvent("OnFullScreenKeyPress", &TLumicor::OnFullScreenKeyPress, key),
      MakeEvent("OnNoVideoDevices", &TLumicor::OnNoVideoDevices),
      MakeEvent("OnPlayerEndOfStream", &TLumicor::OnPlayerEndOfStream),
      MakeEvent("OnPlayerFileNotFound", &TLumicor::OnPlayerFileNotFound, file),
      MakeEvent("OnPlayerStarted", &TLumicor::OnPlayerStarted),
      MakeEvent("OnPreviewStarted", &TLumicor::OnPreviewStarted),
      MakeEvent("OnRecompressCompleted", &TLumicor::OnRecompressCompleted, true),
      MakeEvent("OnRecompressStarted", &TLumicor::OnRecompressStarted),
      MakeEvent("OnResizeVideo", &TLumicor::OnResizeVideo, 320, 240),
  };
}

TEST_F(PropertyTest, AFormFileKeepsEveryPropertyValueAndBindsEveryEventByName) {
  // Values other than the defaults, set by name as a form or an application does.
  const std::pair<const char*, const char*> values[] = {{"AnalogVideoStandard", "1"},
                                                        {"AudioBalance", "-300"},
                                                        {"AudioInput", "2"},
                                                        {"AudioInputLevel", "-2500"},
                                                        {"AudioVolume", "-1200"},
                                                        {"AutoStartPreview", "False"},
                                                        {"AudioCompressor", "2"},
                                                        {"AudioDevice", "1"},
                                                        {"AudioFormat", "af_22050_16b_2ch"},
                                                        {"AutoFileName", "fn_DateTime"},
                                                        {"AutoFilePrefix", "cam"},
                                                        {"AutoConnectRelatedPins", "False"},
                                                        {"AutoSize", "False"},
                                                        {"OpenDMLFormat", "False"},
                                                        {"BurstCount", "7"},
                                                        {"BurstInterval", "2"},
                                                        {"BurstMode", "True"},
                                                        {"BurstType", "fc_JpegFile"},
                                                        {"BusyCursor", "-19"},
                                                        {"CaptureAudio", "False"},
                                                        {"CaptureFileExt", "mkv"},
                                                        {"CaptureFileName", "first.avi"},
                                                        {"ColorKeyEnabled", "True"},
                                                        {"CompressionMode", "cm_CompressAfterCapture"},
                                                        {"CompressionType", "ct_AudioVideo"},
                                                        {"DVNativeInterleavedToAVI", "True"},
                                                        {"DVRgb219", "True"},
                                                        {"DVReduceFrameRate", "True"},
                                                        {"DVUseExternalAudio", "True"},
                                                        {"FrameBuffers", "5"},
                                                        {"FrameCaptureZoomSize", "50"},
                                                        {"FrameGrabberEnabled", "False"},
                                                        {"FrameRate", "12.5"},
                                                        {"FullScreenPreview", "True"},
                                                        {"JPEGPerformance", "jpBestSpeed"},
                                                        {"JPEGProgressiveDisplay", "True"},
                                                        {"JPEGQuality", "75"},
                                                        {"MaintainImageRatio", "False"},
                                                        {"NormalCursor", "-11"},
                                                        {"OverlayEnabled", "True"},
                                                        {"PlayerAutoStart", "False"},
                                                        {"PlayerFastSeekMultiplier", "8"},
                                                        {"PlayerFileName", "clip.avi"},
                                                        {"PlayerFrameRate", "2.5"},
                                                        {"PreallocCapFileEnabled", "True"},
                                                        {"PreallocCapFileName", "pre.avi"},
                                                        {"PreallocCapFileSizeInMB", "250"},
                                                        {"PreallocCapFileRecreate", "True"},
                                                        {"PreviewZoomSize", "150"},
                                                        {"RefreshPreviewOnParamChange", "False"},
                                                        {"RenderAudio", "True"},
                                                        {"StoreDeviceSettingsInRegistry", "False"},
                                                        {"ShapeOnFrameEnabled", "True"},
                                                        {"TextOnFrameEnabled", "True"},
                                                        {"TextOnFrame_Left", "10"},
                                                        {"TextOnFrame_Top", "20"},
                                                        {"TextOnFrame_Right", "300"},
                                                        {"TextOnFrameBkColor", "65280"},
                                                        {"TextOnFrameAlign", "tf_Right"},
                                                        {"TextOnFrameFont.Name", "DejaVu Sans"},
                                                        {"TextOnFrameFont.Height", "-13"},
                                                        {"TextOnFrameFont.Color", "255"},
                                                        {"TextOnFrameString", "Tresko"},
                                                        {"TextOnFrameTransparent", "False"},
                                                        {"VideoCompressor", "3"},
                                                        {"VideoCrossbarInput", "2"},
                                                        {"VideoDevice", "1"},
                                                        {"VideoSize", "2"},
                                                        {"VideoSubtype", "1"},
                                                        {"Visible", "False"},
                                                        {"Left", "8"},
                                                        {"Width", "320"},
                                                        {"Height", "240"}};
  auto* source = NewComponent();
  source->SetName("DxGrabber");
  // Filled before the values are set, because AnalogVideoStandard 1 and AudioInput 2 are checked
  // against these lists and would be refused with empty ones.
  FillDeviceTables(source);
  for (const auto& [name, value] : values) {
    Set(source, name, value);
    // Ends the test at once if a setter did not take its value. Otherwise the comparison after the
    // round trip could succeed with both components at the default.
    ASSERT_EQ(Prop(source, name), value) << name;
  }
  // Owned by and placed on the component, so the shape is written inside the component's own tree
  // and the name Shape1 can be found again when that tree is read alone.
  auto* shape = new vcl::TPanel(source);
  shape->SetName("Shape1");
  shape->SetParent(source);
  source->SetShapeOnFrame(shape);
  auto events = AllEvents();
  ASSERT_EQ(events.size(), 28u);
  // Drops the leading On, so OnErrorLog is bound to GrabberErrorLog. Only the name is needed for
  // writing; no handler exists on this side.
  for (const auto& e : events) source->SetEventName(e.name, "Grabber" + e.name.substr(2));

  vcl::FormNode node = ThroughFormText(source);
  std::vector<std::string> notStored = {"StoragePath", "VideoWindowHandle"};
  auto stored = StoredPublished(node);
  for (const auto& name : kPublished)
    EXPECT_EQ(std::count(stored.begin(), stored.end(), name), name == notStored[0] || name == notStored[1] ? 0 : 1)
        << name;

  // Read into a fresh component in the designer, where the device change of loading does not
  // replace the device settings the form gave.
  auto* design = new vcl::TForm(&app);
  design->SetDesigning(true);
  auto* copy = new TLumicor(design);
  FillDeviceTables(copy);
  int calls = 0;
  // The handlers are registered under their names before the read, since the form holds only names
  // and these have to lead to a handler while it is read.
  for (const auto& e : events) copy->PublishMethod("Grabber" + e.name.substr(2), e.handler(calls));
  vcl::ReadComponentTree(copy, node, "grabber.dfm");

  // Walks the type information instead of kPublished, so inherited properties are compared too.
  // Events and objects have no text to compare and are checked below; StoragePath is skipped
  // because the form does not carry it.
  for (const vcl::PropInfo& p : source->Properties().All()) {
    if (p.kind == vcl::PropKind::Event || p.kind == vcl::PropKind::Object || p.name == "StoragePath") continue;
    EXPECT_EQ(Prop(copy, p.name), Prop(source, p.name)) << p.name;
  }
  for (const char* font : {"TextOnFrameFont.Name", "TextOnFrameFont.Height", "TextOnFrameFont.Color"})
    EXPECT_EQ(Prop(copy, font), Prop(source, font)) << font;
  ASSERT_NE(copy->GetShapeOnFrame(), nullptr);
  EXPECT_EQ(copy->GetShapeOnFrame()->Name(), "Shape1");
  // The owner tells the new shape from the source's, which has the same name: the reference must
  // lead to the control created by this read.
  EXPECT_EQ(copy->GetShapeOnFrame()->Owner(), copy);
  for (const auto& e : events) EXPECT_TRUE(e.raise(*copy)) << e.name << " is not bound";
  // Each event was raised once, so the total equals the number of events. A handler bound to two
  // events, or run twice, would not by itself change the checks above, but the sum would differ.
  EXPECT_EQ(calls, 28);
  // Frees the copy, and with it the handlers that refer to the local counter, while the counter
  // still exists.
  delete design;
}

TEST_F(PropertyTest, AFormValueOfTheWrongKindIsReportedWithTheProperty) {
  auto* design = new vcl::TForm(&app);
  design->SetDesigning(true);
  auto* c = new TLumicor(design);
  struct Case {
    const char* form;
    const char* names;  // what the report must name
  };
  // The third value is 2 to the power 32, which does not fit in 32 bits; cut down to them it would
  // become 0 and pass as a valid index, so it must be refused. In the last row the report has to
  // name the component that was not found, since the property itself is known.
  const Case cases[] = {
      {"object DxGrabber: TLumicor\n  VideoWindowHandle = 5\nend\n", "VideoWindowHandle"},
      {"object DxGrabber: TLumicor\n  BurstType = fc_Nowhere\nend\n", "BurstType"},
      {"object DxGrabber: TLumicor\n  VideoSize = 4294967296\nend\n", "VideoSize"},
      {"object DxGrabber: TLumicor\n  BusyCursor = crNoSuchCursor\nend\n", "BusyCursor"},
      {"object DxGrabber: TLumicor\n  ShapeOnFrame = Nobody\nend\n", "Nobody"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.form);
    try {
      // The rows share one component, so a read that failed must leave it able to take the next
      // one.
      vcl::ReadComponentTree(c, vcl::ParseForm(k.form, "bad.dfm"), "bad.dfm");
      // Reached only if the read did not throw. An exception of a type other than EReadError is
      // not caught here and fails the test as well.
      ADD_FAILURE() << "no report";
    } catch (const vcl::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(k.names), std::string::npos) << e.what();
    }
  }
  delete design;
}

}  // namespace
