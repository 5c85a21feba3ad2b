// An output of a tee: it offers the input's type and passes the input's own buffers on,
// announced read-only because other branches see them too; when the downstream pin refuses
// the upstream allocator it copies into buffers of its own instead.
#pragma once
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"

namespace dshow::filters {

class TeeOutputPin : public CBaseOutputPin {
 public:
  TeeOutputPin(const char* className, CBaseFilter* filter, CBaseInputPin* input, const wchar_t* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* allocator) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // The shared allocator belongs to the upstream pin: only a copying output commits its own.
  HRESULT Active() override { return copy_ ? CBaseOutputPin::Active() : S_OK; }
  HRESULT Inactive() override { return copy_ ? CBaseOutputPin::Inactive() : S_OK; }
  HRESULT BreakConnect() override;

  // Delivers the sample itself, or a copy when this output has an allocator of its own.
  HRESULT DeliverShared(IMediaSample* sample);
  bool Copies() const { return copy_; }

 private:
  CBaseInputPin* input_;
  bool copy_ = false;  // set at connection
};

}  // namespace dshow::filters
