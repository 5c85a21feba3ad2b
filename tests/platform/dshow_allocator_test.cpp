// Memory allocator: fixed buffer sets made at Commit, GetBuffer blocking until a sample
// comes back, failing once decommitted, and the properties it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/com/object.h"
#include "platform/dshow/base/allocator.h"

namespace {

using com::ComPtr;
using com::LONG;
using dshow::ALLOCATOR_PROPERTIES;
using dshow::CMemAllocator;
using dshow::IMediaSample;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value, so a failed setup
// is reported and the test goes on. SetProperties has to come before Commit, which otherwise
// answers VFW_E_SIZENOTSET.
ComPtr<CMemAllocator> Committed(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  auto a = com::Make<CMemAllocator>();
  ALLOCATOR_PROPERTIES req{count, size, align, prefix}, actual;
  EXPECT_EQ(a->SetProperties(&req, &actual), com::S_OK);
  EXPECT_EQ(a->Commit(), com::S_OK);
  return a;
}

class AllocatorCounts : public ::testing::TestWithParam<LONG> {};

TEST_P(AllocatorCounts, HandsOutExactlyItsBuffersAndReusesReturnedOnes) {
  const LONG count = GetParam();
  {
    // The inner block ends the lives of the allocator and the samples before the last two counts,
    // which expect zero.
    ComPtr<CMemAllocator> a = Committed(count, 1000, 16, 8);
    // The count is already full before the first GetBuffer, so Commit itself makes the samples.
    EXPECT_EQ(com::LiveObjectCount("MediaSample"), count);
    std::vector<ComPtr<IMediaSample>> out;
    std::set<dshow::BYTE*> buffers;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IMediaSample> s;
      ASSERT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::S_OK);
      dshow::BYTE* p = nullptr;
      s->GetPointer(&p);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      EXPECT_GE(s->GetSize(), 1000);
      // The fill starts at p - 8, where the prefix begins: a GetSize of 1000 means 1008 bytes
      // written.
      std::memset(p - 8, 0xAB, static_cast<size_t>(s->GetSize()) + 8);  // prefix and buffer are ours
      // A set drops duplicates, so its size reaches count only if no two samples share memory.
      buffers.insert(p);
      // The copy in out keeps each sample away from the allocator. Without it, s would give its
      // buffer back at the end of every pass.
      out.push_back(s);
    }
    EXPECT_EQ(buffers.size(), static_cast<size_t>(count));
    ComPtr<IMediaSample> extra;
    // This thread holds all the samples, so a call without AM_GBF_NOWAIT would wait for a return
    // that cannot happen.
    EXPECT_EQ(a->GetBuffer(extra.ReleaseAndGetAddressOf(), nullptr, nullptr, dshow::AM_GBF_NOWAIT), com::VFW_E_TIMEOUT);
    // The address has to be read before pop_back drops the last reference and the sample goes
    // back.
    dshow::BYTE* returned = nullptr;
    out.back()->GetPointer(&returned);
    out.pop_back();
    ASSERT_EQ(a->GetBuffer(extra.ReleaseAndGetAddressOf(), nullptr, nullptr, dshow::AM_GBF_NOWAIT), com::S_OK);
    dshow::BYTE* again = nullptr;
    extra->GetPointer(&again);
    EXPECT_EQ(again, returned);
    EXPECT_EQ(com::LiveObjectCount("MediaSample"), count);  // nothing made per request
  }
  EXPECT_EQ(com::LiveObjectCount("MediaSample"), 0);
  EXPECT_EQ(com::LiveObjectCount("MemAllocator"), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, AllocatorCounts, ::testing::Values(1, 2, 3, 8));

TEST(Allocator, BlockedGetBufferEndsWhenASampleReturnsOrOnDecommit) {
  ComPtr<CMemAllocator> a = Committed(1, 64);
  // The bound of 10 s lies above the 5 s limit checked below, so a wait that merely ran out cannot
  // pass for one ended by Decommit.
  a->SetGetBufferBoundMs(10000);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(a->GetBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::S_OK);

  std::atomic<bool> gotIt{false};
  ComPtr<IMediaSample> second;
  std::thread waiter([&] {
    EXPECT_EQ(a->GetBuffer(second.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    gotIt = true;
  });
  // If the waiter starts late the next check still holds, so a slow machine causes no false
  // failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gotIt.load());  // still waiting for the only buffer
  held.Reset();
  waiter.join();
  EXPECT_TRUE(gotIt.load());

  auto started = std::chrono::steady_clock::now();
  // A plain HRESULT is enough because join orders the thread's write before the read below.
  com::HRESULT blocked = com::S_OK;
  std::thread refused([&] {
    ComPtr<IMediaSample> none;
    blocked = a->GetBuffer(none.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The result is the same if the thread has not reached GetBuffer yet: a decommitted allocator
  // refuses at once.
  EXPECT_EQ(a->Decommit(), com::S_OK);
  refused.join();
  EXPECT_EQ(blocked, com::VFW_E_NOT_COMMITTED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The sample out at decommit stays usable until it comes back.
  dshow::BYTE* p = nullptr;
  second->GetPointer(&p);
  std::memset(p, 1, 64);
  EXPECT_EQ(com::LiveObjectCount("MediaSample"), 1);
  // The sample goes away on its return although the allocator is still alive, since it is no
  // longer committed.
  second.Reset();
  EXPECT_EQ(com::LiveObjectCount("MediaSample"), 0);
}

TEST(Allocator, RefusesWhatItCannotServe) {
  auto a = com::Make<CMemAllocator>();
  ComPtr<IMediaSample> s;
  EXPECT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::VFW_E_NOT_COMMITTED);
  EXPECT_EQ(a->Commit(), com::VFW_E_SIZENOTSET);

  struct Case {
    ALLOCATOR_PROPERTIES props;
    com::HRESULT setResult;
    // After a refused SetProperties, Commit still reports VFW_E_SIZENOTSET, which shows that the
    // refused request stored nothing.
    com::HRESULT commitResult;
  };
  const Case cases[] = {
      {{0, 100, 1, 0}, com::S_OK, com::VFW_E_SIZENOTSET},  // no buffers
      {{2, 0, 1, 0}, com::S_OK, com::VFW_E_SIZENOTSET},    // empty buffers
      {{2, 100, 3, 0}, com::VFW_E_BADALIGN, com::VFW_E_SIZENOTSET},
      {{-1, 100, 1, 0}, com::E_INVALIDARG, com::VFW_E_SIZENOTSET},
      {{2, 100, 0, 0}, com::S_OK, com::S_OK},  // alignment 0 counts as 1
  };
  for (const Case& c : cases) {
    auto fresh = com::Make<CMemAllocator>();
    ALLOCATOR_PROPERTIES req = c.props, actual;
    EXPECT_EQ(fresh->SetProperties(&req, &actual), c.setResult) << c.props.cBuffers << "x" << c.props.cbBuffer;
    EXPECT_EQ(fresh->Commit(), c.commitResult) << c.props.cBuffers << "x" << c.props.cbBuffer;
  }

  // The same request is tried in three states: refused while committed, refused after Decommit
  // while s is out, and accepted once s is back.
  ComPtr<CMemAllocator> live = Committed(2, 100);
  ALLOCATOR_PROPERTIES req{4, 100, 1, 0}, actual;
  EXPECT_EQ(live->SetProperties(&req, &actual), com::VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(live->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::S_OK);
  live->Decommit();
  EXPECT_EQ(live->SetProperties(&req, &actual), com::VFW_E_BUFFERS_OUTSTANDING);
  s.Reset();
  EXPECT_EQ(live->SetProperties(&req, &actual), com::S_OK);
  EXPECT_EQ(live->Commit(), com::S_OK);
  // Four is the new cBuffers; the two samples of the first Commit are gone.
  EXPECT_EQ(com::LiveObjectCount("MediaSample"), 4);
}

}  // namespace
