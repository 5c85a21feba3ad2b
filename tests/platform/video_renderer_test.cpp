// The system video filters on real graphs: the Colour Space Converter chosen by intelligent
// connect, pictures read back from the renderer's window, the converter's output layouts,
// the renderer's window (owner, caption search, drain, automatic showing, close), the mixing
// renderer, the overlay mixer's colour key, and the forced connection results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dshow/connect_faults.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filters/colour_converter.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/filters/overlay_mixer.h"
#include "platform/dshow/filters/test_pattern.h"
#include "platform/dshow/filters/video_renderer.h"
#include "platform/dshow/video_interfaces.h"
#include "platform/win/surface.h"
#include "platform/win/window.h"
#include "tests/platform/dshow_test_support.h"

namespace dshow::testing {
namespace {

using filters::IVideoRendererStats;

// Returns null both when the filter can't be created and when the graph refuses it. In the second
// case the ComPtr drops the new filter on return, so nothing is left behind. The mixing renderer
// test relies on the null to see a forced creation failure.
ComPtr<IBaseFilter> AddByClass(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name) {
  ComPtr<IBaseFilter> f;
  if (FAILED(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   f.ReleaseAndGetVoidAddressOf())))
    return nullptr;
  if (FAILED(graph->AddFilter(f.Get(), name))) return nullptr;
  return f;
}

// Gives an empty pointer when the object is null or does not offer the interface, so a caller can
// also use it to check that an interface is absent, as is done with IOverlay.
template <class I>
ComPtr<I> As(com::IUnknown* o) {
  ComPtr<I> out;
  if (o) com::QueryTo(o, &out);
  return out;
}

std::vector<std::wstring> Names(IGraphBuilder* graph) {
  std::vector<std::wstring> names;
  ComPtr<IEnumFilters> e;
  graph->EnumFilters(e.ReleaseAndGetAddressOf());
  IBaseFilter* f = nullptr;
  // The fetched count may be null because one filter is asked for at a time. Next hands over a
  // counted reference, which the Release at the end of the loop gives back.
  while (e->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info;
    f->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph it reports; without this Release the graph
    // would outlive the test.
    if (info.pGraph) info.pGraph->Release();
    names.push_back(info.achName);
    f->Release();
  }
  return names;
}

// The window's pixels as a bottom-up RGB32 DIB, the layout the pattern reader takes.
std::vector<BYTE> SurfaceAsDib(win::HWND hwnd, int* w, int* h) {
  // The lock is kept in px until the function returns, so the size and every row come from the
  // same lock.
  auto px = win::GetWindowSurface(hwnd)->Lock();
  *w = px.Width();
  *h = px.Height();
  std::vector<BYTE> dib(static_cast<size_t>(px.Stride()) * px.Height());
  // Surface rows run from the top down and DIB rows from the bottom up, so row y lands at Height -
  // 1 - y: with 120 rows, surface row 0 becomes DIB row 119.
  for (int y = 0; y < px.Height(); ++y)
    std::memcpy(&dib[static_cast<size_t>(px.Height() - 1 - y) * px.Stride()], px.Row(y), px.Stride());
  return dib;
}

// Largest difference of any colour channel between a picture and the pattern's own frame.
int DifferenceFromPattern(const std::vector<BYTE>& dib, int w, int h, int64_t frame) {
  filters::TestPattern pattern;
  // Two bytes differ by 255 at most, so 256 fails whatever tolerance the caller allows.
  if (pattern.Configure(w, h, MEDIASUBTYPE_RGB32) != S_OK) return 256;
  std::vector<BYTE> expected(pattern.ImageSize());
  // The expected picture is drawn for the frame number read from the picture under test, so it
  // does not matter which frame the window happened to show. Callers must have ruled out a
  // negative number first.
  pattern.Draw(expected.data(), static_cast<uint32_t>(frame));
  int worst = 0;
  // Every fourth byte of RGB32 carries no colour and is skipped. The loop runs over the expected
  // size, so dib must hold at least that many bytes: w and h have to be the size it was read with.
  for (size_t i = 0; i < expected.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(expected[i]) - int(dib[i])));
  return worst;
}

// Base of the filter tests. Each test gets its own SimpleGraph and either fills it with Build or
// creates only an empty graph when no source is needed.
class VideoFilters : public DshowTest {
 protected:
  void TearDown() override {
    // The faults are set per filter class and not per graph, so without this a refused subtype or
    // a forced creation failure would carry over into the next test.
    filters::ClearFilterFaults();
    DshowTest::TearDown();
  }
  SimpleGraph g;
};

TEST_F(VideoFilters, AYuy2SourceReachesTheVideoRendererThroughTheConverterAndItsWindowShowsTheBars) {
  // The false leaves the source unconnected; the test makes the connection itself.
  ASSERT_EQ(g.Build({160, 120, MEDIASUBTYPE_YUY2, 10 * kUnitsPerMs}, false), S_OK);
  ComPtr<IBaseFilter> vr = AddByClass(g.graph.Get(), CLSID_VideoRenderer, L"rndr");
  ASSERT_TRUE(vr);
  // Connect and not ConnectDirect: the video renderer refuses YUY2, so the graph can only succeed
  // by putting a converter in between, which the name check then looks for.
  ASSERT_EQ(g.graph->Connect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(), FirstPin(vr.Get(), PINDIR_INPUT).Get()), S_OK);
  auto names = Names(g.graph.Get());
  EXPECT_NE(std::find(names.begin(), names.end(), L"Color Space Converter"), names.end());
  auto window = As<IVideoWindow>(vr.Get());
  auto stats = As<IVideoRendererStats>(vr.Get());
  // The comparison draws the pattern at the size of the window, so the window is given the size of
  // the video.
  ASSERT_EQ(window->SetWindowPosition(0, 0, 160, 120), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  win::HWND hwnd = stats->Window();
  int w = 0, h = 0;
  int64_t first = -1, second = -1;
  // The picture is tried again until a frame number can be read and the colours match. The
  // tolerance of 8 leaves room for the rounding of the trip through YUY2.
  ASSERT_TRUE(WaitFor([&] {
    if (stats->FramesDrawn() < 2) return false;
    auto dib = SurfaceAsDib(hwnd, &w, &h);
    first = filters::ReadTestPatternFrameNumber(dib.data(), w, h, MEDIASUBTYPE_RGB32);
    return first >= 0 && DifferenceFromPattern(dib, w, h, first) <= 8;
  }));
  // A higher number in a later reading shows that the window keeps being redrawn and does not just
  // hold its first picture.
  ASSERT_TRUE(WaitFor([&] {
    auto dib = SurfaceAsDib(hwnd, &w, &h);
    second = filters::ReadTestPatternFrameNumber(dib.data(), w, h, MEDIASUBTYPE_RGB32);
    return second > first;
  }));
  EXPECT_EQ(g.control->Stop(), S_OK);
  LONG visible = 0;
  window->get_Visible(&visible);
  EXPECT_EQ(visible, OATRUE);  // shown by itself when the graph started
}

// One output layout to ask the converter for. The visible picture stays the same in all cases;
// rowPixels may be larger than its width, which leaves padding at the end of each row.
struct OutputCase {
  const char* what;
  GUID subtype;
  WORD bits;
  LONG rowPixels;  // biWidth: the stride the downstream asks for
  bool topDown;
};

class ConverterOutputs : public VideoFilters, public ::testing::WithParamInterface<OutputCase> {};

// Describes a w by h picture inside rows of rowPixels pixels. For the 24-bit case with 80 pixels
// per row, a row takes 240 bytes, of which the 64 visible pixels fill the first 192.
CMediaType OutputType(const OutputCase& c, LONG w, LONG h) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(c.subtype);
  mt.SetFormatType(FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // With a stride wider than the picture, biWidth no longer tells the visible width; the target
  // rectangle does.
  vih->rcTarget = RECT{0, 0, w, h};
  vih->bmiHeader.biWidth = c.rowPixels;
  // A negative height marks a top-down DIB, whose first row in memory is the top one.
  vih->bmiHeader.biHeight = c.topDown ? -h : h;
  vih->bmiHeader.biBitCount = c.bits;
  // Computed last, since the size depends on the width, height and bit count set above.
  vih->bmiHeader.biSizeImage = DibImageSize(vih->bmiHeader);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// Runs YUY2 frames through the converter into the counting renderer, repacks the last one to a
// plain RGB24 DIB and reads its frame number. A wrong stride, row order or pixel format would
// garble the number.
TEST_P(ConverterOutputs, WritesTheLayoutTheDownstreamAsksForUpright) {
  const OutputCase& c = GetParam();
  const LONG w = 64, h = 48;
  ASSERT_EQ(g.Build({w, h, MEDIASUBTYPE_YUY2, 10 * kUnitsPerMs}, false), S_OK);
  ComPtr<IBaseFilter> csc = AddByClass(g.graph.Get(), filters::CLSID_Colour, L"csc");
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(), FirstPin(csc.Get(), PINDIR_INPUT).Get(),
                                   nullptr),
            S_OK);
  CMediaType mt = OutputType(c, w, h);
  // Passing the media type pins the output to this exact layout, so the two pins can't settle on
  // another one.
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(csc.Get(), PINDIR_OUTPUT).Get(), FirstPin(g.renderer.Get(), PINDIR_INPUT).Get(),
                                   &mt),
            S_OK)
      << c.what;
  // Switched on before the graph runs, so that a frame has been kept by the time it is asked for.
  g.counter->SetKeepLastFrame(TRUE);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g.Frames() >= 3; }));
  // Stopped before the copy, so that the kept frame and the frame count no longer change and
  // belong together.
  ASSERT_EQ(g.control->Stop(), S_OK);
  std::vector<BYTE> frame(DibImageSize(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader));
  LONG copied = 0;
  ASSERT_EQ(g.counter->CopyLastFrame(frame.data(), static_cast<LONG>(frame.size()), &copied), S_OK);
  // The full buffer must arrive, padding included: 240 * 48 = 11520 bytes for the wide 24-bit
  // case.
  ASSERT_EQ(static_cast<size_t>(copied), frame.size());
  // Repack the visible pixels into a bottom-up 24-bit DIB of the visible size for the reader.
  DWORD srcStride = DibRowBytes(c.rowPixels, c.bits), dstStride = DibRowBytes(w, 24);
  std::vector<BYTE> dib(static_cast<size_t>(dstStride) * h);
  for (LONG y = 0; y < h; ++y) {
    // The reader wants the bottom row first. A top-down frame is therefore read from its end, y =
    // 0 taking row 47 of 48, while a bottom-up one is read in order.
    const BYTE* src = &frame[static_cast<size_t>(c.topDown ? h - 1 - y : y) * srcStride];
    BYTE* dst = &dib[static_cast<size_t>(y) * dstStride];
    for (LONG x = 0; x < w; ++x) {
      BYTE b, gr, r;
      if (c.bits == 16) {
        // The 16-bit pixels are stored low byte first.
        uint16_t v = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
        // 565 has six bits of green and uses all 16 bits; 555 has five per colour and an unused
        // top bit, hence the mask on red. Shifting back up loses the low bits: full red is 31 << 3
        // = 248, not 255.
        bool is565 = c.subtype == MEDIASUBTYPE_RGB565;
        r = static_cast<BYTE>(is565 ? (v >> 11) << 3 : ((v >> 10) & 31) << 3);
        gr = static_cast<BYTE>(is565 ? ((v >> 5) & 63) << 2 : ((v >> 5) & 31) << 3);
        b = static_cast<BYTE>((v & 31) << 3);
      } else {
        // RGB24 and RGB32 both store blue, green, red in this order and differ only in the step of
        // 3 or 4 bytes.
        int step = c.bits / 8;
        b = src[step * x];
        gr = src[step * x + 1];
        r = src[step * x + 2];
      }
      dst[3 * x] = b;
      dst[3 * x + 1] = gr;
      dst[3 * x + 2] = r;
    }
  }
  // Frames are numbered from 0, so after n frames the last one carries n - 1.
  EXPECT_EQ(filters::ReadTestPatternFrameNumber(dib.data(), w, h, MEDIASUBTYPE_RGB24), g.Frames() - 1) << c.what;
}

// The cases are named by index because a test name may not contain the spaces and hyphens of the
// descriptions.
INSTANTIATE_TEST_SUITE_P(Layouts, ConverterOutputs,
                         ::testing::Values(OutputCase{"rgb32 bottom-up", MEDIASUBTYPE_RGB32, 32, 64, false},
                                           OutputCase{"rgb32 top-down", MEDIASUBTYPE_RGB32, 32, 64, true},
                                           OutputCase{"rgb24 wider stride", MEDIASUBTYPE_RGB24, 24, 80, false},
                                           OutputCase{"rgb565 top-down", MEDIASUBTYPE_RGB565, 16, 64, true},
                                           OutputCase{"rgb555", MEDIASUBTYPE_RGB555, 16, 64, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Describes a type for QueryAccept alone, so it sets neither a target rectangle nor a sample size.
// A negative h passes through and means top-down.
CMediaType VideoType(const GUID& subtype, LONG w, LONG h, WORD bits) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(subtype);
  mt.SetFormatType(FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biSizeImage = DibImageSize(vih->bmiHeader);
  return mt;
}

// A refusal is S_FALSE and not an error code, so the exact result is compared instead of testing
// for success.
TEST_F(VideoFilters, InputsAcceptWhatTheyCanShowAndRefuseTheRest) {
  struct Case {
    const char* what;
    CLSID filter;
    GUID subtype;
    LONG w, h;
    WORD bits;
    HRESULT expected;
  };
  // The odd sizes are refused because of shared colour samples: YUY2 stores pixels in pairs, so a
  // width of 161 leaves half a pair, and I420 halves the colour planes in height too, so 121 rows
  // don't divide. The last row has a subtype and a bit count that contradict each other.
  const Case cases[] = {
      {"converter yuy2", filters::CLSID_Colour, MEDIASUBTYPE_YUY2, 160, 120, 16, S_OK},
      {"converter odd yuy2 width", filters::CLSID_Colour, MEDIASUBTYPE_YUY2, 161, 120, 16, S_FALSE},
      {"converter i420", filters::CLSID_Colour, MEDIASUBTYPE_I420, 160, 120, 12, S_OK},
      {"converter uyvy", filters::CLSID_Colour, MEDIASUBTYPE_UYVY, 160, 120, 16, S_OK},
      {"converter odd i420 height", filters::CLSID_Colour, MEDIASUBTYPE_I420, 160, 121, 12, S_FALSE},
      {"converter mjpeg", filters::CLSID_Colour, MEDIASUBTYPE_MJPG, 160, 120, 24, S_FALSE},
      {"renderer rgb565", CLSID_VideoRenderer, MEDIASUBTYPE_RGB565, 160, 120, 16, S_OK},
      {"renderer top-down rgb24", CLSID_VideoRenderer, MEDIASUBTYPE_RGB24, 160, -120, 24, S_OK},
      {"renderer yuy2", CLSID_VideoRenderer, MEDIASUBTYPE_YUY2, 160, 120, 16, S_FALSE},
      {"mixing renderer yuy2", CLSID_VideoMixingRenderer, MEDIASUBTYPE_YUY2, 160, 120, 16, S_OK},
      {"renderer rgb32 claiming 24 bits", CLSID_VideoRenderer, MEDIASUBTYPE_RGB32, 160, 120, 24, S_FALSE},
  };
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> f = AddByClass(g.graph.Get(), c.filter, L"f");
    ASSERT_TRUE(f) << c.what;
    CMediaType mt = VideoType(c.subtype, c.w, c.h, c.bits);
    EXPECT_EQ(FirstPin(f.Get(), PINDIR_INPUT)->QueryAccept(&mt), c.expected) << c.what;
    // Taken out again so that each case meets a graph without the filters of the cases before it.
    g.graph->RemoveFilter(f.Get());
  }
  // RGB24 was accepted in the table above, so the refusal below can only come from this switch. It
  // is set before the filter is created.
  filters::RefuseInputSubtype(CLSID_VideoRenderer, MEDIASUBTYPE_RGB24);
  ComPtr<IBaseFilter> f = AddByClass(g.graph.Get(), CLSID_VideoRenderer, L"f");
  CMediaType rgb24 = VideoType(MEDIASUBTYPE_RGB24, 160, 120, 24);
  EXPECT_EQ(FirstPin(f.Get(), PINDIR_INPUT)->QueryAccept(&rgb24), S_FALSE) << "switched off";
}

// A visible top-level window that records the messages it is given. The procedure captures this,
// so the object must stay where it was built; the window is destroyed while got still exists.
struct Window {
  win::HWND hwnd;
  std::vector<win::UINT> got;
  Window() {
    win::WindowDesc d;
    d.className = "TLumicor";
    d.rect = win::RECT{0, 0, 400, 300};
    d.style = win::WS_VISIBLE;
    d.proc = [this](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
      got.push_back(m);
      return 0;
    };
    hwnd = win::CreateWindowDesc(d);
  }
  ~Window() { win::DestroyWindow(hwnd); }
};

// The callback returns TRUE to go on and FALSE to stop, so the first child with exactly this
// caption wins. Null means that there is none.
win::HWND FindChildByCaption(win::HWND parent, const std::string& caption) {
  win::HWND found = nullptr;
  win::EnumChildWindows(parent, [&](win::HWND h, win::LPARAM) {
    if (win::GetWindowText(h) != caption) return win::TRUE;
    found = h;
    return win::FALSE;
  }, 0);
  return found;
}

TEST_F(VideoFilters, TheRendererWindowIsAdoptedByItsOwnerFoundByCaptionAndForwardsInput) {
  Window owner;
  ASSERT_EQ(CreateFilterGraph(g.graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> vr = AddByClass(g.graph.Get(), CLSID_VideoRenderer, L"rndr");
  auto window = As<IVideoWindow>(vr.Get());
  // The window exists as soon as the filter does, before any connection, but is hidden and has no
  // parent.
  win::HWND hwnd = As<IVideoRendererStats>(vr.Get())->Window();
  EXPECT_FALSE(win::IsWindowVisible(hwnd));
  EXPECT_EQ(win::GetParent(hwnd), nullptr);
  ASSERT_EQ(window->put_Caption(L"renderer 12 34"), S_OK);
  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner.hwnd)), S_OK);
  ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(owner.hwnd)), S_OK);
  // An empty rectangle must not stop the owner from finding the window by its caption.
  ASSERT_EQ(window->SetWindowPosition(0, 0, 0, 0), S_OK);
  EXPECT_EQ(FindChildByCaption(owner.hwnd, "renderer 12 34"), hwnd);
  EXPECT_TRUE(win::GetWindowStyle(hwnd) & win::WS_CHILD);

  // 27 is the virtual key code of Escape.
  win::SendMessageA(hwnd, win::WM_KEYUP, 27, 0);
  win::SendMessageA(hwnd, win::WM_RBUTTONDOWN, 0, 0);
  win::MSG m;
  while (win::PeekMessageA(&m, owner.hwnd, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&m);
  // The whole list is compared, so this also shows that adopting and moving the renderer's window
  // sent the owner nothing.
  EXPECT_EQ(owner.got, (std::vector<win::UINT>{win::WM_KEYUP, win::WM_RBUTTONDOWN}));

  // Closing destroys the window but not the filter, which then reports a null window and answers
  // E_UNEXPECTED to calls that need one.
  win::SendMessageA(hwnd, win::WM_CLOSE, 0, 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_EQ(As<IVideoRendererStats>(vr.Get())->Window(), nullptr);
  EXPECT_EQ(window->put_Visible(OATRUE), E_UNEXPECTED);
}

TEST_F(VideoFilters, FramesAfterTheWindowWentAreCountedNotDrawnAndEndOfStreamCompletes) {
  ASSERT_EQ(g.Build({64, 48, MEDIASUBTYPE_RGB32, 10 * kUnitsPerMs}, false), S_OK);
  ComPtr<IBaseFilter> vr = AddByClass(g.graph.Get(), CLSID_VideoRenderer, L"rndr");
  auto stats = As<IVideoRendererStats>(vr.Get());
  auto window = As<IVideoWindow>(vr.Get());
  // Set before the graph runs, since that is when the window would show itself.
  ASSERT_EQ(window->put_AutoShow(OAFALSE), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(), FirstPin(vr.Get(), PINDIR_INPUT).Get(),
                                   nullptr),
            S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The timeout is 0, so the event must already have been queued by the connection. It packs the
  // width into the low word and the height into the high one: 48 * 65536 + 64 = 3145792.
  ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_VIDEO_SIZE_CHANGED);
  EXPECT_EQ(p1, win::MAKELPARAM(64, 48));
  // The source ends by itself after 40 frames, which is what lets the wait for completion below
  // finish.
  g.sourceControl->SetFrameLimit(40);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return stats->FramesDrawn() >= 3; }));
  win::HWND hwnd = stats->Window();
  EXPECT_FALSE(win::IsWindowVisible(hwnd));  // automatic showing was switched off
  // The window goes while the graph is still streaming; the remaining frames must still be
  // received, or the end of the stream would never be reported.
  win::DestroyWindow(hwnd);
  LONG drawn = stats->FramesDrawn();
  LONG done = 0;
  EXPECT_EQ(g.events->WaitForCompletion(5000, &done), S_OK);
  EXPECT_EQ(done, EC_COMPLETE);
  EXPECT_EQ(stats->FramesReceived(), 40);
  EXPECT_LE(stats->FramesDrawn(), drawn + 1);  // at most the frame being drawn while it went
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(VideoFilters, TheMixingRendererCanBeMadeToFailAndOffersNoOverlayOffAVideoPort) {
  ASSERT_EQ(g.Build({64, 48, MEDIASUBTYPE_YUY2, 10 * kUnitsPerMs}, false), S_OK);
  ComPtr<IBaseFilter> vmr = AddByClass(g.graph.Get(), CLSID_VideoMixingRenderer, L"vmr");
  ASSERT_TRUE(vmr);
  ComPtr<IPin> in = FirstPin(vmr.Get(), PINDIR_INPUT);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(), in.Get(), nullptr), S_OK);
  // The query goes to the connected input pin, where a client would look for the overlay
  // interface.
  EXPECT_FALSE(As<IOverlay>(in.Get()));
  filters::FailCreation(CLSID_VideoMixingRenderer, true);
  EXPECT_FALSE(AddByClass(g.graph.Get(), CLSID_VideoMixingRenderer, L"vmr2"));
}

TEST_F(VideoFilters, TheOverlayMixerPassesVideoOnAndAnswersTheColourKeyATestSet) {
  ASSERT_EQ(g.Build({64, 48, MEDIASUBTYPE_RGB24, 10 * kUnitsPerMs}, false), S_OK);
  ComPtr<IBaseFilter> mixer = AddByClass(g.graph.Get(), filters::CLSID_OverlayMixer, L"ov mix");
  ComPtr<IPin> mixIn = FirstPin(mixer.Get(), PINDIR_INPUT);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(), mixIn.Get(), nullptr), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(mixer.Get(), PINDIR_OUTPUT).Get(), FirstPin(g.renderer.Get(), PINDIR_INPUT).Get(),
                                   nullptr),
            S_OK);
  // The key is set for the overlay as a whole and not through the mixer, yet the mixer's input pin
  // must report it. Low and high are equal, so it is a single colour and not a range.
  SetOverlayColorKey(COLORKEY{CK_RGB, 0, 0x00102030, 0x00102030});
  COLORKEY key;
  ASSERT_EQ(As<IOverlay>(mixIn.Get())->GetColorKey(&key), S_OK);
  EXPECT_EQ(key.KeyType, CK_RGB);
  EXPECT_EQ(key.LowColorValue, 0x00102030u);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return g.Frames() >= 3; }));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

// Each result is tried through Connect and through ConnectDirect, ten graphs in all. The caller
// must get the forced code unchanged, and the pins must be joined exactly when the code is a
// success.
TEST_F(VideoFilters, ForcedConnectionResultsAreWhatTheGraphAnswers) {
  struct Case {
    const char* what;
    HRESULT forced;
    bool connected;
  };
  // Success is decided by the top bit alone: S_FALSE and 0x00040250 are not zero but have it
  // clear, so they connect; E_FAIL has it set.
  const Case cases[] = {
      {"plain success", S_OK, true},
      {"partial render", VFW_S_PARTIAL_RENDER, true},
      {"S_FALSE", S_FALSE, true},
      {"another success code", static_cast<HRESULT>(0x00040250), true},
      {"failure", E_FAIL, false},
  };
  for (const Case& c : cases) {
    for (bool direct : {false, true}) {
      // A fresh graph each time, so that neither a connection nor a fault from the previous round
      // remains.
      SimpleGraph graph;
      ASSERT_EQ(graph.Build({64, 48, MEDIASUBTYPE_RGB24, 10 * kUnitsPerMs}, false), S_OK);
      ConnectFaults faults;
      (direct ? faults.forceConnectDirect : faults.forceConnect) = true;
      (direct ? faults.connectDirect : faults.connect) = c.forced;
      ASSERT_EQ(SetConnectFaults(graph.graph.Get(), faults), S_OK);
      ComPtr<IPin> out = FirstPin(graph.source.Get(), PINDIR_OUTPUT);
      ComPtr<IPin> in = FirstPin(graph.renderer.Get(), PINDIR_INPUT);
      HRESULT hr = direct ? graph.graph->ConnectDirect(out.Get(), in.Get(), nullptr) : graph.graph->Connect(out.Get(), in.Get());
      EXPECT_EQ(hr, c.forced) << c.what << (direct ? " direct" : "");
      EXPECT_EQ(static_cast<bool>(PeerOf(out.Get())), c.connected) << c.what << (direct ? " direct" : "");
    }
  }
  // Without a graph there is nothing to attach the faults to, and the call says so.
  EXPECT_EQ(SetConnectFaults(nullptr, {}), E_INVALIDARG);
}

}  // namespace
}  // namespace dshow::testing
