// CBaseInputPin: an input pin that receives samples (IMemInputPin). It offers an allocator
// of its own, records the one the output pin chose (and whether it is read-only), and
// refuses samples while its filter is stopped or the pin is flushing.
#pragma once
#include <atomic>

#include "platform/dshow/base/base_pin.h"

namespace dshow {

class CBaseInputPin : public com::Extends<CBasePin, IMemInputPin> {
 public:
  CBaseInputPin(const char* className, CBaseFilter* filter, const wchar_t* name);

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // E_NOTIMPL: no requirements of its own.
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // The checks every receiver runs first (CheckStreaming, then an announced type change
  // must pass CheckMediaType); derived pins call this before handling the sample.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT EndOfStream() override { return CheckStreaming(); }

  HRESULT Inactive() override;
  HRESULT BreakConnect() override;

  // S_OK when samples may come in; VFW_E_WRONG_STATE stopped, S_FALSE flushing.
  HRESULT CheckStreaming();
  bool IsFlushing() const { return flushing_.load(); }
  bool IsReadOnly() const { return readOnly_; }
  IMemAllocator* Allocator() const { return allocator_.Get(); }

 private:
  com::ComPtr<IMemAllocator> allocator_;
  bool readOnly_ = false;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> runtimeError_{false};
};

}  // namespace dshow
