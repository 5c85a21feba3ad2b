// Simulated camera pins: format negotiation and paced test-pattern frames.
#include "platform/devices/video_pin.h"
#include "platform/devices/video_frames.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace devices {
namespace {

using namespace dshow;

// Negotiates a camera pin's format and then streams test frames in it at its frame rate. The
// format chosen through SetFormat sits in format_ under the filter lock and steers Connect,
// GetMediaType and GetFormat; while it is empty, the capabilities' own types are offered. Active
// prepares the drawer, interval and frame counter from the connected type before the base class
// starts streaming. FillBuffer then waits for the frame's time, lets the gate skip or withhold
// frames, and draws and stamps the rest.
constexpr LONG kBuffers = 4;
constexpr ULONG kShortFormatBlock = 16;

bool Listed(const std::vector<int>& indexes, int i) {
  return std::find(indexes.begin(), indexes.end(), i) != indexes.end();
}

// The block is cast only when the format type and the length both match, so a short block is never
// read past its end. 0 means no interval was found, and Active then substitutes one.
REFERENCE_TIME IntervalOf(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return 0;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  return 0;
}

// The image size a proposal states may be stale; what the pin delivers follows its size.
void FixImageSize(CMediaType& mt) {
  if (BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt)) {
    bmi->biSizeImage = ImageSizeOf(bmi->biWidth, bmi->biHeight, mt.subtype);
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    mt.SetSampleSize(bmi->biSizeImage);
  }
}

}  // namespace

VideoStreamPin::VideoStreamPin(CSource* filter, const wchar_t* name, const GUID& category, const ListedDevice& device)
    : Extends("VideoCapturePin", filter, name),
      device_(device.device),
      formats_(device.device),
      gate_(device.state, device.device->faults) {
  SetPinCategory(category);
}

HRESULT VideoStreamPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  CMediaType chosen;
  {
    // The choice is copied under the lock, and the lock is released before the base class
    // connects. A type passed by the caller takes precedence over format_.
    std::lock_guard lock(Filter()->FilterLock());
    if (!pmt && format_.IsValid()) chosen = format_;
  }
  return CSourceStream::Connect(receivePin, chosen.IsValid() ? &chosen : pmt);
}

HRESULT VideoStreamPin::CheckMediaType(const CMediaType& mt) {
  // SetFormat judges through this method too, so this fault also makes it fail, with
  // VFW_E_INVALIDMEDIATYPE.
  if (device_->faults.refuseQueryAccept) return VFW_E_TYPE_NOT_ACCEPTED;
  return formats_.Judge(mt);
}

HRESULT VideoStreamPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // A chosen format is the sole type offered, so a connection made from this list cannot settle on
  // another capability. Without one, the position is a capability index.
  if (format_.IsValid()) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(format_);
  }
  return formats_.OwnType(position, mt);
}

HRESULT VideoStreamPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  if (FAILED(device_->faults.setFormatFailure)) return device_->faults.setFormatFailure;
  // A unique_lock, because the lock has to be let go before the downstream pin and the graph are
  // called.
  std::unique_lock lock(Filter()->FilterLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType mt;
  if (FAILED(mt.Set(*pmt))) return E_OUTOFMEMORY;
  // A format is asked for by subtype and size; the header's pixel fields follow the subtype.
  if (BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt)) {
    bmi->biBitCount = BitCountOf(mt.subtype);
    bmi->biCompression = CompressionOf(mt.subtype);
  }
  if (CheckMediaType(mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  FixImageSize(mt);
  if (!IsConnected() || CMediaType::Equal(mt, CurrentMediaType())) {
    format_ = mt;
    return S_OK;
  }
  // A connected pin changes its format only when the downstream pin takes the new one.
  com::ComPtr<IPin> peer(GetConnected());
  IFilterGraph* graph = Filter()->Graph();
  if (!graph) return VFW_E_NOT_IN_GRAPH;
  // The new format goes in before the reconnection, since Connect and GetMediaType read format_
  // when the graph comes back to this pin. The lock is dropped first because Connect takes it too.
  CMediaType old = format_;
  format_ = mt;
  lock.unlock();
  HRESULT hr = peer->QueryAccept(&mt) == S_OK ? graph->Reconnect(this) : VFW_E_INVALIDMEDIATYPE;
  // A refusal puts the earlier choice back, which may be the empty type if nothing had been
  // chosen.
  if (FAILED(hr)) {
    std::lock_guard relock(Filter()->FilterLock());
    format_ = old;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT VideoStreamPin::GetFormat(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  *pmt = nullptr;
  if (FAILED(device_->faults.getFormatFailure)) return device_->faults.getFormatFailure;
  CMediaType current;
  {
    std::lock_guard lock(Filter()->FilterLock());
    // The order matters: an explicit choice, then the connected type, then the first capability. A
    // success code other than S_OK from OwnType means there is no type to give and becomes
    // VFW_E_NO_TYPES.
    if (format_.IsValid())
      current = format_;
    else if (IsConnected())
      current = CurrentMediaType();
    else if (HRESULT hr = formats_.OwnType(0, &current); hr != S_OK)
      return FAILED(hr) ? hr : VFW_E_NO_TYPES;
  }
  // The length is cut before the copy is made, so the caller receives a block of at most 16 bytes,
  // too short for a VIDEOINFOHEADER.
  if (device_->faults.shortFormatBlock) current.cbFormat = std::min(current.cbFormat, kShortFormatBlock);
  *pmt = CreateMediaType(&current);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT VideoStreamPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  if (FAILED(device_->faults.capsCountFailure)) return device_->faults.capsCountFailure;
  *count = formats_.Reported();
  *size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT VideoStreamPin::GetPages(com::CAUUID* pages) { return PagesOf(pages, {CLSID_StreamFormatPage}); }

HRESULT VideoStreamPin::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
  if (!pmt || !caps) return E_POINTER;
  *pmt = nullptr;
  if (index < 0) return E_INVALIDARG;
  // The bound is the reported count, the same number GetNumberOfCapabilities gives, so a caller
  // looping up to that count does not end early here.
  if (index >= formats_.Reported()) return S_FALSE;
  const Faults& f = device_->faults;
  if (Listed(f.capsFailIndexes, index)) return E_FAIL;
  if (Listed(f.capsNullIndexes, index)) return S_FALSE;
  CMediaType own;
  HRESULT hr = formats_.OwnType(index, &own);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // The record is built in a local and copied out as bytes, because a BYTE pointer promises no
  // alignment. The caller's buffer must hold a whole VIDEO_STREAM_CONFIG_CAPS.
  VIDEO_STREAM_CONFIG_CAPS record;
  formats_.Caps(index, &record);
  std::memcpy(caps, &record, sizeof record);
  *pmt = CreateMediaType(&own);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT VideoStreamPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(CurrentMediaType());
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  LONG size = static_cast<LONG>(ImageSizeOf(bmi->biWidth, bmi->biHeight, CurrentMediaType().subtype));
  if (size <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  // Requests are only ever raised: a caller asking for 6 buffers keeps 6, one asking for 1 gets 4.
  request->cBuffers = std::max(request->cBuffers, kBuffers);
  request->cbBuffer = std::max(request->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed with less than was asked, so the actual values decide; one buffer
  // that holds a full frame is enough.
  return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT VideoStreamPin::Active() {
  const CMediaType& mt = CurrentMediaType();
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  if (!bmi) return VFW_E_NOT_CONNECTED;
  HRESULT hr = drawer_.Configure(bmi->biWidth, bmi->biHeight, mt.subtype);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME interval = IntervalOf(mt);
  interval_ = interval > 0 ? interval : formats_.OwnInterval(mt.subtype);
  next_ = 0;
  gate_.Reset();
  averageSize_.store(static_cast<LONG>(drawer_.ImageSize()));
  // The base class comes last, because the streaming thread it starts uses everything set above.
  return CSourceStream::Active();
}

HRESULT VideoStreamPin::FillBuffer(IMediaSample* sample) {
  if (!WaitForStreamTime(next_ * interval_)) return VFW_E_WRONG_STATE;
  // The number may jump forward here, so the times are computed afterwards. With an interval of
  // 333333, frame 3 runs from 999999 to 1333332.
  next_ = gate_.SkipLate(Filter(), next_, interval_);
  REFERENCE_TIME start = next_ * interval_;
  REFERENCE_TIME stop = start + interval_;
  if (gate_.Next(Filter(), next_) != DeliveryGate::Verdict::Deliver) {
    // A withheld frame still uses up its number, so later frames keep their places on the time
    // line.
    ++next_;
    return VFW_E_WRONG_STATE;  // nothing goes out for this frame
  }
  BYTE* data = nullptr;
  LONG size = static_cast<LONG>(drawer_.ImageSize());
  // Draw is given no buffer length, so the sample's size has to be checked before it writes.
  if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < size) return E_UNEXPECTED;
  drawer_.Draw(data, static_cast<uint32_t>(next_));
  sample->SetActualDataLength(size);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  ++next_;
  return S_OK;
}

}  // namespace devices
