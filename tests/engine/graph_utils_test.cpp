// Filter, pin and graph utilities on real filters: pin searches, names, adding with their
// log lines, removing downstream and emptying a graph, the one-time COM start.
#include "graph_fixture.h"

using namespace lumicor;
using enginetest::GraphTest;

namespace {

// Tests call Ready first: it stores the component and builds the graph whose state Source and
// FilterCount then work on.
class GraphUtilsTest : public GraphTest {
 protected:
  TLC& Ready() {
    // The checks here are EXPECT because gtest's ASSERT returns without a value and so cannot
    // stand in a function that returns something.
    component = ReadyComponent();
    EXPECT_TRUE(CreateGraph(component->State()));
    return component->State();
  }
  com::ComPtr<dshow::IBaseFilter> Source(TLC& s) {
    dshow::IBaseFilter* raw = nullptr;
    dshow::filters::CreateTestPatternSource({}, &raw);
    // Adopt takes over the reference the creation call handed out, so the raw pointer is not
    // released here; the graph holds the filter besides the pointer returned.
    auto f = com::ComPtr<dshow::IBaseFilter>::Adopt(raw);
    EXPECT_TRUE(AddFilterToGraph(s, f.Get(), "src"));
    return f;
  }
  int FilterCount(TLC& s) {
    int n = 0;
    dshow::IEnumFilters* raw = nullptr;
    s.FilterGraph->EnumFilters(&raw);
    auto e = com::ComPtr<dshow::IEnumFilters>::Adopt(raw);
    dshow::IBaseFilter* f = nullptr;
    com::ULONG got = 0;
    // Next hands out one filter at a time with a reference of its own, so each is released once
    // counted. At the end it returns S_FALSE, which is a success code; comparing with S_OK is what
    // ends the loop.
    while (e->Next(1, &f, &got) == S_OK) {
      f->Release();
      ++n;
    }
    return n;
  }
  TLumicor* component = nullptr;
};

TEST_F(GraphUtilsTest, TheFirstComCreationOfTheProcessStartsCom) {
  EnableLog();
  Ready();
  NewComponent();
  auto lines = LogLines();
  // Two components and a graph have been created by now, yet the start line may appear once: a
  // second one would mean that COM was started again for the later component.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "initializing"), 1);
  EXPECT_TRUE(ComInitialized());
}

TEST_F(GraphUtilsTest, PinSearchesByDirectionIndexAndExactName) {
  TLC& s = Ready();
  auto src = Source(s);
  com::ComPtr<dshow::IPin> pin;
  EXPECT_TRUE(FindPinByDirection(src.Get(), dshow::PINDIR_OUTPUT, 0, pin));
  // Indexes start at 0 and the source has a single output, so 1 is the first index out of range.
  EXPECT_FALSE(FindPinByDirection(src.Get(), dshow::PINDIR_OUTPUT, 1, pin));  // index = count
  EXPECT_FALSE(FindPinByDirection(src.Get(), dshow::PINDIR_INPUT, 0, pin));
  EXPECT_TRUE(FindPinByName(dshow::PINDIR_OUTPUT, src.Get(), "Output", pin));
  EXPECT_FALSE(FindPinByName(dshow::PINDIR_OUTPUT, src.Get(), "output", pin));  // case counts
  EXPECT_FALSE(FindPinByName(dshow::PINDIR_INPUT, src.Get(), "Output", pin));   // other direction
  // Every name is closed by a line break, the last one too. Having no pins of the direction and
  // having no filter at all both give the empty text.
  EXPECT_EQ(GetPinNames(dshow::PINDIR_OUTPUT, src.Get()), "Output\r\n");
  EXPECT_EQ(GetPinNames(dshow::PINDIR_INPUT, src.Get()), "");
  EXPECT_EQ(GetPinNames(dshow::PINDIR_INPUT, nullptr), "");
  // Starting at -1 shows that CountPins really wrote the 0 for the inputs.
  int in = -1, out = -1;
  EXPECT_TRUE(CountPins(src.Get(), in, out));
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 1);
  // Fetched again because the searches before it were partly meant to fail; a null pin here would
  // turn the next check into the null case after it.
  ASSERT_TRUE(FindPinByDirection(src.Get(), dshow::PINDIR_OUTPUT, 0, pin));
  EXPECT_TRUE(SetPinStreamActive(pin.Get(), true));  // a pin without stream control: nothing to do
  EXPECT_FALSE(SetPinStreamActive(nullptr, true));
}

TEST_F(GraphUtilsTest, AddingAFilterThatLacksThePinLeavesItInTheGraphWithItsErrorLine) {
  EnableLog();
  TLC& s = Ready();
  com::ComPtr<dshow::IBaseFilter> filter;
  com::ComPtr<dshow::IPin> input;
  // The source offers only an output, so the search for an input fails after the filter has been
  // created and added; the caller still gets the filter.
  EXPECT_FALSE(AddFilterGetInput(s, dshow::filters::CLSID_TestPatternSource, "pattern", filter, input));
  EXPECT_TRUE(filter);
  com::ComPtr<dshow::IPin> rendererIn;
  com::ComPtr<dshow::IBaseFilter> renderer;
  EXPECT_TRUE(AddFilterGetInput(s, dshow::filters::CLSID_CountingRenderer, "rndr", renderer, rendererIn));
  // Nothing is registered under this CLSID, so the call fails at creation and the graph gains no
  // filter.
  EXPECT_FALSE(AddFilterGetInput(s, com::MakeGuid("00000000-1111-2222-3333-444444444444"), "ghost", filter, input));
  com::ComPtr<dshow::IPin> out1, out2;
  EXPECT_FALSE(AddFilterGetInput2Outputs(s, dshow::filters::CLSID_CountingRenderer, "r2", filter, input, out1, out2));
  EXPECT_TRUE(input);  // found before the missing output
  auto lines = LogLines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("ERROR: AddFilterGetInput cannot find input pin in filter pattern"));
  EXPECT_TRUE(has("AddFilterGetInput ok: rndr"));
  EXPECT_TRUE(has("14 Error: instance: ghost"));
  EXPECT_TRUE(has("ERROR: AddFilterGetInput cocreate instance failed on filter ghost"));
  EXPECT_TRUE(has("ERROR: AddFilterGetInput2Outputs cannot find output pin #1 in filter r2"));
  EXPECT_EQ(FilterCount(s), 3);  // the pattern source and the second renderer stay, unconnected
}

TEST_F(GraphUtilsTest, RemovingDownstreamOfAPinAndEmptyingTheGraph) {
  TLC& s = Ready();
  auto src = Source(s);
  com::ComPtr<dshow::IBaseFilter> rndr;
  com::ComPtr<dshow::IPin> in, out;
  ASSERT_TRUE(AddFilterGetInput(s, dshow::filters::CLSID_CountingRenderer, "rndr", rndr, in));
  ASSERT_TRUE(FindPinByDirection(src.Get(), dshow::PINDIR_OUTPUT, 0, out));
  // COM success codes may be above zero, so any result that is not negative counts as connected.
  ASSERT_GE(s.FilterGraph->Connect(out.Get(), in.Get()), 0);
  com::ComPtr<dshow::IBaseFilter> terminal;
  com::ComPtr<dshow::IPin> terminalIn;
  EXPECT_TRUE(FindTerminalFilter(s, dshow::MEDIATYPE_Video, true, terminal, terminalIn));
  EXPECT_EQ(terminal.Get(), rndr.Get());
  EXPECT_EQ(s.VideoWidth, 320);
  RemoveDownstreamOfPin(s.FilterGraph.Get(), out.Get());
  dshow::IPin* peer = nullptr;
  EXPECT_EQ(out->ConnectedTo(&peer), com::VFW_E_NOT_CONNECTED);
  // Only the source is left: the removal takes what lies behind the pin and spares the filter that
  // owns the pin.
  EXPECT_EQ(FilterCount(s), 1);
  EXPECT_FALSE(FindTerminalFilter(s, dshow::MEDIATYPE_Video, false, terminal, terminalIn));
  RemoveAllFilters(s.FilterGraph.Get());
  EXPECT_EQ(FilterCount(s), 0);
  RemoveAllFilters(s.FilterGraph.Get());  // an empty graph: nothing happens
}

}  // namespace
