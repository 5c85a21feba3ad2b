// Live sources drop what they could not deliver in time: after a downstream stall of 300 ms
// a simulated device skips to the frame due, counts the skipped frames as dropped, and goes
// on at its pace, with no burst of frames whose time has passed.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "devices_test_support.h"

namespace devices::testing {
namespace {

constexpr DWORD kStallMs = 300;

// Records each frame's start time and the stream time it arrived at; stalls on the 5th.
class StallingSink : public CBaseRenderer {
 public:
  explicit StallingSink(const GUID& major) : CBaseRenderer("StallingSink", GUID_NULL), major_(major) {}
  HRESULT CheckMediaType(const CMediaType& mt) override { return mt.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0, now = 0;
    sample->GetTime(&start, &stop);
    if (auto clock = Clock()) clock->GetTime(&now);
    std::lock_guard lock(m_);
    starts_.push_back(start);
    arrivals_.push_back(now - StreamStartTime());
    if (starts_.size() == 5) win::Sleep(kStallMs);
    return S_OK;
  }
  std::vector<REFERENCE_TIME> Starts() {
    std::lock_guard lock(m_);
    return starts_;
  }
  std::vector<REFERENCE_TIME> Arrivals() {
    std::lock_guard lock(m_);
    return arrivals_;
  }

 private:
  GUID major_;
  std::mutex m_;
  std::vector<REFERENCE_TIME> starts_, arrivals_;
};

struct LiveCase {
  const char* name;
  Kind kind;
  GUID major;
  REFERENCE_TIME interval;
};

class LiveDropTest : public DevicesTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveDropTest, AStallDownstreamIsDroppedAndCountedAndTheStreamResumesOnTime) {
  win::clock::UseReal(1.0);  // the stall is real time
  const LiveCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // Drawing and encoding a DV frame under the thread sanitizer takes longer than the frame
  // interval: the camcorder then drops frames of its own, which this test cannot tell apart.
  if (c.kind == Kind::DvCamcorder) GTEST_SKIP() << "the camcorder cannot keep its pace under the thread sanitizer";
#endif
  DeviceGraph g;
  ASSERT_EQ(g.Create(Category::VideoInput, BuiltInDevice(c.kind).displayName), S_OK);
  auto sink = com::Make<StallingSink>(c.major);
  ASSERT_EQ(g.Add(sink.Get(), L"Sink"), S_OK);
  ComPtr<IPin> pin;
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(builder->FindPin(g.device.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &c.major, FALSE, 0,
                             pin.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(g.Connect(pin.Get(), sink.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return sink->Starts().size() >= 12; }, 5000));
  g.control->Stop();

  auto starts = sink->Starts();
  auto arrivals = sink->Arrivals();
  ComPtr<IAMDroppedFrames> drops;
  ASSERT_EQ(g.device.As(&drops), S_OK);
  LONG dropped = 0, delivered = 0;
  drops->GetNumDropped(&dropped);
  drops->GetNumNotDropped(&delivered);
  const LONG expected = static_cast<LONG>(kStallMs * 10000 / c.interval) - 1;
  EXPECT_GE(dropped, expected - 1);
  EXPECT_LE(dropped, expected + 1);
  // The frame after the stall is the one due when the stall ended, then one per interval.
  const REFERENCE_TIME gap = starts[5] - starts[4];
  EXPECT_EQ(gap / c.interval, dropped + 1);
  for (size_t i = 6; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], c.interval) << i;
  for (size_t i = 5; i < starts.size(); ++i)
    EXPECT_LT(arrivals[i] - starts[i], 2 * c.interval) << "frame " << i << " arrived late";
  EXPECT_EQ(static_cast<size_t>(delivered), starts.size());
  LONG first[2] = {}, copied = 0;
  ASSERT_EQ(drops->GetDroppedInfo(2, first, &copied), S_OK);
  ASSERT_EQ(copied, 2);
  EXPECT_EQ(first[0], starts[4] / c.interval + 1);
  EXPECT_EQ(first[1], first[0] + 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, LiveDropTest,
                         ::testing::Values(LiveCase{"Webcam", Kind::Webcam, MEDIATYPE_Video, kUnitsPerSecond / 30},
                                           LiveCase{"DvCamcorder", Kind::DvCamcorder, MEDIATYPE_Interleaved, 400000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devices::testing
