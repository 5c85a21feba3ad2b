// The audio capture device: named input pins (one per input line, each with its mixer
// control) and a capture pin that delivers PCM sound at the clock's pace: each enabled input
// line adds its tone at its mix level. IAMStreamConfig takes the 16 PCM formats of 8000,
// 11025, 22050 and 44100 Hz at 8 or 16 bits, mono or stereo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/devices/audio_config_pin.h"
#include "platform/devices/delivery_gate.h"
#include "platform/devices/device_filters.h"
#include "platform/devices/pin_properties.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneAmplitude = 0.5;

class AudioInputPin : public com::Extends<CBasePin, IAMAudioInputMixer> {
 public:
  AudioInputPin(CBaseFilter* filter, const ListedDevice& device, size_t index)
      : Extends("AudioInputPin", filter, com::Widen(device.device->audioInputs[index].name).c_str(), PINDIR_INPUT),
        state_(device.state),
        index_(index),
        mixer_(device.device->audioInputs[index].mixer),
        name_(device.device->audioInputs[index].name) {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_AnalogAudio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT put_Enable(BOOL enable) override {
    state_->Record(name_ + " put_Enable " + std::to_string(enable ? 1 : 0));
    state_->WithHardware([&](Hardware& hw) { hw.inputs[index_].enabled = enable != 0; });
    return S_OK;
  }
  HRESULT get_Enable(BOOL* enable) override {
    if (!enable) return E_POINTER;
    *enable = state_->WithHardware([&](Hardware& hw) { return hw.inputs[index_].enabled; }) ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put_MixLevel(double level) override {
    char text[32];
    std::snprintf(text, sizeof text, "%g", level);
    bool valid = level >= 0.0 && level <= 1.0;
    state_->Record(name_ + " put_MixLevel " + text + (valid ? "" : " refused"));
    if (!valid) return E_INVALIDARG;
    state_->WithHardware([&](Hardware& hw) { hw.inputs[index_].mixLevel = level; });
    return S_OK;
  }
  HRESULT get_MixLevel(double* level) override {
    if (!level) return E_POINTER;
    *level = state_->WithHardware([&](Hardware& hw) { return hw.inputs[index_].mixLevel; });
    return S_OK;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMAudioInputMixer && !mixer_) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  std::shared_ptr<DeviceState> state_;
  size_t index_;
  bool mixer_;
  std::string name_;
};

class AudioStreamPin : public AudioConfigPin {
 public:
  AudioStreamPin(CSource* filter, const ListedDevice& device)
      : AudioConfigPin("AudioCapturePin", filter, AllPcmFormats(), device.device->audioFormat, *device.device),
        state_(device.state),
        gate_(device.state, device.device->faults) {}

  HRESULT Active() override {
    if (!ConnectedFormat(&format_)) return VFW_E_NOT_CONNECTED;
    voices_.assign(state_->WithHardware([](Hardware& hw) { return hw.inputs.size(); }), Voice{});
    bytesSent_ = 0;
    buffer_ = 0;
    gate_.Reset();
    return CSourceStream::Active();
  }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    const WAVEFORMATEX w = WaveOf(format_);
    const LONG size = PcmBufferBytes(format_);
    auto timeOf = [&w](uint64_t bytes) { return static_cast<REFERENCE_TIME>(bytes * kUnitsPerSecond / w.nAvgBytesPerSec); };
    if (!WaitForStreamTime(timeOf(bytesSent_))) return VFW_E_WRONG_STATE;
    // Sound whose time has passed is lost, as a device's overrun buffer loses it.
    const int64_t index = static_cast<int64_t>(bytesSent_ / static_cast<uint64_t>(size));
    const int64_t due = gate_.SkipLate(Filter(), index, timeOf(static_cast<uint64_t>(size)));
    bytesSent_ += static_cast<uint64_t>(due - index) * static_cast<uint64_t>(size);
    buffer_ += due - index;
    REFERENCE_TIME start = timeOf(bytesSent_);
    REFERENCE_TIME stop = timeOf(bytesSent_ + static_cast<uint64_t>(size));
    bool deliver = gate_.Next(Filter(), buffer_++) == DeliveryGate::Verdict::Deliver;
    bytesSent_ += static_cast<uint64_t>(size);
    if (!deliver) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
    ReadVoices();
    MixTones(data, size / w.nBlockAlign);
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  struct Voice {
    bool enabled = false;
    double level = 0;
    double step = 0;  // radians per sample
    double phase = 0;
  };

  // The input lines as they are set now, into the voices made at Active (no allocation).
  void ReadVoices() {
    state_->WithHardware([&](Hardware& hw) {
      for (size_t i = 0; i < voices_.size() && i < hw.inputs.size(); ++i) {
        voices_[i].enabled = hw.inputs[i].enabled;
        voices_[i].level = hw.inputs[i].mixLevel;
        voices_[i].step = 2 * kPi * hw.inputs[i].toneHz / format_.samplesPerSec;
      }
    });
  }

  void MixTones(BYTE* out, LONG frames) {
    for (LONG n = 0; n < frames; ++n) {
      double v = 0;
      for (auto& voice : voices_) {
        if (voice.enabled) v += kToneAmplitude * voice.level * std::sin(voice.phase);
        voice.phase = std::fmod(voice.phase + voice.step, 2 * kPi);
      }
      v = std::clamp(v, -1.0, 1.0);
      for (WORD c = 0; c < format_.channels; ++c) {
        if (format_.bitsPerSample == 8) {
          *out++ = static_cast<BYTE>(std::lround(128 + v * 127));
        } else {
          auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
          *out++ = static_cast<BYTE>(s);
          *out++ = static_cast<BYTE>(s >> 8);
        }
      }
    }
  }

  std::shared_ptr<DeviceState> state_;
  PcmFormat format_;                 // from here on: set up in Active, then the streaming thread's
  std::vector<Voice> voices_;
  uint64_t bytesSent_ = 0;
  int64_t buffer_ = 0;
  DeliveryGate gate_;
};

class AudioCaptureFilter : public AudioDeviceFilter {
 public:
  explicit AudioCaptureFilter(const ListedDevice& device) : AudioDeviceFilter("AudioCaptureFilter", CLSID_Proxy) {
    for (size_t i = 0; i < device.device->audioInputs.size(); ++i)
      AddInput(std::make_unique<AudioInputPin>(this, device, i));
    if (!device.device->faults.noCapturePin) AddStream<AudioStreamPin>(this, device);
  }
};

}  // namespace

HRESULT CreateAudioCaptureFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  return com::CreateInstanceOf<AudioCaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices
