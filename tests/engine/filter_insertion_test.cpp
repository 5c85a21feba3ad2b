// Growing a branch from its current pin on real graphs: the results that count for a
// connection, inline, tee and terminal insertions, routing through an added filter and the
// renderers, each with its process-log lines and the graph as it was after a failure.
#include <algorithm>

#include "engine/filter_insertion.h"
#include "engine/media_formats.h"
#include "graph_fixture.h"
#include "platform/dshow/connect_faults.h"
#include "platform/dshow/filters/colour_converter.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/filters/two_way_tee.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/pin_walk.h"

using namespace lumicor;
using com::ComPtr;
using dshow::IBaseFilter;
using dshow::IPin;
using enginetest::GraphTest;

namespace {

// Builds real filter graphs around one test-pattern source and grows a branch from its output pin.
// The insertion calls take the current pin by reference: on success it moves to the new filter's
// output, or is cleared when the branch ends. What a failure leaves behind differs between the
// calls, so tests compare the pin, the returned filter, the log lines and a snapshot of the graph
// before and after. Failures are provoked in two ways: results forced on one graph's connections,
// and faults set for a filter class, which outlive the graph and are cleared in TearDown.
std::wstring PinNameOf(IPin* pin) {
  dshow::PIN_INFO info;
  pin->QueryPinInfo(&info);
  // QueryPinInfo hands out a counted reference to the owning filter. Without this release the
  // filter would outlive its graph.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

class FilterInsertionTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    EnableLog();
  }
  void TearDown() override {
    // These faults are set by class and not on a graph, so without this they would reach the tests
    // that run later.
    dshow::filters::ClearFilterFaults();
    GraphTest::TearDown();
  }
  // A graph holding one test-pattern source; `pin` is its output.
  TLC& Ready(const com::GUID& subtype = dshow::MEDIASUBTYPE_RGB24, int32_t w = 320, int32_t h = 240) {
    // Replaces component, source and pin, so a test that calls this in a loop deletes the old
    // component at the end of each round.
    component = ReadyComponent();
    TLC& s = component->State();
    // EXPECT is used because a fatal ASSERT returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_TRUE(CreateGraph(s));
    IBaseFilter* raw = nullptr;
    dshow::filters::TestPatternFormat format;
    format.width = w;
    format.height = h;
    format.subtype = subtype;
    EXPECT_EQ(dshow::filters::CreateTestPatternSource(format, &raw), S_OK);
    // The source comes back with a reference already counted for the caller. Adopt takes that one
    // over instead of adding another.
    source = ComPtr<IBaseFilter>::Adopt(raw);
    EXPECT_TRUE(AddFilterToGraph(s, source.Get(), "src"));
    pin = dshow::PinsOf(source.Get(), dshow::PINDIR_OUTPUT).front();
    return s;
  }
  // Puts a filter into the graph without connecting it, for the tests that route to a filter
  // already there.
  ComPtr<IBaseFilter> Added(TLC& s, const com::CLSID& clsid, const std::string& name) {
    ComPtr<IBaseFilter> f;
    ComPtr<IPin> in;
    EXPECT_TRUE(CreateComInstance(clsid, f) == S_OK);
    EXPECT_TRUE(AddFilterToGraph(s, f.Get(), name));
    return f;
  }
  // The result holds for the connections made on this graph until the next call. Forcing S_OK
  // after a failure lets connections succeed again, and they are real ones: the input counts as
  // taken afterwards.
  void ForceConnect(TLC& s, com::HRESULT hr) {
    dshow::ConnectFaults faults;
    faults.forceConnect = true;
    faults.connect = hr;
    ASSERT_EQ(dshow::SetConnectFaults(s.FilterGraph.Get(), faults), S_OK);
  }
  // Every filter's name and every connection, sorted: what a graph holds.
  std::vector<std::string> Snapshot(TLC& s) {
    std::vector<std::string> out;
    dshow::IEnumFilters* raw = nullptr;
    s.FilterGraph->EnumFilters(&raw);
    auto e = ComPtr<dshow::IEnumFilters>::Adopt(raw);
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      // Next also returns a counted reference, so each filter is adopted and released at the end
      // of its round.
      auto filter = ComPtr<IBaseFilter>::Adopt(f);
      out.push_back("filter " + FilterName(filter.Get()));
      // Only output pins are followed, so a connection is listed once, for example as "src ->
      // Color Space Converter".
      for (auto& p : dshow::PinsOf(filter.Get(), dshow::PINDIR_OUTPUT))
        if (auto peer = dshow::PeerOf(p.Get())) out.push_back(FilterName(filter.Get()) + " -> " + FilterName(dshow::OwnerOf(peer.Get()).Get()));
    }
    // Sorted so that two snapshots are equal when the graphs hold the same things, whatever order
    // the filters are enumerated in.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string FilterName(IBaseFilter* f) {
    dshow::FILTER_INFO info;
    f->QueryFilterInfo(&info);
    // QueryFilterInfo counts a reference on the graph, which has to be given back here.
    if (info.pGraph) info.pGraph->Release();
    return com::Narrow(info.achName);
  }
  // A null filter gives the zeroed class id, which the renderer table uses for "nothing was made".
  static com::CLSID ClassOf(IBaseFilter* f) {
    com::CLSID c{};
    if (f) f->GetClassID(&c);
    return c;
  }
  // Compares whole lines, so the doubled blanks in some expected messages matter.
  bool Logged(const std::string& line) {
    auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TLumicor* component = nullptr;
  ComPtr<IBaseFilter> source;
  ComPtr<IPin> pin;
};

// A success code is not enough. S_FALSE and 0x00040250 both have the failure bit clear, so a plain
// SUCCEEDED test would accept them, yet neither may count as a connection.
TEST_F(FilterInsertionTest, OnlyPlainSuccessAndPartialRenderCountAsConnected) {
  struct Case {
    com::HRESULT forced;
    bool counts;
  };
  const Case cases[] = {{S_OK, true},
                        {dshow::VFW_S_PARTIAL_RENDER, true},
                        {com::S_FALSE, false},
                        {static_cast<com::HRESULT>(0x00040250), false},
                        {com::E_FAIL, false}};
  for (const Case& c : cases) {
    TLC& s = Ready();
    ForceConnect(s, c.forced);
    auto renderer = Added(s, dshow::filters::CLSID_CountingRenderer, "r");
    auto in = dshow::PinsOf(renderer.Get(), dshow::PINDIR_INPUT).front();
    EXPECT_EQ(ConnectPins(s, pin.Get(), in.Get()), c.counts) << std::hex << c.forced;
    delete component;
  }
}

TEST_F(FilterInsertionTest, AnInlineFilterTakesTheBranchOnOrLeavesTheGraphAsItWas) {
  TLC& s = Ready(dshow::MEDIASUBTYPE_YUY2);
  ComPtr<IBaseFilter> csc;
  // A copy moves along the branch, while pin keeps pointing at the source's output.
  ComPtr<IPin> current = pin;
  ASSERT_TRUE(InsertFilterInline(s, dshow::filters::CLSID_Colour, "csc 1", csc, current));
  EXPECT_TRUE(com::IsSameObject(dshow::OwnerOf(current.Get()).Get(), csc.Get()));
  EXPECT_TRUE(Logged("AddFilterGetInputOutput ok: csc 1"));

  // A second converter cannot take what the first one hands on when its input refuses it.
  dshow::filters::RefuseInputSubtype(dshow::filters::CLSID_Colour, dshow::MEDIASUBTYPE_RGB32);
  dshow::filters::RefuseInputSubtype(dshow::filters::CLSID_Colour, dshow::MEDIASUBTYPE_RGB24);
  dshow::filters::RefuseInputSubtype(dshow::filters::CLSID_Colour, dshow::MEDIASUBTYPE_RGB565);
  dshow::filters::RefuseInputSubtype(dshow::filters::CLSID_Colour, dshow::MEDIASUBTYPE_RGB555);
  auto before = Snapshot(s);
  // Kept to show that a failed insertion hands back the very same pin, not just some usable one.
  ComPtr<IPin> kept = current;
  ComPtr<IBaseFilter> second;
  EXPECT_FALSE(InsertFilterInline(s, dshow::filters::CLSID_Colour, "csc 2", second, current));
  EXPECT_EQ(Snapshot(s), before);
  EXPECT_EQ(current.Get(), kept.Get());
  EXPECT_FALSE(second);
  EXPECT_TRUE(Logged("ERROR: InsertFilterInline cannot connect csc 2"));

  dshow::filters::FailCreation(dshow::filters::CLSID_Colour, true);
  // This form does not hand out the filter. The class can no longer be created, so the failure
  // comes before anything is added to the graph.
  EXPECT_FALSE(InsertFilterInline(s, dshow::filters::CLSID_Colour, "csc 3", current));
  EXPECT_EQ(current.Get(), kept.Get());
  EXPECT_TRUE(Logged("ERROR: AddFilterGetInputOutput cocreate instance failed on filter csc 3"));
  ComPtr<IPin> none;
  EXPECT_FALSE(InsertFilterInline(s, dshow::filters::CLSID_Colour, "csc 4", none));
}

TEST_F(FilterInsertionTest, ATeeHandsOnBothOutputsAndClearsThemOnEveryFailure) {
  struct Case {
    const char* what;
    com::CLSID tee;
    com::HRESULT connect;  // forced result of the connection
    bool ok;
    const char* line;
    // The one-output tee is already connected when the missing second pin is noticed, and it stays
    // in the graph although the call fails. A tee whose connection is refused is taken out again.
    bool teeStays;
  };
  const Case cases[] = {
      {"two outputs", dshow::filters::CLSID_TwoWayTee, S_OK, true, "", true},
      {"one output", dshow::filters::CLSID_OneWayTee, S_OK, false,
       "ERROR: AddFilterGetInput2Outputs cannot find output pin #2 in filter tee", true},
      {"refused", dshow::filters::CLSID_TwoWayTee, com::E_FAIL, false, "ERROR: InsertFilter2 cannot connect tee", false},
  };
  for (const Case& c : cases) {
    TLC& s = Ready();
    // The forced result is set only for the refused case. The other two connect without
    // interference.
    if (c.connect != S_OK) ForceConnect(s, c.connect);
    ComPtr<IPin> current = pin, second;
    // The caller's current pin is also the first output, as the capture builders pass it.
    bool ok = InsertFilter2(s, c.tee, "tee", current, current, second);
    EXPECT_EQ(ok, c.ok) << c.what;
    auto snap = Snapshot(s);
    EXPECT_EQ(std::count(snap.begin(), snap.end(), "filter tee"), c.teeStays ? 1 : 0) << c.what;
    if (c.ok) {
      ASSERT_TRUE(current && second) << c.what;
      // The order of the outputs matters: the branch continues on Capture, and Preview is the
      // second pin.
      EXPECT_EQ(PinNameOf(current.Get()), L"Capture");
      EXPECT_EQ(PinNameOf(second.Get()), L"Preview");
    } else {
      EXPECT_FALSE(current) << c.what;
      EXPECT_FALSE(second) << c.what;
      EXPECT_TRUE(Logged(c.line)) << c.what;
    }
    delete component;
  }
  TLC& s = Ready();
  ComPtr<IPin> none, first, second;
  EXPECT_FALSE(InsertFilter2(s, dshow::filters::CLSID_TwoWayTee, "tee", none, first, second));
  // The one entry is the source itself, so a null pin is turned down with no tee left in the
  // graph.
  EXPECT_EQ(Snapshot(s).size(), 1u);
}

TEST_F(FilterInsertionTest, ATerminalFilterEndsTheBranchOrIsTakenOutAgain) {
  TLC& s = Ready();
  ComPtr<IPin> current = pin;
  ComPtr<IBaseFilter> filter;
  ForceConnect(s, com::E_FAIL);
  auto before = Snapshot(s);
  EXPECT_FALSE(InsertFilter(s, dshow::filters::CLSID_CountingRenderer, current, "end", filter));
  EXPECT_EQ(Snapshot(s), before);
  // After the refused connection the pin is still usable, and the second attempt below starts from
  // it without being set again.
  EXPECT_EQ(current.Get(), pin.Get());
  EXPECT_FALSE(filter);
  EXPECT_TRUE(Logged("ERROR: InsertFilter cannot connect end"));
  ForceConnect(s, S_OK);
  ASSERT_TRUE(InsertFilter(s, dshow::filters::CLSID_CountingRenderer, current, "end", filter));
  // Nothing can follow a terminal filter, so an empty pin marks the end of the branch.
  EXPECT_FALSE(current);
  EXPECT_EQ(ClassOf(filter.Get()), dshow::filters::CLSID_CountingRenderer);
}

TEST_F(FilterInsertionTest, RoutingThroughAnAddedFilterWritesOneLineForEachOutcome) {
  TLC& s = Ready(dshow::MEDIASUBTYPE_YUY2);
  auto csc = Added(s, dshow::filters::CLSID_Colour, "csc");
  auto end = Added(s, dshow::filters::CLSID_CountingRenderer, "end");
  ComPtr<IPin> current = pin;

  ComPtr<IPin> kept = current;
  // The renderer has a free input but no output to go on from, so it cannot stand in the middle of
  // a branch.
  EXPECT_FALSE(InsertExistingFilter(s, end.Get(), current));
  EXPECT_TRUE(Logged("ERROR: InsertExistingFilter cannot find output pin on end"));
  ForceConnect(s, com::E_FAIL);
  EXPECT_FALSE(InsertExistingFilter(s, csc.Get(), current));
  EXPECT_TRUE(Logged("ERROR: InsertExistingFilter cannot connect csc"));
  ForceConnect(s, S_OK);
  // Checked after both failures, since the successful call below starts from the same pin.
  EXPECT_EQ(current.Get(), kept.Get());

  ASSERT_TRUE(InsertExistingFilter(s, csc.Get(), current));
  EXPECT_TRUE(Logged("InsertExistingFilter inserted  csc"));
  EXPECT_TRUE(com::IsSameObject(dshow::OwnerOf(current.Get()).Get(), csc.Get()));
  ComPtr<IPin> again = pin;
  EXPECT_FALSE(InsertExistingFilter(s, csc.Get(), again));  // its input is taken now
  EXPECT_TRUE(Logged("ERROR: InsertExistingFilter cannot find input pin  on csc"));
  EXPECT_EQ(again.Get(), pin.Get());
}

// The pin's fate depends on how far the call got. With an input found it is cleared, even when the
// connection then fails; with no free input it is left as it was. A caller that wants to retry
// after a failed connection needs its own copy.
TEST_F(FilterInsertionTest, ConnectingToAFilterClearsTheCurrentPinOnceAnInputWasFound) {
  TLC& s = Ready();
  auto end = Added(s, dshow::filters::CLSID_CountingRenderer, "end");
  ComPtr<IPin> current = pin, input;
  ForceConnect(s, com::E_FAIL);
  EXPECT_FALSE(ConnectPinToFilterInput(s, current, end.Get(), input));
  EXPECT_FALSE(current);
  EXPECT_TRUE(input);
  ForceConnect(s, S_OK);
  // The failed attempt cleared the pin, so it is set again from the fixture's copy.
  current = pin;
  ASSERT_TRUE(ConnectPinToFilter(s, current, end.Get()));
  EXPECT_FALSE(current);
  current = pin;  // connected now: the renderer has no free input left
  EXPECT_FALSE(ConnectPinToFilter(s, current, end.Get()));
  EXPECT_EQ(current.Get(), pin.Get());
}

TEST_F(FilterInsertionTest, TheRendererFormChoosesTheClassWithoutFallingBack) {
  struct Case {
    const char* what;
    bool allow, available, vmrFails;
    bool ok;
    com::CLSID made;
  };
  const Case cases[] = {
      {"mixing renderer allowed and there", true, true, false, true, dshow::CLSID_VideoMixingRenderer},
      {"allowed, absent", true, false, false, true, dshow::CLSID_VideoRenderer},
      {"not allowed", false, true, false, true, dshow::CLSID_VideoRenderer},
      {"allowed, there, now failing", true, true, true, false, {}},
  };
  for (const Case& c : cases) {
    TLC& s = Ready();
    s.VMRAvailable = c.available;
    // Called in every round, so a false also switches off a fault left by an earlier case.
    dshow::filters::FailCreation(dshow::CLSID_VideoMixingRenderer, c.vmrFails);
    ComPtr<IBaseFilter> f;
    ComPtr<IPin> in;
    EXPECT_EQ(AddFilterGetInput(s, c.allow, "rend", f, in), c.ok) << c.what;
    // In the last case no class is made at all: a mixing renderer that was reported as there but
    // fails must not be replaced by the plain one.
    EXPECT_EQ(ClassOf(f.Get()), c.made) << c.what;
    EXPECT_TRUE(Logged(c.ok ? "AddFilterGetInput ok: rend" : "ERROR: AddFilterGetInput cocreate instance failed on filter rend"))
        << c.what;
    delete component;
  }
}

TEST_F(FilterInsertionTest, AVideoRendererEndsAYuy2BranchThroughTheConverterAndRecordsTheSize) {
  TLC& s = Ready(dshow::MEDIASUBTYPE_YUY2, 320, 240);
  ComPtr<IPin> current = pin;
  ComPtr<IBaseFilter> renderer;
  ASSERT_TRUE(InsertVideoRenderer(s, current, renderer));
  EXPECT_FALSE(current);
  EXPECT_EQ(ClassOf(renderer.Get()), dshow::CLSID_VideoRenderer);
  EXPECT_EQ(s.VideoWidth, 320);
  EXPECT_EQ(s.VideoHeight, 240);
  auto snap = Snapshot(s);
  EXPECT_NE(std::find(snap.begin(), snap.end(), "src -> Color Space Converter"), snap.end());
  // The blank after "rndr" is part of the match, and exactly one connection may lead into such a
  // filter.
  EXPECT_EQ(std::count_if(snap.begin(), snap.end(), [](const std::string& l) { return l.find("-> rndr ") != std::string::npos; }), 1);
}

TEST_F(FilterInsertionTest, ARefusedVideoRendererLeavesTheSizeAndTheBranch) {
  TLC& s = Ready(dshow::MEDIASUBTYPE_RGB24, 320, 240);
  // Values unlike the source's 320 by 240, so a size recorded in spite of the failure would show.
  s.VideoWidth = 11;
  s.VideoHeight = 22;
  ForceConnect(s, com::E_FAIL);
  auto before = Snapshot(s);
  ComPtr<IPin> current = pin;
  ComPtr<IBaseFilter> renderer;
  EXPECT_FALSE(InsertVideoRenderer(s, current, renderer));
  EXPECT_FALSE(renderer);
  EXPECT_EQ(current.Get(), pin.Get());
  EXPECT_EQ(Snapshot(s), before);
  EXPECT_EQ((std::pair<int, int>{s.VideoWidth, s.VideoHeight}), (std::pair<int, int>{11, 22}));
  EXPECT_FALSE(InsertAudioRenderer(s, current, "Audio Renderer"));  // video into a PCM input
  EXPECT_EQ(Snapshot(s), before);
  EXPECT_EQ(current.Get(), pin.Get());
}

}  // namespace
