// Device lists built from the device catalogue, the debounced rebuild after plugging and
// unplugging, discovery of each device into the registry, and a second run that only loads.
#include "engine/device_discovery.h"
#include "engine/device_lists.h"
#include "engine/device_selection.h"
#include "engine/graph_lifecycle.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/win/registry.h"

using namespace lumicor;
using enginetest::EngineTest;

namespace {

// Runs the device code end to end against a replaceable catalogue, a stepped clock and a registry
// that is read back through the Windows calls. A test usually fills the catalogue first. Creating
// a component then builds the lists that Devices() returns, and loading it discovers the selected
// device into its registry key. Catalogue changes made after that show up in events and lists only
// once Pass has stepped the clock and pumped messages far enough. The lists are shared by all
// components of a test, so events are checked for each component, while counts and names are
// checked once.
class DeviceListTest : public EngineTest {
 protected:
  void Plug(const devices::CatalogueData& data) {
    // Replacing the catalogue makes change messages. They are pumped here, so a component created
    // afterwards starts from a settled catalogue instead of seeing its first devices as arrivals.
    devices::ReplaceCatalogue(data);
    app.ProcessMessages();
  }
  // Brings a component to the state it has after its form was loaded. Preview is switched off
  // first, so that FinishLoading selects and discovers devices without starting a graph. Handlers
  // attached to the result miss whatever fired during loading.
  lumicor::TLumicor* LoadedComponent() {
    auto* c = NewComponent();
    c->SetAutoStartPreview(false);
    c->State().ComponentLoaded = true;
    c->FinishLoading();
    return c;
  }
  // Pumps for `ms` of clock time in 100 ms steps.
  void Pass(int ms) {
    // The messages are pumped after each step, so something due halfway is handled at its own time
    // and not in one batch at the end. A span that is not a multiple of 100 is rounded up:
    // Pass(250) takes three steps, 300 ms.
    for (int t = 0; t < ms; t += 100) {
      win::Sleep(100);
      app.ProcessMessages();
    }
  }
  static std::vector<std::string> NamesOf(const TDevices& list) {
    std::vector<std::string> names;
    for (const auto& item : list.Items) names.push_back(item.Name);
    return names;
  }
};

TEST_F(DeviceListTest, TheListsShowTheCatalogueWithTheirMarksAndExclusions) {
  Plug(devices::BuiltInCatalogue());
  // An unloaded component is enough here: the lists are already built when it has been created.
  NewComponent();
  DeviceGlobals& g = Devices();
  EXPECT_EQ(NamesOf(*g.VideoDevices),
            (std::vector<std::string>{"USB Camera (WDM)", "Analog TV Capture (WDM)", "VFW Video Capture (vfw)",
                                      "SONY DCR-TRV900 CAMCORDER DV"}));
  EXPECT_EQ(NamesOf(*g.AudioDevices), (std::vector<std::string>{"USB Audio Device (WDM)"}));
  EXPECT_EQ(NamesOf(*g.VideoCompressors),
            (std::vector<std::string>{"MJPEG Compressor", "MPEG-4 Video Encoder", "DV Video Encoder"}));
  EXPECT_EQ(g.VideoCompressors->EnumCount, 4);  // the excluded one is counted, not listed
  auto audioCompressors = NamesOf(*g.AudioCompressors);
  EXPECT_EQ(audioCompressors, (std::vector<std::string>{"IMA ADPCM", "GSM 6.10", "CCITT A-Law", "CCITT u-Law"}));
  const TCapDeviceInfo& cam = g.VideoDevices->Items[0];
  EXPECT_TRUE(cam.IsWDM);
  EXPECT_EQ(cam.HardwareId, "VID_046D PID_08B2 MI_00");
  EXPECT_EQ(cam.InstanceId, "6&1a2b&0&0000");
  // The key name becomes one part of a registry path, where a backslash would split it into nested
  // keys.
  EXPECT_EQ(cam.KeyName.find('\\'), std::string::npos);
  EXPECT_EQ(g.VideoDevices->GetNames(), "USB Camera (WDM)\r\nAnalog TV Capture (WDM)\r\nVFW Video Capture (vfw)\r\n"
                                        "SONY DCR-TRV900 CAMCORDER DV\r\n");
  EXPECT_EQ(g.VideoDevices->Change, 0);  // a first build never reports a change
}

TEST_F(DeviceListTest, AnEmptyCategoryGivesAnEmptyListAndNoVideoDevicesEvent) {
  // The fixture has emptied the catalogue, so nothing is plugged here. LoadedComponent is not used
  // because the handler must be attached before FinishLoading, which raises the event.
  auto* c = NewComponent();
  int none = 0;
  c->OnNoVideoDevices = [&](vcl::TObject*) { ++none; };
  c->State().ComponentLoaded = true;
  c->FinishLoading();
  EXPECT_EQ(Devices().VideoDevices->Count(), 0);
  EXPECT_EQ(none, 1);
}

TEST_F(DeviceListTest, PluggingAndUnpluggingIsReportedOnceAfterTheChangesSettle) {
  devices::CatalogueData data = devices::BuiltInCatalogue();
  auto camera = data.In(devices::Category::VideoInput)[0];
  // One camera is kept, so every later change in the video list comes from the second one.
  data.In(devices::Category::VideoInput) = {camera};
  Plug(data);
  auto* a = LoadedComponent();
  auto* b = LoadedComponent();
  std::vector<std::string> events;
  for (auto* c : {a, b}) {
    std::string who = c == a ? "a" : "b";
    c->OnDeviceArrival = [&events, who](vcl::TObject*) { events.push_back("arrival " + who); };
    c->OnDeviceRemoval = [&events, who](vcl::TObject*) { events.push_back("removal " + who); };
  }
  // Three changes less than a second apart: one rebuild, one to two seconds after the last.
  auto second = camera;
  second.friendlyName = "USB Camera";
  // Only the display name tells the two cameras apart. Both are shown as "USB Camera (WDM)", so
  // the list must hold two entries with equal names.
  second.displayName = camera.displayName + "2";
  devices::AddDevice(devices::Category::VideoInput, second);
  Pass(400);
  devices::RemoveDevice(devices::Category::VideoInput, second.displayName);
  Pass(400);
  devices::AddDevice(devices::Category::VideoInput, second);
  Pass(900);
  // The changes came at 0, 400 and 800 ms and the clock stands at 1700 ms, which is only 900 ms
  // after the last of them. An event here would mean that the wait was not counted from the last
  // change.
  EXPECT_TRUE(events.empty());
  Pass(1200);
  // Add, remove and add again come out as a single arrival for each component, in the order the
  // components were created.
  EXPECT_EQ(events, (std::vector<std::string>{"arrival a", "arrival b"}));
  EXPECT_EQ(NamesOf(*Devices().VideoDevices), (std::vector<std::string>{"USB Camera (WDM)", "USB Camera (WDM)"}));
  // A second camera does not take the selection away from the first.
  EXPECT_EQ(a->VideoDevice(), 0);

  events.clear();
  devices::RemoveDevice(devices::Category::VideoInput, second.displayName);
  // 2200 ms lies past the two seconds a rebuild may take, so one call covers the whole wait.
  Pass(2200);
  EXPECT_EQ(events, (std::vector<std::string>{"removal a", "removal b"}));
  EXPECT_EQ(Devices().VideoDevices->Count(), 2);  // the lists only grow
}

TEST_F(DeviceListTest, TheOnlyDevicePluggedInIsSelectedByEveryComponent) {
  // Loaded while the catalogue is still empty, so the component has no video device until the
  // arrival below.
  auto* c = LoadedComponent();
  int changes = 0;
  c->OnChangeVideoDevice = [&](vcl::TObject*) { ++changes; };
  // This copy only supplies the camera's description. The live catalogue stays empty until
  // AddDevice.
  devices::CatalogueData data = devices::BuiltInCatalogue();
  devices::AddDevice(devices::Category::VideoInput, data.In(devices::Category::VideoInput)[0]);
  Pass(2200);
  EXPECT_EQ(Devices().VideoDevices->Count(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(VideoEntry(c->State(), "_DeviceDiscovered").BoolValue);
}

TEST_F(DeviceListTest, DiscoveryWritesEachDevicesKeyAndALaterRunOnlyLoadsIt) {
  // The log has to be on before the component loads, because the line counted further down is
  // written during discovery.
  EnableLog();
  Plug(devices::BuiltInCatalogue());
  auto* c = LoadedComponent();
  TLC& s = c->State();
  std::string key = GetVideoDeviceRegKey(s);
  EXPECT_EQ(key, "\\Software\\Lumicor\\Devices\\USB Camera (WDM) " + Devices().VideoDevices->Items[0].KeyName);
  // The registry as another reader sees it.
  win::HKEY hkey = nullptr;
  // The engine's key starts with a backslash, while the Windows call takes a path relative to the
  // root key, so the first character is dropped.
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.substr(1).c_str(), 0, win::KEY_READ, &hkey),
            win::ERROR_SUCCESS);
  auto dword = [&](const char* name) {
    // The size goes in as the room available and comes back as the bytes written, so it is set
    // afresh for each value.
    win::DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(win::RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size),
              win::ERROR_SUCCESS)
        << name;
    return value;
  };
  EXPECT_EQ(dword("_DeviceDiscovered"), 1u);
  EXPECT_EQ(dword("_IsVfw"), 0u);
  EXPECT_EQ(dword("_IsProcampAvail"), 1u);
  EXPECT_EQ(dword("DummyEND"), 2147483647u);
  win::RegCloseKey(hkey);
  auto lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN Discovering USB Camera (WDM)"), 1);

  // A second run of the program: the device is known, nothing is discovered again.
  delete c;
  FinalizeLumicorUnit();
  win::testing::ReloadRegistry();
  // Emptied so that the discovery line of the first run cannot be taken for one of the second. The
  // file itself stays, which keeps the log switched on.
  testsupport::WriteFile(dir.File("log.txt"), "");
  lumicor::testing::ResetProcessLog();
  auto* again = LoadedComponent();
  EXPECT_TRUE(VideoEntry(again->State(), "_DeviceDiscovered").BoolValue);
  // The flag above would also be set after a repeated discovery. Only the absence of this line
  // shows that the settings were loaded.
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("BEGIN Discovering"), std::string::npos) << line;
}

TEST_F(DeviceListTest, ADeviceHeldByAnotherComponentsGraphIsRecognised) {
  Plug(devices::BuiltInCatalogue());
  auto* a = LoadedComponent();
  auto* b = LoadedComponent();
  EXPECT_FALSE(IsDeviceInUse(*Devices().VideoDevices, 0));
  // Bind the camera into a's graph under its graph name.
  ASSERT_TRUE(CreateGraph(a->State()));
  int32_t index = 0;
  // Starts as true so that the false expected after b's attempt must have been written by a call.
  bool free = true;
  ASSERT_TRUE(BindDevice(a->State(), Devices().VideoDevices.get(), index, free, a->State().VideoCaptureFilter));
  EXPECT_TRUE(IsDeviceInUse(*Devices().VideoDevices, 0));
  std::vector<std::string> errors;
  // Code and text are joined, so one comparison checks both the number 97 and the message.
  b->OnErrorLog = [&](vcl::TObject*, int code, const std::string& msg) { errors.push_back(std::to_string(code) + " " + msg); };
  ASSERT_TRUE(CreateGraph(b->State()));
  EXPECT_FALSE(BindDevice(b->State(), Devices().VideoDevices.get(), index, free, b->State().VideoCaptureFilter));
  EXPECT_FALSE(free);
  EXPECT_EQ(errors, (std::vector<std::string>{"97 Error: device USB Camera (WDM) already in use"}));
  CloseGraph(a->State());
  CloseGraph(b->State());
}

TEST_F(DeviceListTest, TwoLongDisplayNamesThatDifferLateGiveTwoKeys) {
  devices::CatalogueData data = devices::BuiltInCatalogue();
  auto camera = data.In(devices::Category::VideoInput)[0];
  // Both names share the camera's own name and 200 more characters, so a key made from a shortened
  // name would be the same for the two devices.
  const std::string stem = camera.displayName + std::string(200, 'x');
  auto first = camera, second = camera;
  first.displayName = stem + "-first";
  second.displayName = stem + "-second";
  data.In(devices::Category::VideoInput) = {first, second};
  Plug(data);
  auto* c = LoadedComponent();
  std::string firstKey = GetVideoDeviceRegKey(c->State());
  // Selecting the second device also discovers it, which is why both keys can be opened below.
  c->SetVideoDevice(1);
  std::string secondKey = GetVideoDeviceRegKey(c->State());
  EXPECT_NE(firstKey, secondKey);
  // Both keys, named by the whole display name, hold their own device's settings.
  for (const std::string& display : {first.displayName, second.displayName}) {
    std::string key = "Software\\Lumicor\\Devices\\USB Camera (WDM) " + DeviceKeyName(display);
    win::HKEY hkey = nullptr;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &hkey), win::ERROR_SUCCESS)
        << key;
    win::DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(win::RegQueryValueExA(hkey, "_DeviceDiscovered", nullptr, &type, reinterpret_cast<win::BYTE*>(&value),
                                    &size),
              win::ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    win::RegCloseKey(hkey);
  }
}

// Delivery to the components must survive an exception in one handler: it is reported through the
// application's OnException, and b is still told.
TEST_F(DeviceListTest, AThrowingArrivalHandlerLeavesTheNextComponentTold) {
  auto* a = LoadedComponent();
  auto* b = LoadedComponent();
  std::vector<std::string> seen;
  a->OnDeviceArrival = [&](vcl::TObject*) {
    seen.push_back("a");
    throw std::runtime_error("handler of a failed");
  };
  b->OnDeviceArrival = [&](vcl::TObject*) { seen.push_back("b"); };
  std::vector<std::string> reported;
  app.OnException = [&](vcl::TObject*, const std::exception& e) { reported.push_back(e.what()); };
  devices::AddDevice(devices::Category::VideoInput,
                     devices::BuiltInCatalogue().In(devices::Category::VideoInput)[0]);
  Pass(2200);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"handler of a failed"}));
  // b went on with its own arrival step: the only device is its current one.
  EXPECT_TRUE(VideoEntry(b->State(), "_DeviceDiscovered").BoolValue);
  // The manager still sees the next change.
  seen.clear();
  auto second = devices::BuiltInCatalogue().In(devices::Category::VideoInput)[1];
  devices::AddDevice(devices::Category::VideoInput, second);
  Pass(2200);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

struct DiscoveryCase {
  const char* name;
  int device;                                   // index into the video device list, -1: the audio device
  std::vector<std::pair<const char*, int>> dwords;  // registry values after the first selection
  std::pair<const char*, const char*> text;     // one text value, or {nullptr, nullptr}
};

// GoogleTest finds this overload by its name and prints the case name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryTable : public DeviceListTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// Selects the device, then reads its key directly from the registry, so the values are checked as
// stored and not as the component holds them in memory.
TEST_P(DiscoveryTable, EachDeviceIsDiscoveredIntoItsRegistryKey) {
  const DiscoveryCase& dc = GetParam();
  Plug(devices::BuiltInCatalogue());
  auto* c = LoadedComponent();
  // The audio case leaves the selection alone: loading has already picked the only audio device,
  // and its own key is read instead.
  if (dc.device >= 0) c->SetVideoDevice(dc.device);
  std::string key = dc.device >= 0 ? GetVideoDeviceRegKey(c->State()) : GetAudioDeviceRegKey(c->State());
  win::HKEY hkey = nullptr;
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.substr(1).c_str(), 0, win::KEY_READ, &hkey),
            win::ERROR_SUCCESS)
      << key;
  for (const auto& [name, expected] : dc.dwords) {
    win::DWORD value = 0, size = sizeof value, type = 0;
    ASSERT_EQ(win::RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size),
              win::ERROR_SUCCESS)
        << name;
    // The stored value is unsigned and the table holds int, so it is cast to compare like with
    // like.
    EXPECT_EQ(static_cast<int>(value), expected) << name;
  }
  // A null name marks a case without a text value.
  if (dc.text.first) {
    char buf[512] = {};
    win::DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(win::RegQueryValueExA(hkey, dc.text.first, nullptr, &type, reinterpret_cast<win::BYTE*>(buf), &size),
              win::ERROR_SUCCESS);
    EXPECT_STREQ(buf, dc.text.second);
  }
  win::RegCloseKey(hkey);
}

// The indexes follow the order of the built-in catalogue: 0 is the USB camera, 1 the analog card,
// 2 the VFW device and 3 the camcorder. Reordering that catalogue would pair devices with the
// wrong expectations. In the audio text every input name, the last included, ends with a line
// break.
INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryTable,
    ::testing::Values(
        DiscoveryCase{"webcam", 0,
                      {{"_DeviceDiscovered", 1}, {"_IsVfw", 0}, {"_IsProcampAvail", 1}, {"_IsVideoCrossbarAvail", 0},
                       {"_IsAnalogVideoIn", 0}, {"_IsDigitalVideoIn", 0}},
                      {nullptr, nullptr}},
        DiscoveryCase{"analog_card", 1,
                      {{"_DeviceDiscovered", 1}, {"_IsAnalogVideoIn", 1}, {"_IsVideoCrossbarAvail", 1},
                       {"_IsTVTunerAvail", 1}, {"_IsAnalogVideoDecoderAvail", 1}},
                      {nullptr, nullptr}},
        DiscoveryCase{"vfw_camera", 2, {{"_DeviceDiscovered", 1}, {"_IsVfw", 1}}, {nullptr, nullptr}},
        DiscoveryCase{"dv_camcorder", 3,
                      {{"_DeviceDiscovered", 1}, {"_IsDigitalVideoIn", 1}, {"ExtTransportAvail", 1},
                       {"TimeCodeReaderAvail", 1}},
                      {nullptr, nullptr}},
        DiscoveryCase{"audio_device", -1, {{"_DeviceDiscovered", 1}, {"AudioInput", 0}},
                      {"AudioInputs", "Line\r\nMicrophone\r\nCD Audio\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
