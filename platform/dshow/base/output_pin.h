// CBaseOutputPin: an output pin that delivers samples to a connected IMemInputPin. At
// connection it decides the allocator: the input's own one first (sized by
// DecideBufferSize, announced with NotifyAllocator), else one of its own; it commits the
// allocator when the filter goes active and decommits it when it stops. Beside it, what output
// pins share for their buffer sizes and single media types.
#pragma once
#include "platform/dshow/base/base_pin.h"

namespace dshow {

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* className, CBaseFilter* filter, const wchar_t* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  // Samples flow out of an output pin, never into it.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  // Sets the allocator's properties for this pin's samples (request starts from the
  // input's requirements); fails when the allocator cannot give what the pin needs.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* allocator);
  virtual HRESULT InitAllocator(com::ComPtr<IMemAllocator>* allocator);

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return allocator_.Get(); }
  IMemInputPin* ConnectedInput() const { return input_.Get(); }

 private:
  com::ComPtr<IMemInputPin> input_;
  com::ComPtr<IMemAllocator> allocator_;
};

// What an output pin's DecideBufferSize asks for: at least `count` buffers of `size` bytes;
// E_FAIL when the allocator grants smaller ones.
HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG count, LONG size);
// GetMediaType of a pin with a single type.
HRESULT OnlyMediaType(const CMediaType& type, int position, CMediaType* mt);

}  // namespace dshow
