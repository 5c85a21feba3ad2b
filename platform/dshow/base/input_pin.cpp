// CBaseInputPin: allocator hand-over and the receive checks.
#include "platform/dshow/base/input_pin.h"

#include <mutex>

#include "platform/dshow/base/allocator.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/control_interfaces.h"

namespace dshow {

// Holds the receiving end of a connection: the allocator agreed with the output pin, and the
// checks a sample passes before a derived pin handles it. While connecting, the output pin asks
// GetAllocator for a candidate and settles the choice with NotifyAllocator; BreakConnect drops it.
// The flushing and error flags are atomic, so the streaming thread can test them without the
// filter lock.
CBaseInputPin::CBaseInputPin(const char* className, CBaseFilter* filter, const wchar_t* name)
    : Extends(className, filter, name, PINDIR_INPUT) {}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(Filter()->FilterLock());
  if (!allocator_) {
    allocator_ = com::Make<CMemAllocator>();
    if (!allocator_) return E_OUTOFMEMORY;
  }
  return allocator_.CopyTo(allocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(Filter()->FilterLock());
  allocator_ = allocator;
  readOnly_ = readOnly != 0;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // Tested after the stopped state, so a pin that is both stopped and flushing answers
  // VFW_E_WRONG_STATE.
  if (flushing_.load()) return S_FALSE;
  if (runtimeError_.load()) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE from a flushing pin is a success code, so a FAILED test would let the sample through.
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType mt;
    HRESULT copied = mt.Set(*changed);
    DeleteMediaType(changed);
    if (FAILED(copied) || CheckMediaType(mt) != S_OK) {
      // The error sticks: later samples get VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears
      // it.
      runtimeError_.store(true);
      Filter()->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
    std::lock_guard lock(Filter()->FilterLock());
    SetMediaType(mt);
  }
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    // Only accepted samples count: if the third of five meets a flush, processed is 2 and the
    // result S_FALSE.
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT CBaseInputPin::BeginFlush() {
  flushing_.store(true);
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  flushing_.store(false);
  runtimeError_.store(false);
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  runtimeError_.store(false);
  flushing_.store(false);
  if (allocator_) allocator_->Decommit();
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_.Reset();
  }
  readOnly_ = false;
  return S_OK;
}

}  // namespace dshow
