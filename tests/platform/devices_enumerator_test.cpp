// The system device enumerator over the catalogue: categories, monikers and their property
// bags, binding, device arrival and removal, and the compressor entries.
#include "platform/com/persist.h"
#include "platform/com/stream.h"
#include "platform/devices/moniker_binding.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

// Shared by several built-in entries, cameras and audio device alike, and also the class id that a
// bound webcam filter reports about itself.
const std::string kProxy = "{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
const std::string kVfw = "{1B544C22-FD0B-11CE-8C63-00AA0044B51E}";

struct Listed {
  std::string friendlyName;
  std::string clsid;
  bool hardwarePath;  // the display name has a "#"-separated device path
};

struct CategoryCase {
  Category category;
  // In the order the enumerator must give them.
  std::vector<Listed> expected;
};

class DevicesEnumeratorTest : public DevicesTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(DevicesEnumeratorTest, ListsTheBuiltInDevicesWithNamesAndClsids) {
  std::vector<ComPtr<com::IMoniker>> monikers;
  ASSERT_EQ(Monikers(GetParam().category, &monikers), S_OK);
  const auto& expected = GetParam().expected;
  // Must stop the test on a mismatch, since the loop indexes both vectors with the same counter.
  ASSERT_EQ(monikers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].friendlyName);
    // Compares position by position, so a changed order fails as well as a changed name.
    EXPECT_EQ(BagValue(monikers[i].Get(), L"FriendlyName"), expected[i].friendlyName);
    EXPECT_EQ(BagValue(monikers[i].Get(), L"CLSID"), expected[i].clsid);
    std::string name = DisplayNameOf(monikers[i].Get());
    EXPECT_EQ(name.rfind("@device:", 0), 0u) << name;
    // Checked in both directions: a hardware device must have a "#" in its name, and an entry such
    // as VFW Video Capture must not.
    EXPECT_EQ(name.find('#') != std::string::npos, expected[i].hardwarePath) << name;
  }
}

// Three video codecs share this class id and all six audio codecs share the next one, so within
// those categories only the friendly name tells the entries apart.
const std::string kAviCo = "{D76E2820-1563-11CF-AC98-00AA004C0FA9}";
const std::string kAcm = "{6A08CF80-0E18-11CF-A24D-0020AFD79767}";

// These rows fix the content and order of the built-in catalogue: a device added there needs a row
// here at the same position. The second MPEG-4 entry is also picked by its index in a test further
// down.
INSTANTIATE_TEST_SUITE_P(Categories, DevicesEnumeratorTest,
                         ::testing::Values(CategoryCase{Category::VideoInput,
                                                        {{"USB Camera", kProxy, true},
                                                         {"Analog TV Capture", kProxy, true},
                                                         {"VFW Video Capture", kVfw, false},
                                                         {"Microsoft DV Camera and VCR", kProxy, true}}},
                                           CategoryCase{Category::AudioInput, {{"USB Audio Device", kProxy, true}}},
                                           CategoryCase{
                                               Category::VideoCompressor,
                                               {{"MJPEG Compressor", kAviCo, false},
                                                {"MPEG-4 Video Encoder", kAviCo, false},
                                                {"Microsoft H.263 Video Codec", kAviCo, false},
                                                {"DV Video Encoder", "{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}", false}}},
                                           CategoryCase{Category::AudioCompressor,
                                                        {{"IMA ADPCM", kAcm, false},
                                                         {"GSM 6.10", kAcm, false},
                                                         {"CCITT A-Law", kAcm, false},
                                                         {"CCITT u-Law", kAcm, false},
                                                         {"IAC2", kAcm, false},
                                                         {"MPEG Layer-3", kAcm, false}}}));

TEST_F(DevicesTest, AnEmptyCategoryGivesSFalseAndNoEnumerator) {
  // Starts from the full catalogue so that audio input is the only one of its categories this test
  // empties.
  CatalogueData data = BuiltInCatalogue();
  data.In(Category::AudioInput).clear();
  ReplaceCatalogue(data);
  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  devEnum.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Two ways to have nothing to list: a real category without devices, and a GUID that is a format
  // type and no device category. Both give the same answer.
  for (const GUID* category : {&CLSID_AudioInputDeviceCategory, &FORMAT_VideoInfo}) {
    // Starts as a non-null junk pointer, so that the null check below proves the call wrote to it.
    // It must not be dereferenced or released.
    com::IEnumMoniker* e = reinterpret_cast<com::IEnumMoniker*>(0x1);
    EXPECT_EQ(devEnum->CreateClassEnumerator(*category, &e, 0), S_FALSE);
    EXPECT_EQ(e, nullptr);
  }
  ComPtr<com::IEnumMoniker> video;
  // The other categories still give an enumerator while audio input is empty.
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, video.ReleaseAndGetAddressOf(), 0), S_OK);
}

TEST_F(DevicesTest, EnumeratorSwitchesMakeCreationOrEnumerationFail) {
  struct Case {
    HRESULT creation, enumeration;
  };
  const HRESULT kFail = E_FAIL, kDenied = E_ACCESSDENIED;
  // One fault per round, 0 meaning no fault: the first round must give E_FAIL from creation, the
  // second E_ACCESSDENIED from enumeration.
  for (Case c : {Case{kFail, 0}, Case{0, kDenied}}) {
    SetEnumeratorFaults(c.creation, c.enumeration);
    std::vector<ComPtr<com::IMoniker>> monikers;
    EXPECT_EQ(Monikers(Category::VideoInput, &monikers), FAILED(c.creation) ? c.creation : c.enumeration);
    EXPECT_TRUE(monikers.empty());
  }
  // Clearing both switches must bring the enumerator back, so a fault does not outlast its
  // setting.
  SetEnumeratorFaults(0, 0);
  std::vector<ComPtr<com::IMoniker>> monikers;
  EXPECT_EQ(Monikers(Category::VideoInput, &monikers), S_OK);
}

TEST_F(DevicesTest, BrokenPropertyBagsLackWhatTheirSwitchTakesAway) {
  struct Case {
    // Also makes the display name unique. The devices of earlier rounds stay plugged in, and
    // AddDevice refuses a name that is already there.
    const char* name;
    void (*apply)(Device&);
    std::string friendlyName;  // what reads, or a "<" error
    std::string clsid;
  };
  // BagValue tells two failures apart: "<code>" when the bag opened but the property could not be
  // read, and "<bag code>" when the bag itself could not be opened.
  const std::string kNotFound = "<" + std::to_string(com::E_PROPERTY_NOT_FOUND) + ">";
  const std::string kNoBag = "<bag " + std::to_string(E_ACCESSDENIED) + ">";
  const Case cases[] = {
      {"unreadable", [](Device& d) { d.faults.unreadableBag = true; }, kNoBag, kNoBag},
      {"no friendly name", [](Device& d) { d.faults.noFriendlyName = true; }, kNotFound, kProxy},
      {"no clsid", [](Device& d) { d.clsid.reset(); }, "Broken Camera", kNotFound},
      {"other clsid", [](Device& d) { d.clsid = "{00000000-0000-0000-0000-000000000001}"; }, "Broken Camera",
       "{00000000-0000-0000-0000-000000000001}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy in each round, so that the fault of one case does not carry over into the next.
    Device d = BuiltInDevice(Kind::Webcam);
    d.friendlyName = "Broken Camera";
    d.displayName = std::string("@device:pnp:broken#") + c.name;
    // Runs after the names are set, so a case can override or take away what was filled in above.
    c.apply(d);
    ASSERT_TRUE(AddDevice(Category::VideoInput, d));
    ComPtr<com::IMoniker> m = MonikerOf(Category::VideoInput, d.displayName);
    // A broken bag does not hide the device: its moniker is still listed, and only reading from it
    // fails.
    ASSERT_TRUE(m);
    EXPECT_EQ(BagValue(m.Get(), L"FriendlyName"), c.friendlyName);
    EXPECT_EQ(BagValue(m.Get(), L"CLSID"), c.clsid);
  }
}

TEST_F(DevicesTest, DisplayNamesComeInTaskMemoryAndARepluggedDeviceIsEqual) {
  const Device cam = BuiltInDevice(Kind::Webcam);
  ComPtr<com::IMoniker> before = MonikerOf(Category::VideoInput, cam.displayName);
  ASSERT_TRUE(before);
  // Counted relative to this point, because other task memory may already be live.
  long blocks = com::TaskMemoryLiveBlocks();
  LPOLESTR name = nullptr;
  ASSERT_EQ(before->GetDisplayName(nullptr, nullptr, &name), S_OK);
  // GetDisplayName allocates exactly one block, which the caller owns and returns with
  // CoTaskMemFree; the count must then drop back to where it was.
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), blocks + 1);
  EXPECT_EQ(Narrow(name), cam.displayName);
  com::CoTaskMemFree(name);
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), blocks);

  ASSERT_TRUE(RemoveDevice(Category::VideoInput, cam.displayName));
  EXPECT_FALSE(MonikerOf(Category::VideoInput, cam.displayName));
  ASSERT_TRUE(AddDevice(Category::VideoInput, cam));
  ComPtr<com::IMoniker> after = MonikerOf(Category::VideoInput, cam.displayName);
  ASSERT_TRUE(after);
  // The old moniker is still held, so the new one cannot reuse its address: these are truly two
  // objects. IsEqual must nevertheless match them, because they name the same device.
  EXPECT_NE(before.Get(), after.Get());
  EXPECT_EQ(after->IsEqual(before.Get()), S_OK);
  ComPtr<com::IMoniker> other = MonikerOf(Category::VideoInput, BuiltInDevice(Kind::AnalogCard).displayName);
  EXPECT_EQ(after->IsEqual(other.Get()), S_FALSE);
  // A null argument counts as not equal and is not an error.
  EXPECT_EQ(after->IsEqual(nullptr), S_FALSE);
}

TEST_F(DevicesTest, BindingGivesTheDeviceFilterOrTheFailureOfItsSwitch) {
  const Device cam = BuiltInDevice(Kind::Webcam);
  ComPtr<com::IMoniker> m = MonikerOf(Category::VideoInput, cam.displayName);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddressOf()), S_OK);
  // The successful bind above is counted for this device.
  EXPECT_EQ(BindCount(Category::VideoInput, cam.displayName), 1);
  CLSID clsid;
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(com::StringFromGUID(clsid), kProxy);

  // Unplugged: the moniker the engine still holds no longer binds.
  ASSERT_TRUE(RemoveDevice(Category::VideoInput, cam.displayName));
  // The call releases the filter from the first bind before it passes the pointer's address, so
  // the null check below is about what the failed bind left there.
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddressOf()),
            kDeviceNotConnected);
  EXPECT_FALSE(filter);

  Device broken = cam;
  // Plugged in again under the same display name, but with a fault: the device is listed as usual,
  // and binding it returns exactly the code set here.
  broken.faults.bindFailure = E_OUTOFMEMORY;
  ASSERT_TRUE(AddDevice(Category::VideoInput, broken));
  m = MonikerOf(Category::VideoInput, cam.displayName);
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddressOf()), E_OUTOFMEMORY);
  EXPECT_EQ(BindCount(Category::VideoInput, cam.displayName), 1);
}

TEST_F(DevicesTest, PluggingAndUnpluggingPostsDeviceChangeToTopLevelWindows) {
  DeviceChangeWindow window;
  Device second = BuiltInDevice(Kind::Webcam);
  // Without the suffix the display name would be that of the built-in webcam, and the add would be
  // refused.
  second.displayName += "-2";
  ASSERT_TRUE(AddDevice(Category::VideoInput, second));
  EXPECT_FALSE(AddDevice(Category::VideoInput, second));  // already plugged in: no change
  ASSERT_TRUE(RemoveDevice(Category::VideoInput, second.displayName));
  EXPECT_FALSE(RemoveDevice(Category::VideoInput, second.displayName));
  // Four calls but two messages: the refused add and the refused removal changed nothing and so
  // post nothing.
  EXPECT_EQ(window.Pump(), (std::vector<win::WPARAM>{0x8000, 0x8004}));
}

TEST_F(DevicesTest, CompressorFiltersHaveTwoPinsAndKeepTheirStateThroughAStream) {
  for (Category c : {Category::VideoCompressor, Category::AudioCompressor}) {
    // Runs over whatever the catalogue lists, so a compressor added to it is covered without a
    // change here.
    for (const auto& listed : ListDevices(c)) {
      SCOPED_TRACE(listed.device->friendlyName);
      ComPtr<IBaseFilter> filter;
      ASSERT_EQ(BindFilter(c, listed.device->displayName, &filter), S_OK);
      EXPECT_EQ(PinsOf(filter.Get(), PINDIR_INPUT).size(), 1u);
      EXPECT_EQ(PinsOf(filter.Get(), PINDIR_OUTPUT).size(), 1u);

      ComPtr<com::IPersistStream> persist;
      ASSERT_EQ(filter.As(&persist), S_OK);
      ComPtr<com::IStream> stream;
      ASSERT_EQ(com::CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
      const std::vector<BYTE> changed{9, 8, 7, 6, 5};
      // The saved state is a 4-byte count followed by that many bytes, here 4 + 5 = 9 bytes in
      // all.
      uint32_t count = static_cast<uint32_t>(changed.size());
      stream->Write(&count, sizeof count, nullptr);
      stream->Write(changed.data(), count, nullptr);
      // Writing leaves the position at the end, and Load reads from the current position, so the
      // stream must be rewound first. The saved stream below needs the same before it is read.
      stream->Seek({0}, com::STREAM_SEEK_SET, nullptr);
      ASSERT_EQ(persist->Load(stream.Get()), S_OK);

      ComPtr<com::IStream> saved;
      ASSERT_EQ(com::CreateStreamOnHGlobal(nullptr, TRUE, saved.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(persist->Save(saved.Get(), TRUE), S_OK);
      saved->Seek({0}, com::STREAM_SEEK_SET, nullptr);
      // One byte larger than the expected record: asking for 10 bytes must yield 9. With a buffer
      // of exactly 9 a stray byte at the end would go unnoticed.
      std::vector<BYTE> back(4 + changed.size() + 1);
      ULONG got = 0;
      saved->Read(back.data(), static_cast<ULONG>(back.size()), &got);
      ASSERT_EQ(got, 4 + changed.size());
      // Skips the 4-byte count and compares the state bytes alone.
      EXPECT_EQ(std::vector<BYTE>(back.begin() + 4, back.begin() + got), changed);
    }
  }
}

TEST_F(DevicesTest, AVfwCompressorAnswersItsDriverStateMessages) {
  const Device mjpeg = BuiltInDevice(Kind::VideoCompressor);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(BindFilter(Category::VideoCompressor, mjpeg.displayName, &filter), S_OK);
  ComPtr<IAMVfwCompressDialogs> dialogs;
  ASSERT_EQ(filter.As(&dialogs), S_OK);
  const auto& initial = mjpeg.compressor->state;
  // Without a buffer the message only returns the size of the state, which the caller uses to
  // allocate before asking again.
  EXPECT_EQ(dialogs->SendDriverMessage(ICM_GETSTATE, 0, 0), static_cast<HRESULT>(initial.size()));
  std::vector<BYTE> state(initial.size());
  // With a buffer the same message copies the state into it and returns the number of bytes.
  EXPECT_EQ(dialogs->SendDriverMessage(ICM_GETSTATE, reinterpret_cast<LONG_PTR>(state.data()),
                                       static_cast<LONG_PTR>(state.size())),
            static_cast<HRESULT>(initial.size()));
  EXPECT_EQ(state, initial);
  BYTE next[3] = {1, 2, 3};
  // The answer is the number of bytes taken, 3. The new state may have a different length from the
  // old one.
  EXPECT_EQ(dialogs->SendDriverMessage(ICM_SETSTATE, reinterpret_cast<LONG_PTR>(next), 3), 3);
  ComPtr<com::IPersistStream> persist;
  filter.As(&persist);
  // For IsDirty, S_OK means changed since the last save, so setting the state through the driver
  // message must be visible to persistence too.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  com::ULARGE_INTEGER size;
  persist->GetSizeMax(&size);
  // The 4-byte count plus the 3 bytes just set, so the size follows the current state and not the
  // initial one.
  EXPECT_EQ(size.QuadPart, 4u + 3u);

  // A codec with property pages only has no VFW dialogs.
  ComPtr<IBaseFilter> mpeg4;
  // Index 1 is the MPEG-4 Video Encoder in the built-in order checked above; a reordered catalogue
  // would bind another codec here.
  ASSERT_EQ(
      BindFilter(Category::VideoCompressor, ListDevices(Category::VideoCompressor)[1].device->displayName, &mpeg4),
      S_OK);
  ComPtr<IAMVfwCompressDialogs> none;
  EXPECT_EQ(mpeg4.As(&none), E_NOINTERFACE);
}

}  // namespace
}  // namespace devices::testing
