// Video format discovery on a table-driven capture pin: the sizes and subtypes lists line for
// line, the log of each path, the size walks (also with the bounds a broken driver reports),
// the registry cache as the registry holds it, and loading it back without probing.
#include "engine/format_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture_pin_fake.h"
#include "engine/device_lists.h"
#include "engine/graph_utils.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/win/registry.h"

using namespace lumicor;
using enginetest::FakeCap;
using enginetest::FakeCaptureFilter;
using enginetest::FakeCapturePin;
using enginetest::FakeSize;
using enginetest::FakeTable;
using Lines = std::vector<std::string>;

namespace {

// The GUID forms fill the capability tables, the text forms below are what the lists, the log and
// the registry are compared with.
constexpr com::GUID kYUY2G = dshow::MEDIASUBTYPE_YUY2;
constexpr com::GUID kRGB24G = dshow::MEDIASUBTYPE_RGB24;
constexpr com::GUID kI420G = dshow::MEDIASUBTYPE_I420;
constexpr com::GUID kDvsdG = dshow::MEDIASUBTYPE_dvsd;

// These are compared character by character, so braces, dashes and upper-case hex digits have to
// match the form the engine writes.
const std::string kYUY2 = "{32595559-0000-0010-8000-00AA00389B71}";
const std::string kUYVY = "{59565955-0000-0010-8000-00AA00389B71}";
const std::string kI420 = "{30323449-0000-0010-8000-00AA00389B71}";
const std::string kMJPG = "{47504A4D-0000-0010-8000-00AA00389B71}";
const std::string kDVSD = "{64737664-0000-0010-8000-00AA00389B71}";
const std::string kRGB24 = "{E436EB7D-524F-11CE-9F53-0020AF0BA770}";
const std::string kRGB555 = "{E436EB7C-524F-11CE-9F53-0020AF0BA770}";
const std::string kRGB32 = "{E436EB7E-524F-11CE-9F53-0020AF0BA770}";

const std::string kCameraName = "USB Camera (WDM)";
// The key ends in the device name, one blank and the KeyName that SetUp gives the camera. Change
// either one and this line must follow, or ReadRaw and Seed look at a different key than the
// engine.
const std::string kCameraKey = "Software\\Lumicor\\Devices\\USB Camera (WDM) @device:pnp: usb#vid_046d#1";

// The leading blanks order the list: a blank sorts before a letter, so four blanks come first and
// "full" comes last. The first line is the default and repeats one of the others, here "half".
const Lines kDVLines = {"    half", "   dc", "  quarter", " half", "full"};

// A text that does not parse is reported together with the text, but the test goes on.
com::GUID Guid(const std::string& text) {
  com::GUID g;
  EXPECT_EQ(com::GUIDFromString(text, &g), S_OK) << text;
  return g;
}

// Copies the lines so that they can be compared, and printed on a mismatch, as a plain vector.
Lines LinesOf(const vcl::TStringList& list) { return Lines(list.begin(), list.end()); }

// ---- registry access that does not go through the engine ----------------------------------

struct RawValue {
  // The registry type, so that a test can tell text from other values.
  win::DWORD type = 0;
  // The bytes as stored. For text this includes the terminating zero, which is why expected data
  // is built with Sz.
  std::string data;
  bool operator==(const RawValue&) const = default;
};

// Reads one value below HKEY_CURRENT_USER. The result is false when the key or the value does not
// exist, so callers can use it as an existence check too.
bool ReadRaw(const std::string& key, const std::string& name, RawValue& out) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) return false;
  win::DWORD size = 0;
  // The first query passes no buffer and only fetches the size in bytes, the second one fills a
  // buffer of that size.
  bool ok = win::RegQueryValueExA(h, name.c_str(), nullptr, &out.type, nullptr, &size) == win::ERROR_SUCCESS;
  if (ok) {
    out.data.resize(size);
    ok = win::RegQueryValueExA(h, name.c_str(), nullptr, &out.type, reinterpret_cast<win::BYTE*>(out.data.data()),
                               &size) == win::ERROR_SUCCESS;
    // The size is an in-out argument, so the string is cut to the bytes the second query really
    // delivered.
    out.data.resize(size);
  }
  // Reached after a failed query as well, so the key handle is closed on both outcomes.
  win::RegCloseKey(h);
  return ok;
}

// The strings stored under prefix000, prefix001, ... until the first missing value.
Lines CachedLines(const std::string& prefix) {
  Lines lines;
  for (int i = 0;; ++i) {
    // Room for a three-letter prefix, the digits and the zero. Index 7 with prefix FMT gives
    // FMT007.
    char name[16];
    std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
    RawValue v;
    // The first number without a value ends the list, so a gap in the numbering hides whatever is
    // stored behind it.
    if (!ReadRaw(kCameraKey, name, v)) break;
    EXPECT_EQ(v.type, win::REG_SZ) << name;
    // Cuts at the terminating zero but keeps leading blanks, because they carry the order and mark
    // the default line.
    lines.push_back(v.data.substr(0, v.data.find('\0')));
  }
  return lines;
}

// Writes one value under the camera's key and creates the key when needed. The data goes in byte
// for byte, so a caller can store text without its zero or a number. A failed ASSERT leaves this
// helper, not the calling test.
void Seed(const std::string& name, win::DWORD type, const std::string& data) {
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kCameraKey.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                 nullptr, &h, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExA(h, name.c_str(), 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                                static_cast<win::DWORD>(data.size())),
            win::ERROR_SUCCESS);
  win::RegCloseKey(h);
}
// Adds the terminating zero as a real character, since the size of a registry text value counts
// it.
std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }

// ---- the component under test -----------------------------------------------------------------

class FormatDiscovery : public enginetest::EngineTest {
 protected:
  // Sets up one camera at index 0 of the device list. The log is switched on first because the
  // path tests read back what discovery writes there.
  void SetUp() override {
    EngineTest::SetUp();
    EnableLog();
    component = NewComponent();
    auto& list = *Devices().VideoDevices;
    // Whatever the enumeration found is dropped, so that index 0 is the camera added below.
    list.Items.clear();
    TCapDeviceInfo camera;
    camera.Name = kCameraName;
    // Together with the name this forms the registry key, see kCameraKey.
    camera.KeyName = "@device:pnp: usb#vid_046d#1";
    list.Items.push_back(camera);
    lc().CurrentVideoDevice = 0;
    ASSERT_EQ(CreateComInstance(dshow::CLSID_CaptureGraphBuilder2, lc().CaptureBuilder), S_OK);
  }
  // The test's own reference to the filter is given up before the base class takes down its
  // environment.
  void TearDown() override {
    filter = nullptr;
    EngineTest::TearDown();
  }
  // The state discovery works on. Tests both prepare it and read their results from it.
  TLC& lc() { return component->State(); }

  // Discovers a device whose capture pin answers from the table.
  FakeCapturePin* Discover(FakeTable table, bool streamConfig = true, bool withPin = true) {
    // Has to be read before the table is moved into the filter on the next line. The DV table
    // yields the interleaved type here, an empty table plain video.
    com::GUID major = table.caps.empty() ? dshow::MEDIATYPE_Video : table.caps[0].major;
    filter = com::Make<FakeCaptureFilter>(std::move(table), withPin);
    lc().VideoCaptureFilter = filter->AsBaseFilter();
    // Left null on request, which sends discovery down the path that enumerates media types
    // instead of capabilities.
    lc().VideoStreamConfig = streamConfig && filter->Pin() ? filter->Pin() : nullptr;
    lc().CaptureMediaType = major;
    // Cleared on each run, since a test may discover several devices in a row and a DV device
    // would otherwise leave its mark on the next one.
    VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue = false;
    DiscoverFormats(lc());
    return filter->Pin();
  }

  // The log lines of the last discovery, from its BEGIN line to its END line.
  Lines DiscoveryLog() const {
    Lines all = LogLines(), out;
    bool in = false;
    for (const auto& line : all) {
      // rfind with position 0 matches at the start of the line alone, so it serves as a prefix
      // test.
      if (line.rfind("BEGIN Discovering formats for ", 0) == 0) {
        in = true;
        // A later BEGIN discards what was gathered before, which leaves the last discovery when a
        // test ran more than one.
        out.clear();
      }
      // Stored before the END check, so the END line itself is part of the result.
      if (in) out.push_back(line);
      if (line.rfind("END Discovering formats for ", 0) == 0) in = false;
    }
    return out;
  }

  TLumicor* component = nullptr;
  com::ComPtr<FakeCaptureFilter> filter;
};

// ---- the two lists ------------------------------------------------------------------------

struct ListsCase {
  // Also becomes the suffix of the test name, so it has to be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  FakeTable table;
  // Expected VideoSizes in list order, with the default line first. Empty when no size was found.
  Lines sizes;
  // Expected VideoSubtypes, again with the default first and repeated in its normal place.
  Lines subtypes;
};

// GoogleTest prints parameters through this overload, so a failure shows the case name and not the
// bytes of the struct.
void PrintTo(const ListsCase& c, std::ostream* os) { *os << c.name; }

class DiscoveredLists : public FormatDiscovery, public ::testing::WithParamInterface<ListsCase> {};

// Compares memory and registry with the same expected lines. A row with no sizes therefore also
// demands that no FMT000 exists, while its subtypes still have to be cached.
TEST_P(DiscoveredLists, HoldTheLinesOfTheDevice) {
  const ListsCase& c = GetParam();
  Discover(c.table);
  EXPECT_EQ(LinesOf(lc().VideoSizes), c.sizes);
  EXPECT_EQ(LinesOf(lc().VideoSubtypes), c.subtypes);
  EXPECT_EQ(CachedLines("FMT"), c.sizes) << "the cache holds each line as it stands, blanks included";
  EXPECT_EQ(CachedLines("SBT"), c.subtypes);
  // In this table the DV rows are the ones that expect the DV words as sizes, so the expected flag
  // follows from the list.
  bool dv = c.sizes == kDVLines;
  EXPECT_EQ(VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue, dv);
}

const FakeCap kVga{kYUY2G};  // 640x480, bounds 160x120 to 640x480

// Sizes are written with the width padded to four characters, and the default line puts three more
// blanks in front: " 640x480" gives "    640x480". In these rows 320x240 or 352x288 is the default
// when a smaller size precedes it, otherwise the largest size is. So 160, 320 and 640 wide give
// 320x240, but 320 and 640 wide give 640x480. A format block that is too short yields no sizes
// although the pin accepts everything, and a DV subtype replaces probed sizes with the DV words.
INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveredLists,
    ::testing::Values(
        ListsCase{"Webcam",
                  {.caps = {kVga, {kRGB24G}, {kI420G, 352, 288, {176, 144}, {352, 288}}},
                   .accepts = {{kYUY2G, 160, 120},
                               {kYUY2G, 320, 240},
                               {kYUY2G, 640, 480},
                               {kRGB24G, 320, 240},
                               {kRGB24G, 640, 480},
                               {kI420G, 176, 144},
                               {kI420G, 352, 288}}},
                  {"    320x240", " 160x120", " 176x144", " 320x240", " 352x288", " 640x480"},
                  {kRGB24, kRGB24, kYUY2, kI420}},
        ListsCase{
            "OneSize", {.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}}, {"    640x480", " 640x480"}, {kYUY2, kYUY2}},
        ListsCase{"SmallestIs320x240",
                  {.caps = {kVga}, .accepts = {{kYUY2G, 320, 240}, {kYUY2G, 640, 480}}},
                  {"    640x480", " 320x240", " 640x480"},
                  {kYUY2, kYUY2}},
        ListsCase{"Pal352x288",
                  {.caps = {{kYUY2G, 704, 576, {176, 144}, {704, 576}}},
                   .accepts = {{kYUY2G, 176, 144}, {kYUY2G, 352, 288}, {kYUY2G, 704, 576}}},
                  {"    352x288", " 176x144", " 352x288", " 704x576"},
                  {kYUY2, kYUY2}},
        ListsCase{"WidthsRightAligned",
                  {.caps = {{kYUY2G, 1280, 1024, {80, 60}, {1280, 1024}}},
                   .accepts = {{kYUY2G, 80, 64}, {kYUY2G, 160, 128}, {kYUY2G, 1280, 1024}}},
                  {"   1280x1024", "  80x64", " 160x128", "1280x1024"},
                  {kYUY2, kYUY2}},
        ListsCase{"VideoInfo2",
                  {.caps = {{kYUY2G, 640, 480, {160, 120}, {640, 480}, dshow::FORMAT_VideoInfo2}},
                   .accepts = {{kYUY2G, 320, 240}, {kYUY2G, 640, 480}}},
                  {"    640x480", " 320x240", " 640x480"},
                  {kYUY2, kYUY2}},
        ListsCase{"EverySizeRefused", {.caps = {kVga}}, {}, {kYUY2, kYUY2}},
        ListsCase{"FormatBlockTooShort",
                  {.caps = {{kYUY2G,
                             640,
                             480,
                             {160, 120},
                             {640, 480},
                             dshow::FORMAT_VideoInfo,
                             dshow::MEDIATYPE_Video,
                             16,
                             333333,
                             40}},
                   .acceptAll = true},
                  {},
                  {kYUY2, kYUY2}},
        ListsCase{
            "DVCamcorder",
            {.caps = {{kDvsdG, 720, 480, {720, 480}, {720, 480}, dshow::FORMAT_DvInfo, dshow::MEDIATYPE_Interleaved}}},
            kDVLines,
            {kDVSD, kDVSD}},
        ListsCase{"DVWithProbedSizes",
                  {.caps = {{kDvsdG, 720, 480, {180, 120}, {720, 480}}, kVga}, .acceptAll = true},
                  kDVLines,
                  {kYUY2, kYUY2, kDVSD}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- subtype preference -------------------------------------------------------------------

TEST_F(FormatDiscovery, PreferredSubtypeBecomesTheDefaultLine) {
  const struct {
    Lines discovered;
    Lines list;
  } rows[] = {
      {{kRGB24, kYUY2, kI420}, {kRGB24, kRGB24, kYUY2, kI420}},
      {{kI420, kYUY2, kUYVY}, {kYUY2, kYUY2, kUYVY, kI420}},
      {{kRGB555, kUYVY}, {kRGB555, kRGB555, kUYVY}},
      {{kMJPG, kRGB32}, {kMJPG, kMJPG, kRGB32}},
      {{kI420}, {kI420, kI420}},
      {{kYUY2, kRGB32, kYUY2}, {kYUY2, kYUY2, kRGB32}},  // a subtype of two capabilities is listed once
  };
  for (const auto& r : rows) {
    FakeTable table;
    // Minimum and maximum are equal and the table accepts no size, so the rows differ in nothing
    // but their subtypes.
    for (const auto& s : r.discovered) table.caps.push_back({Guid(s), 640, 480, {640, 480}, {640, 480}});
    Discover(table);
    EXPECT_EQ(LinesOf(lc().VideoSubtypes), r.list) << r.discovered.size() << " subtypes from " << r.discovered[0];
  }
}

// Calls AddSubtype directly, without a pin. The flag must follow the subtype for both spellings of
// the DV code, and the second call with the same subtype must not add a line.
TEST_F(FormatDiscovery, DVSubtypesMarkTheDeviceAndListEachSubtypeOnce) {
  const struct {
    std::string subtype;
    bool dv;
  } rows[] = {
      {kDVSD, true},
      {"{64687664-0000-0010-8000-00AA00389B71}", true},  // dvhd
      {"{6C737664-0000-0010-8000-00AA00389B71}", true},  // dvsl
      {"{44535644-0000-0010-8000-00AA00389B71}", true},  // DVSD in capitals
      {kYUY2, false},
      {kRGB24, false},
  };
  for (const auto& r : rows) {
    // The DV rows set this flag, so it is cleared before each row to keep the later false rows
    // meaningful.
    VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue = false;
    vcl::TStringList subtypes;
    dshow::CMediaType mt(dshow::MEDIATYPE_Video);
    mt.SetSubtype(Guid(r.subtype));
    AddSubtype(lc(), subtypes, mt);
    // The repeated call is the point: the list must still hold one line afterwards.
    AddSubtype(lc(), subtypes, mt);
    EXPECT_EQ(VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue, r.dv) << r.subtype;
    EXPECT_EQ(LinesOf(subtypes), Lines{r.subtype});
  }
  Lines log = LogLines();
  // The log covers all rows, and one row uses YUY2. Its two calls are both logged as seen, but the
  // adding line appears once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "seen: " + kYUY2), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), ">>> adding Subtype: " + kYUY2), 1);
}

// ---- the paths through discovery and their log --------------------------------------------

struct PathCase {
  const char* name;
  FakeTable table;
  // False leaves VideoStreamConfig null.
  bool streamConfig;
  // False builds the filter without any pin.
  bool capturePin;
  Lines log;  // between the BEGIN and END lines
  Lines sizes;
  Lines subtypes;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryPaths : public FormatDiscovery, public ::testing::WithParamInterface<PathCase> {};

// The log is compared as a whole, so an extra line, a lost line or a changed order fails the case
// just as wrong lists do.
TEST_P(DiscoveryPaths, LogWhatTheDeviceOffered) {
  const PathCase& c = GetParam();
  Discover(c.table, c.streamConfig, c.capturePin);
  Lines expected = {"BEGIN Discovering formats for " + kCameraName};
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  expected.push_back("END Discovering formats for " + kCameraName);
  EXPECT_EQ(DiscoveryLog(), expected);
  EXPECT_EQ(LinesOf(lc().VideoSizes), c.sizes);
  EXPECT_EQ(LinesOf(lc().VideoSubtypes), c.subtypes);
  EXPECT_EQ(CachedLines("FMT"), c.sizes);
  EXPECT_EQ(CachedLines("SBT"), c.subtypes);
}

const FakeTable kOneSize{.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}};
// The log shows the size with the padding of the list, hence two blanks before 640: one from the
// message, one from the padded width.
const Lines kOneSizeFound = {"seen: " + kYUY2, ">>> adding Subtype: " + kYUY2, "VideoInfo: adding size:  640x480"};

// Takes the first list by value and returns it extended, so the rows below can join path lines and
// result lines in one expression.
Lines Then(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// No stream configuration, a failing count and a count of zero all fall back to enumerating media
// types and must end with the same lists as the capability path. A capability that fails to read
// is skipped: the log still says 2, but RGB24 is not listed. A caps record reported as 512 bytes
// changes nothing. With a pin offered under the preview category alone, the capture pin is not
// found, and both lists and the cache stay empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, DiscoveryPaths,
    ::testing::Values(
        PathCase{
            "Capabilities",
            kOneSize,
            true,
            true,
            Then({"searching number of capabilities", "number of capabilities ok", "CapAvail: looping capabilities 1"},
                 kOneSizeFound),
            {"    640x480", " 640x480"},
            {kYUY2, kYUY2}},
        PathCase{
            "NoStreamConfiguration",
            kOneSize,
            false,
            true,
            Then({"WARNING: AMVideoStreamConfig NOT AVAIL", "No CapAvail: enumerating media types"}, kOneSizeFound),
            {"    640x480", " 640x480"},
            {kYUY2, kYUY2}},
        PathCase{"CountFails",
                 FakeTable{.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}, .countResult = com::E_FAIL},
                 true,
                 true,
                 Then({"searching number of capabilities", "searching number of capabilities: no AMVideoStreamConfig",
                       "No CapAvail: enumerating media types"},
                      kOneSizeFound),
                 {"    640x480", " 640x480"},
                 {kYUY2, kYUY2}},
        PathCase{"NoCapabilities",
                 FakeTable{.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}, .countOverride = 0},
                 true,
                 true,
                 Then({"searching number of capabilities", "number of capabilities = 0",
                       "No CapAvail: enumerating media types"},
                      kOneSizeFound),
                 {"    640x480", " 640x480"},
                 {kYUY2, kYUY2}},
        PathCase{
            "FailingCapabilitySkipped",
            FakeTable{.caps = {{kRGB24G}, kVga}, .accepts = {{kYUY2G, 640, 480}}, .failingCaps = {0}},
            true,
            true,
            Then({"searching number of capabilities", "number of capabilities ok", "CapAvail: looping capabilities 2"},
                 kOneSizeFound),
            {"    640x480", " 640x480"},
            {kYUY2, kYUY2}},
        PathCase{
            "LargerCapsRecord",
            FakeTable{.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}, .capsSize = 512},
            true,
            true,
            Then({"searching number of capabilities", "number of capabilities ok", "CapAvail: looping capabilities 1"},
                 kOneSizeFound),
            {"    640x480", " 640x480"},
            {kYUY2, kYUY2}},
        PathCase{"NoCapturePin",
                 FakeTable{.caps = {kVga}, .accepts = {{kYUY2G, 640, 480}}, .category = dshow::PIN_CATEGORY_PREVIEW},
                 true,
                 true,
                 {"ERROR: NO OUPTUT PIN FOUND IN FORMAT DISCOVERING"},
                 {},
                 {}},
        PathCase{"NoPinAtAll", kOneSize, true, false, {"ERROR: NO OUPTUT PIN FOUND IN FORMAT DISCOVERING"}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same size as in the path cases, but the log line names the format block it was read from,
// which tells the two block layouts apart.
TEST_F(FormatDiscovery, VideoInfo2SizesAreLoggedAsSuch) {
  Discover({.caps = {{kYUY2G, 640, 480, {160, 120}, {640, 480}, dshow::FORMAT_VideoInfo2}},
            .accepts = {{kYUY2G, 640, 480}}});
  Lines log = DiscoveryLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "VideoInfo2: adding size:  640x480"), log.end());
}

TEST_F(FormatDiscovery, WithoutADeviceAtTheIndexTheListsStayInMemoryOnly) {
  // The list holds one camera, so index 3 names no device and there is no key to cache under.
  lc().CurrentVideoDevice = 3;
  Discover(kOneSize);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(LinesOf(lc().VideoSizes), (Lines{"    640x480", " 640x480"}));
  win::DWORD type = 0, size = 0;
  // Without a device name the values could end up directly under HKEY_CURRENT_USER or under the
  // common Devices key, so both places are checked.
  EXPECT_NE(win::RegQueryValueExA(win::HKEY_CURRENT_USER, "FMT000", nullptr, &type, nullptr, &size),
            win::ERROR_SUCCESS);
  RawValue v;
  EXPECT_FALSE(ReadRaw("Software\\Lumicor\\Devices", "FMT000", v));
}

// ---- size walks -----------------------------------------------------------------------------

struct WalkCase {
  const char* name;
  // A negative height stands for a top-down image and must keep its sign through the walk.
  int32_t width, height;  // the start
  dshow::SIZE min, max;
  bool acceptAll;
  // Left empty for the long walks, where checking the count is enough.
  std::vector<std::pair<int32_t, int32_t>> proposed;  // exactly, when given
  // Every offer to the pin counts, repeated sizes included.
  size_t proposals;                                   // how many
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class SizeWalks : public FormatDiscovery, public ::testing::WithParamInterface<WalkCase> {};

// Every walk ends, also with the bounds and sizes a broken driver reports.
TEST_P(SizeWalks, ProposeEachSizeOfTheWalkAndEnd) {
  const WalkCase& c = GetParam();
  // The capability serves to give the filter a pin and a media type. The walk's bounds come from
  // the case, not from the table.
  auto f = com::Make<FakeCaptureFilter>(FakeTable{.caps = {kVga}, .acceptAll = c.acceptAll});
  FakeCapturePin* pin = f->Pin();
  dshow::CMediaType mt = enginetest::MakeMediaType(kVga);
  // A copy of the component's own list takes over its settings, so the walk fills a list that
  // behaves like the real one while the component's stays untouched.
  vcl::TStringList sizes = lc().VideoSizes;  // sorted, a line once
  TVideoSizeWalk walk{sizes, pin, mt, c.min.cx, c.min.cy, c.max.cx, c.max.cy};
  WalkVideoSizes(walk, c.width, c.height);
  // The count is asserted first, so that a walk that ran wrong ends the test before the details
  // are compared.
  ASSERT_EQ(pin->proposals.size(), c.proposals);
  if (!c.proposed.empty()) {
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& p : pin->proposals) got.emplace_back(p.width, p.height);
    EXPECT_EQ(got, c.proposed);
  }
  if (c.acceptAll) {
    // The one line more is the default line. 640x480 halved down to 160x120 makes three proposals
    // and so four lines.
    EXPECT_EQ(static_cast<size_t>(sizes.Count()), c.proposals + 1) << "every proposal listed once";
  }
}

// Halving goes on while the size stays within the minimum: 640x480, 320x240, 160x120, and 80x60 is
// not offered. With a minimum of zero or less the walk ends after 0x0, because halving zero would
// go on forever; from 640 that makes 11 sizes. A refused start size causes further walks, 8
// proposals instead of 3. Starting at 1<<30 the widths run down to 256, which are 23 sizes.
// Doubling from 1 fits 31 sizes below the integer limit, and 62 is twice that.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SizeWalks,
    ::testing::Values(
        WalkCase{"OwnSizeAccepted", 640, 480, {160, 120}, {640, 480}, true, {{640, 480}, {320, 240}, {160, 120}}, 3},
        WalkCase{"OwnSizeRefused",
                 640,
                 480,
                 {160, 120},
                 {640, 480},
                 false,
                 {{640, 480}, {320, 240}, {160, 120}, {640, 480}, {320, 240}, {160, 120}, {640, 480}, {640, 480}},
                 8},
        WalkCase{"PortraitStartHalvesItsHeight", 480, 640, {160, 120}, {640, 480}, true, {{480, 320}, {240, 160}}, 2},
        WalkCase{
            "MinimumZero",
            640,
            480,
            {0, 0},
            {640, 480},
            true,
            {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 7}, {5, 3}, {2, 1}, {1, 0}, {0, 0}},
            11},
        WalkCase{"MinimumZeroRefused", 640, 480, {0, 0}, {640, 480}, false, {}, 24},
        WalkCase{"NegativeMinimum",
                 40,
                 30,
                 {-8, -8},
                 {40, 30},
                 true,
                 {{40, 30}, {20, 15}, {10, 7}, {5, 3}, {2, 1}, {1, 0}, {0, 0}},
                 7},
        WalkCase{"StartZero", 0, 0, {160, 120}, {640, 480}, true, {{0, 0}}, 1},
        WalkCase{"TopDownHeight",
                 640,
                 -480,
                 {160, 120},
                 {640, 480},
                 false,
                 {{640, -480}, {320, -240}, {160, -120}, {640, -480}, {640, -480}},
                 5},
        WalkCase{"DoublingUpToTheIntegerLimit", 1, 1, {2, 2}, {INT32_MAX, INT32_MAX}, false, {}, 62},
        WalkCase{"StartNearTheIntegerLimit", 1 << 30, 3 << 28, {160, 120}, {INT32_MAX, INT32_MAX}, true, {}, 23}),
    [](const auto& info) { return std::string(info.param.name); });

// The image size travels in a 32-bit field, so it must be computed in a wider type and capped
// rather than wrapped.
TEST_F(FormatDiscovery, ProposalsCarryTheirImageSizeClampedToTheField) {
  auto f = com::Make<FakeCaptureFilter>(FakeTable{.caps = {kVga}, .acceptAll = true});
  FakeCapturePin* pin = f->Pin();
  dshow::CMediaType mt = enginetest::MakeMediaType(kVga);  // 16 bits a pixel
  vcl::TStringList sizes = lc().VideoSizes;
  // The upper bounds are set to the integer limit so that they do not stand in the way of the huge
  // sizes offered below.
  TVideoSizeWalk walk{sizes, pin, mt, 160, 120, INT32_MAX, INT32_MAX};
  const std::pair<int32_t, int32_t> offered[] = {{320, 240}, {1 << 30, 3 << 28}, {INT32_MAX, INT32_MAX}};
  for (auto [w, h] : offered) TryAddVideoSize(w, h, walk);
  ASSERT_EQ(pin->proposals.size(), 3u);
  // 320 x 240 pixels at 2 bytes each are 153600 bytes.
  EXPECT_EQ(pin->proposals[0], (enginetest::Proposal{320, 240, 153600}));
  // 2^30 times 3 x 2^28 pixels is far beyond 32 bits, so the field holds its largest value.
  EXPECT_EQ(pin->proposals[1], (enginetest::Proposal{1 << 30, 3 << 28, 0xFFFFFFFFu}));
  EXPECT_EQ(pin->proposals[2], (enginetest::Proposal{INT32_MAX, INT32_MAX, 0xFFFFFFFFu}));
  // Widths longer than four digits get no padding and sort behind the padded ones, since a blank
  // comes before a digit.
  EXPECT_EQ(LinesOf(sizes), (Lines{"    320x240", " 320x240", "1073741824x805306368", "2147483647x2147483647"}));
}

// ---- the registry cache -------------------------------------------------------------------

const FakeTable kWebcam{.caps = {kVga, {kRGB24G}},
                        .accepts = {{kYUY2G, 160, 120}, {kYUY2G, 320, 240}, {kYUY2G, 640, 480}, {kRGB24G, 640, 480}}};

// Discovers once to fill the cache, then empties the state and loads. The lists have to come back
// equal, including the default lines.
TEST_F(FormatDiscovery, CachedListsComeBackWithoutProbing) {
  FakeCapturePin* pin = Discover(kWebcam);
  const Lines sizes = {"    320x240", " 160x120", " 320x240", " 640x480"};
  const Lines subtypes = {kRGB24, kRGB24, kYUY2};
  ASSERT_EQ(LinesOf(lc().VideoSizes), sizes);
  ASSERT_EQ(LinesOf(lc().VideoSubtypes), subtypes);
  // The number of offers so far. It must not change during the load, and the check above zero
  // shows that discovery did probe.
  const size_t probes = pin->proposals.size();
  EXPECT_GT(probes, 0u);

  // Emptied so that the lines compared afterwards can come from nowhere but the registry.
  lc().VideoSizes.Clear();
  lc().VideoSubtypes.Clear();
  // With neither filter nor stream configuration in the state, loading has no device to ask. The
  // pin stays usable here because the test still holds the filter.
  lc().VideoCaptureFilter = nullptr;
  lc().VideoStreamConfig = nullptr;
  LoadFormatsFromRegistry(lc());
  EXPECT_EQ(LinesOf(lc().VideoSizes), sizes);
  EXPECT_EQ(LinesOf(lc().VideoSubtypes), subtypes);
  EXPECT_EQ(pin->proposals.size(), probes);
  Lines log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "ERROR when loading from registry: Formats or Subtypes empty"), 0);
}

// Runs the load on hand-written values, one row per situation, including values the engine itself
// would not be expected to write.
TEST_F(FormatDiscovery, LoadingTakesTheStoredTextValuesInOrder) {
  struct Value {
    std::string name;
    win::DWORD type;
    std::string data;
  };
  // An empty text is skipped and reading goes on with the next number, whereas a value of another
  // type ends the list, so FMT002 behind a DWORD is not taken. Expandable text counts as text. An
  // empty list is logged as an error, except for sizes on a device already marked as DV. Sizes are
  // put in order by their list, subtypes come back as stored.
  const struct {
    const char* what;
    std::vector<Value> values;
    // The flag as it stands before loading. It decides whether absent sizes are an error.
    bool dv;
    Lines sizes, subtypes;
    bool errorLine;
  } rows[] = {
      {"subtypes missing",
       {{"FMT000", win::REG_SZ, Sz("    640x480")}, {"FMT001", win::REG_SZ, Sz(" 640x480")}},
       false,
       {"    640x480", " 640x480"},
       {},
       true},
      {"sizes missing",
       {{"SBT000", win::REG_SZ, Sz(kYUY2)}, {"SBT001", win::REG_SZ, Sz(kYUY2)}},
       false,
       {},
       {kYUY2, kYUY2},
       true},
      {"sizes missing on a DV device",
       {{"SBT000", win::REG_SZ, Sz(kDVSD)}, {"SBT001", win::REG_SZ, Sz(kDVSD)}},
       true,
       {},
       {kDVSD, kDVSD},
       false},
      {"empty value skipped",
       {{"FMT000", win::REG_SZ, Sz("    640x480")},
        {"FMT001", win::REG_SZ, Sz("")},
        {"FMT002", win::REG_SZ, Sz(" 640x480")},
        {"SBT000", win::REG_SZ, Sz(kYUY2)}},
       false,
       {"    640x480", " 640x480"},
       {kYUY2},
       false},
      {"a value that is not text ends the list",
       {{"FMT000", win::REG_SZ, Sz("    640x480")},
        {"FMT001", win::REG_DWORD, std::string("\1\0\0\0", 4)},
        {"FMT002", win::REG_SZ, Sz(" 640x480")},
        {"SBT000", win::REG_SZ, Sz(kYUY2)}},
       false,
       {"    640x480"},
       {kYUY2},
       false},
      {"expandable text",
       {{"FMT000", win::REG_EXPAND_SZ, Sz("    640x480")}, {"SBT000", win::REG_EXPAND_SZ, Sz(kYUY2)}},
       false,
       {"    640x480"},
       {kYUY2},
       false},
      {"sizes sort themselves, subtypes keep the stored order",
       {{"FMT000", win::REG_SZ, Sz(" 640x480")},
        {"FMT001", win::REG_SZ, Sz("    320x240")},
        {"FMT002", win::REG_SZ, Sz(" 160x120")},
        {"SBT000", win::REG_SZ, Sz(kYUY2)},
        {"SBT001", win::REG_SZ, Sz(kRGB24)}},
       false,
       {"    320x240", " 160x120", " 640x480"},
       {kYUY2, kRGB24},
       false},
  };
  for (const auto& r : rows) {
    // Removes the values of the previous row. Otherwise a leftover FMT001 would extend the list of
    // a row that stores just FMT000.
    win::RegDeleteTreeA(win::HKEY_CURRENT_USER, "Software\\Lumicor");
    for (const auto& v : r.values) Seed(v.name, v.type, v.data);
    VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue = r.dv;
    // Empties the log so that the count below covers this row alone.
    testsupport::WriteFile(dir.File("log.txt"), "");
    LoadFormatsFromRegistry(lc());
    // The lists are not cleared between rows. The second row expects no sizes although the first
    // one left two, so loading from an existing key has to replace the old content.
    EXPECT_EQ(LinesOf(lc().VideoSizes), r.sizes) << r.what;
    EXPECT_EQ(LinesOf(lc().VideoSubtypes), r.subtypes) << r.what;
    Lines log = LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ERROR when loading from registry: Formats or Subtypes empty"),
              r.errorLine ? 1 : 0)
        << r.what;
  }
}

// The opposite of the rows above: when the device has no key at all, the lists in memory must
// survive the load.
TEST_F(FormatDiscovery, LoadingADeviceWithoutKeyKeepsTheListsAndMakesNoKey) {
  lc().VideoSizes.Add(" 640x480");
  lc().VideoSubtypes.Add(kYUY2);
  LoadFormatsFromRegistry(lc());
  EXPECT_EQ(LinesOf(lc().VideoSizes), Lines{" 640x480"});
  EXPECT_EQ(LinesOf(lc().VideoSubtypes), Lines{kYUY2});
  win::HKEY h = nullptr;
  // Opening, unlike creating, fails for an absent key, so this shows that the load did not leave
  // an empty key behind.
  EXPECT_NE(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kCameraKey.c_str(), 0, win::KEY_READ, &h), win::ERROR_SUCCESS);
}

// ---- the simulated devices ------------------------------------------------------------------

// Binds a device of the enumerated list as discovery does and discovers its formats.
class BuiltInDevices : public enginetest::EngineTest {
 protected:
  // The catalogue is swapped and pending messages are handled before the component is made, so the
  // tests start from the built-in devices.
  void SetUp() override {
    EngineTest::SetUp();
    devices::ReplaceCatalogue(devices::BuiltInCatalogue());
    app.ProcessMessages();
    component = NewComponent();
    ASSERT_EQ(CreateComInstance(dshow::CLSID_CaptureGraphBuilder2, lc().CaptureBuilder), S_OK);
  }
  TLC& lc() { return component->State(); }
  // The device whose display name holds the text.
  bool DiscoverListed(const std::string& displayNamePart) {
    const auto& items = Devices().VideoDevices->Items;
    auto it = std::find_if(items.begin(), items.end(), [&](const TCapDeviceInfo& d) {
      return d.KeyName.find(displayNamePart) != std::string::npos;
    });
    if (it == items.end() || !it->Moniker) return false;
    // The index has to point at this entry, because the registry key is derived from the current
    // device.
    lc().CurrentVideoDevice = static_cast<int32_t>(it - items.begin());
    com::ComPtr<dshow::IBaseFilter> filter;
    if (it->Moniker->BindToObject(nullptr, nullptr, dshow::IID_IBaseFilter, filter.ReleaseAndGetVoidAddressOf()) < 0)
      return false;
    // The state keeps its own reference, so the filter outlives the local pointer.
    lc().VideoCaptureFilter = filter;
    com::ComPtr<dshow::IPin> pin;
    // Interleaved is tried first, as a DV camcorder delivers sound and picture in one stream. A
    // webcam has no such pin and is found in the second round.
    for (const com::GUID& major : {dshow::MEDIATYPE_Interleaved, dshow::MEDIATYPE_Video}) {
      if (lc().CaptureBuilder->FindPin(filter.Get(), dshow::PINDIR_OUTPUT, &dshow::PIN_CATEGORY_CAPTURE, &major,
                                       com::TRUE, 0, pin.ReleaseAndGetAddressOf()) == S_OK) {
        // Stored for discovery, which has to look for the pin under the same major type.
        lc().CaptureMediaType = major;
        break;
      }
    }
    if (!pin) return false;
    // The result is not checked: a pin without this interface leaves the pointer null, and
    // discovery then enumerates media types.
    pin->QueryInterface(dshow::IID_IAMStreamConfig, lc().VideoStreamConfig.ReleaseAndGetVoidAddressOf());
    VideoEntry(lc(), "_IsDigitalVideoIn").BoolValue = false;
    DiscoverFormats(lc());
    return true;
  }
  TLumicor* component = nullptr;
};

// Runs the complete path from the device list to the registry. The webcam has to give the same
// lists as the Webcam row above, the camcorder the DV words.
TEST_F(BuiltInDevices, WebcamAndCamcorderGiveTheirLists) {
  const struct {
    std::string name;
    Lines sizes, subtypes;
  } rows[] = {
      {"usb#vid_046d&pid_08b2",  // the webcam
       {"    320x240", " 160x120", " 176x144", " 320x240", " 352x288", " 640x480"},
       {kRGB24, kRGB24, kYUY2, kI420}},
      {"avc#sony&dcr-trv900", kDVLines, {kDVSD, kDVSD}},  // the DV camcorder
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(DiscoverListed(r.name)) << r.name;
    EXPECT_EQ(LinesOf(lc().VideoSizes), r.sizes) << r.name;
    EXPECT_EQ(LinesOf(lc().VideoSubtypes), r.subtypes) << r.name;
    // The first character is dropped so that the path starts like kCameraKey, relative to
    // HKEY_CURRENT_USER.
    const std::string key = GetVideoDeviceRegKey(lc()).substr(1);
    RawValue first;
    ASSERT_TRUE(ReadRaw(key, "FMT000", first)) << key;
    // Compared with its terminating zero, so the stored length is checked along with the text.
    EXPECT_EQ(first.data, Sz(r.sizes[0])) << r.name;
    // The device is let go before the next row binds another one.
    lc().VideoStreamConfig = nullptr;
    lc().VideoCaptureFilter = nullptr;
  }
}

// ---- reading the lists ----------------------------------------------------------------------

TEST(VideoSizeLines, ParseIntoWidthAndHeight) {
  const struct {
    std::string line;
    int32_t width, height;
  } rows[] = {
      {"    640x480", 640, 480},
      {" 320x240", 320, 240},
      {"1280x1024", 1280, 1024},
      {"  80x60", 80, 60},
      {"    half", 0, 0},
      {"full", 0, 0},
      {"x480", 0, 0},
      {"12x", 12, 0},
      {"  abcx240", 0, 240},
      {"", 0, 0},
      {"640X480", 0, 0},
      {" 99999999999x5", 0, 5},
  };
  for (const auto& r : rows) {
    // Started at -1, so a parse that leaves an output untouched is noticed even where 0 is
    // expected.
    int32_t w = -1, h = -1;
    ParseVideoSize(r.line, w, h);
    EXPECT_EQ(std::pair(w, h), std::pair(r.width, r.height)) << '"' << r.line << '"';
  }
}

// Index 0 is the default line. An index equal to the count, here 4, or beyond it falls back to
// that line, and an empty list gives 0 by 0.
TEST(VideoSizeLines, IndexesPastTheListReadTheDefault) {
  vcl::TStringList sizes;
  // Sorted like the size list of the component, so the four-blank line takes index 0.
  sizes.SetSorted(true);
  int32_t w = -1, h = -1;
  ParseVideoSize(sizes, 0, w, h);
  EXPECT_EQ(std::pair(w, h), std::pair(0, 0)) << "empty list";
  for (const char* line : {"    320x240", " 160x120", " 320x240", " 640x480"}) sizes.Add(line);
  const struct {
    int index;
    int32_t width, height;
  } rows[] = {{0, 320, 240}, {1, 160, 120}, {3, 640, 480}, {4, 320, 240}, {99, 320, 240}};
  for (const auto& r : rows) {
    ParseVideoSize(sizes, r.index, w, h);
    EXPECT_EQ(std::pair(w, h), std::pair(r.width, r.height)) << r.index;
  }
}

// Searches for a part of a line, beginning at index 1, and answers -1 when nothing matches.
// Callers thus get a real entry and not the default that repeats it.
TEST(VideoSizeLines, FindListEntryNeverAnswersTheDefaultLine) {
  vcl::TStringList sizes;
  sizes.SetText("    320x240\r\n 160x120\r\n 640x480\r\n");
  // 320x240 stands in the default line alone here, so it counts as not found.
  EXPECT_EQ(FindListEntry(sizes, "320x240"), -1);
  EXPECT_EQ(FindListEntry(sizes, "640x480"), 2);
  // Any part of the line will do: "0x4" lies inside 640x480 but not inside 160x120.
  EXPECT_EQ(FindListEntry(sizes, "0x4"), 2);
  // Case matters, so a capital X does not match.
  EXPECT_EQ(FindListEntry(sizes, "640X480"), -1);
}

}  // namespace
