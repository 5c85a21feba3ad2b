// The graph builders on the built-in simulated devices: the base graph's steps and its audio
// stage, the device values it writes, the dialog graph, and the preview graph's topology for a
// webcam, a DV camcorder and an audio device, read back as the graph's connections.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/modes.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/devices/catalogue.h"
#include "support/graph_dump.h"

using namespace lumicor;
using Lines = std::vector<std::string>;

namespace {

// These are positions in the built-in catalogue's video input list. Loaded passes them to
// SetVideoDevice, and kAnalogCard also indexes the catalogue directly, so a change in the
// catalogue's order would point the tests at other devices.
constexpr int kWebcam = 0;
constexpr int kAnalogCard = 1;
constexpr int kVfwCamera = 2;
constexpr int kDVCamcorder = 3;

class GraphBuildersTest : public enginetest::EngineTest {
 protected:
  // The catalogue is replaced and messages are pumped before the component exists, so it loads
  // against `data`. Auto-start is turned off before FinishLoading, which leaves building the graph
  // to the test. The error hook goes in after loading, so `errors` leaves out whatever loading
  // reports but does include errors from selecting the device.
  TLumicor* Loaded(const devices::CatalogueData& data, int video) {
    devices::ResetCatalogue();
    devices::ReplaceCatalogue(data);
    app.ProcessMessages();
    auto* c = NewComponent();
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    c->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) {
      errors.push_back(std::to_string(code) + " " + msg);
    };
    c->SetVideoDevice(video);
    return c;
  }
  TLumicor* Loaded(int video = kWebcam) { return Loaded(devices::BuiltInCatalogue(), video); }

  // The log's lines from the first that equals `from`.
  Lines LogFrom(const std::string& from) const {
    // A missing line leaves `it` at the end and gives an empty result, so callers must check for
    // that before they rely on the contents.
    Lines all = LogLines();
    auto it = std::find(all.begin(), all.end(), from);
    return Lines(it, all.end());
  }
  // Whether `wanted` appear in this order among `lines`.
  static bool InOrder(const Lines& lines, const Lines& wanted) {
    // Other lines may lie between the wanted ones. Stepping past each match means that a text
    // wanted twice needs two separate lines, as with "63 ok: set video format" in the base graph's
    // log.
    auto at = lines.begin();
    for (const std::string& w : wanted) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }
  // The whole string must match, including the code and the space that the hook in Loaded puts
  // before the message.
  bool HasError(const std::string& text) const {
    return std::find(errors.begin(), errors.end(), text) != errors.end();
  }

  Lines errors;
};

// ---- the base graph ----------------------------------------------------------------------------

TEST_F(GraphBuildersTest, TheBaseGraphBindsTheDeviceAndLogsItsStepsInOrder) {
  EnableLog();
  auto* c = Loaded();
  TLC& s = c->State();
  // BuildBaseGraph is called directly here, without a start command to set the mode, so the test
  // sets it by hand.
  s.Mode = md_Previewing;
  ASSERT_TRUE(BuildBaseGraph(s, false));
  // The whole list is compared, so any further filter, such as an audio device added despite the
  // false argument, would fail here.
  EXPECT_EQ(testsupport::GraphFilters(s.FilterGraph.Get()), Lines{"0 USB Camera (WDM)"});
  EXPECT_TRUE(s.VideoStreamConfig);
  EXPECT_EQ(s.MediaState, 0);  // built, not run
  Lines log = LogFrom("BASEGR BEGIN");
  ASSERT_FALSE(log.empty()) << LogText();
  EXPECT_TRUE(InOrder(log, {"BASEGR BEGIN", "13 ok: t audio device", "63 ok: set video format",
                            "63 ok: set video format", "Subtypes:", "analog standards:", "sizes", "BASEGR END"}))
      << LogText();
  // The lists follow their headings: the webcam's YUY2 subtype, its 320x240 size.
  auto subtypes = std::find(log.begin(), log.end(), "Subtypes:");
  auto sizes = std::find(log.begin(), log.end(), "sizes");
  // The search ends at the "sizes" heading, so the subtype has to be listed between the two
  // headings. Getting `sizes` back means that it was not found.
  EXPECT_NE(std::find(subtypes, sizes, s.VideoSubtypes[0]), sizes);
  EXPECT_NE(std::find_if(sizes, log.end(), [](const std::string& l) { return l.find("320x240") != std::string::npos; }),
            log.end());
  CloseGraph(s);
}

// Both components use the same webcam. The first one's graph has to stay open while the second
// tries to build, because that open graph is what makes the device busy.
TEST_F(GraphBuildersTest, ABusyVideoDeviceFailsTheBaseGraph) {
  auto* a = Loaded();
  auto* b = NewComponent();
  b->SetAutoStartPreview(false);
  b->State().ComponentLoaded = true;
  b->FinishLoading();
  a->State().Mode = md_Previewing;
  b->State().Mode = md_Previewing;
  ASSERT_TRUE(BuildBaseGraph(a->State(), false));
  EXPECT_FALSE(BuildBaseGraph(b->State(), false));
  // The failed build must leave no capture filter behind and must record the cause by clearing
  // VideoDeviceFree.
  EXPECT_FALSE(b->State().VideoCaptureFilter);
  EXPECT_FALSE(b->State().VideoDeviceFree);
  CloseGraph(b->State());
  CloseGraph(a->State());
  delete b;
}

// Empty removes every audio input from the catalogue. Unbindable keeps the list but makes its
// first device fail to bind, so a device that is absent and one that is listed but unusable can be
// told apart.
enum class AudioList { BuiltIn, Empty, Unbindable };

struct AudioStage {
  const char* name;
  AudioList list;
  TMode mode;
  bool renderAudio, captureAudio, withAudio;
  bool bound;       // the audio device is in the graph with its stream configuration
  bool available;   // the availability flag the mode graph starts from
  bool warning30;
};

class BaseGraphAudio : public GraphBuildersTest, public ::testing::WithParamInterface<AudioStage> {};

// The rows show when audio is bound. The caller must ask for it through withAudio, and the mode
// must need it: a preview needs renderAudio, while for a capture either renderAudio or
// captureAudio is enough. A preview with only captureAudio set therefore binds nothing.
TEST_P(BaseGraphAudio, BindsTheAudioDeviceOnlyWhenTheModeWantsIt) {
  const AudioStage& c = GetParam();
  devices::CatalogueData data = devices::BuiltInCatalogue();
  // This is a reference into the local copy, so the edits below change `data` before Loaded
  // installs it.
  auto& audio = data.In(devices::Category::AudioInput);
  if (c.list == AudioList::Empty) audio.clear();
  if (c.list == AudioList::Unbindable) audio[0].faults.bindFailure = com::E_FAIL;
  auto* comp = Loaded(data, kWebcam);
  TLC& s = comp->State();
  s.Mode = c.mode;
  s.RenderAudio = c.renderAudio;
  s.CaptureAudio = c.captureAudio;
  ASSERT_TRUE(BuildBaseGraph(s, c.withAudio));
  Lines filters = testsupport::GraphFilters(s.FilterGraph.Get());
  // Counting, rather than searching, also catches a device that was added to the graph twice.
  EXPECT_EQ(std::count(filters.begin(), filters.end(), "0 USB Audio Device (WDM)"), c.bound ? 1 : 0)
      << testsupport::DumpGraph(s.FilterGraph.Get());
  EXPECT_EQ(static_cast<bool>(s.AudioCaptureFilter), c.bound);
  EXPECT_EQ(static_cast<bool>(s.AudioStreamConfig), c.bound);
  // A failed bind does not clear this flag: the FreeButUnbindable row expects it true although
  // nothing is bound. Only the row with an empty list expects false.
  EXPECT_EQ(s.AudioDeviceFree, c.available);
  EXPECT_EQ(HasError("30 Warning: no audio device found"), c.warning30);
  // Error 6 belongs to the failed bind alone. An empty list gives warning 30 instead, and neither
  // of them makes BuildBaseGraph fail.
  EXPECT_EQ(HasError("6 Error: bind USB Audio Device (WDM) device moniker to filter"), c.list == AudioList::Unbindable);
  CloseGraph(s);
}

// The six booleans follow the field order: renderAudio, captureAudio, withAudio, then the expected
// bound, available and warning30. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseGraphAudio,
    ::testing::Values(AudioStage{"PreviewRenderingAudio", AudioList::BuiltIn, md_Previewing, true, false, true, true,
                                 true, false},
                      AudioStage{"PreviewWithoutRenderAudio", AudioList::BuiltIn, md_Previewing, false, true, true,
                                 false, true, false},
                      AudioStage{"CaptureOfAudio", AudioList::BuiltIn, md_Capturing, false, true, true, true, true,
                                 false},
                      AudioStage{"CaptureRenderingAudio", AudioList::BuiltIn, md_Capturing, true, false, true, true,
                                 true, false},
                      AudioStage{"NotAskedForAudio", AudioList::BuiltIn, md_Previewing, true, true, false, false,
                                 true, false},
                      AudioStage{"NoAudioDevice", AudioList::Empty, md_Previewing, true, false, true, false, false,
                                 true},
                      AudioStage{"FreeButUnbindable", AudioList::Unbindable, md_Previewing, true, false, true, false,
                                 true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tuner and decoder entries reach the card when they are marked as read from it, or
// whatever they hold when device settings are not stored; "not set" is sent as it stands.
struct StoredValues {
  const char* name;
  bool store;
  bool available;  // TVINFOAVAIL and ANALOGVIDEODECODERAVAIL
  int32_t channel;
  // Expected to be true when `available` is set or `store` is off. Only the row that stores
  // settings but never read them from the card expects no writes.
  bool written;
};

class BaseGraphDeviceValues : public GraphBuildersTest, public ::testing::WithParamInterface<StoredValues> {};

TEST_P(BaseGraphDeviceValues, TheTunerAndDecoderEntriesReachTheCardAsTheSettingsSay) {
  const StoredValues& c = GetParam();
  auto* comp = Loaded(kAnalogCard);
  TLC& s = comp->State();
  s.StoreDeviceSettingsInRegistry = c.store;
  s.Mode = md_Previewing;
  // The entries are filled in by hand after loading and before the build, which is when they are
  // sent to the card.
  VideoEntry(s, "TVINFOAVAIL").BoolValue = c.available;
  VideoEntry(s, "ANALOGVIDEODECODERAVAIL").BoolValue = c.available;
  VideoEntry(s, "TVChannel").IntValue = c.channel;
  VideoEntry(s, "TVVideoSubChannel").IntValue = -1;
  VideoEntry(s, "TVAudioSubChannel").IntValue = -1;
  VideoEntry(s, "ANVVCRHorzLocking").IntValue = 1;
  VideoEntry(s, "ANVOutputEnable").IntValue = 1;
  const std::string card = devices::BuiltInCatalogue().In(devices::Category::VideoInput)[kAnalogCard].displayName;
  // The card's call log may already hold calls from loading and from selecting the device.
  // Remembering its length lets the test drop those and look only at what the build sends.
  const size_t mark = devices::DeviceCalls(devices::Category::VideoInput, card).size();
  ASSERT_TRUE(BuildBaseGraph(s, false));
  Lines calls = devices::DeviceCalls(devices::Category::VideoInput, card);
  calls.erase(calls.begin(), calls.begin() + static_cast<long>(mark));
  // rfind with position 0 matches only at the start of a line, so this picks out calls by method
  // name and keeps their order.
  auto starting = [&](const std::string& prefix) {
    Lines out;
    for (const std::string& l : calls)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  };
  const std::string channel = std::to_string(c.channel);
  if (c.written) {
    // With channel 9 the expected line is "put_Channel 9 -1 -1". With kNotSet the call is still
    // made, and the device's log marks it as refused, yet the build succeeds.
    EXPECT_EQ(starting("put_Channel"), Lines{"put_Channel " + channel + " -1 -1" +
                                             (c.channel == kNotSet ? " refused" : "")})
        << ::testing::PrintToString(calls);
    // The stored locking, then off: the decoder ends unlocked.
    EXPECT_EQ(starting("put_VCRHorizontalLocking"),
              (Lines{"put_VCRHorizontalLocking 1", "put_VCRHorizontalLocking 0"}));
    EXPECT_EQ(starting("put_OutputEnable"), Lines{"put_OutputEnable 1"});
    // Only the number of calls is checked, so the format that is sent may change without failing
    // this test.
    EXPECT_EQ(starting("put_TVFormat").size(), 1u) << ::testing::PrintToString(calls);
  } else {
    EXPECT_EQ(starting("put_Channel"), Lines{}) << ::testing::PrintToString(calls);
    EXPECT_EQ(starting("put_VCRHorizontalLocking"), Lines{});
    EXPECT_EQ(starting("put_TVFormat"), Lines{});
  }
  CloseGraph(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseGraphDeviceValues,
                         ::testing::Values(StoredValues{"StoredAndRead", true, true, 9, true},
                                           StoredValues{"StoredButNeverRead", true, false, 9, false},
                                           StoredValues{"NotStored", false, false, 9, true},
                                           StoredValues{"NotStoredAndNotSet", false, false, kNotSet, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
