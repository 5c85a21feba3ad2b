// Transform base classes: pixels changed by a transform reach the renderer, in place when
// downstream shares the allocator and through one copy when it does not (or the upstream
// buffer is read-only); types the filter refuses do not connect; end of stream passes;
// Stop waits for a receive already running and none starts after it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow_test_support.h"
#include "platform/dshow/base/allocator.h"
#include "platform/dshow/base/trans_in_place.h"
#include "platform/dshow/filters/sample_pusher.h"
#include "platform/dshow/filters/test_pattern.h"

namespace dshow::testing {
namespace {

using filters::AllocatorPolicy;
using filters::TestPatternFormat;

// Runs small byte-inverting filters in filter graphs and compares what reaches the sink with the
// same pattern inverted in memory. One filter inverts a sample where it lies, another writes into
// the output pin's buffers, and a sink that insists on its own allocator forces the in-place
// filter to copy. A frame goes from a pusher or test source through the transform to the sink,
// after which the test thread checks bytes, buffer addresses and call counts. State shared with
// the streaming thread is atomic or guarded by a mutex, and pins are connected from the source
// downwards before the graph runs.
inline constexpr CLSID CLSID_TestInvert = MakeGuid("6B1B8A44-0F0E-4C33-8C4D-2A1F0E5C7D90");

// Flips all bits of n bytes, so 0x00 becomes 0xFF and 0x12 becomes 0xED. Applying it twice
// restores the data, so a frame transformed twice would match the plain pattern and fail the
// comparison. Zero or negative n changes nothing.
void Invert(BYTE* p, LONG n) {
  for (LONG i = 0; i < n; ++i) p[i] = static_cast<BYTE>(~p[i]);
}

// The header check matters as much as the two GUIDs: DecideBufferSize later dereferences the
// bitmap header without testing it, relying on this refusal at connection time.
bool AcceptedVideo(const CMediaType& mt, const GUID& subtype) {
  return mt.majortype == MEDIATYPE_Video && mt.subtype == subtype && VideoBitmapHeader(mt);
}

// Inverts every byte of the sample it passes on; can be made to wait inside Transform.
class InvertInPlace : public CTransInPlaceFilter {
 public:
  InvertInPlace() : CTransInPlaceFilter("TestInvertInPlace", CLSID_TestInvert, true) {}
  HRESULT CheckInputType(const CMediaType& mt) override {
    return AcceptedVideo(mt, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Announces its arrival, waits while a test holds it, then inverts the sample's own buffer. With
  // hold false the wait ends at once, so ordinary tests are not slowed.
  HRESULT Transform(IMediaSample* sample) override {
    {
      std::unique_lock lock(m);
      inside = true;
      changed.notify_all();
      // Waiting releases m, which lets the test thread see inside and clear hold. After five
      // seconds the transform goes on regardless, so a failed test cannot block the streaming
      // thread for good.
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return !hold; });
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Kept only for its address: comparing it with the pusher's last buffer shows whether the base
    // class handed over the upstream sample or a copy.
    delivered.store(p);
    Invert(p, sample->GetActualDataLength());
    // Counted after the inversion, so a call still held in the wait above is not yet included.
    calls.fetch_add(1);
    std::lock_guard lock(m);
    inside = false;
    return S_OK;
  }
  std::mutex m;
  std::condition_variable changed;
  // Both flags are read and written under m, and changed is notified when either one moves the
  // other thread on.
  bool hold = false;
  bool inside = false;
  std::atomic<int> calls{0};
  std::atomic<const BYTE*> delivered{nullptr};
};

// The same inversion as a transform into the output pin's own buffers.
class InvertCopy : public CTransformFilter {
 public:
  InvertCopy() : CTransformFilter("TestInvertCopy", CLSID_TestInvert) {}
  HRESULT CheckInputType(const CMediaType& mt) override {
    return AcceptedVideo(mt, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Inversion keeps size and layout, so the output type has to be identical to the input type.
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    return CMediaType::Equal(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers one type, position 0, copied from the input connection. It therefore has something
  // useful to offer only once the input is connected.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(InputPin()->CurrentMediaType());
  }
  // Sizes each output buffer for one whole image of the input type: 64 x 16 in RGB24 has rows of
  // 192 bytes, giving 3072 bytes.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = static_cast<LONG>(DibImageSize(*VideoBitmapHeader(InputPin()->CurrentMediaType())));
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // The copy is made first and only the copy is inverted, so the upstream buffer keeps its
    // original pixels.
    std::memcpy(dst, src, static_cast<size_t>(in->GetActualDataLength()));
    Invert(dst, out->GetActualDataLength());
    return S_OK;
  }
  // The two streaming hooks only count, so the test can check that one run and stop calls each of
  // them exactly once.
  HRESULT StartStreaming() override {
    starts.fetch_add(1);
    return S_OK;
  }
  HRESULT StopStreaming() override {
    stops.fetch_add(1);
    return S_OK;
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

// A sink whose input takes only its own allocator, keeping the last frame's bytes.
class OwnAllocatorSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    explicit Pin(OwnAllocatorSink* f) : CBaseInputPin("OwnAllocatorSinkPin", f, L"In"), sink_(f) {}
    HRESULT CheckMediaType(const CMediaType&) override { return S_OK; }
    // Creates the allocator on the first request and hands out the same one afterwards.
    // NotifyAllocator compares pointers, so a fresh allocator for each call would make the
    // connection fail.
    HRESULT GetAllocator(IMemAllocator** a) override {
      if (!own_) own_ = com::Make<CMemAllocator>();
      return own_.CopyTo(a);
    }
    HRESULT NotifyAllocator(IMemAllocator* a, BOOL readOnly) override {
      // Refusing a foreign allocator is what stops the in-place filter from sharing its upstream
      // buffers with this sink.
      if (a != own_.Get()) return E_FAIL;
      return CBaseInputPin::NotifyAllocator(a, readOnly);
    }
    HRESULT Receive(IMediaSample* s) override {
      // The base class decides first whether the sample may be taken. Anything but S_OK, success
      // codes included, goes back unchanged and leaves the previous frame in last.
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      // Receive may run on a streaming thread while the test reads last, so the bytes are copied
      // under the sink's mutex.
      std::lock_guard lock(sink_->m);
      sink_->last.assign(p, p + s->GetActualDataLength());
      sink_->lastBuffer = p;
      return S_OK;
    }

   private:
    // A plain pointer is enough because the pin is a member of the sink and cannot outlive it; a
    // counted reference would form a cycle.
    OwnAllocatorSink* sink_;
    com::ComPtr<IMemAllocator> own_;
  };
  // The pin is built before m and last, in order of declaration, so its constructor may store the
  // sink pointer but must not touch those members.
  OwnAllocatorSink() : CBaseFilter("OwnAllocatorSink", CLSID_TestInvert), pin(this) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
  Pin pin;
  std::mutex m;
  std::vector<BYTE> last;
  const BYTE* lastBuffer = nullptr;
};

// Builds the expected image for frame n without any filter, using the pattern generator and the
// same inversion.
std::vector<BYTE> InvertedPattern(const TestPatternFormat& f, uint32_t n) {
  filters::TestPattern pattern;
  pattern.Configure(f.width, f.height, f.subtype);
  std::vector<BYTE> image(pattern.ImageSize());
  pattern.Draw(image.data(), n);
  Invert(image.data(), static_cast<LONG>(image.size()));
  return image;
}

// Holds an empty graph and, after AddPusher, a source driven by hand. A fatal failure in SetUp
// makes the test framework skip the test body.
class Transform : public DshowTest {
 protected:
  void SetUp() override {
    DshowTest::SetUp();
    ASSERT_EQ(CreateFilterGraph(graph.ReleaseAndGetAddressOf()), S_OK);
    graph.As(&control);
  }
  HRESULT AddPusher(const TestPatternFormat& f, AllocatorPolicy policy) {
    HRESULT hr = filters::CreateSamplePusher(f, source.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    source.As(&pusher);
    // The policy has to be in place before Connect, since allocators are agreed while pins are
    // being connected.
    pusher->SetAllocatorPolicy(policy);
    return graph->AddFilter(source.Get(), L"Pusher");
  }
  HRESULT Connect(IBaseFilter* from, IBaseFilter* to) {
    return graph->ConnectDirect(FirstPin(from, PINDIR_OUTPUT).Get(), FirstPin(to, PINDIR_INPUT).Get(), nullptr);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ISamplePusher> pusher;
};

// One allocator arrangement; copied is the expected answer both from the filter's own report and
// from the comparison of buffer addresses.
struct InPlaceCase {
  const char* name;
  AllocatorPolicy upstream;
  bool sinkOwnAllocator;
  bool copied;
};

class InPlace : public Transform, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlace, DeliversTransformedPixelsCopyingOnlyWhenAllocatorsDiffer) {
  const InPlaceCase& c = GetParam();
  TestPatternFormat f{64, 16, MEDIASUBTYPE_RGB24};
  ASSERT_EQ(AddPusher(f, c.upstream), S_OK);
  auto filter = com::Make<InvertInPlace>();
  ASSERT_EQ(graph->AddFilter(filter.Get(), L"Invert"), S_OK);
  ComPtr<OwnAllocatorSink> own;
  ComPtr<IBaseFilter> sink;
  ComPtr<filters::ICountingRenderer> counter;
  if (c.sinkOwnAllocator) {
    own = com::Make<OwnAllocatorSink>();
    sink = own.Get();
  } else {
    ASSERT_EQ(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter, sink.ReleaseAndGetVoidAddressOf()),
              S_OK);
    sink.As(&counter);
    counter->SetKeepLastFrame(TRUE);
  }
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  // Upstream is connected first, so the downstream connection can settle whether one allocator
  // serves both sides. The check of UsingDifferentAllocators makes sense only after both.
  ASSERT_EQ(Connect(source.Get(), filter.Get()), S_OK);
  ASSERT_EQ(Connect(filter.Get(), sink.Get()), S_OK);
  EXPECT_EQ(filter->UsingDifferentAllocators(), c.copied);
  ASSERT_EQ(control->Run(), S_OK);

  // Two different frame numbers, so a sink still holding the first frame fails on the second. The
  // frame is read as soon as Push returns, which relies on delivery finishing inside the call.
  for (uint32_t n : {7u, 8u}) {
    ASSERT_EQ(pusher->Push(n), S_OK);
    std::vector<BYTE> got;
    if (own) {
      std::lock_guard lock(own->m);
      got = own->last;
    } else {
      // Width times three is a full row here because 64 x 3 = 192 is already a multiple of four;
      // other widths could need row padding.
      got.resize(static_cast<size_t>(f.width) * 3 * f.height);
      LONG copied = 0;
      ASSERT_EQ(counter->CopyLastFrame(got.data(), static_cast<LONG>(got.size()), &copied), S_OK);
    }
    EXPECT_EQ(got, InvertedPattern(f, n)) << "frame " << n;
    // Equal addresses mean the filter worked in the pusher's own buffer; different ones mean it
    // was given a copy.
    EXPECT_EQ(filter->delivered.load() != pusher->LastBuffer(), c.copied);
  }
  EXPECT_EQ(filter->calls.load(), 2);
  control->Stop();
}

// Only the first case may share one buffer end to end. A read-only upstream buffer must not be
// modified, and a sink with its own allocator cannot take the upstream one, so both others need a
// copy.
INSTANTIATE_TEST_SUITE_P(Allocators, InPlace,
                         ::testing::Values(InPlaceCase{"SharedDownstream", AllocatorPolicy::kShareDownstream, false, false},
                                           InPlaceCase{"ReadOnlyUpstream", AllocatorPolicy::kReadOnly, false, true},
                                           InPlaceCase{"SinkOwnAllocator", AllocatorPolicy::kShareDownstream, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts with an RGB32 source that the filter must refuse, then switches to RGB24 and reuses the
// same pins, which also shows that failed connections leave them usable.
TEST_F(Transform, CopyTransformRefusesOtherTypesAndPassesEndOfStream) {
  SimpleGraph g;
  ASSERT_EQ(g.Build({64, 16, MEDIASUBTYPE_RGB32}, false), S_OK);
  auto filter = com::Make<InvertCopy>();
  ASSERT_EQ(g.graph->AddFilter(filter.Get(), L"Invert"), S_OK);
  EXPECT_TRUE(FAILED(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(),
                                       FirstPin(filter.Get(), PINDIR_INPUT).Get(), nullptr)));
  // The output cannot connect before the input.
  EXPECT_TRUE(FAILED(g.graph->ConnectDirect(FirstPin(filter.Get(), PINDIR_OUTPUT).Get(),
                                       FirstPin(g.renderer.Get(), PINDIR_INPUT).Get(), nullptr)));

  TestPatternFormat f{64, 16, MEDIASUBTYPE_RGB24, kUnitsPerSecond / 100};
  ASSERT_EQ(g.sourceControl->SetFormat(f), S_OK);
  g.sourceControl->SetFrameLimit(5);
  g.sourceControl->SetPaced(FALSE);
  g.counter->SetKeepLastFrame(TRUE);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.source.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(filter.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(filter.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(g.renderer.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(g.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.Frames(), 5);
  // Five frames numbered from zero end with frame 4, which starts at 4 and stops at 5 frame
  // durations: 40 and 50 ms at a hundredth of a second each.
  std::vector<BYTE> got(InvertedPattern(f, 4).size());
  LONG copied = 0;
  ASSERT_EQ(g.counter->CopyLastFrame(got.data(), static_cast<LONG>(got.size()), &copied), S_OK);
  EXPECT_EQ(got, InvertedPattern(f, 4));
  REFERENCE_TIME start = 0, stop = 0;
  LONG size = 0;
  ASSERT_EQ(g.counter->GetLastSample(&start, &stop, &size), S_OK);
  EXPECT_EQ(start, 4 * f.avgTimePerFrame);
  EXPECT_EQ(stop, 5 * f.avgTimePerFrame);
  g.control->Stop();
  EXPECT_EQ(filter->starts.load(), 1);
  EXPECT_EQ(filter->stops.load(), 1);
}

// Holds one receive inside Transform, calls Stop from another thread, and checks that Stop returns
// only after the receive is let go.
TEST_F(Transform, StopWaitsForTheRunningReceiveAndNoneRunsAfter) {
  TestPatternFormat f{64, 16, MEDIASUBTYPE_RGB24};
  ASSERT_EQ(AddPusher(f, AllocatorPolicy::kShareDownstream), S_OK);
  auto filter = com::Make<InvertInPlace>();
  ASSERT_EQ(graph->AddFilter(filter.Get(), L"Invert"), S_OK);
  ComPtr<IBaseFilter> sink;
  ASSERT_EQ(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  sink.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ASSERT_EQ(Connect(source.Get(), filter.Get()), S_OK);
  ASSERT_EQ(Connect(filter.Get(), sink.Get()), S_OK);
  ASSERT_EQ(control->Run(), S_OK);

  {
    // Set before the pushing thread starts, so the very first Transform call is caught.
    std::lock_guard lock(filter->m);
    filter->hold = true;
  }
  // Push needs its own thread because it does not return while Transform is held.
  std::thread streaming([&] { pusher->Push(1); });
  {
    std::unique_lock lock(filter->m);
    // Stop must not be called until the receive is really inside Transform, or there would be
    // nothing for it to wait for.
    ASSERT_TRUE(filter->changed.wait_for(lock, std::chrono::seconds(5), [&] { return filter->inside; }));
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    filter->Stop();
    stopped.store(true);
  });
  // Gives Stop time to return early if it does not wait, while staying well under the five-second
  // limit of the hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load()) << "Stop returned while a receive was still running";
  {
    std::lock_guard lock(filter->m);
    filter->hold = false;
  }
  filter->changed.notify_all();
  stopper.join();
  streaming.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(filter->calls.load(), 1);
  // A sample that arrives after Stop is refused before the transform.
  ComPtr<IMemInputPin> input;
  ASSERT_EQ(com::QueryTo(FirstPin(filter.Get(), PINDIR_INPUT).Get(), &input), S_OK);
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(input->GetAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
  // One buffer of 64 x 16 x 3 = 3072 bytes, alignment 1 and no prefix. A separate allocator is
  // used because one that is decommitted hands out no buffers.
  ALLOCATOR_PROPERTIES props{1, 64 * 16 * 3, 1, 0}, actual;
  auto spare = com::Make<CMemAllocator>();
  ASSERT_EQ(spare->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(spare->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(spare->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  // Calling the pin directly puts the question to the stopped filter itself, and the unchanged
  // call count shows that Transform was not reached.
  EXPECT_EQ(input->Receive(sample.Get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(filter->calls.load(), 1);
  // The sample goes back before Decommit, so the allocator has no buffer outstanding when it is
  // shut down.
  sample.Reset();
  spare->Decommit();
  control->Stop();
}

}  // namespace
}  // namespace dshow::testing
