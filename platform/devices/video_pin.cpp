// Simulated camera pins: paced test-pattern frames.
#include "platform/devices/video_pin.h"

namespace devices {

using namespace dshow;

VideoStreamPin::VideoStreamPin(CSource* filter, const wchar_t* name, const GUID& category, const ListedDevice& device)
    : VideoConfigPin("VideoCapturePin", filter, name, category, device.device),
      gate_(device.state, device.device->faults) {}

HRESULT VideoStreamPin::Active() {
  const CMediaType& mt = CurrentMediaType();
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  if (!bmi) return VFW_E_NOT_CONNECTED;
  HRESULT hr = drawer_.Configure(bmi->biWidth, bmi->biHeight, mt.subtype);
  if (FAILED(hr)) return hr;
  interval_ = StreamInterval(mt);
  next_ = 0;
  gate_.Reset();
  averageSize_.store(static_cast<LONG>(drawer_.ImageSize()));
  return CSourceStream::Active();
}

HRESULT VideoStreamPin::FillBuffer(IMediaSample* sample) {
  if (!WaitForStreamTime(next_ * interval_)) return VFW_E_WRONG_STATE;
  next_ = gate_.SkipLate(Filter(), next_, interval_);
  REFERENCE_TIME start = next_ * interval_;
  REFERENCE_TIME stop = start + interval_;
  if (gate_.Next(Filter(), next_) != DeliveryGate::Verdict::Deliver) {
    ++next_;
    return VFW_E_WRONG_STATE;  // nothing goes out for this frame
  }
  BYTE* data = nullptr;
  LONG size = static_cast<LONG>(drawer_.ImageSize());
  if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
  drawer_.Draw(data, static_cast<uint32_t>(next_));
  sample->SetActualDataLength(size);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  ++next_;
  return S_OK;
}

}  // namespace devices
