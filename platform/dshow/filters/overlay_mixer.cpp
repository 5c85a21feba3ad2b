// Overlay Mixer: the samples of its input go out of its output as they came.
#include "platform/dshow/filters/overlay_mixer.h"

#include <algorithm>
#include <memory>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/video_interfaces.h"

namespace dshow::filters {
namespace {

// Forwards video from one input pin to one output pin without copying: the input hands each sample
// it accepts, and the end of the stream, straight to the output on the calling thread. The output
// takes its only media type from the input's connection, so the input has to be connected first.
// Colour key, refused subtypes and failing creation are looked up in the process-wide switches at
// each call.
class OverlayMixer;

class MixerInput : public com::Extends<CBaseInputPin, IOverlay> {
 public:
  MixerInput(OverlayMixer* f);
  HRESULT CheckMediaType(const CMediaType& mt) override {
    if (!(mt.majortype == MEDIATYPE_Video) || !VideoBitmapHeader(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    return InputSubtypeRefused(CLSID_OverlayMixer, mt.subtype) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  // Read afresh on each call, so a key set after the pin was connected is still seen.
  HRESULT GetColorKey(COLORKEY* key) override {
    if (!key) return E_POINTER;
    *key = OverlayColorKey();
    return S_OK;
  }
  HRESULT GetDefaultColorKey(COLORKEY* key) override { return GetColorKey(key); }

 private:
  // Not owned: the filter owns its pins and outlives them.
  OverlayMixer* f_;
};

class MixerOutput : public CBaseOutputPin {
 public:
  MixerOutput(OverlayMixer* f);
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    // A type may state a sample size of 0, so the next line still asks for at least one byte.
    // These buffers are not filled here, since Receive passes on the input's own samples.
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(CurrentMediaType().lSampleSize));
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 1);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }

 private:
  OverlayMixer* f_;
};

class OverlayMixer : public CBaseFilter {
 public:
  OverlayMixer()
      : CBaseFilter("OverlayMixer", CLSID_OverlayMixer),
        input_(std::make_unique<MixerInput>(this)),
        output_(std::make_unique<MixerOutput>(this)) {}
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    return n == 0 ? static_cast<CBasePin*>(input_.get()) : n == 1 ? static_cast<CBasePin*>(output_.get()) : nullptr;
  }
  MixerInput* Input() { return input_.get(); }
  MixerOutput* Output() { return output_.get(); }

 private:
  std::unique_ptr<MixerInput> input_;
  std::unique_ptr<MixerOutput> output_;
};

MixerInput::MixerInput(OverlayMixer* f) : Extends("OverlayMixerInput", f, L"Input0"), f_(f) {}

HRESULT MixerInput::Receive(IMediaSample* sample) {
  // The base class decides first whether the sample may be taken. Any answer but S_OK, success
  // codes included, goes back upstream and nothing is delivered.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // Without a connected output the sample is dropped and reported as accepted, so the upstream
  // filter keeps running.
  return f_->Output()->IsConnected() ? f_->Output()->Deliver(sample) : S_OK;
}

HRESULT MixerInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return f_->Output()->IsConnected() ? f_->Output()->DeliverEndOfStream() : S_OK;
}

MixerOutput::MixerOutput(OverlayMixer* f) : CBaseOutputPin("OverlayMixerOutput", f, L"Output"), f_(f) {}

HRESULT MixerOutput::CheckMediaType(const CMediaType& mt) {
  if (!f_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Samples pass through unconverted, so only the input's exact type can be right downstream.
  return CMediaType::Equal(mt, f_->Input()->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MixerOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !f_->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(f_->Input()->CurrentMediaType());
}

const com::BuiltInClass kOverlayMixerClass(CLSID_OverlayMixer, "Overlay Mixer", [](REFIID riid, void** ppv) {
  // Cleared before the switch is asked, so a simulated failure also leaves the caller a null
  // pointer.
  if (ppv) *ppv = nullptr;
  if (CreationFails(CLSID_OverlayMixer)) return E_FAIL;
  return com::CreateInstanceOf<OverlayMixer>(riid, ppv);
});

}  // namespace
}  // namespace dshow::filters
