// The Infinite Pin Tee. Outputs are made as connections use them up and stay until the
// filter goes; every output passes the input's buffers on (see tee_output.h).
#include "platform/dshow/filters/infinite_tee.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/filters/tee_output.h"

namespace dshow::filters {
namespace {

// One input is fanned out to every connected output. Samples, end of stream, flushes and segments
// reach the input pin, which does its own check or base-class step and then uses ForConnected to
// visit the outputs in order on the calling thread. The filter starts with one output and adds
// another when a connection leaves none free. Pins are never removed, so a pin's number stays
// valid.
class InfiniteTee;

class InfTeeInputPin : public CBaseInputPin {
 public:
  explicit InfTeeInputPin(InfiniteTee* tee);
  HRESULT CheckMediaType(const CMediaType& mt) override { return mt.IsValid() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  InfiniteTee* tee_;
};

class InfTeeOutputPin : public TeeOutputPin {
 public:
  InfTeeOutputPin(InfiniteTee* tee, const std::wstring& name);
  HRESULT CompleteConnect(IPin* receivePin) override;

 private:
  InfiniteTee* tee_;
};

class InfiniteTee : public CBaseFilter {
 public:
  InfiniteTee() : CBaseFilter("InfiniteTee", CLSID_InfTee), input_(this) { AddOutput(); }

  int GetPinCount() override { return 1 + static_cast<int>(outputs_.size()); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &input_;
    // Pin 0 is the input, so output numbers are shifted by one: with three outputs, pin 3 is
    // outputs_[2] and pin 4 gives null.
    if (n < 1 || n > static_cast<int>(outputs_.size())) return nullptr;
    return outputs_[static_cast<size_t>(n - 1)].get();
  }
  CBaseInputPin& Input() { return input_; }

  // Under the filter lock (connections are made under it).
  void OfferAnotherOutput() {
    // One free output anywhere is enough, so reconnecting a released pin while another is free
    // adds nothing.
    for (auto& out : outputs_)
      if (!out->IsConnected()) return;
    AddOutput();
  }

  template <class F>
  HRESULT ForConnected(F&& f) {
    // A failing output does not keep the rest from being served. The first failure is returned,
    // and other success codes become S_OK: S_FALSE, E_FAIL, S_OK gives E_FAIL. With nothing
    // connected the result is S_OK.
    HRESULT result = S_OK;
    for (auto& out : outputs_)  // the set only grows while stopped
      if (out->IsConnected()) {
        HRESULT hr = f(*out);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    return result;
  }

 private:
  void AddOutput() {
    // The outputs are held by pointer, so their addresses survive when the vector grows.
    outputs_.push_back(std::make_unique<InfTeeOutputPin>(this, L"Output" + std::to_wstring(outputs_.size() + 1)));
    IncrementPinVersion();
  }

  // Declared before outputs_ because each output's constructor is given the address of this pin.
  InfTeeInputPin input_;
  std::vector<std::unique_ptr<InfTeeOutputPin>> outputs_;
};

InfTeeInputPin::InfTeeInputPin(InfiniteTee* tee) : CBaseInputPin("InfTeeInput", tee, L"Input"), tee_(tee) {}

HRESULT InfTeeInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Compared with S_OK rather than tested for failure, so a sample turned down with S_FALSE is not
  // passed on either.
  if (hr != S_OK) return hr;
  return tee_->ForConnected([sample](InfTeeOutputPin& out) { return out.DeliverShared(sample); });
}

HRESULT InfTeeInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return tee_->ForConnected([](InfTeeOutputPin& out) { return out.DeliverEndOfStream(); });
}

HRESULT InfTeeInputPin::BeginFlush() {
  // The base result is ignored, so the flush goes downstream whatever the input pin reports.
  CBaseInputPin::BeginFlush();
  return tee_->ForConnected([](InfTeeOutputPin& out) { return out.DeliverBeginFlush(); });
}

HRESULT InfTeeInputPin::EndFlush() {
  CBaseInputPin::EndFlush();
  return tee_->ForConnected([](InfTeeOutputPin& out) { return out.DeliverEndFlush(); });
}

HRESULT InfTeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return tee_->ForConnected([&](InfTeeOutputPin& out) { return out.DeliverNewSegment(start, stop, rate); });
}

InfTeeOutputPin::InfTeeOutputPin(InfiniteTee* tee, const std::wstring& name)
    : TeeOutputPin("InfTeeOutput", tee, &tee->Input(), name.c_str()), tee_(tee) {}

HRESULT InfTeeOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = TeeOutputPin::CompleteConnect(receivePin);
  // This pin must already report IsConnected here, or it would itself count as the free output and
  // none would be added.
  if (SUCCEEDED(hr)) tee_->OfferAnotherOutput();
  return hr;
}

const com::BuiltInClass kInfTeeClass(CLSID_InfTee, "InfTee", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<InfiniteTee>(riid, ppv);
});

}  // namespace
}  // namespace dshow::filters
