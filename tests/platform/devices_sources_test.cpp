// Device sources: a source registered beside the simulated catalogue shows its devices after
// the catalogue's, in its categories only, and its faults reach the enumerator's callers.
#include "platform/devices/device_sources.h"
#include "tests/platform/devices_test_support.h"

namespace devices::testing {
namespace {

// A source with named devices in one category, and optional faults.
struct ExtraSource {
  Category category = Category::VideoInput;
  // Used unchanged as the display names of the monikers.
  std::vector<std::string> names;
  // The first two are returned by the source's failure callbacks, the last by listDevices itself.
  // S_OK means no fault.
  HRESULT creation = S_OK, listing = S_OK, list = S_OK;

  DeviceSource Make() const {
    // The callbacks each capture a copy, because the tests call Make on a temporary that is gone
    // by the time the enumerator asks.
    ExtraSource self = *this;
    return {
        .name = "extra",
        .creationFailure = [self] { return self.creation; },
        .listingFailure = [self] { return self.listing; },
        .listDevices =
            [self](Category c, std::vector<ComPtr<com::IMoniker>>& out) -> HRESULT {
          // Tested before the category, so this fault strikes in every category and not only in
          // the source's own.
          if (FAILED(self.list)) return self.list;
          // A category that is not the source's is a success that adds nothing.
          if (c != self.category) return S_OK;
          for (const auto& n : self.names) {
            ComPtr<com::IMoniker> m;
            // Serves as both callbacks of the moniker. They give null and E_NOTIMPL, which is
            // enough here because the tests only read display names.
            auto none = [](REFIID, void** ppv) {
              *ppv = nullptr;
              return E_NOTIMPL;
            };
            HRESULT hr = com::CreateMoniker(com::Widen(n), none, none, m.ReleaseAndGetAddressOf());
            if (FAILED(hr)) return hr;
            out.push_back(m);
          }
          return S_OK;
        },
    };
  }
};

class DeviceSourceTest : public DevicesTest {
 protected:
  void TearDown() override {
    // Needed even after a failed assertion, or the source would still be registered in the next
    // test. The result is ignored, as a test may have unregistered it already.
    UnregisterDeviceSource("extra");
    DevicesTest::TearDown();
  }
  // Goes through the enumerator, so it sees the devices of every source, whereas ListDevices knows
  // only the catalogue's.
  static std::vector<std::string> Names(Category c, HRESULT* result = nullptr) {
    std::vector<ComPtr<com::IMoniker>> monikers;
    HRESULT hr = Monikers(c, &monikers);
    if (result) *result = hr;
    std::vector<std::string> names;
    for (auto& m : monikers) names.push_back(DisplayNameOf(m.Get()));
    return names;
  }
};

TEST_F(DeviceSourceTest, ASecondSourceListsItsDevicesAfterTheCatalogues) {
  std::vector<std::string> catalogue = Names(Category::VideoInput);
  ASSERT_FALSE(catalogue.empty());
  RegisterDeviceSource(ExtraSource{Category::VideoInput, {"/dev/video7", "/dev/video9"}}.Make());
  std::vector<std::string> expected = catalogue;
  expected.insert(expected.end(), {"/dev/video7", "/dev/video9"});
  EXPECT_EQ(Names(Category::VideoInput), expected);
  std::vector<std::string> audio = Names(Category::AudioInput);
  // Equal counts mean that the enumerator found no audio device beyond the catalogue's own.
  EXPECT_EQ(audio.size(), ListDevices(Category::AudioInput).size());  // nothing of the source's
  // A category the catalogue leaves empty is listed from the source alone.
  CatalogueData data = BuiltInCatalogue();
  data.In(Category::VideoInput).clear();
  ReplaceCatalogue(data);
  EXPECT_EQ(Names(Category::VideoInput), (std::vector<std::string>{"/dev/video7", "/dev/video9"}));
  EXPECT_TRUE(UnregisterDeviceSource("extra"));
  HRESULT hr = S_OK;
  EXPECT_TRUE(Names(Category::VideoInput, &hr).empty());
  // With the catalogue's category empty and the source gone, nothing is left to list.
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(DeviceSourceTest, ASourcesFaultIsWhatTheEnumeratorGives) {
  struct Case {
    const char* name;
    ExtraSource source;
  };
  const HRESULT kDenied = E_ACCESSDENIED;
  for (const Case& c : {Case{"creation", {Category::VideoInput, {"x"}, E_FAIL}},
                        Case{"listing", {Category::VideoInput, {"x"}, S_OK, kDenied}},
                        Case{"list", {Category::VideoInput, {"x"}, S_OK, S_OK, E_OUTOFMEMORY}}}) {
    // Registered under the same name each round without unregistering. The new source has to
    // replace the old one, or the first round's E_FAIL would hide the later faults.
    RegisterDeviceSource(c.source.Make());
    HRESULT expected = c.source.creation != S_OK ? c.source.creation
                       : c.source.listing != S_OK ? c.source.listing
                                                  : c.source.list;
    HRESULT hr = S_OK;
    // The catalogue still has its cameras, yet none is returned: a fault in one source fails the
    // whole enumeration.
    EXPECT_TRUE(Names(Category::VideoInput, &hr).empty()) << c.name;
    EXPECT_EQ(hr, expected) << c.name;
  }
}

}  // namespace
}  // namespace devices::testing
