// Format negotiation of camera output pins over their device's capabilities.
#include "platform/devices/video_config_pin.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/devices/video_frames.h"

namespace devices {
namespace {

using namespace dshow;

// Answers format questions from the device's capability list until SetFormat stores a choice in
// format_; from then on that choice is the one type offered. Connect, GetMediaType and GetFormat
// all prefer it, and CheckMediaType judges proposals against the capabilities. The filter lock
// guards format_ where SetFormat, GetFormat and Connect use it, but is released before calls that
// reach the other pin or the graph. Catalogue faults are tested early, so a simulated failure
// comes before the normal answer.
constexpr LONG kBuffers = 4;
// Shorter than either video header, so a reader that trusts the block without checking cbFormat is
// put to the test.
constexpr ULONG kShortFormatBlock = 16;

bool Listed(const std::vector<int>& indexes, int i) {
  return std::find(indexes.begin(), indexes.end(), i) != indexes.end();
}

// The block's length is checked before each cast. A missing or short block, or another format
// type, gives 0, which StreamInterval treats as unstated.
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
  // Types without a video header are left alone. The sample size is set along with the image size
  // so that the two agree.
  if (BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt)) {
    bmi->biSizeImage = ImageSizeOf(bmi->biWidth, bmi->biHeight, mt.subtype);
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    mt.SetSampleSize(bmi->biSizeImage);
  }
}

}  // namespace

VideoConfigPin::VideoConfigPin(const char* className, CSource* filter, const wchar_t* name, const GUID& category,
                               std::shared_ptr<const Device> device)
    : Extends(className, filter, name), device_(device), formats_(std::move(device)) {
  SetPinCategory(category);
}

REFERENCE_TIME VideoConfigPin::StreamInterval(const AM_MEDIA_TYPE& mt) const {
  REFERENCE_TIME interval = IntervalOf(mt);
  return interval > 0 ? interval : formats_.OwnInterval(mt.subtype);
}

HRESULT VideoConfigPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  CMediaType chosen;
  {
    std::lock_guard lock(Filter()->FilterLock());
    // A type passed by the caller wins over the stored one. The stored type is copied under the
    // lock, and the copy stays valid once the lock is gone.
    if (!pmt && format_.IsValid()) chosen = format_;
  }
  return CSourceStream::Connect(receivePin, chosen.IsValid() ? &chosen : pmt);
}

HRESULT VideoConfigPin::CheckMediaType(const CMediaType& mt) {
  // SetFormat checks through this method too, so this fault also makes it fail, with
  // VFW_E_INVALIDMEDIATYPE.
  if (device_->faults.refuseQueryAccept) return VFW_E_TYPE_NOT_ACCEPTED;
  return formats_.Judge(mt);
}

HRESULT VideoConfigPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // After SetFormat, position 0 is the chosen type and position 1 ends the list. Before it,
  // positions run over the full capability list, even where GetNumberOfCapabilities reports fewer.
  if (format_.IsValid()) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(format_);
  }
  return formats_.OwnType(position, mt);
}

HRESULT VideoConfigPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  if (FAILED(device_->faults.setFormatFailure)) return device_->faults.setFormatFailure;
  // A unique_lock, because it has to be released before the reconnection below.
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
  // Without a connection, or with the type already in use, there is nothing to renegotiate and
  // storing the choice is enough.
  if (!IsConnected() || CMediaType::Equal(mt, CurrentMediaType())) {
    format_ = mt;
    return S_OK;
  }
  com::ComPtr<IPin> peer(GetConnected());
  IFilterGraph* graph = Filter()->Graph();
  if (!graph) return VFW_E_NOT_IN_GRAPH;
  CMediaType old = format_;
  // The new format must be in place before Reconnect, since connecting again reads format_. The
  // lock is dropped first because Connect takes it and the peer's code runs meanwhile.
  format_ = mt;
  lock.unlock();
  // Any answer but S_OK counts as a refusal, S_FALSE included, and the graph is then not touched.
  HRESULT hr = peer->QueryAccept(&mt) == S_OK ? graph->Reconnect(this) : VFW_E_INVALIDMEDIATYPE;
  if (FAILED(hr)) {
    std::lock_guard relock(Filter()->FilterLock());
    // A refused or failed change restores the earlier choice, which may be the empty one.
    format_ = old;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT VideoConfigPin::GetFormat(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  *pmt = nullptr;
  if (FAILED(device_->faults.getFormatFailure)) return device_->faults.getFormatFailure;
  CMediaType current;
  {
    std::lock_guard lock(Filter()->FilterLock());
    // The order matters: the chosen format, then the connected one, then the first capability. A
    // device without capabilities gives VFW_E_NO_TYPES.
    if (format_.IsValid())
      current = format_;
    else if (IsConnected())
      current = CurrentMediaType();
    else if (HRESULT hr = formats_.OwnType(0, &current); hr != S_OK)
      return FAILED(hr) ? hr : VFW_E_NO_TYPES;
  }
  if (device_->faults.shortFormatBlock) current.cbFormat = std::min(current.cbFormat, kShortFormatBlock);
  *pmt = CreateMediaType(&current);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT VideoConfigPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  if (FAILED(device_->faults.capsCountFailure)) return device_->faults.capsCountFailure;
  *count = formats_.Reported();
  *size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT VideoConfigPin::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
  if (!pmt || !caps) return E_POINTER;
  *pmt = nullptr;
  if (index < 0) return E_INVALIDARG;
  // An index past the reported count is the normal end of the list, hence S_FALSE; a negative one
  // is an error.
  if (index >= formats_.Reported()) return S_FALSE;
  const Faults& f = device_->faults;
  if (Listed(f.capsFailIndexes, index)) return E_FAIL;
  if (Listed(f.capsNullIndexes, index)) return S_FALSE;
  CMediaType own;
  HRESULT hr = formats_.OwnType(index, &own);
  // OwnType signals the end with a success code, which becomes E_FAIL here so that success never
  // comes with a null type.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  VIDEO_STREAM_CONFIG_CAPS record;
  formats_.Caps(index, &record);
  // The caller's buffer is a plain byte pointer with no promised alignment, so the record is
  // filled locally and copied.
  std::memcpy(caps, &record, sizeof record);
  *pmt = CreateMediaType(&own);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT VideoConfigPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(CurrentMediaType());
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  LONG size = static_cast<LONG>(ImageSizeOf(bmi->biWidth, bmi->biHeight, CurrentMediaType().subtype));
  // Refuses an image size of zero, and one too large for a LONG that turned negative in the cast.
  if (size <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  return RequestBuffers(allocator, request, kBuffers, size);
}

}  // namespace devices
