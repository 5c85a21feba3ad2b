// Intelligent connect and Render: a YUY2 source reaches an RGB-only renderer through a
// registered converter chosen by merit, the pictures survive the way through, and failed
// attempts leave no filter behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/filters/test_pattern.h"

namespace dshow::testing {
namespace {

inline constexpr CLSID CLSID_HighConverter = MakeGuid("6E0B1C52-41D8-4A8B-9C55-0D3B8E5B6A01");
inline constexpr CLSID CLSID_LowConverter = MakeGuid("6E0B1C52-41D8-4A8B-9C55-0D3B8E5B6A02");
inline constexpr CLSID CLSID_UnusedConverter = MakeGuid("6E0B1C52-41D8-4A8B-9C55-0D3B8E5B6A03");

// Counts constructions, including converters that are tried and thrown away, which the filter list
// of the graph cannot show afterwards.
std::atomic<int> gConvertersMade{0};

// Checks the format type and the size before the cast, and returns null if either is wrong. The
// result points into mt's own format block, so it is good only while mt keeps it.
const VIDEOINFOHEADER* Vih(const CMediaType& mt) {
  return mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)
             ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
             : nullptr;
}

// Each class refers to the other, so ConverterIn gets by with a pointer, and those of its methods
// that call into Converter are defined after that class.
class Converter;

class ConverterIn : public CBaseInputPin {
 public:
  ConverterIn(CBaseFilter* f, Converter* c) : CBaseInputPin("ConverterIn", f, L"YUY2 In"), converter_(c) {}
  // Requiring a video header here is what lets Convert use the result of Vih without a null check.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_YUY2 && Vih(mt) ? S_OK : S_FALSE;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  // Not owned: the converter holds this pin as a member and so outlives it.
  Converter* converter_;
};

class ConverterOut : public CBaseOutputPin {
 public:
  ConverterOut(CBaseFilter* f, ConverterIn* in) : CBaseOutputPin("ConverterOut", f, L"RGB Out"), in_(in) {}
  // The output type is derived from the input connection, so there is none to offer until the
  // input is connected. For 64x48 a row takes 64 * 3 = 192 bytes and the picture 192 * 48 = 9216.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    const VIDEOINFOHEADER* src = Vih(in_->CurrentMediaType());
    if (position > 0 || !in_->IsConnected() || !src) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER vih = *src;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    // Clears the YUY2 size copied from the source before DibImageSize reads the header.
    vih.bmiHeader.biSizeImage = 0;
    vih.bmiHeader.biSizeImage = DibImageSize(vih.bmiHeader);
    mt->Clear();
    mt->SetType(MEDIATYPE_Video);
    mt->SetSubtype(MEDIASUBTYPE_RGB24);
    mt->SetFormatType(FORMAT_VideoInfo);
    mt->SetSampleSize(vih.bmiHeader.biSizeImage);
    return mt->SetFormat(&vih, sizeof vih);
  }
  // Compares the whole type and not just the subtype, so a picture of another size is refused.
  // Without an input connection there is no own type, and everything is refused.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    CMediaType own;
    return GetMediaType(0, &own) == S_OK && CMediaType::Equal(own, mt) ? S_OK : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // Raises a smaller request to two buffers and keeps a larger one. The buffer size is the
    // sample size that GetMediaType worked out.
    req->cBuffers = std::max<LONG>(req->cBuffers, 2);
    req->cbBuffer = static_cast<LONG>(CurrentMediaType().lSampleSize);
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(req, &actual);
  }

 private:
  ConverterIn* in_;
};

// YUY2 to grey RGB24: every pixel takes its luma.
class Converter : public CBaseFilter {
 public:
  // in_ must be declared before out_, because out_ is given its address. Both pins receive this
  // during construction and only store it.
  explicit Converter(REFCLSID clsid) : CBaseFilter("TestConverter", clsid), in_(this, this), out_(this, &in_) {
    ++gConvertersMade;
  }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&in_) : n == 1 ? &out_ : nullptr; }

  // Runs inside the input pin's Receive, so a failure to get a buffer or to deliver goes straight
  // back to the sender. Needs a connected input, whose type gives the picture size.
  HRESULT Convert(IMediaSample* src) {
    const BITMAPINFOHEADER& bmi = Vih(in_.CurrentMediaType())->bmiHeader;
    ComPtr<IMediaSample> dst;
    HRESULT hr = out_.GetDeliveryBuffer(dst.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE *s = nullptr, *d = nullptr;
    src->GetPointer(&s);
    dst->GetPointer(&d);
    LONG w = bmi.biWidth, h = bmi.biHeight;
    DWORD stride = DibRowBytes(w, 24);
    for (LONG y = 0; y < h; ++y) {
      // YUY2 takes two bytes per pixel and the rows are read as tightly packed. The cast comes
      // first so the product is not computed in LONG.
      const BYTE* srow = s + static_cast<size_t>(y) * w * 2;
      // Source row 0 lands in the last row of the target: at 64x48 that is 47 * 192 = 9024 bytes
      // in.
      BYTE* drow = d + static_cast<size_t>(h - 1 - y) * stride;  // bottom-up
      // The even bytes of YUY2 hold luma, so pixel 1 reads byte 2 and fills target bytes 3 to 5.
      // Equal values in all three channels give grey.
      for (LONG x = 0; x < w; ++x) drow[3 * x] = drow[3 * x + 1] = drow[3 * x + 2] = srow[2 * x];
    }
    dst->SetActualDataLength(static_cast<LONG>(stride * static_cast<DWORD>(h)));
    REFERENCE_TIME start, stop;
    // A source sample without times leaves the new one without them too.
    if (SUCCEEDED(src->GetTime(&start, &stop))) dst->SetTime(&start, &stop);
    return out_.Deliver(dst.Get());
  }
  // Convert holds nothing back between samples, so the end can be passed on at once.
  HRESULT EndOfStream() { return out_.DeliverEndOfStream(); }

 private:
  ConverterIn in_;
  ConverterOut out_;
};

HRESULT ConverterIn::Receive(IMediaSample* sample) {
  // The base decides first whether the sample may be used. The test is for S_OK and not SUCCEEDED,
  // since S_FALSE is a success code that still means not to process it.
  HRESULT hr = CBaseInputPin::Receive(sample);
  return hr == S_OK ? converter_->Convert(sample) : hr;
}
HRESULT ConverterIn::EndOfStream() { return converter_->EndOfStream(); }

// Two registrations are needed: the class factory creates the object, and the filter entry gives
// the merit and input type to choose by. The lambda copies clsid because the parameter is a
// reference and the factory outlives this call.
void RegisterConverter(REFCLSID clsid, const wchar_t* name, DWORD merit, const GUID& acceptedSubtype) {
  com::RegisterClassFactory(clsid, "Test Converter", [clsid](REFIID riid, void** ppv) {
    return com::CreateInstanceOf<Converter>(riid, ppv, clsid);
  });
  RegisterFilter(RegisteredFilter{clsid, name, merit, {{MEDIATYPE_Video, acceptedSubtype}}});
}

// The names come in enumeration order. Next and QueryFilterInfo each hand out a reference, so both
// the filter and its graph are released on every pass.
std::vector<std::wstring> FilterNames(IFilterGraph* graph) {
  std::vector<std::wstring> names;
  ComPtr<IEnumFilters> e;
  graph->EnumFilters(e.ReleaseAndGetAddressOf());
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info;
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    names.push_back(info.achName);
    f->Release();
  }
  return names;
}

// The registry with the platform's own converters and renderers taken out, so a case sees
// only the filters it registers.
void OnlyTestFilters() {
  // Restoring first gives the same starting point whatever an earlier case registered or removed.
  RestoreDefaultFilters();
  for (const RegisteredFilter& f : InsertableFilters()) UnregisterFilter(f.clsid);
}

class IntelligentConnect : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    OnlyTestFilters();
    gConvertersMade = 0;
    ASSERT_EQ(g.Build({64, 48, MEDIASUBTYPE_YUY2, 10 * kUnitsPerMs}, false), S_OK);
    const GUID rgb24 = MEDIASUBTYPE_RGB24;
    // The source gives YUY2 and the renderer now takes only RGB24, so the two cannot connect
    // without a filter in between.
    ASSERT_EQ(g.counter->SetAcceptedSubtypes(&rgb24, 1), S_OK);
    out = FirstPin(g.source.Get(), PINDIR_OUTPUT);
    in = FirstPin(g.renderer.Get(), PINDIR_INPUT);
  }
  SimpleGraph g;
  ComPtr<IPin> out, in;
};

TEST_F(IntelligentConnect, GoesThroughARegisteredConverterAndFramesArriveConverted) {
  // With no converter registered the attempt fails, and the graph still has just its two filters.
  EXPECT_EQ(g.graph->Connect(out.Get(), in.Get()), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(FilterNames(g.graph.Get()).size(), 2u);

  RegisterConverter(CLSID_HighConverter, L"YUY2 to RGB", MERIT_NORMAL, MEDIASUBTYPE_YUY2);
  ASSERT_EQ(g.graph->Connect(out.Get(), in.Get()), S_OK);
  EXPECT_EQ(FilterNames(g.graph.Get()), (std::vector<std::wstring>{L"Renderer", L"Source", L"YUY2 to RGB"}));
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  // ConnectionMediaType returns a copy with its own format block, which the caller has to free.
  FreeMediaType(mt);

  // Has to be on before Run so that the last frame is there to copy after Stop.
  g.counter->SetKeepLastFrame(TRUE);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g.Frames() >= 5; }));
  // Stopping first fixes the frame count, so the picture and the count compared below belong
  // together.
  ASSERT_EQ(g.control->Stop(), S_OK);
  std::vector<BYTE> pixels(64 * 48 * 3);
  LONG copied = 0;
  ASSERT_EQ(g.counter->CopyLastFrame(pixels.data(), static_cast<LONG>(pixels.size()), &copied), S_OK);
  EXPECT_EQ(copied, 64 * 48 * 3);
  // Frame numbers start at 0, so after 5 frames the last one reads 4. Equality shows that no frame
  // was lost and that the number survived the conversion.
  EXPECT_EQ(filters::ReadTestPatternFrameNumber(pixels.data(), 64, 48, MEDIASUBTYPE_RGB24), g.Frames() - 1);
}

TEST_F(IntelligentConnect, ChoosesByMeritAndSkipsFiltersThatCannotTakeTheType) {
  struct Case {
    const char* what;
    std::vector<CLSID> registered;
    const wchar_t* inserted;  // null: the connection fails
    // Stays at 1 even with three registered: the best candidate works, so no other is created.
    int made;                 // converters created on the way
  };
  const Case cases[] = {
      {"highest merit wins", {CLSID_LowConverter, CLSID_HighConverter, CLSID_UnusedConverter}, L"High", 1},
      {"lower merit when alone", {CLSID_LowConverter, CLSID_UnusedConverter}, L"Low", 1},
      {"do-not-use is never inserted", {CLSID_UnusedConverter}, nullptr, 0},
      {"wrong input type is never made", {CLSID_HighConverter}, nullptr, 0},
  };
  for (const Case& c : cases) {
    OnlyTestFilters();
    for (const CLSID& clsid : c.registered) {
      // A case that expects no insertion registers this converter for UYVY, which the source does
      // not give. The registry entry alone then rules it out, and the count stays 0.
      if (clsid == CLSID_HighConverter)
        RegisterConverter(clsid, L"High", MERIT_PREFERRED, c.inserted ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_UYVY);
      if (clsid == CLSID_LowConverter) RegisterConverter(clsid, L"Low", MERIT_UNLIKELY, MEDIASUBTYPE_YUY2);
      if (clsid == CLSID_UnusedConverter) RegisterConverter(clsid, L"Unused", MERIT_DO_NOT_USE, MEDIASUBTYPE_YUY2);
    }
    gConvertersMade = 0;
    HRESULT hr = g.graph->Connect(out.Get(), in.Get());
    std::vector<std::wstring> names = FilterNames(g.graph.Get());
    if (c.inserted) {
      EXPECT_EQ(hr, S_OK) << c.what;
      EXPECT_EQ(names.size(), 3u) << c.what;
      // The filter added during Connect is the last one enumerated.
      EXPECT_EQ(names.back(), c.inserted) << c.what;
    } else {
      EXPECT_EQ(hr, VFW_E_CANNOT_CONNECT) << c.what;
      EXPECT_EQ(names.size(), 2u) << c.what;
    }
    EXPECT_EQ(gConvertersMade.load(), c.made) << c.what;
    // Removing the converter breaks both of its connections, so out and in are free for the next
    // case.
    if (names.size() == 3) {
      ComPtr<IBaseFilter> middle;
      g.graph->FindFilterByName(names.back().c_str(), middle.ReleaseAndGetAddressOf());
      g.graph->RemoveFilter(middle.Get());
    }
  }
}

TEST_F(IntelligentConnect, RenderEndsTheStreamInARegisteredRenderer) {
  // The renderer already in the graph takes only RGB24, so it cannot end the YUY2 stream either.
  EXPECT_EQ(g.graph->Render(out.Get()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterNames(g.graph.Get()).size(), 2u);

  // GUID_NULL as the subtype matches any video subtype, YUY2 among them.
  RegisterFilter(RegisteredFilter{
      filters::CLSID_CountingRenderer, L"Video Renderer", MERIT_NORMAL, {{MEDIATYPE_Video, GUID_NULL}}});
  ASSERT_EQ(g.graph->Render(out.Get()), S_OK);
  ComPtr<IBaseFilter> added;
  ASSERT_EQ(g.graph->FindFilterByName(L"Video Renderer", added.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPin> peer = PeerOf(out.Get());
  ASSERT_TRUE(peer);
  // Checks that the stream ends in the newly added filter and not in the renderer that was there
  // from the start.
  EXPECT_TRUE(com::IsSameObject(OwnerOf(peer.Get()).Get(), added.Get()));
  EXPECT_EQ(g.graph->Render(out.Get()), VFW_E_ALREADY_CONNECTED);
}

}  // namespace
}  // namespace dshow::testing
