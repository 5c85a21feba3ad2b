// A source without a thread: each Push draws one test-pattern frame into a buffer of its
// output pin's allocator and delivers it on the caller's thread, so a test steps a graph
// one sample at a time. Its allocator policy stands in for upstream filters that share
// the downstream allocator, mark it read-only, or insist on their own.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/filters/test_pattern_source.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_SamplePusher = MakeGuid("0D6C5B8E-3A57-4C1E-9B0B-8E2F6A4D7C11");
inline constexpr IID IID_ISamplePusher = MakeGuid("5E0B7E44-9C1D-4F6A-A1B2-3C4D5E6F7081");

enum class AllocatorPolicy { kShareDownstream, kReadOnly, kOwnOnly };

class ISamplePusher : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ISamplePusher;
  // While unconnected.
  virtual HRESULT SetFormat(const TestPatternFormat& format) = 0;
  virtual HRESULT SetAllocatorPolicy(AllocatorPolicy policy) = 0;
  // Delivers frame n (times n and n+1 frame periods) on the stream given; the result of
  // the delivery.
  virtual HRESULT Push(uint32_t frameNumber, DWORD streamId = 0) = 0;
  virtual HRESULT PushEndOfStream() = 0;
  // The buffer address the last pushed sample had.
  virtual const BYTE* LastBuffer() = 0;
};

HRESULT CreateSamplePusher(const TestPatternFormat& format, IBaseFilter** filter);

}  // namespace dshow::filters
