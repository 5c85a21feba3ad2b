// Sample allocators. CBaseAllocator keeps a fixed set of samples made at Commit and hands
// them out with GetBuffer (blocking with a bound until one comes back; failing once
// decommitted). CMemAllocator backs them with one aligned block of memory; an image
// allocator overrides Alloc/Free to back them with DIB sections.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/dshow/base/media_sample.h"
#include "platform/dshow/pin_interfaces.h"

namespace dshow {

class CBaseAllocator : public com::Object<IMemAllocator> {
 public:
  // refOwner: the object whose count this allocator's references go to (a pin's own
  // allocator lives as long as its filter).
  explicit CBaseAllocator(const char* className, com::IUnknown* refOwner = nullptr);
  ~CBaseAllocator() override;

  // Refused while committed (VFW_E_ALREADY_COMMITTED) or with buffers out
  // (VFW_E_BUFFERS_OUTSTANDING); alignment 0 counts as 1, others must be powers of two.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  // VFW_E_SIZENOTSET without at least one buffer of at least one byte.
  HRESULT Commit() override;
  // Wakes waiting GetBuffer calls; memory goes once every sample is back.
  HRESULT Decommit() override;
  // AM_GBF_NOWAIT: VFW_E_TIMEOUT at once when none is free; otherwise waits up to the
  // bound (VFW_E_TIMEOUT), and VFW_E_NOT_COMMITTED once decommitted.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  void SetGetBufferBoundMs(int ms) { boundMs_ = ms; }
  // Samples currently handed out.
  int OutstandingCount();

 protected:
  // Creates props_.cBuffers samples of props_.cbBuffer bytes through AddSample.
  virtual HRESULT Alloc() = 0;
  // Releases what Alloc made; samples are gone when it is called.
  virtual void Free() = 0;
  void AddSample(std::unique_ptr<CMediaSample> sample);
  const ALLOCATOR_PROPERTIES& Properties() const { return props_; }
  // For a derived destructor: what Alloc made goes now, while Free can still run.
  void FreeAll();

 private:
  void FreeAllLocked();

  std::mutex m_;
  std::condition_variable cv_;
  ALLOCATOR_PROPERTIES props_;
  bool propsSet_ = false;
  bool committed_ = false;
  bool changed_ = true;  // properties changed since the samples were made
  std::vector<std::unique_ptr<CMediaSample>> samples_;
  std::vector<CMediaSample*> free_;
  int boundMs_ = 5000;
};

// Plain memory: one block for all buffers, each aligned and with its prefix in front.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator() : CBaseAllocator("MemAllocator") {}

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  std::unique_ptr<BYTE[]> block_;
};

}  // namespace dshow
