// The device settings store: what the tables leave in the registry (read back through the
// registry calls, not through the store), what they take back from values a user or an older
// program left there, value lists, the tuner and crossbar lists on small fake devices, filter
// state through a fake persisting compressor, and the version check of the whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/lumicor.h"
#include "engine/settings_store.h"
#include "platform/com/object.h"
#include "platform/com/persist.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/home.h"
#include "platform/win/registry.h"
#include "support/temp_dir.h"

using namespace lumicor;
using com::E_FAIL;
using com::E_NOTIMPL;
using com::HRESULT;
using com::LONG;
using com::S_OK;
using win::DWORD;

namespace {

// ---------------------------------------------------------------------------------------------
// Registry access that does not go through the store

using RawValue = std::pair<DWORD, std::string>;  // type, bytes

// Returns the stored type together with the exact bytes. A missing key or value gives type 0 and a
// marker text, which differs from the REG_SZ, REG_BINARY and REG_DWORD the tables write, so tests
// can check for absence with .first == 0.
RawValue Raw(const std::string& key, const std::string& name) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
    return {0, "<no key>"};
  DWORD type = 0, size = 0;
  std::string data;
  // The first call passes no buffer and only asks for type and size, the second fills a string of
  // that size. The size of a REG_SZ counts its terminating NUL, so expected strings have to be
  // built with Sz().
  LONG r = win::RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size);
  if (r == win::ERROR_SUCCESS) {
    data.resize(size);
    r = win::RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()),
                              &size);
  }
  win::RegCloseKey(h);
  return r == win::ERROR_SUCCESS ? RawValue{type, data} : RawValue{0, "<no value>"};
}

// Opening does not create a key, so this probe leaves the registry as it found it and can be used
// before and after a save.
bool KeyPresent(const std::string& key) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
    return false;
  win::RegCloseKey(h);
  return true;
}

// Value names and types of a key, in the order the key lists them.
std::vector<std::pair<std::string, DWORD>> Values(const std::string& key) {
  std::vector<std::pair<std::string, DWORD>> out;
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // The length is both input and output: the call replaces the buffer size with the length of
    // the name, without its NUL. It has to start at the full buffer size for every value, or a
    // short name would leave too little room for a longer one after it.
    DWORD len = sizeof name, type = 0;
    // Running past the last value is reported as an error too, so this is the normal way out of
    // the loop.
    if (win::RegEnumValueA(h, i, name, &len, nullptr, &type, nullptr, nullptr) != win::ERROR_SUCCESS) break;
    out.emplace_back(std::string(name, len), type);
  }
  win::RegCloseKey(h);
  return out;
}

// Creates the key with its missing parents, or opens the one that is there, and stores the bytes
// unchecked, so a test can plant a REG_DWORD of two bytes or a text where a number belongs. A
// failed ASSERT returns from this helper only; the calling test runs on.
void Seed(const std::string& key, const std::string& name, DWORD type, const std::string& data) {
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                 nullptr, &h, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExA(h, name.c_str(), 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
            win::ERROR_SUCCESS);
  win::RegCloseKey(h);
}

// The four bytes as they lie in memory, which is how REG_DWORD data is handed to and returned by
// the registry calls. Negative numbers pass through unchanged.
std::string Dword(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Double(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// Adds the NUL that a stored REG_SZ carries, so Sz("") is one byte long and not empty.
std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }

// The last part of the key is the device's Name, a space and its KeyName. Both constants must
// match the devices that SetUp puts into the lists.
const std::string kCamKey = "Software\\Lumicor\\Devices\\USB Camera (WDM) @device:pnp: usb#vid_046d#1";
const std::string kMicKey = "Software\\Lumicor\\Devices\\Line In (WDM) @device:cm: wave 0";

// Gives each test one camera, one audio input and an empty compressor list, with both tables at
// their defaults. Tests that set no device index rely on a new TLC pointing at the first entry of
// each list. The tests change Devices() and the registry, which live outside the fixture, so both
// are put back around each test.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
    Devices().VideoDevices = std::make_unique<TDevices>();
    Devices().AudioDevices = std::make_unique<TDevices>();
    Devices().VideoCompressors = std::make_unique<TDevices>();
    Devices().VideoDevices->Items.push_back(Device("USB Camera (WDM)", "@device:pnp: usb#vid_046d#1"));
    Devices().AudioDevices->Items.push_back(Device("Line In (WDM)", "@device:cm: wave 0"));
    InitVideoRegSave(lc.VideoRegSave);
    InitAudioRegSave(lc.AudioRegSave);
  }
  void TearDown() override {
    // The device lists are not owned by the fixture. Left in place, devices pushed by one test
    // would still be there after it.
    FreeDeviceLists();
    win::testing::ReloadRegistry();
    win::home::ResetForTests();
  }
  static TCapDeviceInfo Device(const std::string& name, const std::string& keyName) {
    TCapDeviceInfo d;
    d.Name = name;
    d.KeyName = keyName;
    return d;
  }
  // A table read afresh, as the device preparation does before each load.
  void ReloadTables() {
    // Defaults go in first because a load only changes entries with a usable stored value;
    // otherwise an entry could keep what the previous load or the test itself put there. The
    // registry is reloaded before the tables are read, so the values come from what was stored, as
    // in a later run.
    InitVideoRegSave(lc.VideoRegSave);
    InitAudioRegSave(lc.AudioRegSave);
    win::testing::ReloadRegistry();
    LoadVideoRegSave(lc);
    LoadAudioRegSave(lc);
  }

  testsupport::TempDir dir;
  TLC lc{nullptr};
};

// ---------------------------------------------------------------------------------------------
// Tables

TEST_F(SettingsStore, FirstSaveWritesEveryEntryWithItsRegistryTypeMarkersIncluded) {
  EXPECT_FALSE(KeyPresent(kCamKey));
  // The save writes nothing for a device without this flag, so every test that expects stored
  // values sets it or has it loaded first.
  VideoEntry(lc, "_DeviceDiscovered").BoolValue = true;
  AudioEntry(lc, "_DeviceDiscovered").BoolValue = true;
  SaveVideoRegSave(lc);
  SaveAudioRegSave(lc);

  // The three type counts add up to the total, 4 + 1 + 44 = 49 for video and 1 + 0 + 9 = 10 for
  // audio, so a value of a fourth type cannot slip in. Adding or removing a table entry changes
  // these numbers and may shift the marker positions.
  struct Expect {
    std::string key;
    size_t count, strings, binaries, dwords;
    std::map<size_t, std::string> markers;  // position in the key -> name
  };
  const Expect tables[] = {
      {kCamKey, 49, 4, 1, 44, {{0, "DummyBEGIN"}, {23, "DummyMAYNOTBESAVED"}, {48, "DummyEND"}}},
      {kMicKey, 10, 1, 0, 9, {{0, "DummyBEGIN"}, {3, "DummyMAYNOTBESAVED"}, {9, "DummyEND"}}},
  };
  for (const Expect& t : tables) {
    SCOPED_TRACE(t.key);
    auto values = Values(t.key);
    // This has to stop the test on a mismatch, because the marker check below indexes values by
    // position, up to 48 for video and 9 for audio, and would read past a shorter list.
    ASSERT_EQ(values.size(), t.count);
    size_t strings = 0, binaries = 0, dwords = 0;
    for (auto& [name, type] : values) {
      // Each comparison adds 0 or 1 to its counter.
      strings += type == win::REG_SZ;
      binaries += type == win::REG_BINARY;
      dwords += type == win::REG_DWORD;
    }
    EXPECT_EQ(strings, t.strings);
    EXPECT_EQ(binaries, t.binaries);
    EXPECT_EQ(dwords, t.dwords);
    for (auto& [pos, name] : t.markers) {
      EXPECT_EQ(values[pos].first, name);
      EXPECT_EQ(Raw(t.key, name), (RawValue{win::REG_DWORD, Dword(2147483647)}));
    }
  }

  // Apart from _DeviceDiscovered these are untouched defaults, one or more per storage form: flags
  // as a REG_DWORD of 0 or 1, numbers as REG_DWORD, the frame rate as the eight bytes of a double,
  // and an empty string as a single NUL.
  const struct {
    std::string key, name;
    RawValue value;
  } rows[] = {
      {kCamKey, "_DeviceDiscovered", {win::REG_DWORD, Dword(1)}},
      {kCamKey, "_IsVfw", {win::REG_DWORD, Dword(0)}},
      {kCamKey, "VideoCrossbarInputs", {win::REG_SZ, Sz("")}},
      {kCamKey, "FrameRate", {win::REG_BINARY, Double(25.0)}},
      {kCamKey, "TVVideoSubChannel", {win::REG_DWORD, Dword(2147483647)}},
      {kCamKey, "ProcAmp_Gain", {win::REG_DWORD, Dword(2147483647)}},
      {kCamKey, "VideoSize", {win::REG_DWORD, Dword(0)}},
      {kMicKey, "AudioInputLevel", {win::REG_DWORD, Dword(-5000)}},
      {kMicKey, "AudioInputs", {win::REG_SZ, Sz("")}},
  };
  for (auto& r : rows) EXPECT_EQ(Raw(r.key, r.name), r.value) << r.name;
}

TEST_F(SettingsStore, AnUndiscoveredDeviceLeavesNoKey) {
  VideoEntry(lc, "VideoSize").IntValue = 3;  // a user's choice does not make the device known
  SaveVideoRegSave(lc);
  SaveAudioRegSave(lc);
  EXPECT_FALSE(KeyPresent(kCamKey));
  EXPECT_FALSE(KeyPresent(kMicKey));
}

TEST_F(SettingsStore, WithoutStoreDeviceSettingsOnlyCapabilitiesComeBackAndTheNextSaveResetsTheRest) {
  // What a previous run stored for both devices.
  Seed(kCamKey, "_DeviceDiscovered", win::REG_DWORD, Dword(1));
  // This value and the next three describe what the device can do and are expected back in both
  // passes below. The remaining camera values are settings and come back only with
  // StoreDeviceSettingsInRegistry on.
  Seed(kCamKey, "_IsTVTunerAvail", win::REG_DWORD, Dword(1));
  Seed(kCamKey, "VideoCrossbarInputs", win::REG_SZ, Sz("Composite\r\nS-Video\r\n"));
  Seed(kCamKey, "ANTVFormats", win::REG_DWORD, Dword(0x31));
  Seed(kCamKey, "AUDIOCROSSBARAVAIL", win::REG_DWORD, Dword(1));
  Seed(kCamKey, "VideoSize", win::REG_DWORD, Dword(3));
  Seed(kCamKey, "FrameRate", win::REG_BINARY, Double(15.0));
  Seed(kCamKey, "AMVideoCrossbar", win::REG_SZ, Sz("2!1!4!"));
  Seed(kCamKey, "ProcAmp_Hue", win::REG_DWORD, Dword(-7));
  Seed(kMicKey, "_DeviceDiscovered", win::REG_DWORD, Dword(1));
  Seed(kMicKey, "AudioInputs", win::REG_SZ, Sz("Mic\r\nLine\r\n"));
  Seed(kMicKey, "AIsAudioCrossbarAvail", win::REG_DWORD, Dword(1));
  Seed(kMicKey, "AudioInputLevel", win::REG_DWORD, Dword(-100));

  // The pass with the switch on runs first, so the second one also shows that settings loaded
  // earlier do not linger in the tables.
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "StoreDeviceSettingsInRegistry" : "not StoreDeviceSettingsInRegistry");
    lc.StoreDeviceSettingsInRegistry = store;
    ReloadTables();
    EXPECT_TRUE(VideoEntry(lc, "_DeviceDiscovered").BoolValue);
    EXPECT_TRUE(VideoEntry(lc, "_IsTVTunerAvail").BoolValue);
    EXPECT_EQ(VideoEntry(lc, "VideoCrossbarInputs").StrValue, "Composite\r\nS-Video\r\n");
    EXPECT_EQ(VideoEntry(lc, "ANTVFormats").IntValue, 0x31);
    EXPECT_TRUE(VideoEntry(lc, "AUDIOCROSSBARAVAIL").BoolValue);
    EXPECT_EQ(VideoEntry(lc, "VideoSize").IntValue, store ? 3 : 0);
    EXPECT_EQ(VideoEntry(lc, "FrameRate").FloatValue, store ? 15.0 : 25.0);
    EXPECT_EQ(VideoEntry(lc, "AMVideoCrossbar").StrValue, store ? "2!1!4!" : "");
    EXPECT_EQ(VideoEntry(lc, "ProcAmp_Hue").IntValue, store ? -7 : kNotSet);
    EXPECT_TRUE(AudioEntry(lc, "_DeviceDiscovered").BoolValue);
    EXPECT_EQ(AudioEntry(lc, "AudioInputs").StrValue, "Mic\r\nLine\r\n");
    // Unlike AUDIOCROSSBARAVAIL in the video table, this audio entry follows the switch like a
    // setting, in spite of its name.
    EXPECT_EQ(AudioEntry(lc, "AIsAudioCrossbarAvail").BoolValue, store);
    EXPECT_EQ(AudioEntry(lc, "AudioInputLevel").IntValue, store ? -100 : -5000);
  }

  // The tables are now as the second pass left them: capabilities loaded, settings at their
  // defaults, _DeviceDiscovered true. A save writes the whole table whatever the switch says, so
  // the stored VideoSize goes from 3 to 0 and FrameRate from 15.0 to 25.0, while ANTVFormats keeps
  // 0x31.
  SaveVideoRegSave(lc);
  SaveAudioRegSave(lc);
  EXPECT_EQ(Raw(kCamKey, "VideoSize"), (RawValue{win::REG_DWORD, Dword(0)}));
  EXPECT_EQ(Raw(kCamKey, "FrameRate"), (RawValue{win::REG_BINARY, Double(25.0)}));
  EXPECT_EQ(Raw(kCamKey, "ANTVFormats"), (RawValue{win::REG_DWORD, Dword(0x31)}));
  EXPECT_EQ(Raw(kMicKey, "AudioInputLevel"), (RawValue{win::REG_DWORD, Dword(-5000)}));
}

TEST_F(SettingsStore, ValuesOfAnotherTypeOrSizeKeepTheirDefaults) {
  // A stored value is used only when its type suits the entry and, for numbers, its size is exact:
  // four bytes for a REG_DWORD, eight for the frame rate. Seven or nine bytes of a double are both
  // refused.
  const struct {
    const char* name;  // an entry of the video table
    DWORD type;
    std::string data;
    // Checked by comparing the entry with its default, so a row that expects true must seed
    // something other than the default.
    bool taken;
  } rows[] = {
      {"VideoSize", win::REG_SZ, Sz("3"), false},  // edited by hand
      {"VideoSubtype", win::REG_BINARY, Dword(2), false},
      {"TVChannel", win::REG_DWORD, std::string("\5\0", 2), false},
      {"VideoCrossbarInput", win::REG_DWORD, Dword(2), true},
      {"_IsVfw", win::REG_SZ, Sz("1"), false},
      {"_IsOverlayAvailable", win::REG_DWORD, Dword(5), true},  // any value but 0
      {"FrameRate", win::REG_BINARY, Double(29.97).substr(0, 7), false},
      {"FrameRate", win::REG_BINARY, Double(29.97) + "x", false},
      {"FrameRate", win::REG_DWORD, Dword(30), false},
      {"FrameRate", 11 /* REG_QWORD */, Double(29.97), false},
      {"TVInputType", win::REG_DWORD, Dword(1), false},
      {"TVInputType", win::REG_BINARY, "2!0!1!", false},
      {"TVInputType", win::REG_EXPAND_SZ, Sz("%HOME%"), true},
      {"AMVideoCrossbar", win::REG_SZ, std::string("2!1!\0junk", 9), true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " type " + std::to_string(r.type) + " size " +
                 std::to_string(r.data.size()));
    // Several rows seed the same name, and others seed a different one. Without this the value of
    // an earlier row would still be stored and would show up as a change in an entry that should
    // hold its default.
    win::RegDeleteTreeA(win::HKEY_CURRENT_USER, "Software\\Lumicor");
    Seed(kCamKey, r.name, r.type, r.data);
    ReloadTables();
    // A second table that never sees the registry. Both are filled by InitVideoRegSave, so equal
    // positions hold the same entry and can be compared by index.
    TVideoRegSave defaults;
    InitVideoRegSave(defaults);
    const TSaveInfo* seeded = nullptr;
    for (size_t i = 0; i < lc.VideoRegSave.size(); ++i) {
      const TSaveInfo& e = lc.VideoRegSave[i];
      if (e.Name == r.name) {
        seeded = &e;
        continue;
      }
      EXPECT_EQ(e.IntValue, defaults[i].IntValue) << e.Name;
      EXPECT_EQ(e.StrValue, defaults[i].StrValue) << e.Name;
    }
    // A misspelt name in the rows ends the test here, before the pointer is used to work out an
    // index.
    ASSERT_NE(seeded, nullptr);
    size_t index = static_cast<size_t>(seeded - lc.VideoRegSave.data());
    // Which field a load fills depends on the kind of entry, so all four are compared: a number
    // moves IntValue, a string StrValue, a flag BoolValue and the frame rate FloatValue.
    bool changed = seeded->IntValue != defaults[index].IntValue ||
                   seeded->StrValue != defaults[index].StrValue ||
                   seeded->BoolValue != defaults[index].BoolValue ||
                   seeded->FloatValue != defaults[index].FloatValue;
    EXPECT_EQ(changed, r.taken);
    if (r.taken && seeded->Kind == sk_String) {
      // Going through c_str() cuts the expected text the same way: the nine bytes of "2!1!\0junk"
      // become "2!1!", and "%HOME%" stays as it is although its type is REG_EXPAND_SZ.
      EXPECT_EQ(seeded->StrValue, std::string(r.data.c_str())) << "cut at the first NUL, not expanded";
    }
  }
}

TEST_F(SettingsStore, FrameRateRoundTripsAsItsEightBytes) {
  VideoEntry(lc, "_DeviceDiscovered").BoolValue = true;
  VideoEntry(lc, "FrameRate").FloatValue = 29.97;
  SaveVideoRegSave(lc);
  RawValue stored = Raw(kCamKey, "FrameRate");
  EXPECT_EQ(stored.first, win::REG_BINARY);
  // Least significant byte first, so these read backwards as the bit pattern 0x403DF851EB851EB8.
  const unsigned char expected[8] = {0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF8, 0x3D, 0x40};  // 29.97
  EXPECT_EQ(stored.second, std::string(reinterpret_cast<const char*>(expected), 8));

  ReloadTables();
  // Exact comparison of doubles is right here, because the bits are stored and read back without a
  // conversion through text.
  EXPECT_EQ(VideoEntry(lc, "FrameRate").FloatValue, 29.97);
}

TEST_F(SettingsStore, TwoIdenticalCamerasKeepTwoKeys) {
  auto& cams = Devices().VideoDevices->Items;
  // The names are equal and the key names differ only in their last digit, so the KeyName part
  // alone keeps the two registry keys apart.
  cams = {Device("USB Camera (WDM)", "@device:pnp: usb#vid_046d#1"),
          Device("USB Camera (WDM)", "@device:pnp: usb#vid_046d#2")};
  const int sizes[] = {1, 2};
  for (int i = 0; i < 2; ++i) {
    // The registry key is worked out from this index when the save runs, so it has to be set
    // first. The table is then started afresh, because both cameras share the one table in lc.
    lc.CurrentVideoDevice = i;
    InitVideoRegSave(lc.VideoRegSave);
    VideoEntry(lc, "_DeviceDiscovered").BoolValue = true;
    VideoEntry(lc, "VideoSize").IntValue = sizes[i];
    SaveVideoRegSave(lc);
  }
  EXPECT_EQ(Raw(kCamKey, "VideoSize"), (RawValue{win::REG_DWORD, Dword(1)}));
  EXPECT_EQ(Raw("Software\\Lumicor\\Devices\\USB Camera (WDM) @device:pnp: usb#vid_046d#2", "VideoSize"),
            (RawValue{win::REG_DWORD, Dword(2)}));
  lc.CurrentVideoDevice = 0;
  ReloadTables();
  // Reads 1 and not the 2 saved last, so the load follows the current index too.
  EXPECT_EQ(VideoEntry(lc, "VideoSize").IntValue, 1);
}

TEST_F(SettingsStore, NoDeviceAtTheIndexMeansNoKeyAndNothingAtTheRoot) {
  // Gives the real camera a value that differs from the default, so a load that wrongly fell back
  // to this device would return 3 where 0 is expected.
  Seed(kCamKey, "VideoSize", win::REG_DWORD, Dword(3));
  // A text image of the whole registry. Comparing it after each save catches a stray value or key
  // anywhere, not only below the device keys.
  const std::string before = win::testing::DumpRegistry("");
  const struct {
    const char* what;
    int32_t video, audio;
    bool emptyLists;
  } rows[] = {
      {"negative index", -1, -1, false},
      {"index past the list", 1, 1, false},
      {"empty lists", 0, 0, true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The lists stay empty for the rest of the test, so this row has to be the last one.
    if (r.emptyLists) {
      Devices().VideoDevices->Items.clear();
      Devices().AudioDevices->Items.clear();
    }
    lc.CurrentVideoDevice = r.video;
    lc.CurrentAudioDevice = r.audio;
    // The fixture leaves the compressor list empty, so -1, 1 and 0 are all outside it.
    lc.VideoCompressor = r.video;
    EXPECT_EQ(GetVideoDeviceRegKey(lc), "");
    EXPECT_EQ(GetAudioDeviceRegKey(lc), "");
    EXPECT_EQ(GetVideoCompressorRegKey(lc), "");
    InitVideoRegSave(lc.VideoRegSave);
    InitAudioRegSave(lc.AudioRegSave);
    LoadVideoRegSave(lc);
    EXPECT_EQ(VideoEntry(lc, "VideoSize").IntValue, 0);
    // With the devices marked as discovered, the missing key is the only reason left for the saves
    // to write nothing.
    VideoEntry(lc, "_DeviceDiscovered").BoolValue = true;
    AudioEntry(lc, "_DeviceDiscovered").BoolValue = true;
    SaveVideoRegSave(lc);
    SaveAudioRegSave(lc);
    EXPECT_EQ(win::testing::DumpRegistry(""), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Value lists

TEST(ValueList, DecodesOnlyAListOfTheExpectedCount) {
  // The list each decode starts with. If the count is refused, the list comes back unchanged as
  // {42}. If the count is accepted but an element is bad, the list has already been sized to n,
  // and the bad element and those after it hold kNotSet.
  const std::vector<int32_t> untouched = {42};
  // The first number is the count and must equal n, then n values follow, each closed by '!'.
  // "2!5!x!" passes the count, takes 5 and fails on x, giving {5, kNotSet}. In "2!!1!" the empty
  // token is not consumed, so the second read is stuck at the same place and both values stay
  // kNotSet. Text after the last expected value is ignored.
  const struct {
    const char* text;
    int32_t n;
    bool ok;
    // The lowest 32-bit number is written as -2147483647 - 1 in the rows, because 2147483648 does
    // not fit an int before the minus is applied.
    std::vector<int32_t> values;
  } rows[] = {
      {"2!0!1!", 2, true, {0, 1}},
      {"0!", 0, true, {}},
      {"2!-3!7!", 2, true, {-3, 7}},
      {"2!0!1!junk", 2, true, {0, 1}},
      {"1!-2147483648!", 1, true, {-2147483647 - 1}},
      {"3!1!4!", 2, false, untouched},  // a list of three on two outputs
      {"x!", 1, false, untouched},
      {"-1!", 1, false, untouched},
      {"-1!", -1, false, untouched},
      {"", 0, false, untouched},
      {"2", 2, false, untouched},
      {"!2!0!1!", 2, false, untouched},
      {"5000!", 5000, false, untouched},  // more than any device has
      {"1!2147483647!", 1, false, {kNotSet}},
      {"1!2147483648!", 1, false, {kNotSet}},
      {"2!5!x!", 2, false, {5, kNotSet}},
      {"2!!1!", 2, false, {kNotSet, kNotSet}},
      {"1!+5!", 1, false, {kNotSet}},
      {"1! 5!", 1, false, {kNotSet}},
      {"1!0x10!", 1, false, {kNotSet}},
      {"1!7", 1, false, {kNotSet}},
  };
  for (auto& r : rows) {
    std::vector<int32_t> values = untouched;
    EXPECT_EQ(DecodeValueList(values, r.n, r.text), r.ok) << '"' << r.text << "\" with " << r.n;
    EXPECT_EQ(values, r.values) << '"' << r.text << "\" with " << r.n;
  }
}

TEST(ValueList, EncodedListsDecodeToTheSameValues) {
  const std::vector<std::pair<std::vector<int32_t>, std::string>> rows = {
      {{0, 1}, "2!0!1!"},
      {{}, "0!"},
      {{-1, 4, 2147483646}, "3!-1!4!2147483646!"},
  };
  for (auto& [values, text] : rows) {
    // Old content shows that encoding replaces the string and does not append to it.
    std::string encoded = "old";
    EncodeValueList(values, encoded);
    EXPECT_EQ(encoded, text);
    std::vector<int32_t> back;
    // The count comes from the list itself, as decoding requires. The last row goes up to
    // 2147483646, since 2147483647 is refused when read back.
    EXPECT_TRUE(DecodeValueList(back, static_cast<int32_t>(values.size()), encoded));
    EXPECT_EQ(back, values);
  }
}

TEST(ValueList, NextValueConsumesOneTokenOrNothing) {
  // A malformed token is consumed with its '!', so "ab!7!" yields kNotSet and leaves "7!". An
  // empty token or one without a closing '!' is not consumed, so calling again on "!7!" or "7"
  // gives the same answer and never moves on; a caller must not loop until the text is empty.
  const struct {
    const char* text;
    int32_t value;
    const char* rest;
  } rows[] = {
      {"12!rest", 12, "rest"}, {"-4!", -4, ""},  {"ab!7!", kNotSet, "7!"},
      {"!7!", kNotSet, "!7!"}, {"", kNotSet, ""}, {"7", kNotSet, "7"},
  };
  for (auto& r : rows) {
    // The function shortens the string it is given, so it works on a copy of the row's text.
    std::string text = r.text;
    EXPECT_EQ(NextListValue(text), r.value) << r.text;
    EXPECT_EQ(text, r.rest) << r.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Fake devices

class FakeCrossbar final : public com::Object<dshow::IAMCrossbar> {
 public:
  // Inside the parentheses the names mean the parameters, outside them the members. An entry of
  // routing may be -1 for an output with no input, although Route() itself does not accept -1.
  FakeCrossbar(std::vector<LONG> routing, LONG inputs)
      : Object("FakeCrossbar"), routing(std::move(routing)), inputs(inputs) {}
  HRESULT get_PinCounts(LONG* outputCount, LONG* inputCount) override {
    if (countFails) return E_FAIL;
    *outputCount = static_cast<LONG>(routing.size());
    *inputCount = inputs;
    return S_OK;
  }
  HRESULT CanRoute(LONG out, LONG in) override { return Valid(out, in) ? S_OK : com::S_FALSE; }
  HRESULT Route(LONG out, LONG in) override {
    // Recorded before the check, so the tests see refused attempts as well as successful ones.
    routes.emplace_back(out, in);
    if (!Valid(out, in)) return com::E_INVALIDARG;
    routing[static_cast<size_t>(out)] = in;
    return S_OK;
  }
  HRESULT get_IsRoutedTo(LONG out, LONG* in) override {
    // With failingOutput at -1 no real output is affected, because negative outputs are refused
    // anyway.
    if (out == failingOutput || out < 0 || out >= static_cast<LONG>(routing.size())) return E_FAIL;
    *in = routing[static_cast<size_t>(out)];
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(com::BOOL, LONG, LONG*, LONG*) override { return E_NOTIMPL; }

  bool Valid(LONG out, LONG in) const {
    return out >= 0 && out < static_cast<LONG>(routing.size()) && in >= 0 && in < inputs;
  }
  std::vector<LONG> routing;
  LONG inputs;
  bool countFails = false;
  LONG failingOutput = -1;
  std::vector<std::pair<LONG, LONG>> routes;
};

TEST(CrossbarRouting, SavedRoutingRestoresOnlyOnACrossbarOfTheSameShape) {
  auto bar = com::Make<FakeCrossbar>(std::vector<LONG>{1, -1}, 5);
  EXPECT_EQ(SaveCrossbarRouting(bar.Get()), "2!1!-1!") << "an unrouted output is kept as -1";
  EXPECT_EQ(SaveCrossbarRouting(nullptr), "");

  // The text must decode completely for the crossbar's two outputs before anything is switched.
  // "2!1!4!" leads to Route(0, 1) and Route(1, 4), while "2!1!x!" does not even route output 0,
  // though its value is readable.
  const struct {
    const char* text;
    std::vector<std::pair<LONG, LONG>> routes;
  } rows[] = {
      {"2!1!4!", {{0, 1}, {1, 4}}},
      {"2!4!9!", {{0, 4}, {1, 9}}},  // refused by the crossbar, still every output tried
      {"3!1!4!", {}},
      {"1!1!", {}},
      {"2!1!x!", {}},
      {"", {}},
  };
  for (auto& r : rows) {
    // Only the record of calls is cleared. The routing left by earlier rows remains, which does no
    // harm as the rows are judged by their calls alone.
    bar->routes.clear();
    RestoreCrossbarRouting(bar.Get(), r.text);
    EXPECT_EQ(bar->routes, r.routes) << r.text;
  }
  RestoreCrossbarRouting(nullptr, "2!1!4!");
  // Set behind the back of Route(), so the expected "2!3!0!" can only come from asking the
  // crossbar again, not from the text restored last.
  bar->routing = {3, 0};
  EXPECT_EQ(SaveCrossbarRouting(bar.Get()), "2!3!0!") << "what the crossbar reports now";
}

TEST(CrossbarRouting, ACrossbarThatDoesNotAnswerStoresNothing) {
  auto bar = com::Make<FakeCrossbar>(std::vector<LONG>{1, 0, 2}, 3);
  bar->failingOutput = 1;
  // One unreadable output drops the whole list. A shortened list would put the later inputs at the
  // wrong outputs; the tuner list below instead skips what it cannot read.
  EXPECT_EQ(SaveCrossbarRouting(bar.Get()), "");
  bar->failingOutput = -1;
  bar->countFails = true;
  EXPECT_EQ(SaveCrossbarRouting(bar.Get()), "");
  // The text is well formed for three outputs, so only the failing pin count can keep Route() from
  // being called.
  RestoreCrossbarRouting(bar.Get(), "3!0!0!0!");
  EXPECT_TRUE(bar->routes.empty());
}

class FakeTuner final : public com::Object<dshow::IAMTVTuner> {
 public:
  explicit FakeTuner(std::vector<dshow::TunerInputType> types)
      : Object("FakeTuner"), types(std::move(types)) {}
  HRESULT get_NumInputConnections(LONG* n) override {
    if (countFails) return E_FAIL;
    *n = static_cast<LONG>(types.size());
    return S_OK;
  }
  HRESULT get_InputType(LONG i, dshow::TunerInputType* type) override {
    if (i == failingInput || i < 0 || i >= static_cast<LONG>(types.size())) return E_FAIL;
    *type = types[static_cast<size_t>(i)];
    return S_OK;
  }
  // Records the call but leaves types alone, so the fake goes on reporting the types it was made
  // with.
  HRESULT put_InputType(LONG i, dshow::TunerInputType type) override {
    puts.emplace_back(i, type);
    return S_OK;
  }
  // The tests here use only the input count and the input types. The remaining methods exist
  // because the interface demands them, and answer E_NOTIMPL.
  HRESULT put_Channel(LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT get_Channel(LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT ChannelMinMax(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT put_CountryCode(LONG) override { return E_NOTIMPL; }
  HRESULT get_CountryCode(LONG*) override { return E_NOTIMPL; }
  HRESULT put_TuningSpace(LONG) override { return E_NOTIMPL; }
  HRESULT get_TuningSpace(LONG*) override { return E_NOTIMPL; }
  HRESULT Logon(dshow::HANDLE) override { return E_NOTIMPL; }
  HRESULT Logout() override { return E_NOTIMPL; }
  HRESULT SignalPresent(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Mode(dshow::AMTunerModeType) override { return E_NOTIMPL; }
  HRESULT get_Mode(dshow::AMTunerModeType*) override { return E_NOTIMPL; }
  HRESULT GetAvailableModes(LONG*) override { return E_NOTIMPL; }
  HRESULT RegisterNotificationCallBack(dshow::IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(dshow::IAMTunerNotification*) override { return E_NOTIMPL; }
  HRESULT get_AvailableTVFormats(LONG*) override { return E_NOTIMPL; }
  HRESULT get_TVFormat(LONG*) override { return E_NOTIMPL; }
  HRESULT AutoTune(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT StoreAutoTune() override { return E_NOTIMPL; }
  HRESULT put_ConnectInput(LONG) override { return E_NOTIMPL; }
  HRESULT get_ConnectInput(LONG*) override { return E_NOTIMPL; }
  HRESULT get_VideoFrequency(LONG*) override { return E_NOTIMPL; }
  HRESULT get_AudioFrequency(LONG*) override { return E_NOTIMPL; }

  std::vector<dshow::TunerInputType> types;
  bool countFails = false;
  LONG failingInput = -1;
  // The input type is kept as a plain number, so rows can be written as pairs of index and value.
  std::vector<std::pair<LONG, LONG>> puts;
};

TEST(TunerInputTypes, SavedTypesRestoreOnATunerWithAsManyInputs) {
  using dshow::TunerInputAntenna;
  using dshow::TunerInputCable;
  auto tuner = com::Make<FakeTuner>(std::vector{TunerInputAntenna, TunerInputCable, TunerInputAntenna});
  EXPECT_EQ(SaveTunerInputTypes(tuner.Get()), "3!1!0!1!");
  // Input 1 is the cable one. It is skipped and the count drops with it, from "3!1!0!1!" to
  // "2!1!1!", which no longer fits this tuner when restored.
  tuner->failingInput = 1;
  EXPECT_EQ(SaveTunerInputTypes(tuner.Get()), "2!1!1!") << "an unreadable input is left out";
  tuner->countFails = true;
  EXPECT_EQ(SaveTunerInputTypes(tuner.Get()), "");
  EXPECT_EQ(SaveTunerInputTypes(nullptr), "");
  // The input count has to work again for the rows below. failingInput stays at 1, and the first
  // row still expects three puts, so restoring does not depend on reading the present types.
  tuner->countFails = false;

  const struct {
    const char* text;
    std::vector<std::pair<LONG, LONG>> puts;
  } rows[] = {
      {"3!0!0!1!", {{0, 0}, {1, 0}, {2, 1}}},
      {"2!1!1!", {}},  // what the tuner with the unreadable input left
      {"3!0!x!1!", {}},
  };
  for (auto& r : rows) {
    tuner->puts.clear();
    RestoreTunerInputTypes(tuner.Get(), r.text);
    EXPECT_EQ(tuner->puts, r.puts) << r.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Filter state

// A compressor that keeps its state through IPersistStream (a length and the bytes) and, like
// a VFW codec, through its driver's ICM_GETSTATE/ICM_SETSTATE; either side can be switched off.
class FakeCompressor final : public com::Object<com::IPersistStream, dshow::IAMVfwCompressDialogs> {
 public:
  // The two flags decide which interfaces a query returns, which lets one class stand for a filter
  // with either kind of state, both or none.
  FakeCompressor(bool persist, bool vfw) : Object("FakeCompressor"), persist_(persist), vfw_(vfw) {}

  HRESULT GetClassID(com::CLSID* clsid) override {
    *clsid = com::MakeGuid("7C1E9A52-3B0D-4F6E-9A1C-2D5B8E0F4A17");
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty ? S_OK : com::S_FALSE; }
  HRESULT Load(com::IStream* stream) override {
    // Counts attempts, including ones that fail further down, so a test can tell that Load() was
    // never reached.
    ++loads;
    uint32_t size = 0;
    com::ULONG got = 0;
    // The byte count is checked along with the result, because a stream may deliver fewer bytes
    // than asked for. The state is replaced only after both reads are complete, so a failed load
    // leaves the old one.
    if (stream->Read(&size, sizeof size, &got) != S_OK || got != sizeof size) return E_FAIL;
    std::string bytes(size, '\0');
    if (stream->Read(bytes.data(), size, &got) != S_OK || got != size) return E_FAIL;
    state = bytes;
    dirty = false;
    return S_OK;
  }
  HRESULT Save(com::IStream* stream, com::BOOL clearDirty) override {
    uint32_t size = static_cast<uint32_t>(state.size());
    if (stream->Write(&size, sizeof size, nullptr) != S_OK) return E_FAIL;
    if (stream->Write(state.data(), size, nullptr) != S_OK) return E_FAIL;
    // Reached only after both writes have succeeded, and done only on request, so a false dirty
    // flag after a save proves that the caller asked for it.
    if (clearDirty) dirty = false;
    return S_OK;
  }
  HRESULT GetSizeMax(com::ULARGE_INTEGER* size) override {
    // Four bytes for the length in front of the state: 23 bytes of state need 27.
    size->QuadPart = 4 + state.size();
    return S_OK;
  }

  HRESULT ShowDialog(int, win::HWND) override { return E_NOTIMPL; }
  HRESULT GetState(void*, int*) override { return E_NOTIMPL; }
  HRESULT SetState(void*, int) override { return E_NOTIMPL; }
  HRESULT SendDriverMessage(int message, com::LONG_PTR p1, com::LONG_PTR p2) override {
    messages.push_back(message);
    auto* buffer = reinterpret_cast<char*>(p1);
    // With a null buffer the message asks for the size, and the answer is the return value itself,
    // so the same HRESULT carries either a byte count or an error.
    if (message == dshow::ICM_GETSTATE && !buffer)
      return reportedSize.value_or(static_cast<HRESULT>(driverState.size()));
    if (message == dshow::ICM_GETSTATE) {
      // Copies no more than the caller's buffer holds, and no more than there is.
      std::memcpy(buffer, driverState.data(), std::min<size_t>(static_cast<size_t>(p2), driverState.size()));
      return 0;
    }
    if (message == dshow::ICM_SETSTATE) {
      // The length comes from p2, so a driver state may contain NUL bytes.
      driverState.assign(buffer, static_cast<size_t>(p2));
      return 0;
    }
    return -1;
  }

  std::string state;        // the IPersistStream side
  std::string driverState;  // the driver side
  std::optional<HRESULT> reportedSize;  // ICM_GETSTATE's size answer, else the state's size
  bool dirty = true;
  int loads = 0;
  std::vector<int> messages;

 protected:
  HRESULT NonDelegatingQueryInterface(com::REFIID riid, void** ppv) override {
    // IPersist is refused together with IPersistStream, because it is the base of that interface
    // and would otherwise still be offered.
    bool off = (!persist_ && (riid == com::IID_IPersistStream || riid == com::IID_IPersist)) ||
               (!vfw_ && riid == dshow::IID_IAMVfwCompressDialogs);
    if (off) {
      *ppv = nullptr;
      return com::E_NOINTERFACE;
    }
    return Object::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  bool persist_, vfw_;
};

class FilterState : public SettingsStore {};

TEST_F(FilterState, ACompressorsStateComesBackInAnotherInstance) {
  Devices().VideoCompressors->Items.push_back(Device("MJPEG Compressor", "@device:sw: mjpeg"));
  lc.VideoCompressor = 0;
  const std::string key = GetVideoCompressorRegKey(lc);
  // Written out in full, so the test also checks which path the store's key leads to.
  const std::string raw = "Software\\Lumicor\\Compressors\\MJPEG Compressor @device:sw: mjpeg";

  auto saved = com::Make<FakeCompressor>(true, true);
  // Ten characters, a NUL and twelve more make 23 bytes. The explicit length keeps the part after
  // the NUL, which would be lost if the state were treated as text on the way.
  saved->state = std::string("quality=85\0keyframes=12", 23);
  saved->driverState = "VFWSTATE";
  EXPECT_TRUE(SaveFilterState(saved->Identity(), key));
  EXPECT_FALSE(saved->dirty);
  // The expected stream: 0x17 is 23, stored as four bytes, low byte first, followed by the state.
  // That makes the 27 bytes which WDMStateSize records below.
  const std::string wdm = std::string("\x17\0\0\0", 4) + saved->state;
  EXPECT_EQ(Raw(raw, "WDMState"), (RawValue{win::REG_BINARY, wdm}));
  EXPECT_EQ(Raw(raw, "WDMStateSize"), (RawValue{win::REG_DWORD, Dword(27)}));
  EXPECT_EQ(Raw(raw, "VfwState"), (RawValue{win::REG_BINARY, "VFWSTATE"}));

  win::testing::ReloadRegistry();
  auto loaded = com::Make<FakeCompressor>(true, true);
  // Eight characters like "VFWSTATE". A stored driver state is sent only to a driver reporting the
  // same size, so a string of another length would make the load fail.
  loaded->driverState = "........";  // the driver reports the same size
  EXPECT_TRUE(LoadFilterState(loaded->Identity(), key));
  EXPECT_EQ(loaded->state, saved->state);
  EXPECT_EQ(loaded->driverState, "VFWSTATE");
}

TEST_F(FilterState, StoredStateThatDoesNotFitIsNotHandedToTheFilter) {
  const std::string key = GetThirdPartyFilterRegKey(com::MakeGuid("0B5C7E2A-91F4-4D3B-8C6A-5E2F1A9D7B30"));
  const std::string raw = "Software\\Lumicor\\ThirdPartyFilters\\{0B5C7E2A-91F4-4D3B-8C6A-5E2F1A9D7B30}";
  // A complete state of seven bytes: the length 3 in four bytes, then "abc". The rows below pair
  // it with sizes that are wrong in one way each.
  const std::string good = std::string("\3\0\0\0abc", 7);
  const struct {
    // The last row still holds seven bytes, four for the length, two letters and the NUL, so its
    // size agrees and the type of WDMState is the only thing wrong.
    const char* what;
    DWORD sizeType;
    std::string size;
    DWORD stateType;
    std::string state;
  } rows[] = {
      {"size larger than the state", win::REG_DWORD, Dword(8), win::REG_BINARY, good},
      {"size smaller than the state", win::REG_DWORD, Dword(6), win::REG_BINARY, good},
      {"negative size", win::REG_DWORD, Dword(-7), win::REG_BINARY, good},
      {"zero size", win::REG_DWORD, Dword(0), win::REG_BINARY, ""},
      {"size past the limit", win::REG_DWORD, Dword(0x7FFFFFF0), win::REG_BINARY, good},
      {"size as text", win::REG_SZ, Sz("7"), win::REG_BINARY, good},
      {"state as text", win::REG_DWORD, Dword(7), win::REG_SZ, std::string("\3\0\0\0ab", 7)},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Both values are written again for every row, so nothing of the previous row remains.
    Seed(raw, "WDMStateSize", r.sizeType, r.size);
    Seed(raw, "WDMState", r.stateType, r.state);
    // The driver side is switched off, so the result depends on the stored stream alone.
    auto filter = com::Make<FakeCompressor>(true, false);
    EXPECT_FALSE(LoadFilterState(filter->Identity(), key));
    // The stored values are rejected before the filter is asked, so its present state is not
    // disturbed.
    EXPECT_EQ(filter->loads, 0);
  }

  // The same bytes with the right size and types do load, which shows that the rows above failed
  // for the reason they name.
  Seed(raw, "WDMStateSize", win::REG_DWORD, Dword(7));
  Seed(raw, "WDMState", win::REG_BINARY, good);
  auto filter = com::Make<FakeCompressor>(true, false);
  EXPECT_TRUE(LoadFilterState(filter->Identity(), key));
  EXPECT_EQ(filter->state, "abc");
  EXPECT_FALSE(LoadFilterState(filter->Identity(), GetThirdPartyFilterRegKey(com::GUID_NULL)))
      << "no key";
}

TEST_F(FilterState, ADriverStateOfAnotherSizeIsNotSent) {
  const std::string key = "\\Software\\Lumicor\\Compressors\\Cinepak (vfw) cvid";
  // The store is given this key with a leading backslash, while the registry helpers here use the
  // path without it.
  const std::string raw = key.substr(1);
  auto filter = com::Make<FakeCompressor>(false, true);
  filter->driverState = "ABCD";
  // One of the two kinds of state is enough for success: this filter offers no IPersistStream, and
  // the save still returns true.
  EXPECT_TRUE(SaveFilterState(filter->Identity(), key));
  EXPECT_EQ(Raw(raw, "VfwState"), (RawValue{win::REG_BINARY, "ABCD"}));
  EXPECT_EQ(Raw(raw, "WDMState").first, 0u) << "no IPersistStream, no WDMState";

  auto other = com::Make<FakeCompressor>(false, true);
  other->driverState = "123456";  // another codec version with a larger state
  EXPECT_FALSE(LoadFilterState(other->Identity(), key));
  // Only the size was asked for. Six bytes against the stored four end the load before
  // ICM_SETSTATE is sent.
  EXPECT_EQ(other->messages, std::vector<int>{dshow::ICM_GETSTATE});
  EXPECT_EQ(other->driverState, "123456");

  auto empty = com::Make<FakeCompressor>(false, true);
  // A driver with no state to give: nothing is stored and the save reports false, since this
  // filter has no other kind of state.
  empty->reportedSize = 0;
  EXPECT_FALSE(SaveFilterState(empty->Identity(), "\\Software\\Lumicor\\Compressors\\Empty"));
  EXPECT_EQ(Raw("Software\\Lumicor\\Compressors\\Empty", "VfwState").first, 0u);
  // As an HRESULT this is a negative number, which must not be taken for a size.
  empty->reportedSize = com::E_FAIL;  // a driver answering with an error
  EXPECT_FALSE(SaveFilterState(empty->Identity(), "\\Software\\Lumicor\\Compressors\\Empty"));
  EXPECT_EQ(Raw("Software\\Lumicor\\Compressors\\Empty", "VfwState").first, 0u);
}

TEST_F(FilterState, AnEmptyKeyTouchesNothing) {
  auto filter = com::Make<FakeCompressor>(true, true);
  filter->state = "s";
  // Both sides have something to save, so the refusal can only come from the empty key.
  filter->driverState = "d";
  EXPECT_FALSE(SaveFilterState(filter->Identity(), GetVideoCompressorRegKey(lc)));  // no compressors
  EXPECT_FALSE(LoadFilterState(filter->Identity(), ""));
  // With nothing stored the dump is just this line. SetUp starts from a fresh registry, so neither
  // call has added a key or value.
  EXPECT_EQ(win::testing::DumpRegistry(""), "key\n");
  EXPECT_TRUE(filter->messages.empty());
}

// ---------------------------------------------------------------------------------------------
// Version

TEST_F(SettingsStore, AMissingVersionKeyClearsTheTreeOnce) {
  // Values of an earlier run, with the key of another version but not of the current one. That
  // key's absence is what makes the check delete the tree.
  Seed(kCamKey, "VideoSize", win::REG_DWORD, Dword(3));
  Seed("Software\\Lumicor\\5.0_01_01_2002", "Mark", win::REG_SZ, Sz(""));
  Seed("Software\\Lumicor\\Compressors\\MJPEG Compressor @device:sw: mjpeg", "VfwState", win::REG_BINARY, "x");
  // A neighbour of the program's own tree, which the deletion must not reach.
  Seed("Software\\Other", "Kept", win::REG_DWORD, Dword(1));

  CheckSettingsVersion();
  EXPECT_FALSE(KeyPresent(kCamKey));
  EXPECT_FALSE(KeyPresent("Software\\Lumicor\\5.0_01_01_2002"));
  EXPECT_FALSE(KeyPresent("Software\\Lumicor\\Compressors"));
  // The current version's key is created after the deletion. Without it the next run would clear
  // the settings again.
  EXPECT_TRUE(KeyPresent("Software\\Lumicor\\6.0_24_01_2003"));
  EXPECT_EQ(Raw("Software\\Other", "Kept"), (RawValue{win::REG_DWORD, Dword(1)}));

  // Stored after the version key exists, so the second check must find that key and leave the
  // value alone.
  Seed(kCamKey, "VideoSize", win::REG_DWORD, Dword(4));
  win::testing::ReloadRegistry();  // a later run of the program
  CheckSettingsVersion();
  EXPECT_EQ(Raw(kCamKey, "VideoSize"), (RawValue{win::REG_DWORD, Dword(4)}));
}

}  // namespace
