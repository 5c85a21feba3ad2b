// Device controls on the built-in devices: crossbar routing with the related audio and the
// route tree through chained crossbars, the audio input mixer, analog standards reaching the
// decoder, picture values carried from one graph to the next, and what a close leaves in the
// registry (also when another device became current while the graph was up).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/component_state.h"
#include "engine/crossbar.h"
#include "engine/device_discovery.h"
#include "engine/device_lists.h"
#include "engine/device_values.h"
#include "engine/graph_lifecycle.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/com/object.h"
#include "platform/devices/catalogue.h"
#include "platform/devices/device_state.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win/registry.h"

using namespace lumicor;
using Lines = std::vector<std::string>;

namespace {

constexpr int kWebcam = 0;
constexpr int kAnalogCard = 1;

devices::Device BuiltIn(int index) {
  return devices::BuiltInCatalogue().In(devices::Category::VideoInput)[static_cast<size_t>(index)];
}

// The analog card's description under a display name of its own.
devices::Device OtherCard() {
  devices::Device d = BuiltIn(kAnalogCard);
  d.displayName.replace(d.displayName.find("109e"), 4, "1111");
  return d;
}

class DeviceControlsTest : public enginetest::EngineTest {
 protected:
  // The built-in catalogue, with the analog card replaced when a test gives its own.
  TLumicor* Loaded(int device, const devices::Device* card = nullptr) {
    devices::ResetCatalogue();  // fresh device states: no routing left from another test
    devices::CatalogueData data = devices::BuiltInCatalogue();
    if (card) data.In(devices::Category::VideoInput)[kAnalogCard] = *card;
    devices::ReplaceCatalogue(data);
    app.ProcessMessages();
    auto* c = NewComponent();
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    c->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) {
      errors.push_back(std::to_string(code) + " " + msg);
    };
    c->SetVideoDevice(device);
    displayName = data.In(devices::Category::VideoInput)[static_cast<size_t>(device)].displayName;
    return c;
  }

  // The base graph's device steps, as the builders run them.
  bool Build(TLC& s, bool withAudio = false) {
    DeviceGlobals& g = Devices();
    if (!CreateGraph(s) ||
        !BindDevice(s, g.VideoDevices.get(), s.CurrentVideoDevice, s.VideoDeviceFree, s.VideoCaptureFilter))
      return false;
    DiscoverFilterInterfaces(s);
    ApplyStoredDeviceValues(s);
    if (withAudio && !BindDevice(s, g.AudioDevices.get(), s.CurrentAudioDevice, s.AudioDeviceFree, s.AudioCaptureFilter))
      return false;
    if (beforeCrossbar) beforeCrossbar(s);
    SetupCrossbar(s);
    return true;
  }

  Lines Calls(devices::Category category = devices::Category::VideoInput) const {
    return devices::DeviceCalls(category, category == devices::Category::VideoInput ? displayName : audioName());
  }
  static std::string audioName() { return devices::BuiltInCatalogue().In(devices::Category::AudioInput)[0].displayName; }
  // The calls since `mark` that start with `prefix`.
  static Lines Since(const Lines& all, size_t mark, const std::string& prefix) {
    Lines out;
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    return out;
  }

  template <class F>
  void WithHardware(F&& f) {
    auto listed = devices::FindDevice(devices::Category::VideoInput, displayName);
    ASSERT_TRUE(listed.has_value());
    listed->state->WithHardware([&](devices::Hardware& hw) {
      f(hw);
      return 0;
    });
  }

  static bool ReadDword(const std::string& key, const char* name, int& value) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.substr(1).c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
      return false;
    win::DWORD v = 0, size = sizeof v, type = 0;
    bool ok = win::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&v), &size) ==
              win::ERROR_SUCCESS;
    win::RegCloseKey(h);
    value = static_cast<int>(v);
    return ok;
  }
  static std::string ReadText(const std::string& key, const char* name) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.substr(1).c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
      return "<no key>";
    char buf[512] = {};
    win::DWORD size = sizeof buf - 1, type = 0;
    bool ok = win::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buf), &size) ==
              win::ERROR_SUCCESS;
    win::RegCloseKey(h);
    return ok ? std::string(buf) : "<no value>";
  }
  static int Dword(const std::string& key, const char* name) {
    int v = -12345;
    EXPECT_TRUE(ReadDword(key, name, v)) << name;
    return v;
  }

  std::string displayName;
  Lines errors;
  std::function<void(TLC&)> beforeCrossbar;
};

// ---- crossbar routing on the analog card -----------------------------------------------------

struct InputCase {
  int input;
  int fromInput;  // chosen first, so that the choice is a change
  Lines routes;   // the crossbar calls the choice makes, in order
  int audioRoutedTo;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << "input " << c.input; }

class CrossbarInputTable : public DeviceControlsTest, public ::testing::WithParamInterface<InputCase> {};

// The card's crossbar (1): Tuner, Composite (fed by the breakout box, crossbar 2), SVideo and
// their audio; choosing an input routes its video and its related audio, upstream included.
TEST_P(CrossbarInputTable, ChoosingAVideoInputRoutesItAndItsAudio) {
  const InputCase& k = GetParam();
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s));
  c->SetVideoCrossbarInput(k.fromInput);
  size_t mark = Calls().size();
  errors.clear();
  c->SetVideoCrossbarInput(k.input);
  EXPECT_EQ(Since(Calls(), mark, "Crossbar"), k.routes);
  EXPECT_EQ(errors, Lines{});
  dshow::LONG video = -1, audio = -1;
  s.VideoCrossbar->get_IsRoutedTo(0, &video);
  s.VideoCrossbar->get_IsRoutedTo(1, &audio);
  EXPECT_EQ(video, k.input);
  EXPECT_EQ(audio, k.audioRoutedTo);
  EXPECT_EQ(c->GetVideoCrossbarInput(), k.input);
  CloseGraph(s);
}

INSTANTIATE_TEST_SUITE_P(
    AnalogCard, CrossbarInputTable,
    ::testing::Values(InputCase{0, 2, {"Crossbar 1 Route 0 0", "Crossbar 1 Route 0 0", "Crossbar 1 Route 1 3"}, 3},
                      InputCase{1,
                                0,
                                {"Crossbar 1 Route 0 1", "Crossbar 2 Route 0 0", "Crossbar 2 Route 1 2",
                                 "Crossbar 1 Route 0 1", "Crossbar 1 Route 1 4"},
                                4},
                      // S-Video must not be routed back to Composite through the breakout's route.
                      InputCase{2, 0, {"Crossbar 1 Route 0 2", "Crossbar 1 Route 0 2", "Crossbar 1 Route 1 4"}, 4}));

TEST_F(DeviceControlsTest, TheRouteTreeSavesOneRoutePerTerminalInput) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s));
  ASSERT_TRUE(s.CrossbarTree);
  struct Entry {
    int depth, input, type;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  for (const auto& r : s.CrossbarTree->Routes()) entries.push_back({r->Depth, r->VideoInputIndex, r->InputPhysicalType});
  // Tuner; breakout Composite and S-Video, each through the card's Composite; card S-Video.
  const std::vector<Entry> expected = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 3}, {0, 1, 2}, {0, 2, 3}};
  EXPECT_TRUE(entries == expected);
  int32_t inputs = 0, outputs = 0;
  EXPECT_TRUE(c->GetCrossbarInfo(0, inputs, outputs));
  EXPECT_EQ(inputs, 5);
  EXPECT_EQ(outputs, 2);
  EXPECT_TRUE(c->GetCrossbarInfo(1, inputs, outputs));
  EXPECT_EQ(inputs, 3);
  EXPECT_EQ(s.VideoCrossbarInfo.Inputs.Text(), "Tuner\r\nComposite\r\nSVideo\r\nAudio Tuner\r\nAudio Line\r\n");
  EXPECT_EQ(s.VideoCrossbarInfo.Outputs.Objects(1) >> 16, 3);  // the audio output routed to Audio Tuner
  EXPECT_EQ(s.VideoCrossbarInfo.Inputs.Objects(2), 4);         // S-Video's related pin: Audio Line
  CloseGraph(s);
  EXPECT_FALSE(s.CrossbarTree);
  EXPECT_FALSE(c->GetCrossbarInfo(0, inputs, outputs));
}

TEST_F(DeviceControlsTest, TheRoutingIsSavedAtCloseAndRestoredAtTheNextBuild) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  const std::string key = GetVideoDeviceRegKey(s);
  ASSERT_TRUE(Build(s));
  c->SetVideoCrossbarInput(2);
  CloseGraph(s);
  EXPECT_EQ(ReadText(key, "AMVideoCrossbar"), "2!2!4!");
  EXPECT_EQ(ReadText(key, "AMAudioCrossbar"), "2!0!2!");
  EXPECT_EQ(Dword(key, "VIDEOCROSSBARAVAIL"), 1);
  // The card is switched back behind the component's back, as another program would.
  WithHardware([](devices::Hardware& hw) {
    hw.crossbars[0].outputs[0].routedTo = 0;
    hw.crossbars[0].outputs[1].routedTo = 3;
  });
  ASSERT_TRUE(Build(s));
  dshow::LONG video = -1, audio = -1;
  s.VideoCrossbar->get_IsRoutedTo(0, &video);
  s.VideoCrossbar->get_IsRoutedTo(1, &audio);
  EXPECT_EQ(video, 2);
  EXPECT_EQ(audio, 4);
  CloseGraph(s);
}

TEST_F(DeviceControlsTest, AnIndexPastTheInputsIsRefusedAndTheStoredIndexKept) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s));
  c->SetVideoCrossbarInput(2);
  size_t mark = Calls().size();
  errors.clear();
  c->SetVideoCrossbarInput(5);
  EXPECT_EQ(errors, Lines{"40 Error: Video crossbar input index out of range"});
  EXPECT_EQ(c->GetVideoCrossbarInput(), 2);
  EXPECT_EQ(Since(Calls(), mark, "Crossbar"), Lines{});
  // Setting it to the kept value again does nothing.
  c->SetVideoCrossbarInput(2);
  EXPECT_EQ(Since(Calls(), mark, "Crossbar"), Lines{});
  CloseGraph(s);
  EXPECT_EQ(Dword(GetVideoDeviceRegKey(s), "VideoCrossbarInput"), 2);
}

TEST_F(DeviceControlsTest, AWebcamHasNoCrossbarInformation) {
  auto* c = Loaded(kWebcam);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s));
  int32_t inputs = 7, outputs = 7;
  EXPECT_FALSE(c->GetCrossbarInfo(0, inputs, outputs));
  EXPECT_FALSE(c->GetCrossbarInfo(1, inputs, outputs));
  EXPECT_EQ(inputs, 0);
  EXPECT_FALSE(s.CrossbarTree);
  c->SetVideoCrossbarInput(3);  // no crossbar to check against: only stored
  EXPECT_EQ(c->GetVideoCrossbarInput(), 3);
  EXPECT_EQ(errors, Lines{});
  CloseGraph(s);
  const std::string key = GetVideoDeviceRegKey(s);
  EXPECT_EQ(Dword(key, "VIDEOCROSSBARAVAIL"), 0);
  EXPECT_EQ(Dword(key, "TVINFOAVAIL"), 0);
  EXPECT_EQ(ReadText(key, "AMVideoCrossbar"), "");
}

// ---- one crossbar: the audio is routed on the video crossbar itself ---------------------------

struct SingleCase {
  const char* name;
  bool audioOutput;  // the crossbar has its audio output
  bool autoConnect;  // AutoConnectRelatedPins
  bool chained;      // the breakout box stays in front of the card
  Lines routes;      // the crossbar calls of choosing S-Video
  Lines errors;
};
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class SingleCrossbarTable : public DeviceControlsTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleCrossbarTable, TheAudioOutputFollowsTheRelatedPinOfTheVideoInput) {
  const SingleCase& k = GetParam();
  devices::Device card = OtherCard();
  if (!k.chained) card.crossbars.resize(1);
  if (!k.audioOutput) card.crossbars[0].outputs.resize(1);
  auto* c = Loaded(kAnalogCard, &card);
  TLC& s = c->State();
  c->SetAutoConnectRelatedPins(k.autoConnect);
  ASSERT_TRUE(Build(s));
  EXPECT_FALSE(s.CrossbarTree);
  size_t mark = Calls().size();
  errors.clear();
  c->SetVideoCrossbarInput(2);
  EXPECT_EQ(Since(Calls(), mark, "Crossbar"), k.routes);
  EXPECT_EQ(errors, k.errors);
  CloseGraph(s);
}

INSTANTIATE_TEST_SUITE_P(
    OneCrossbar, SingleCrossbarTable,
    ::testing::Values(SingleCase{"with_audio", true, true, false, {"Crossbar 1 Route 0 2", "Crossbar 1 Route 1 4"}, {}},
                      SingleCase{"without_audio_output", false, true, false, {"Crossbar 1 Route 0 2"},
                                 {"15 Warning: cannot route audio crossbar"}},
                      // Without the related-pins search the chained card routes its audio itself.
                      SingleCase{"related_pins_off_chained", true, false, true, {"Crossbar 1 Route 0 2", "Crossbar 1 Route 1 4"}, {}}));

TEST(CrossbarNames, ConnectorNamesByType) {
  const std::pair<long, const char*> cases[] = {{0, ""},           {1, "Tuner"},         {3, "SVideo"},
                                                {15, "black"},     {16, ""},             {4095, ""},
                                                {4096, "Audio Tuner"}, {4105, "Audio Decoder"}, {4106, ""}};
  for (const auto& [type, name] : cases) EXPECT_EQ(ConnectorName(type), name) << type;
}

// ---- malformed crossbar graphs -----------------------------------------------------------------

devices::Device ChainOf(int crossbars) {
  devices::Device d = OtherCard();
  d.tuner.reset();
  d.tvAudio.reset();
  d.crossbars.clear();
  for (int i = 0; i < crossbars; ++i) {
    devices::Crossbar x;
    x.inputs = {{dshow::PhysConn_Video_Composite, -1, {}, -1}};
    x.outputs = {{dshow::PhysConn_Video_Composite, -1, {}, 0}};
    d.crossbars.push_back(x);
  }
  return d;
}

struct ChainCase {
  int crossbars;
  size_t entries;  // saved route entries
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.crossbars << " crossbars"; }

class CrossbarChainTable : public DeviceControlsTest, public ::testing::WithParamInterface<ChainCase> {};

// A chain within the depth bound is one route through every crossbar; a longer one is no
// card and saves nothing, and both end.
TEST_P(CrossbarChainTable, AChainOfCrossbarsIsSearchedToItsBound) {
  devices::Device chain = ChainOf(GetParam().crossbars);
  auto* c = Loaded(kAnalogCard, &chain);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s));
  ASSERT_TRUE(s.CrossbarTree);
  EXPECT_EQ(s.CrossbarTree->Routes().size(), GetParam().entries);
  CloseGraph(s);
}

INSTANTIATE_TEST_SUITE_P(Chains, CrossbarChainTable,
                         ::testing::Values(ChainCase{10, 10}, ChainCase{kMaxCrossbarDepth, 16}, ChainCase{40, 0}));

TEST_F(DeviceControlsTest, ACyclicPairOfCrossbarsEndsTheSearch) {
  devices::Device card = OtherCard();
  card.crossbars[0].outputs.push_back({dshow::PhysConn_Video_Composite, -1, {}, 1});
  auto* c = Loaded(kAnalogCard, &card);
  TLC& s = c->State();
  // The card's extra output feeds its own S-Video input: the pin pair loops through one crossbar.
  beforeCrossbar = [](TLC& st) {
    auto out = CrossbarPinAtIndex(st.VideoCrossbar.Get(), false, 2);
    auto in = CrossbarPinAtIndex(st.VideoCrossbar.Get(), true, 2);
    ASSERT_TRUE(out && in);
    ASSERT_GE(st.FilterGraph->ConnectDirect(out.Get(), in.Get(), nullptr), 0);
  };
  ASSERT_TRUE(Build(s));
  ASSERT_TRUE(s.CrossbarTree);
  const auto& routes = s.CrossbarTree->Routes();
  EXPECT_FALSE(routes.empty());
  int32_t deepest = 0;
  for (const auto& r : routes) deepest = std::max(deepest, r->Depth);
  EXPECT_EQ(deepest, kMaxCrossbarDepth - 1);  // the loop was followed until the bound ended it
  c->SetVideoCrossbarInput(2);
  dshow::LONG video = -1;
  s.VideoCrossbar->get_IsRoutedTo(0, &video);
  EXPECT_EQ(video, 2);
  CloseGraph(s);
}

// A driver that answers absurd pin counts.
class HugeCrossbar : public com::Object<dshow::IAMCrossbar> {
 public:
  HugeCrossbar() : Object("HugeCrossbar") {}
  HRESULT get_PinCounts(dshow::LONG* outputs, dshow::LONG* inputs) override {
    *outputs = *inputs = 0x7FFFFFFF;
    return S_OK;
  }
  HRESULT CanRoute(dshow::LONG, dshow::LONG) override { return ++queries, S_OK; }
  HRESULT Route(dshow::LONG, dshow::LONG) override { return ++queries, S_OK; }
  HRESULT get_IsRoutedTo(dshow::LONG, dshow::LONG* input) override {
    *input = 0;
    return ++queries, S_OK;
  }
  HRESULT get_CrossbarPinInfo(dshow::BOOL, dshow::LONG, dshow::LONG* related, dshow::LONG* type) override {
    *related = 0;
    *type = 1;
    return ++queries, S_OK;
  }
  int queries = 0;
};

TEST(CrossbarSummary, PinCountsPastTheBoundAreNotWalked) {
  auto xbar = com::Make<HugeCrossbar>();
  TCrossbar info;
  info.Refresh(xbar.Get());
  EXPECT_EQ(info.InputCount, 0);
  EXPECT_EQ(info.OutputCount, 0);
  EXPECT_EQ(info.Inputs.Count(), 0);
  EXPECT_EQ(xbar->queries, 0);
  EXPECT_FALSE(CrossbarPinAtIndex(xbar.Get(), true, 3));
  EXPECT_EQ(SaveCrossbarRouting(xbar.Get()), "");
}

// ---- picture values ------------------------------------------------------------------------------

struct PictureCase {
  const char* name;
  int device;
  dshow::LONG property;
  const char* entry;
  dshow::LONG value, flags;   // what the user sets in the device's own page
  int stored;                 // the registry value after the close
  const char* restoreCall;    // the device's call at the next build
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTable : public DeviceControlsTest, public ::testing::WithParamInterface<PictureCase> {};

// The cycle: set on the device, read back at close, set again at the next build with the
// control mode the device had.
TEST_P(PictureTable, AChangedPictureValueIsReadBackAndSetAgainWithItsFlags) {
  const PictureCase& k = GetParam();
  auto* c = Loaded(k.device);
  TLC& s = c->State();
  const std::string key = GetVideoDeviceRegKey(s);
  ASSERT_TRUE(Build(s));
  ASSERT_TRUE(s.ProcAmp);
  ASSERT_EQ(s.ProcAmp->Set(k.property, k.value, k.flags), S_OK);
  CloseGraph(s);
  EXPECT_EQ(Dword(key, k.entry), k.stored);
  size_t mark = Calls().size();
  ASSERT_TRUE(Build(s));
  Lines sets = Since(Calls(), mark, "ProcAmp Set");
  EXPECT_NE(std::find(sets.begin(), sets.end(), k.restoreCall), sets.end()) << ::testing::PrintToString(sets);
  for (const auto& line : sets) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  dshow::LONG value = 0, flags = 0;
  s.ProcAmp->Get(k.property, &value, &flags);
  EXPECT_EQ(value, k.value);
  EXPECT_EQ(flags, k.flags);
  CloseGraph(s);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PictureTable,
    ::testing::Values(PictureCase{"analog_brightness", kAnalogCard, dshow::VideoProcAmp_Brightness,
                                  "ProcAmp_Brightness", 7000, dshow::VideoProcAmp_Flags_Manual, 7000,
                                  "ProcAmp Set Brightness 7000 2"},
                      PictureCase{"webcam_gain", kWebcam, dshow::VideoProcAmp_Gain, "ProcAmp_Gain", 40,
                                  dshow::VideoProcAmp_Flags_Manual, 40, "ProcAmp Set Gain 40 2"},
                      // Automatic white balance stays automatic; the device keeps its own value.
                      PictureCase{"webcam_auto_white_balance", kWebcam, dshow::VideoProcAmp_WhiteBalance,
                                  "ProcAmp_WhiteBalance", 4500, dshow::VideoProcAmp_Flags_Auto, 4500,
                                  "ProcAmp Set WhiteBalance 4500 1"}));

TEST_F(DeviceControlsTest, ValuesOnlyInTheRegistryAreRestoredUnderManualControl) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  VideoEntry(s, "ProcAmp_Contrast").IntValue = 6000;  // as loaded from an earlier session
  size_t mark = Calls().size();
  ASSERT_TRUE(Build(s));
  Lines sets = Since(Calls(), mark, "ProcAmp Set Contrast");
  EXPECT_EQ(sets, Lines{"ProcAmp Set Contrast 6000 2"});
  CloseGraph(s);
}

TEST_F(DeviceControlsTest, WithoutStoredDeviceSettingsNoPictureValueIsSet) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  s.StoreDeviceSettingsInRegistry = false;
  size_t mark = Calls().size();
  ASSERT_TRUE(Build(s));
  EXPECT_EQ(Since(Calls(), mark, "ProcAmp Set"), Lines{});
  CloseGraph(s);
}

// ---- the registry after a close --------------------------------------------------------------------

TEST_F(DeviceControlsTest, ACloseOfTheAnalogCardsGraphLeavesItsDeviceValuesInTheRegistry) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  const std::string key = GetVideoDeviceRegKey(s);
  ASSERT_TRUE(Build(s));
  // The user tunes in the tuner's own dialog while the graph runs.
  ASSERT_GE(s.TVTuner->put_Channel(7, -1, -1), 0);
  CloseGraph(s);
  for (const char* flag : {"TVINFOAVAIL", "ANALOGVIDEODECODERAVAIL", "VIDEOCROSSBARAVAIL", "AUDIOCROSSBARAVAIL"})
    EXPECT_EQ(Dword(key, flag), 1) << flag;
  EXPECT_EQ(ReadText(key, "AMVideoCrossbar"), "2!0!3!");
  EXPECT_EQ(ReadText(key, "AMAudioCrossbar"), "2!0!2!");
  EXPECT_EQ(Dword(key, "TVChannel"), 7);
  EXPECT_EQ(Dword(key, "TVConnectInput"), 0);
  EXPECT_EQ(ReadText(key, "TVInputType"), "2!0!1!");
  EXPECT_EQ(Dword(key, "ANVOutputEnable"), 1);
  EXPECT_EQ(Dword(key, "ProcAmp_Brightness"), 5000);
  EXPECT_EQ(Dword(key, "ProcAmp_Hue"), 5000);
  EXPECT_EQ(Dword(key, "ProcAmp_Gamma"), kNotSet);  // the card has no gamma control
}

TEST_F(DeviceControlsTest, ValuesReadAtCloseStayWithTheDeviceTheGraphWasBoundWith) {
  auto* c = Loaded(kWebcam);
  const std::string webcamKey = GetVideoDeviceRegKey(c->State());
  c->SetVideoDevice(kAnalogCard);
  TLC& s = c->State();
  const std::string cardKey = GetVideoDeviceRegKey(s);
  ASSERT_TRUE(Build(s));
  ASSERT_EQ(s.ProcAmp->Set(dshow::VideoProcAmp_Brightness, 7000, dshow::VideoProcAmp_Flags_Manual), S_OK);
  c->SetVideoDevice(kWebcam);  // made current while the card's graph is up
  CloseGraph(s);
  EXPECT_EQ(Dword(cardKey, "ProcAmp_Brightness"), 7000);
  EXPECT_EQ(Dword(cardKey, "VIDEOCROSSBARAVAIL"), 1);
  EXPECT_EQ(Dword(cardKey, "_DeviceDiscovered"), 1);  // the rest of the card's key is kept
  EXPECT_EQ(Dword(webcamKey, "ProcAmp_Brightness"), 128);
  EXPECT_EQ(Dword(webcamKey, "VIDEOCROSSBARAVAIL"), 0);
  EXPECT_EQ(VideoEntry(s, "ProcAmp_Brightness").IntValue, 128);
  EXPECT_FALSE(VideoEntry(s, "TVINFOAVAIL").BoolValue);
}

// ---- analog standards -----------------------------------------------------------------------------

TEST_F(DeviceControlsTest, TheChosenStandardReachesTheDecoderAtTheNextBuild) {
  auto* c = Loaded(kAnalogCard);
  TLC& s = c->State();
  EXPECT_EQ(c->GetAnalogVideoStandards(), "NTSC M\r\nPAL B\r\nPAL D\r\nPAL I\r\nSECAM D\r\nSECAM K\r\n");
  EXPECT_EQ(c->GetAnalogVideoStandard(), 1);  // the card starts in PAL B
  c->SetAnalogVideoStandard(2);
  EXPECT_EQ(c->GetAnalogVideoStandard(), 2);
  size_t mark = Calls().size();
  ASSERT_TRUE(Build(s));
  EXPECT_EQ(Since(Calls(), mark, "put_TVFormat"), Lines{"put_TVFormat 0x20"});
  EXPECT_EQ(Since(Calls(), mark, "put_VCRHorizontalLocking").back(), "put_VCRHorizontalLocking 0");
  CloseGraph(s);
}

TEST_F(DeviceControlsTest, AStandardNameIsMatchedExactly) {
  EnableLog();
  struct Case {
    const char* name;
    int32_t bit;
    bool logged;
  };
  const Case cases[] = {{"PAL B", 0x10, false}, {"SECAM L1", 0x80000, false}, {"pal b", 0x1, true}, {"PAL G", 0x1, true}};
  for (const Case& k : cases) {
    size_t before = LogLines().size();
    EXPECT_EQ(AnalogStandardFromName(k.name), k.bit) << k.name;
    Lines lines = LogLines();
    Lines added(lines.begin() + static_cast<long>(before), lines.end());
    EXPECT_EQ(added, k.logged ? Lines{"ERROR: invalid tv format"} : Lines{}) << k.name;
  }
}

// ---- audio inputs ------------------------------------------------------------------------------------

TEST_F(DeviceControlsTest, TheChosenAudioInputAndItsLevelReachTheInputMixer) {
  auto* c = Loaded(kWebcam);
  TLC& s = c->State();
  ASSERT_TRUE(Build(s, true));
  ASSERT_EQ(c->GetAudioInputs(), "Line\r\nMicrophone\r\nCD Audio\r\n");
  size_t mark = Calls(devices::Category::AudioInput).size();
  c->SetAudioInput(2);
  for (int level : {-10000, -5000, 0, -10001, 1}) c->SetAudioInputLevel(level);
  c->SetAudioInput(3);
  EXPECT_EQ(Since(Calls(devices::Category::AudioInput), mark, ""),
            (Lines{"CD Audio put_Enable 1", "CD Audio put_MixLevel 0", "CD Audio put_MixLevel 0.5",
                   "CD Audio put_MixLevel 1"}));
  EXPECT_EQ(errors, (Lines{"40 Error: Audio input level out of range", "40 Error: Audio input level out of range",
                           "40 Error: Audio input pin index out of range"}));
  EXPECT_EQ(c->GetAudioInput(), 2);
  EXPECT_EQ(c->GetAudioInputLevel(), 0);
  CloseGraph(s);
}

}  // namespace
