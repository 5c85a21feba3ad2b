// Class registry and COM run-time: creation, removal and forced failure of a class,
// per-thread initialisation counts, task memory and BSTR live counts.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/filter_interfaces.h"

namespace {

using com::ComPtr;
using com::HRESULT;

// Checks the class registry, per-thread COM initialisation, and the counters for task memory and
// strings. The registry tests use the filter graph as their sample class and create it through one
// shared helper. Removing a class changes state that outlasts a test, so the fixture restores the
// default classes afterwards. The memory tests take a count first and compare it at the end, which
// makes them independent of blocks that were already live.
class ComRegistry : public ::testing::Test {
 protected:
  void TearDown() override { com::RestoreDefaultClasses(); }

  static HRESULT CreateGraph(ComPtr<dshow::IGraphBuilder>* out) {
    return com::CoCreateInstance(dshow::CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, dshow::IID_IGraphBuilder,
                                 out->ReleaseAndGetVoidAddressOf());
  }
};

TEST_F(ComRegistry, RemovedClassIsNotRegisteredUntilRestored) {
  ComPtr<dshow::IGraphBuilder> graph;
  ASSERT_EQ(CreateGraph(&graph), com::S_OK);
  ASSERT_TRUE(graph);
  graph.Reset();

  EXPECT_TRUE(com::UnregisterClassFactory(dshow::CLSID_FilterGraph));
  EXPECT_EQ(CreateGraph(&graph), com::REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(graph);
  // The class is already gone, so a second removal reports that it found nothing.
  EXPECT_FALSE(com::UnregisterClassFactory(dshow::CLSID_FilterGraph));

  com::RestoreDefaultClasses();
  EXPECT_EQ(CreateGraph(&graph), com::S_OK);
  EXPECT_TRUE(graph);
}

TEST_F(ComRegistry, ForcedFailureReturnsItsCodeAndCreatesNothing) {
  const HRESULT codes[] = {com::E_FAIL, com::E_OUTOFMEMORY, com::CLASS_E_CLASSNOTAVAILABLE};
  for (HRESULT code : codes) {
    com::SetCreationFailure(dshow::CLSID_FilterGraph, code);
    ComPtr<dshow::IGraphBuilder> graph;
    EXPECT_EQ(CreateGraph(&graph), code);
    EXPECT_FALSE(graph);
    // A forced failure must not leave a graph behind, whatever code it returns.
    EXPECT_EQ(com::LiveObjectCount("FilterGraph"), 0);
  }
  // Setting S_OK as the failure code lifts the forced failure, and creation works again.
  com::SetCreationFailure(dshow::CLSID_FilterGraph, com::S_OK);
  ComPtr<dshow::IGraphBuilder> graph;
  EXPECT_EQ(CreateGraph(&graph), com::S_OK);
}

TEST_F(ComRegistry, RefusesAggregationAndUnknownInterfaces) {
  ComPtr<dshow::IGraphBuilder> outer;
  ASSERT_EQ(CreateGraph(&outer), com::S_OK);
  void* p = nullptr;
  EXPECT_EQ(com::CoCreateInstance(dshow::CLSID_FilterGraph, outer.Get(), com::CLSCTX_INPROC_SERVER,
                                  dshow::IID_IGraphBuilder, &p),
            com::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(com::CoCreateInstance(dshow::CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, dshow::IID_IPin, &p),
            com::E_NOINTERFACE);
  // With the first graph released, a count of zero proves that the refused IPin request did not
  // leak a graph of its own.
  outer.Reset();
  EXPECT_EQ(com::LiveObjectCount("FilterGraph"), 0);
}

TEST_F(ComRegistry, InitialisationIsCountedPerThread) {
  EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
  // S_FALSE is still a success and needs its own CoUninitialize, whereas the refused change of
  // mode adds nothing: 1 + 1 + 0 gives the 2 checked below.
  EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_FALSE);
  EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED), com::RPC_E_CHANGED_MODE);
  EXPECT_EQ(com::CoInitializeCount(), 2);

  // Neither start value is the expected one, so a thread body that did not run would be noticed.
  // The other thread can choose the multithreaded mode because the mode belongs to the thread.
  HRESULT other = com::E_FAIL;
  int otherCount = -1;
  std::thread t([&] {
    other = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    otherCount = com::CoInitializeCount();
    com::CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other, com::S_OK);
  EXPECT_EQ(otherCount, 1);

  {
    ComPtr<dshow::IGraphBuilder> graph;
    ASSERT_EQ(CreateGraph(&graph), com::S_OK);
    com::CoUninitialize();
    EXPECT_EQ(com::CoInitializeCount(), 1);
    com::CoUninitialize();  // while the graph lives
  }
  EXPECT_EQ(com::CoInitializeCount(), 0);
  // The graph was released at the closing brace, after the last CoUninitialize. The 1 is therefore
  // a figure recorded at that call, not the present count.
  EXPECT_EQ(com::LiveObjectsAtLastUninitialize(), 1);
  com::CoUninitialize();  // unbalanced: ignored
  EXPECT_EQ(com::CoInitializeCount(), 0);
}

TEST(TaskMemory, MediaTypeCopiesOwnTheirFormatBlockAndAllIsFreed) {
  long before = com::TaskMemoryLiveBlocks();
  {
    dshow::CMediaType original(dshow::MEDIATYPE_Video);
    original.SetSubtype(dshow::MEDIASUBTYPE_RGB24);
    original.SetFormatType(dshow::FORMAT_VideoInfo);
    dshow::VIDEOINFOHEADER vih;
    vih.bmiHeader.biWidth = 640;
    ASSERT_EQ(original.SetFormat(&vih, sizeof vih), com::S_OK);

    dshow::AM_MEDIA_TYPE* handed = dshow::CreateMediaType(&original);
    ASSERT_NE(handed, nullptr);
    ASSERT_NE(handed->pbFormat, original.pbFormat);
    // Narrowing the copy to 320 must leave the original at 640, which would fail if both records
    // shared one format block.
    reinterpret_cast<dshow::VIDEOINFOHEADER*>(handed->pbFormat)->bmiHeader.biWidth = 320;
    EXPECT_EQ(reinterpret_cast<dshow::VIDEOINFOHEADER*>(original.pbFormat)->bmiHeader.biWidth, 640);
    EXPECT_FALSE(dshow::CMediaType::Equal(*handed, original));
    EXPECT_EQ(com::TaskMemoryLiveBlocks(), before + 3);  // two format blocks and the record
    dshow::DeleteMediaType(handed);
  }
  EXPECT_EQ(com::TaskMemoryLiveBlocks(), before);
}

TEST(TaskMemory, BstrKeepsItsLengthWithEmbeddedNulsAndIsCounted) {
  long before = com::BstrLiveCount();
  const wchar_t text[] = L"ab\0cd";
  // The length is passed explicitly because a scan for the terminator would stop after "ab" and
  // give 2.
  com::BSTR s = com::SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(com::SysStringLen(s), 5u);
  EXPECT_EQ(std::wstring(s, 5), std::wstring(text, 5));
  // The terminator follows the five counted characters and is not part of the length.
  EXPECT_EQ(s[5], L'\0');
  com::BSTR t = com::SysAllocString(L"Video Capture");
  EXPECT_EQ(com::SysStringLen(t), 13u);
  EXPECT_EQ(com::BstrLiveCount(), before + 2);
  com::SysFreeString(s);
  com::SysFreeString(t);
  // Freeing null is allowed and must leave the count unchanged.
  com::SysFreeString(nullptr);
  EXPECT_EQ(com::BstrLiveCount(), before);
}

}  // namespace
