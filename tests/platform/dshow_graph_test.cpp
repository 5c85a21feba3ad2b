// Filter graph membership: unique names, removal with its connections, enumeration going
// out of sync, exact connections, and nothing left alive once the graph is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dshow_test_support.h"

namespace dshow::testing {
namespace {

// QueryFilterInfo hands back the graph pointer with a reference added, so it is released here;
// otherwise it would keep the graph alive. On failure the "?" makes the caller's name comparison
// fail.
std::wstring NameOf(IBaseFilter* f) {
  FILTER_INFO info;
  if (FAILED(f->QueryFilterInfo(&info))) return L"?";
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Each test starts with "Renderer" and "Source" in the graph, added in that order and not
// connected; a test that needs a connection makes it itself.
class GraphMembership : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(g.Build(filters::TestPatternFormat{}, false), S_OK);
  }
  SimpleGraph g;
};

TEST_F(GraphMembership, ClashingAndMissingNamesGetUniqueOnes) {
  // FILTER_INFO::achName has room for 128 characters with the terminator, so 127 is the longest
  // name that fits. The suffix " 0001" takes five, which leaves 122 of the original: 122 + 5 =
  // 127.
  const std::wstring longName(127, L'x');
  struct Step {
    const wchar_t* requested;  // null: let the graph choose
    HRESULT result;
    std::wstring name;
  };
  // The steps build on each other, because the graph keeps the filters of earlier steps: the
  // second "Renderer" becomes 0002 since 0001 is taken. A name the graph chose itself gives S_OK
  // even when it had to be numbered.
  const Step steps[] = {
      {L"Renderer", VFW_S_DUPLICATE_NAME, L"Renderer 0001"},  // "Renderer" is taken by the fixture
      {L"Renderer", VFW_S_DUPLICATE_NAME, L"Renderer 0002"},
      {nullptr, S_OK, L"Counting Renderer"},
      {nullptr, S_OK, L"Counting Renderer 0001"},
      {longName.c_str(), S_OK, longName},
      {longName.c_str(), VFW_S_DUPLICATE_NAME, std::wstring(122, L'x') + L" 0001"},
  };
  for (const Step& s : steps) {
    ComPtr<IBaseFilter> r;
    ASSERT_EQ(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter, r.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(g.graph->AddFilter(r.Get(), s.requested), s.result);
    EXPECT_EQ(NameOf(r.Get()), s.name);
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(g.graph->FindFilterByName(s.name.c_str(), found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(com::IsSameObject(found.Get(), r.Get()));
  }
  // The filter is already a member, so adding it again fails even under a free name.
  EXPECT_EQ(g.graph->AddFilter(g.renderer.Get(), L"Again"), E_INVALIDARG);
  ComPtr<IBaseFilter> none;
  // Lookup is case-sensitive: the graph has "Renderer", not "renderer".
  EXPECT_EQ(g.graph->FindFilterByName(L"renderer", none.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(none);
}

TEST_F(GraphMembership, AFilterAddedWithoutANameTakesItsClassNameWhole) {
  ComPtr<IBaseFilter> r;
  // The instance must exist before its class is registered again, since the replacement factory
  // creates nothing.
  ASSERT_EQ(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, r.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Its class registered again under a name that is not plain ASCII, as a codec's may be.
  com::RegisterClassFactory(filters::CLSID_CountingRenderer, "Caméra Übersicht 東京",
                            [](REFIID, void** ppv) {
                              *ppv = nullptr;
                              return E_NOTIMPL;
                            });
  EXPECT_EQ(g.graph->AddFilter(r.Get(), nullptr), S_OK);
  EXPECT_EQ(NameOf(r.Get()), L"Caméra Übersicht 東京");
  // The two checks above use EXPECT, not ASSERT, so their failure still reaches this line and the
  // replaced registration is undone.
  com::RestoreDefaultClasses();
}

TEST_F(GraphMembership, RemoveFilterBreaksBothEndsOfItsConnections) {
  // Holding both pins here lets each end be queried after the filter has left the graph.
  ComPtr<IPin> out = FirstPin(g.source.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> in = FirstPin(g.renderer.Get(), PINDIR_INPUT);
  ASSERT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
  ASSERT_TRUE(PeerOf(out.Get()));

  EXPECT_EQ(g.graph->RemoveFilter(g.renderer.Get()), S_OK);
  ComPtr<IPin> peer;
  EXPECT_EQ(out->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(in->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
  FILTER_INFO info;
  ASSERT_EQ(g.renderer->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(g.graph->FindFilterByName(L"Renderer", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(g.graph->RemoveFilter(g.renderer.Get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphMembership, EnumeratorGoesOutOfSyncAfterAChangeUntilReset) {
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(g.graph->EnumFilters(e.ReleaseAndGetAddressOf()), S_OK);
  IBaseFilter* got[4] = {};
  ULONG n = 0;
  ASSERT_EQ(e->Next(4, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(NameOf(got[0]), L"Renderer");  // in the order they were added
  EXPECT_EQ(NameOf(got[1]), L"Source");
  for (ULONG i = 0; i < n; ++i) got[i]->Release();

  ASSERT_EQ(g.graph->RemoveFilter(g.renderer.Get()), S_OK);
  // Reset takes in the removal, so the clone starts in sync and the add that follows is what makes
  // both enumerators stale.
  e->Reset();
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(e->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  g.AddRenderer(L"Late");
  EXPECT_EQ(e->Next(1, got, &n), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone->Next(1, got, &n), VFW_E_ENUM_OUT_OF_SYNC);
  e->Reset();
  ASSERT_EQ(e->Next(4, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(NameOf(got[1]), L"Late");
  for (ULONG i = 0; i < n; ++i) got[i]->Release();
}

TEST_F(GraphMembership, ConnectDirectTakesExactlyTheTypeItIsGiven) {
  ComPtr<IPin> out = FirstPin(g.source.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> in = FirstPin(g.renderer.Get(), PINDIR_INPUT);

  CMediaType offered;
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
  AM_MEDIA_TYPE* first = nullptr;
  ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
  offered = *first;
  // This frees the format block along with the structure, so offered must own its copy.
  DeleteMediaType(first);

  CMediaType other = offered;
  // Major type and subtype still match; just the width inside the format block differs, so the
  // comparison has to reach into that block.
  reinterpret_cast<VIDEOINFOHEADER*>(other.pbFormat)->bmiHeader.biWidth = 64;
  EXPECT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), &other), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(PeerOf(out.Get()));
  EXPECT_FALSE(PeerOf(in.Get()));
  EXPECT_EQ(g.graph->ConnectDirect(in.Get(), out.Get(), nullptr), VFW_E_INVALID_DIRECTION);

  ComPtr<IBaseFilter> outsider;
  ASSERT_EQ(filters::CreateTestPatternSource({}, outsider.ReleaseAndGetAddressOf()), S_OK);
  // The input pin is still unconnected here, so this must run before the successful connection
  // below, which would bring in a different error.
  EXPECT_EQ(g.graph->ConnectDirect(FirstPin(outsider.Get(), PINDIR_OUTPUT).Get(), in.Get(), nullptr),
            VFW_E_NOT_IN_GRAPH);

  ASSERT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), &offered), S_OK);
  AM_MEDIA_TYPE seen;
  ASSERT_EQ(in->ConnectionMediaType(&seen), S_OK);
  EXPECT_TRUE(CMediaType::Equal(seen, offered));
  FreeMediaType(seen);
  EXPECT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphMembership, NothingStaysAliveOnceTheGraphIsReleased) {
  long blocks = com::TaskMemoryLiveBlocks();
  // The pins are temporaries that die with this statement. A named ComPtr would still hold a
  // reference when the live objects are counted below.
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(g.renderer.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g.Frames() >= 2; }));
  // The graph is still running here: no Stop comes first, so releasing the last references has to
  // end the streaming thread too.
  g = SimpleGraph{};  // the graph stops, disconnects and lets go of everything
  EXPECT_EQ(com::LiveObjectsByClass(), (std::vector<std::pair<std::string, long>>{}));
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), blocks);
}

}  // namespace
}  // namespace dshow::testing
