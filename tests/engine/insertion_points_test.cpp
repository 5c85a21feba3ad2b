// The extra-filter insertion points: their names, the codes of each slot's outcome in slot
// order (with the ok lines of passed checks), failed filters taken out of the graph, the
// current pin moved behind the inserted one; and the unit's finalisation lines in order.
#include <algorithm>

#include "engine/filter_insertion.h"
#include "engine/grabber_loading.h"
#include "engine/graph_lifecycle.h"
#include "engine_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/dshow/base/trans_in_place.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/sample_pusher.h"
#include "platform/dshow/pin_walk.h"

namespace enginetest {
namespace {

using com::ComPtr;
using namespace dshow;

// SetUp registers factories for the first two classes. The third has none, so creating it fails as
// it would for a filter that is not installed.
inline constexpr CLSID CLSID_TestPass = MakeGuid("3F2A7C51-6E0B-4D8A-9C31-7B5E2D4F1A60");
inline constexpr CLSID CLSID_TestPicky = MakeGuid("9B04E6D2-1C7F-4A35-8E92-5D3B6F0A2C47");
inline constexpr CLSID CLSID_Missing = MakeGuid("11111111-2222-3333-4444-555555555555");

// Passes every video sample on; or, picky, accepts no type at all.
class TestInPlace : public CTransInPlaceFilter {
 public:
  explicit TestInPlace(bool picky) : CTransInPlaceFilter("TestInPlace", picky ? CLSID_TestPicky : CLSID_TestPass, false),
                                     picky_(picky) {}
  // The picky variant still has both its pins, so an insertion gets past the pin searches and
  // fails only when the connection asks for a type.
  HRESULT CheckInputType(const CMediaType& mt) override {
    return !picky_ && mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // S_OK lets the sample go on downstream; in the DirectShow base classes S_FALSE would drop it.
  HRESULT Transform(IMediaSample*) override { return S_OK; }

 private:
  bool picky_;
};

TEST(InsertionPoints, Names) {
  const char* names[] = {"video source", "video preview", "video capture", "audio source", "audio render",
                         "audio capture", ""};
  // Roles run from 0 to 5; 6 and -1 lie just outside on either side and give an empty name instead
  // of an error.
  for (int point = 0; point <= 6; ++point) EXPECT_EQ(lumicor::StreamRoleName(point), names[point]) << point;
  EXPECT_EQ(lumicor::StreamRoleName(-1), "");
}

// Each test starts with a graph that holds one source. The member pin is that source's output and
// is handed to InsertThirdPartyFilters by reference, so after a successful insertion it names
// another filter's pin.
class InsertionPointsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EnableLog();
    component = NewComponent();
    // One factory for each variant. The lambda copies picky because it is called long after this
    // loop has ended.
    for (bool picky : {false, true})
      com::RegisterClassFactory(picky ? CLSID_TestPicky : CLSID_TestPass, "test", [picky](REFIID riid, void** ppv) {
        return com::CreateInstanceOf<TestInPlace>(riid, ppv, picky);
      });
    ASSERT_TRUE(lumicor::CreateGraph(State()));
    // The pusher offers 64x48 RGB24 video, a type that the plain test filter accepts and the picky
    // one refuses.
    ASSERT_EQ(filters::CreateSamplePusher({64, 48, MEDIASUBTYPE_RGB24}, source.ReleaseAndGetAddressOf()), S_OK);
    State().FilterGraph->AddFilter(source.Get(), L"Source");
    pin = PinsOf(source.Get(), PINDIR_OUTPUT).front();
  }
  void TearDown() override {
    // The fixture gives up its own references before the graph is closed, and the factories go
    // only after that, when no insertion can ask for them any more.
    pin = nullptr;
    source = nullptr;
    lumicor::CloseGraph(State());
    com::UnregisterClassFactory(CLSID_TestPass);
    com::UnregisterClassFactory(CLSID_TestPicky);
    EngineTest::TearDown();
  }
  lumicor::TLC& State() { return component->State(); }
  // Log lines from the first one that names a slot's filter.
  std::vector<std::string> SlotLines() {
    auto lines = LogLines();
    // rfind with position 0 tests for a prefix. Code 66 belongs to the creation step, the first
    // one logged for a slot. Without such a line the result is empty, and the comparison in the
    // test fails instead of reading past the end.
    auto first = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("66 ", 0) == 0; });
    return std::vector<std::string>(first, lines.end());
  }
  int FiltersInGraph() {
    ComPtr<IEnumFilters> all;
    State().FilterGraph->EnumFilters(all.ReleaseAndGetAddressOf());
    int n = 0;
    // The count of fetched filters may be null when one is asked for at a time. Each filter comes
    // with a reference, released in the body before n goes up.
    for (IBaseFilter* f = nullptr; all->Next(1, &f, nullptr) == S_OK; ++n) f->Release();
    return n;
  }
  lumicor::TLumicor* component = nullptr;
  ComPtr<IBaseFilter> source;
  ComPtr<IPin> pin;
};

TEST_F(InsertionPointsTest, EachSlotReportsItsOutcomeInSlotOrderAndTheLastGoodOneHoldsThePin) {
  // The first number is the insertion point, the second the slot. The slots are chosen so that
  // each fails one step later than the one before: creation, the output pin, the connection; then
  // come a slot that is switched off and one that succeeds.
  component->SetThirdPartyFilter(0, 0, CLSID_Missing, "Ghost", true, false);
  component->SetThirdPartyFilter(0, 1, filters::CLSID_CountingRenderer, "Sink", true, false);
  component->SetThirdPartyFilter(0, 2, CLSID_TestPicky, "Picky", true, false);
  component->SetThirdPartyFilter(0, 3, CLSID_TestPass, "Pass", false, false);  // not enabled
  component->SetThirdPartyFilter(0, 4, CLSID_TestPass, "Pass", true, false);
  // Kept only to compare addresses, so it takes no reference.
  IPin* before = pin.Get();
  lumicor::InsertThirdPartyFilters(State(), 0, pin);
  const std::string check = ", check its CLSID and/or register it using regsvr32";
  // The code in front names the step, and the text stays the same whether the step passed or
  // failed: "48 ok: cannot find input pin: Sink" means that the pin was found. The disabled slot 3
  // leaves no line at all.
  EXPECT_EQ(SlotLines(), (std::vector<std::string>{
                             "66 Warning: cannot instantiate Ghost" + check,
                             "66 ok: cannot instantiate Sink" + check,
                             "1 ok: cannot add Sink",
                             "48 ok: cannot find input pin: Sink",
                             "48 Error: cannot find output pin: Sink",
                             "66 ok: cannot instantiate Picky" + check,
                             "1 ok: cannot add Picky",
                             "48 ok: cannot find input pin: Picky",
                             "48 ok: cannot find output pin: Picky",
                             "55 Warning: cannot connect third-party filter Picky",
                             "66 ok: cannot instantiate Pass" + check,
                             "1 ok: cannot add Pass",
                             "48 ok: cannot find input pin: Pass",
                             "48 ok: cannot find output pin: Pass",
                             "37 Info: filter inserted on video source:Pass",
                         }));
  // The failed filters left the graph; the pin is now the inserted filter's output.
  EXPECT_EQ(FiltersInGraph(), 2);
  ASSERT_NE(pin.Get(), before);
  PIN_INFO info;
  pin->QueryPinInfo(&info);
  // QueryPinInfo returns the owning filter with a reference added; adopting it gives that
  // reference back when the test ends.
  ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::Adopt(info.pFilter);
  CLSID id;
  owner->GetClassID(&id);
  EXPECT_TRUE(id == CLSID_TestPass);
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // A slot keeps its filter only after a full insertion. Slot 1 was created and added too, but
  // lost its reference when its output pin was missing.
  EXPECT_TRUE(State().ThirdPartyFilters[0][4].BaseFilter);
  EXPECT_TRUE(State().ThirdPartyFilters[0][4].FilterUnknown);
  EXPECT_FALSE(State().ThirdPartyFilters[0][1].BaseFilter);
  // Closed here to look at the slots afterwards; TearDown then closes the same state a second
  // time.
  lumicor::CloseGraph(State());
  EXPECT_FALSE(State().ThirdPartyFilters[0][4].BaseFilter) << "the close releases the slots";
}

TEST_F(InsertionPointsTest, ANullPinOrClearedSlotsChangeAndLogNothing) {
  // The slot is filled and enabled, so in the first call below only the null pin can be what stops
  // the insertion.
  component->SetThirdPartyFilter(1, 0, CLSID_TestPass, "Pass", true, false);
  size_t lines = LogLines().size();
  ComPtr<IPin> none;
  lumicor::InsertThirdPartyFilters(State(), 1, none);
  EXPECT_FALSE(none);
  // Now the case is turned round: the pin is good, but the insertion point has no filter left.
  EXPECT_TRUE(component->ClearThirdPartyFilters(1));
  IPin* before = pin.Get();
  lumicor::InsertThirdPartyFilters(State(), 1, pin);
  EXPECT_EQ(pin.Get(), before);
  // The line count was taken before the first call, so this covers both insertions and the
  // clearing between them.
  EXPECT_EQ(LogLines().size(), lines);
  EXPECT_EQ(FiltersInGraph(), 1);
}

// ---- finalisation ---------------------------------------------------------------------

class Finalization : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Finalization, WritesItsLinesInOrder) {
  bool withComponent = GetParam();
  EnableLog();
  lumicor::WriteProcessLog(nullptr, "start");
  if (withComponent) delete NewComponent();
  // Read before finalisation, which resets it. Whether COM is running decides if the
  // "uninitializing" line is expected.
  bool com = lumicor::ComInitialized();
  lumicor::FinalizeLumicorUnit();
  std::vector<std::string> seen;
  // Only these four lines are compared, so other log output may come between them without breaking
  // the test.
  for (const std::string& l : LogLines())
    if (l == "Finalization" || l == "freeing global resources" || l == "uninitializing" ||
        l == "END TLumicor v6.0_24_01_2003 process log")
      seen.push_back(l);
  std::vector<std::string> want{"Finalization"};
  if (withComponent) want.push_back("freeing global resources");
  if (com) want.push_back("uninitializing");
  want.push_back("END TLumicor v6.0_24_01_2003 process log");
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(lumicor::ComInitialized());
  // Every start of COM has been matched by a stop, also in the run that never had a component.
  EXPECT_EQ(com::CoInitializeCount(), 0);
  // Once only.
  lumicor::FinalizeLumicorUnit();
  auto after = LogLines();
  // The second call must see that the work is done: it may neither log again nor stop COM once
  // more.
  EXPECT_EQ(std::count(after.begin(), after.end(), "Finalization"), 1);
}

// The generator turns the parameter into a readable test name; false becomes WithoutOne.
INSTANTIATE_TEST_SUITE_P(Units, Finalization, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "AfterAComponent" : "WithoutOne"); });

}  // namespace
}  // namespace enginetest
