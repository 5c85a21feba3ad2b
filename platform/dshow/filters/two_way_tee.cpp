// Two-way tee: the input's sample goes to each connected output in turn.
#include "platform/dshow/filters/two_way_tee.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"

namespace dshow::filters {
namespace {

// Hands each sample arriving on one input to the connected outputs, one after the other on the
// calling thread and without copying it. The outputs offer and accept just the input's current
// type, so the input has to be connected before they can be. The filter owns its pins, and the
// pins reach each other through a plain pointer back to it.
class Tee;

class TeeInput : public CBaseInputPin {
 public:
  TeeInput(Tee* f);
  HRESULT CheckMediaType(const CMediaType& mt) override { return mt.majortype == MEDIATYPE_Video ? S_OK : S_FALSE; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  Tee* f_;
};

class TeeOutput : public CBaseOutputPin {
 public:
  TeeOutput(Tee* f, const wchar_t* name);
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // A request of zero becomes 1; larger values from downstream are kept.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 1);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }

 private:
  Tee* f_;
};

class Tee : public CBaseFilter {
 public:
  Tee(REFCLSID clsid, int outputs) : CBaseFilter("TwoWayTee", clsid), input_(std::make_unique<TeeInput>(this)) {
    const wchar_t* names[] = {L"Capture", L"Preview"};
    // The name table has two entries, so outputs must not exceed 2; the registrations below pass 2
    // and 1.
    for (int i = 0; i < outputs; ++i) outputs_.push_back(std::make_unique<TeeOutput>(this, names[i]));
  }
  int GetPinCount() override { return 1 + static_cast<int>(outputs_.size()); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return input_.get();
    // Pin 0 is the input, so output n sits at index n - 1: pin 1 is Capture and pin 2 is Preview.
    return n > 0 && n <= static_cast<int>(outputs_.size()) ? outputs_[n - 1].get() : nullptr;
  }
  TeeInput* Input() { return input_.get(); }
  const std::vector<std::unique_ptr<TeeOutput>>& Outputs() { return outputs_; }

 private:
  std::unique_ptr<TeeInput> input_;
  std::vector<std::unique_ptr<TeeOutput>> outputs_;
};

TeeInput::TeeInput(Tee* f) : CBaseInputPin("TeeInput", f, L"Input"), f_(f) {}

HRESULT TeeInput::Receive(IMediaSample* sample) {
  // The base class judges the sample first. Any result but S_OK goes straight back to the sender
  // and nothing reaches the outputs.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // Delivery results are dropped, so a failure on the first output neither keeps the sample from
  // the second nor shows upstream.
  for (auto& o : f_->Outputs())
    if (o->IsConnected()) o->Deliver(sample);
  return S_OK;
}

HRESULT TeeInput::EndOfStream() {
  for (auto& o : f_->Outputs())
    if (o->IsConnected()) o->DeliverEndOfStream();
  return S_OK;
}

TeeOutput::TeeOutput(Tee* f, const wchar_t* name) : CBaseOutputPin("TeeOutput", f, name), f_(f) {}

HRESULT TeeOutput::CheckMediaType(const CMediaType& mt) {
  // Without an input connection there is no current type to compare with.
  if (!f_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CMediaType::Equal(mt, f_->Input()->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TeeOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // An unconnected input makes the list empty instead of an error.
  if (position > 0 || !f_->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(f_->Input()->CurrentMediaType());
}

const com::BuiltInClass kTwoWay(CLSID_TwoWayTee, "Two-way Tee", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<Tee>(riid, ppv, CLSID_TwoWayTee, 2);
});
// The same class built with one output, which leaves just Capture.
const com::BuiltInClass kOneWay(CLSID_OneWayTee, "One-way Tee", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<Tee>(riid, ppv, CLSID_OneWayTee, 1);
});

}  // namespace
}  // namespace dshow::filters
