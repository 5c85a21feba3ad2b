// What every audio capture pin shares, simulated or real: the PCM formats it takes (8000,
// 11025, 22050 and 44100 Hz, 8 or 16 bits, mono or stereo, or those of them a device has),
// IAMStreamConfig over them with the faults a catalogue entry switches on, and buffers of a
// tenth of a second; and the filter around it, whose input pins (one per input line) come
// before the capture pin.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/devices/catalogue.h"
#include "platform/devices/pin_properties.h"
#include "platform/devices/property_pages.h"
#include "platform/dshow/base/source.h"

namespace devices {

// The 16 PCM formats in their order: by rate, then 8 and 16 bits, then mono and stereo.
std::vector<PcmFormat> AllPcmFormats();
dshow::WAVEFORMATEX WaveOf(const PcmFormat& f);
HRESULT MakeAudioType(const PcmFormat& f, dshow::CMediaType* mt);
// The PCM format a type names, when it is one of `offered`.
bool PcmFormatOf(const AM_MEDIA_TYPE& mt, const std::vector<PcmFormat>& offered, PcmFormat* out);
// Bytes of one buffer: a tenth of a second.
LONG PcmBufferBytes(const PcmFormat& f);

class AudioConfigPin : public com::Extends<dshow::CSourceStream, dshow::IAMStreamConfig, PinCategorySet> {
 public:
  // `own` is what the pin offers first and GetFormat gives before a SetFormat.
  AudioConfigPin(const char* className, dshow::CSource* filter, std::vector<PcmFormat> formats, PcmFormat own,
                 const Device& device);

  HRESULT CheckMediaType(const dshow::CMediaType& mt) override;
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
  HRESULT Connect(dshow::IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::ALLOCATOR_PROPERTIES* request) override;

  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;

 protected:
  // The format the pin is connected with; false when it is none the pin takes.
  bool ConnectedFormat(PcmFormat* out) const { return PcmFormatOf(CurrentMediaType(), formats_, out); }

 private:
  const std::vector<PcmFormat> formats_;
  const PcmFormat own_;
  const Faults faults_;
  const int reportedCaps_;
  std::optional<PcmFormat> chosen_;  // what SetFormat chose
};

class AudioDeviceFilter : public com::Extends<dshow::CSource, NoPropertySets, com::ISpecifyPropertyPages> {
 public:
  using Extends::Extends;

  // The page of its inputs and their mix.
  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_AudioInputsPage}); }
  int GetPinCount() override { return Inputs() + CSource::GetPinCount(); }
  dshow::CBasePin* GetPin(int n) override {
    if (n < 0) return nullptr;
    if (n < Inputs()) return inputs_[static_cast<size_t>(n)].get();
    return CSource::GetPin(n - Inputs());
  }

 protected:
  void AddInput(std::unique_ptr<dshow::CBasePin> pin) {
    inputs_.push_back(std::move(pin));
    IncrementPinVersion();
  }
  HRESULT StateResult() override { return State() == dshow::State_Paused ? dshow::VFW_S_CANT_CUE : dshow::S_OK; }

 private:
  int Inputs() const { return static_cast<int>(inputs_.size()); }
  std::vector<std::unique_ptr<dshow::CBasePin>> inputs_;
};

}  // namespace devices
