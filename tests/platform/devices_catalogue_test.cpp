// Catalogue files named by VCAP_DEVICES: what they describe reaches the enumerator and the
// filters, a mistake is reported once with the file and its place while the rest is kept, and
// a change of the watched file plugs and unplugs devices.
#include <cstdio>
#include <sstream>

#include "tests/platform/devices_test_support.h"
#include "tests/support/temp_dir.h"

namespace devices::testing {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Blank lines are dropped, so the size of the result is the number of messages, and empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Reads the catalogue's own list, not the enumerator, and keeps its order, because the tests
// compare the whole vector.
std::vector<std::string> Names(Category c) {
  std::vector<std::string> out;
  for (const auto& d : ListDevices(c)) out.push_back(d.device->friendlyName);
  return out;
}

// Replaces the file the way an editor saves it: a new file renamed over the old one.
void Replace(const std::string& path, const std::string& text) {
  // The text is complete before the rename puts it in place, so a watcher reading the path gets
  // the old file or the new one and not a half-written one. The temporary name is in the same
  // directory because a rename cannot cross file systems.
  WriteFile(path + ".new", text);
  std::rename((path + ".new").c_str(), path.c_str());
}

std::string Cam(const std::string& name, const std::string& extra = "") {
  return R"({"kind": "webcam", "friendlyName": ")" + name + R"(", "displayName": "@device:pnp:\\\\?\\usb#)" + name +
         R"(#1&2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global")" + extra + "}";
}

class CatalogueFileTest : public DevicesTest {
 protected:
  // Makes the file the catalogue the process starts with; returns what went to standard error.
  std::string Load(const std::string& text) {
    // The file and the variable must both be in place before ResetCatalogue, which is the only
    // call inside the capture: the returned text is what that reload printed.
    WriteFile(path_, text);
    setenv("VCAP_DEVICES", path_.c_str(), 1);
    ::testing::internal::CaptureStderr();
    ResetCatalogue();
    return ::testing::internal::GetCapturedStderr();
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it: members are set up in order of
  // declaration.
  const std::string path_ = dir_.File("devices.json");
};

TEST_F(CatalogueFileTest, WhatTheFileDescribesIsWhatTheDevicesOffer) {
  std::string errors = Load(R"({
    "videoInput": [)" + Cam("Desk Cam", R"(,
      "formats": [{"subtype": "RGB24", "sizes": ["320x240", "160x120"], "frameRates": [15]}],
      "procAmp": {"Brightness": {"min": 0, "max": 100, "default": 50}},
      "faults": {"capsNullIndexes": [0]})") +
                            R"(],
    "audioInput": [{"kind": "audioCapture", "friendlyName": "Mic", "displayName": "@device:cm:mic", "clsid": null,
                    "inputs": [{"name": "Microphone", "enabled": true, "toneHz": 1000}]}]
  })");
  // No output also means that each key used above was accepted, since an unknown key would be
  // reported.
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Names(Category::VideoInput), std::vector<std::string>{"Desk Cam"});
  EXPECT_EQ(Names(Category::AudioInput), std::vector<std::string>{"Mic"});
  std::vector<ComPtr<com::IMoniker>> monikers;
  EXPECT_EQ(Monikers(Category::VideoCompressor, &monikers), S_FALSE);  // a category the file leaves out is empty

  ComPtr<IBaseFilter> cam;
  ASSERT_EQ(BindFilter(Category::VideoInput, ListDevices(Category::VideoInput)[0].device->displayName, &cam), S_OK);
  ComPtr<IPin> capture = PinByName(cam.Get(), L"Capture");
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(capture.As(&config), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps;
  // The file's capsNullIndexes names index 0, so this query succeeds without a usable entry. The
  // fault stays with this call: GetFormat below still gives a format.
  EXPECT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
  // The format a pin starts with has the first size listed, 320x240.
  EXPECT_EQ(VideoBitmapHeader(*mt)->biWidth, 320);
  // Switches to the second listed size, 160x120, to show that the pin takes the other sizes of the
  // file and not just its starting one.
  VideoBitmapHeader(*mt)->biWidth = 160;
  VideoBitmapHeader(*mt)->biHeight = 120;
  EXPECT_EQ(capture->QueryAccept(mt), S_OK);
  // GetFormat hands over a media type that the caller must free.
  DeleteMediaType(mt);
  ComPtr<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(cam.As(&procAmp), S_OK);
  LONG lo, hi, step, def, flags;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, &lo, &hi, &step, &def, &flags), S_OK);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(def, 50);
  // The file gives a range for Brightness alone, so Contrast is unsupported; it does not fall back
  // to some default range.
  EXPECT_EQ(procAmp->GetRange(VideoProcAmp_Contrast, &lo, &hi, &step, &def, &flags), E_PROP_ID_UNSUPPORTED);

  ComPtr<com::IMoniker> mic = MonikerOf(Category::AudioInput, "@device:cm:mic");
  // The null clsid in the file takes the property away. BagValue writes a failed read as the error
  // code in angle brackets, so it cannot be mistaken for a value.
  EXPECT_EQ(BagValue(mic.Get(), L"CLSID"), "<" + std::to_string(com::E_PROPERTY_NOT_FOUND) + ">");
}

struct Mistake {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;   // the whole file
  // A path of keys and zero-based indexes into the JSON, or a line and column when the text does
  // not parse.
  std::string place;  // where the message points
  std::string what;
  std::vector<std::string> kept;  // video devices still listed
};

class CatalogueMistakeTest : public CatalogueFileTest, public ::testing::WithParamInterface<Mistake> {};

TEST_P(CatalogueMistakeTest, IsReportedOnceWithFileAndPlaceAndTheRestIsKept) {
  const Mistake& m = GetParam();
  std::vector<std::string> errors = Lines(Load(m.text));
  // Stops here on any other count, because errors[0] is read next. A second message that merely
  // follows from the first mistake fails the test too.
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  // The place may therefore stop short of the full path; a case that must exclude deeper places
  // ends its own with a colon, as "/videoInput/0:" does.
  EXPECT_EQ(errors[0].rfind("device catalogue " + path_ + ": " + m.place, 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(m.what), std::string::npos) << errors[0];
  EXPECT_EQ(Names(Category::VideoInput), m.kept);
}

// The extra text lands in the second camera, which is why the places in the cases below begin with
// /videoInput/1 and why Good Cam has to survive.
std::string TwoCams(const std::string& secondExtra) {
  return R"({"videoInput": [)" + Cam("Good Cam") + ",\n" + Cam("Other Cam", secondExtra) + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CatalogueMistakeTest,
    ::testing::Values(
        Mistake{"UnknownSubtype",
                TwoCams(R"(, "formats": [{"subtype": "YUV9", "sizes": ["320x240"]}])"),
                "/videoInput/1/formats/0/subtype",
                "expected a subtype name",
                {"Good Cam"}},
        Mistake{"MisspeltKey",
                TwoCams(R"(, "formats": [{"subtype": "YUY2", "sizes": ["320x240"], "frameRate": [30]}])"),
                "/videoInput/1/formats/0/frameRate",
                "unknown key",
                {"Good Cam"}},
        Mistake{"BadSize",
                TwoCams(R"(, "formats": [{"subtype": "YUY2", "sizes": ["320x240", "640*480"]}])"),
                "/videoInput/1/formats/0/sizes/1",
                "expected a size",
                {"Good Cam"}},
        Mistake{"UndrawableSize",
                TwoCams(R"(, "formats": [{"subtype": "I420", "sizes": ["321x240"]}])"),
                "/videoInput/1/formats/0/sizes/0",
                "even",
                {"Good Cam"}},
        Mistake{
            "CrossbarPinOutOfRange",
            TwoCams(
                R"(, "crossbars": [{"inputs": [{"type": "Tuner", "related": 4}], "outputs": [{"type": "Video Decoder"}]}])"),
            "/videoInput/1/crossbars/0/inputs/0/related",
            "no such input",
            {"Good Cam"}},
        Mistake{"NotAFailureCode",
                TwoCams(R"(, "faults": {"bindFailure": "0x00000001"})"),
                "/videoInput/1/faults/bindFailure",
                "failure code",
                {"Good Cam"}},
        Mistake{"SameDisplayNameTwice",
                R"({"videoInput": [)" + Cam("Good Cam") + "," + Cam("Good Cam") + "]}",
                "/videoInput/1/displayName",
                "listed twice",
                {"Good Cam"}},
        Mistake{"MissingDisplayName",
                R"({"videoInput": [{"kind": "webcam", "friendlyName": "Nameless"},)" + Cam("Good Cam") + "]}",
                "/videoInput/0:",
                "displayName",
                {"Good Cam"}},
        Mistake{"KindOfAnotherCategory",
                R"({"audioInput": [{"kind": "webcam", "friendlyName": "x", "displayName": "y"}], "videoInput": [)" +
                    Cam("Good Cam") + "]}",
                "/audioInput/0/kind",
                "no kind of this category",
                {"Good Cam"}},
        Mistake{"UnknownCategory",
                R"({"videoInputs": [], "videoInput": [)" + Cam("Good Cam") + "]}",
                "/videoInputs",
                "unknown key",
                {"Good Cam"}},
        Mistake{"SyntaxError",
                "{\n  \"videoInput\": [\n    " + Cam("Good Cam") + "\n    " + Cam("Other Cam") + "\n  ]\n}",
                "line 4, column 5",
                "syntax error",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueFileTest, AFileThatCannotBeOpenedListsNoDevices) {
  // Sets the variable directly, because Load would create the file.
  setenv("VCAP_DEVICES", dir_.File("missing.json").c_str(), 1);
  ::testing::internal::CaptureStderr();
  ResetCatalogue();
  std::vector<std::string> errors = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(dir_.File("missing.json") + ": cannot be opened"), std::string::npos);
  std::vector<ComPtr<com::IMoniker>> monikers;
  // The built-in devices do not step in for a catalogue that cannot be read; the category is
  // simply empty.
  EXPECT_EQ(Monikers(Category::VideoInput, &monikers), S_FALSE);
}

TEST_F(CatalogueFileTest, ChangesOfTheWatchedFilePlugAndUnplugDevices) {
  EXPECT_EQ(Load(R"({"videoInput": [)" + Cam("Good Cam") + "]}"), "");
  // Created after the first load, so that it receives only the messages of the changes below.
  DeviceChangeWindow window;
  ::testing::internal::CaptureStderr();

  Replace(path_, TwoCams(""));
  // The change is noticed in the background, so the test polls for its effect instead of checking
  // at once.
  EXPECT_TRUE(WaitFor([] { return ListDevices(Category::VideoInput).size() == 2; }));
  // The list changes before the change is announced, so the message may follow a moment later.
  EXPECT_TRUE(WaitFor([&] { return window.Pump().size() >= 1; }));
  // One message only: Good Cam has the same display name in both files, so it counts as still
  // plugged in and just the new camera is announced.
  EXPECT_EQ(window.Pump(), std::vector<win::WPARAM>{0x8000});
  // The new camera must be reachable through the enumerator as well, not just in the catalogue's
  // list.
  EXPECT_TRUE(MonikerOf(Category::VideoInput, ListDevices(Category::VideoInput)[1].device->displayName));

  // The second camera gets a mistake: it is reported and goes away; the first stays.
  Replace(path_, TwoCams(R"(, "previewPin": "yes")"));
  EXPECT_TRUE(WaitFor([] { return ListDevices(Category::VideoInput).size() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return window.Pump().size() >= 2; }));
  // Pump gives all messages since the window was made, so the arrival from the first change is
  // still at the front and the wait above asks for two.
  EXPECT_EQ(window.Pump(), (std::vector<win::WPARAM>{0x8000, 0x8004}));
  // The capture spans both replacements, so a single line also shows that the first, correct file
  // was accepted without a message.
  std::vector<std::string> errors = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(path_ + ": /videoInput/1/previewPin: expected true or false"), std::string::npos)
      << errors[0];
  EXPECT_EQ(Names(Category::VideoInput), std::vector<std::string>{"Good Cam"});
}

}  // namespace
}  // namespace devices::testing
