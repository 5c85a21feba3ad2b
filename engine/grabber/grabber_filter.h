// The frame grabber filter: an in-place transform that hands each video sample's DIB
// section to the host's per-frame callback before passing the sample on. Its input pin
// owns a DIB-section allocator and refuses any other, so the upstream filter always writes
// into DIB sections; the control block says how many buffers and which callback.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/grabber/grabber_contract.h"
#include "platform/dshow/base/image_allocator.h"
#include "platform/dshow/base/trans_in_place.h"

namespace grabber {

class CGrabberFilter;

// Filters alive in this module; the module may go only at zero.
long LiveFilters();

class CGrabberAllocator : public dshow::CImageAllocator {
 public:
  explicit CGrabberAllocator(CGrabberFilter* filter);
  // The block's BufferCount replaces the requested count.
  HRESULT SetProperties(dshow::ALLOCATOR_PROPERTIES* request, dshow::ALLOCATOR_PROPERTIES* actual) override;

 private:
  CGrabberFilter* filter_;
};

class CGrabberInputPin : public dshow::CTransInPlaceInputPin {
 public:
  explicit CGrabberInputPin(CGrabberFilter* filter);
  ~CGrabberInputPin() override;

  HRESULT SetMediaType(const dshow::CMediaType& mt) override;
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
  HRESULT EnumMediaTypes(dshow::IEnumMediaTypes** e) override;
  HRESULT GetAllocator(dshow::IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(dshow::IMemAllocator* allocator, dshow::BOOL readOnly) override;

  const CGrabberAllocator* OwnAllocator() const { return allocator_.get(); }

 private:
  CGrabberFilter* filter_;
  std::unique_ptr<CGrabberAllocator> allocator_;
};

class CGrabberFilter : public com::Extends<dshow::CTransInPlaceFilter, IGrabberControl> {
 public:
  explicit CGrabberFilter(bool modifiesData);
  ~CGrabberFilter() override;

  HRESULT CheckInputType(const dshow::CMediaType& mt) override;
  HRESULT Receive(dshow::IMediaSample* sample) override;
  HRESULT Transform(dshow::IMediaSample* sample) override { return dshow::S_OK; }

  HRESULT GetControlBlock(GrabberControlBlock** block) override;
  HRESULT SetPreferredType(const AM_MEDIA_TYPE* type) override;

  const GrabberControlBlock& Block() const { return block_; }
  // The major type of the preferred type (GUID_NULL when empty).
  dshow::GUID PreferredMajorType();

 private:
  HRESULT DeliverSample(dshow::IMediaSample* sample);
  void CallBack(dshow::IMediaSample* sample, const dshow::DIBDATA& dib);

  std::mutex typeLock_;
  dshow::CMediaType preferred_;
  GrabberControlBlock block_;
};

// The only way the host makes the filter: modifies-data on, one reference.
HRESULT CreateGrabberFilter(IBaseFilter** filter);

}  // namespace grabber
