// Capture graph builder: pins found by direction, category (read through the pin's
// property set), major type and connection; interfaces found on the filter, its pins,
// upstream nearest first and downstream, in the builder's search order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/capture_graph_builder.h"

namespace dshow::testing {
namespace {

inline constexpr IID IID_IMarker = MakeGuid("51C1A0C2-7D0B-4E55-8F5F-7A3E1D2C9B01");
inline constexpr CLSID CLSID_Fixture = MakeGuid("51C1A0C2-7D0B-4E55-8F5F-7A3E1D2C9B02");

// The interface being searched for; each holder says who it is.
class IMarker : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IMarker;
  virtual std::wstring Who() = 0;
};

// Rows are filled in field order, and leaving out the last field gives a pin that refuses IMarker.
// The strings are kept as pointers, so they must outlive the pins, as literals do.
struct PinDesc {
  const wchar_t* name;
  PIN_DIRECTION dir;
  GUID category;  // GUID_NULL: the pin has no category
  GUID major;
  const wchar_t* marker = nullptr;
};

// Answers IMarker only when it has a marker, and the pin category through IKsPropertySet.
template <class Base>
class FixturePin : public com::Extends<Base, IKsPropertySet, IMarker> {
 public:
  FixturePin(CBaseFilter* f, const PinDesc& desc)
      : com::Extends<Base, IKsPropertySet, IMarker>("FixturePin", f, desc.name), desc_(desc) {}

  // Only the major type decides, so two fixture pins connect whenever their major types match.
  HRESULT CheckMediaType(const CMediaType& mt) override { return mt.majortype == desc_.major ? S_OK : S_FALSE; }
  // Offers a single type, at position 0. A negative position is an error, while any later one is
  // the normal end of the list.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position != 0) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    mt->Clear();
    mt->SetType(desc_.major);
    mt->SetSubtype(MEDIASUBTYPE_None);
    mt->SetFormatType(FORMAT_None);
    return S_OK;
  }
  // Asks for one buffer of 16 bytes whatever came in. No test here runs the graph, so no sample
  // has to fit.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) {
    req->cBuffers = 1;
    req->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(req, &actual);
  }
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  // Checks the set, then the id, then the size, and writes only after all three pass, so a buffer
  // too small for a GUID is never touched. A pin whose category is GUID_NULL answers as if the
  // property did not exist.
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size, DWORD* returned) override {
    if (!(set == AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || desc_.category == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (size < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = desc_.category;
    *returned = sizeof(GUID);
    return S_OK;
  }
  // Unsupported properties are told by a support value of 0, not by an error code. The pin's own
  // category plays no part here; only Get tells a pin without one apart.
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    *support = set == AMPROPSETID_Pin && id == AMPROPERTY_PIN_CATEGORY ? KSPROPERTY_SUPPORT_GET : 0;
    return S_OK;
  }
  // A null marker becomes an empty string, because a wstring must not be built from a null
  // pointer.
  std::wstring Who() override { return desc_.marker ? desc_.marker : L""; }

 protected:
  // IMarker is among the interfaces this class extends, so the refusal has to come before the base
  // is asked. It also sets *ppv to null, as COM requires on failure.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMarker && !desc_.marker) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return com::Extends<Base, IKsPropertySet, IMarker>::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  PinDesc desc_;
};

class FixtureOutput : public FixturePin<CBaseOutputPin> {
 public:
  using FixturePin::FixturePin;
  // The override here makes the compiler check the signature against a virtual method of the base,
  // which the template's own version leaves unchecked.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    return FixturePin::DecideBufferSize(a, req);
  }
};
using FixtureInput = FixturePin<CBaseInputPin>;

// Owns its pins and numbers them in the order of the PinDesc list. The search tests depend on that
// order, for example when the first output has to win.
class Fixture : public com::Extends<CBaseFilter, IMarker> {
 public:
  Fixture(const wchar_t* marker, std::vector<PinDesc> pins) : Extends("FixtureFilter", CLSID_Fixture), marker_(marker) {
    for (const PinDesc& p : pins) {
      if (p.dir == PINDIR_OUTPUT)
        pins_.push_back(std::make_unique<FixtureOutput>(this, p));
      else
        pins_.push_back(std::make_unique<FixtureInput>(this, p));
    }
  }
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  // The range is tested while n is still signed, since a negative value cast to size_t would
  // become a huge index. The pointer returned stays owned by pins_.
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)].get() : nullptr;
  }
  std::wstring Who() override { return marker_ ? marker_ : L""; }

 protected:
  // Works like the refusal in the pins: a filter without a marker lets a search go on past it.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMarker && !marker_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  const wchar_t* marker_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
};

ComPtr<IPin> PinNamed(IBaseFilter* f, const wchar_t* name) {
  ComPtr<IPin> p;
  f->FindPin(name, p.ReleaseAndGetAddressOf());
  return p;
}

// QueryPinInfo hands out a reference on the owning filter. It is released here, or every call
// would keep a filter alive.
std::wstring PinName(IPin* pin) {
  PIN_INFO info;
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return L"(none)";
  info.pFilter->Release();
  return info.achName;
}

// audio crossbar -> video crossbar -> capture filter -> renderers, as an analog card builds it.
class CaptureBuilder : public DshowTest {
 protected:
  // Both ends of a link must be in the graph before ConnectDirect, so all filters are added before
  // the first Link.
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    audioXbar =
        Add(L"Audio Crossbar", L"audio crossbar", {{L"Audio Out", PINDIR_OUTPUT, GUID_NULL, MEDIATYPE_AnalogAudio}});
    videoXbar = Add(L"Video Crossbar", L"video crossbar",
                    {{L"Audio In", PINDIR_INPUT, GUID_NULL, MEDIATYPE_AnalogAudio},
                     {L"Video Out", PINDIR_OUTPUT, GUID_NULL, MEDIATYPE_AnalogVideo}});
    // The filter has no marker but its Preview pin has one, which lets a test tell a hit on the
    // filter from a hit on a pin. Still is never linked below, so it is the one unconnected
    // output.
    capture = Add(L"Capture", nullptr,
                  {{L"Analog In", PINDIR_INPUT, PIN_CATEGORY_ANALOGVIDEOIN, MEDIATYPE_AnalogVideo},
                   {L"Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, MEDIATYPE_Video},
                   {L"Preview", PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, MEDIATYPE_Video, L"preview pin"},
                   {L"Still", PINDIR_OUTPUT, PIN_CATEGORY_STILL, MEDIATYPE_Video}});
    captureSink = Add(L"Capture Sink", L"capture sink", {{L"In", PINDIR_INPUT, GUID_NULL, MEDIATYPE_Video}});
    previewSink = Add(L"Preview Sink", L"preview sink", {{L"In", PINDIR_INPUT, GUID_NULL, MEDIATYPE_Video}});
    Link(audioXbar, L"Audio Out", videoXbar, L"Audio In");
    Link(videoXbar, L"Video Out", capture, L"Analog In");
    Link(capture, L"Capture", captureSink, L"In");
    Link(capture, L"Preview", previewSink, L"In");
  }

  ComPtr<IBaseFilter> Add(const wchar_t* name, const wchar_t* marker, std::vector<PinDesc> pins) {
    ComPtr<Fixture> f = com::Make<Fixture>(marker, std::move(pins));
    EXPECT_EQ(graph->AddFilter(f.Get(), name), S_OK);
    return ComPtr<IBaseFilter>(f.Get());
  }
  // ASSERT only leaves this helper, but a fatal failure during SetUp also makes gtest skip the
  // test body.
  void Link(const ComPtr<IBaseFilter>& from, const wchar_t* out, const ComPtr<IBaseFilter>& to, const wchar_t* in) {
    ASSERT_EQ(graph->ConnectDirect(PinNamed(from.Get(), out).Get(), PinNamed(to.Get(), in).Get(), nullptr), S_OK);
  }
  // Returns "(none)" when no interface came back, which differs from the empty string an unmarked
  // holder would give.
  std::wstring Found(const GUID* category, const GUID* type, const ComPtr<IBaseFilter>& start, HRESULT* hr) {
    ComPtr<IMarker> m;
    *hr = builder->FindInterface(category, type, start.Get(), IID_IMarker, m.ReleaseAndGetVoidAddressOf());
    return m ? m->Who() : L"(none)";
  }

 public:
  // These have to be public: the case table below forms pointers such as
  // &CaptureBuilder::videoXbar inside a class derived from this one, and C++ does not allow that
  // for protected members named through the base.
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> audioXbar, videoXbar, capture, captureSink, previewSink;
};

TEST_F(CaptureBuilder, FindPinByDirectionCategoryTypeAndConnection) {
  struct Case {
    const char* what;
    PIN_DIRECTION dir;
    const GUID* category;
    const GUID* type;
    // TRUE passes over connected pins: Capture and Preview are linked, which leaves Still at index
    // 0.
    BOOL unconnected;
    // Counts from zero among the pins that pass the other conditions. With outputs of type
    // MEDIATYPE_Video, Capture is 0 and Preview is 1; with three outputs in all, index 3 finds
    // nothing.
    int index;
    const wchar_t* expected;  // null: not found
  };
  const Case cases[] = {
      {"capture category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, L"Capture"},
      {"preview category", PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, L"Preview"},
      {"second video output", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, FALSE, 1, L"Preview"},
      {"input category", PINDIR_INPUT, &PIN_CATEGORY_ANALOGVIDEOIN, nullptr, FALSE, 0, L"Analog In"},
      {"first unconnected output", PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, L"Still"},
      {"category with the wrong type", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0, nullptr},
      {"index past the last", PINDIR_OUTPUT, nullptr, nullptr, FALSE, 3, nullptr},
      {"category on no input", PINDIR_INPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that it starts empty, or the check for no pin could see the one
    // from the case before.
    ComPtr<IPin> pin;
    HRESULT hr = builder->FindPin(capture.Get(), c.dir, c.category, c.type, c.unconnected, c.index,
                                  pin.ReleaseAndGetAddressOf());
    if (c.expected) {
      EXPECT_EQ(hr, S_OK) << c.what;
      EXPECT_EQ(PinName(pin.Get()), c.expected) << c.what;
    } else {
      EXPECT_EQ(hr, E_FAIL) << c.what;
      EXPECT_FALSE(pin) << c.what;
    }
  }
  // A pin as the source is tested itself.
  ComPtr<IPin> preview = PinNamed(capture.Get(), L"Preview"), pin;
  EXPECT_EQ(builder->FindPin(preview.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0,
                             pin.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(pin, preview);
  // Preview is linked to its sink, so asking for an unconnected pin rules out the very pin given
  // as the source.
  EXPECT_EQ(builder->FindPin(preview.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, TRUE, 0,
                             pin.ReleaseAndGetAddressOf()),
            E_FAIL);
}

TEST_F(CaptureBuilder, FindInterfaceSearchesInTheBuildersOrder) {
  struct Case {
    const char* what;
    const GUID* category;
    const GUID* type;
    // A pointer to member lets the table name a filter and leaves reading it to the loop, through
    // this.
    ComPtr<IBaseFilter> CaptureBuilder::*start;
    // Two failures are told apart: E_NOINTERFACE when the search ran but nobody answered, as with
    // the unlinked Still pin, and E_FAIL when no pin has the category at all.
    HRESULT result;
    const wchar_t* found;
  };
  // Each row has a rival that must lose. Upstream of capture both crossbars hold a marker and the
  // nearer one wins; downstream both sinks do, and the Capture pin comes before Preview. With the
  // capture category, the pin itself has no marker, so the sink behind it answers.
  const Case cases[] = {
      {"the filter itself first", nullptr, nullptr, &CaptureBuilder::videoXbar, S_OK, L"video crossbar"},
      {"then its pins, before other filters", nullptr, nullptr, &CaptureBuilder::capture, S_OK, L"preview pin"},
      {"upstream: the nearest crossbar", &LOOK_UPSTREAM_ONLY, nullptr, &CaptureBuilder::capture, S_OK,
       L"video crossbar"},
      {"upstream excludes the start", &LOOK_UPSTREAM_ONLY, nullptr, &CaptureBuilder::videoXbar, S_OK,
       L"audio crossbar"},
      {"nothing upstream", &LOOK_UPSTREAM_ONLY, nullptr, &CaptureBuilder::audioXbar, E_NOINTERFACE, L"(none)"},
      {"downstream: first output first", &LOOK_DOWNSTREAM_ONLY, nullptr, &CaptureBuilder::capture, S_OK,
       L"capture sink"},
      {"category: the pin itself", &PIN_CATEGORY_PREVIEW, nullptr, &CaptureBuilder::capture, S_OK, L"preview pin"},
      {"category: then downstream of it", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, &CaptureBuilder::capture, S_OK,
       L"capture sink"},
      {"category with an unconnected pin", &PIN_CATEGORY_STILL, nullptr, &CaptureBuilder::capture, E_NOINTERFACE,
       L"(none)"},
      {"category the filter lacks", &PIN_CATEGORY_VIDEOPORT, nullptr, &CaptureBuilder::capture, E_FAIL, L"(none)"},
  };
  for (const Case& c : cases) {
    HRESULT hr;
    // The call is a statement of its own because it fills hr, which the next line reads.
    std::wstring who = Found(c.category, c.type, this->*c.start, &hr);
    EXPECT_EQ(hr, c.result) << c.what;
    EXPECT_EQ(who, c.found) << c.what;
  }
}

TEST_F(CaptureBuilder, JoinsOneGraphAndMakesOneWhenNoneWasGiven) {
  // SetUp has already given the builder a graph, and a second one is refused even when it is the
  // same graph.
  EXPECT_EQ(builder->SetFiltergraph(graph.Get()), E_UNEXPECTED);
  ComPtr<IGraphBuilder> back;
  ASSERT_EQ(builder->GetFiltergraph(back.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(com::IsSameObject(back.Get(), graph.Get()));

  ComPtr<ICaptureGraphBuilder2> fresh;
  ASSERT_EQ(com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC_SERVER,
                                  IID_ICaptureGraphBuilder2, fresh.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // No graph was set on this builder, so the one returned was made by the builder itself.
  ASSERT_EQ(fresh->GetFiltergraph(back.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(back);
  EXPECT_FALSE(com::IsSameObject(back.Get(), graph.Get()));

  // Set before the builder is created. Creation still succeeds, and the fault shows up in
  // SetFiltergraph.
  SetNewCaptureGraphBuilderFaults({E_FAIL});
  ComPtr<ICaptureGraphBuilder2> failing;
  ASSERT_EQ(CreateCaptureGraphBuilder(failing.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(failing->SetFiltergraph(graph.Get()), E_FAIL);
  // Clears the setting, which lives outside the fixture's objects, so that later builders work
  // normally.
  SetNewCaptureGraphBuilderFaults({});
}

}  // namespace
}  // namespace dshow::testing
