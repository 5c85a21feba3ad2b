// Counting renderer: per-sample bookkeeping under one lock.
#include "platform/dshow/filters/counting_renderer.h"

#include <algorithm>
#include <cstring>

#include "platform/com/class_registry.h"

namespace dshow::filters {
namespace {
// Keeps statistics on the video samples it is handed instead of drawing them. A connection stores
// its media type and reserves room for a frame, each rendered sample then updates the count,
// times, size and optional copy, and the getters read them back. All of this state sits behind
// statsLock_, so a reader sees values of one sample together.
const com::BuiltInClass kCountingRendererClass(CLSID_CountingRenderer, "Counting Renderer",
                                               [](REFIID riid, void** ppv) {
                                                 return com::CreateInstanceOf<CountingRenderer>(riid, ppv);
                                               });
}  // namespace

CountingRenderer::CountingRenderer() : Extends("CountingRenderer", CLSID_CountingRenderer) {}

HRESULT CountingRenderer::CheckMediaType(const CMediaType& mt) {
  if (!(mt.majortype == MEDIATYPE_Video) || !(mt.formattype == FORMAT_VideoInfo)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat) return VFW_E_TYPE_NOT_ACCEPTED;
  std::lock_guard lock(statsLock_);
  if (accepted_.empty()) return S_OK;
  return std::find(accepted_.begin(), accepted_.end(), mt.subtype) != accepted_.end() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CountingRenderer::SetMediaType(const CMediaType& mt) {
  std::lock_guard lock(statsLock_);
  HRESULT hr = lastType_.Set(mt);
  if (FAILED(hr)) return hr;
  // Reserving changes capacity, not contents, so a frame kept earlier stays readable;
  // DoRenderSample can then usually copy without allocating.
  if (const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt)) {
    try {
      lastFrame_.reserve(DibImageSize(*bmi));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT CountingRenderer::DoRenderSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  // Only failure codes zero the times; a success code such as VFW_S_NO_STOP_TIME keeps what
  // GetTime filled in.
  if (FAILED(sample->GetTime(&start, &stop))) start = stop = 0;
  LONG size = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::lock_guard lock(statsLock_);
  ++frames_;
  lastStart_ = start;
  lastStop_ = stop;
  lastSize_ = size;
  if (keepLastFrame_ && data && size > 0) {
    try {
      lastFrame_.assign(data, data + size);  // grows only past the connection's image size
    } catch (const std::bad_alloc&) {
      // Running out of memory costs the copy, not the sample: it is still counted, and
      // CopyLastFrame returns S_FALSE.
      lastFrame_.clear();
    }
  }
  return S_OK;
}

HRESULT CountingRenderer::SetAcceptedSubtypes(const GUID* subtypes, int count) {
  if (count < 0 || (count > 0 && !subtypes)) return E_INVALIDARG;
  // The list is consulted in CheckMediaType, so a change would not touch a type already agreed.
  if (InputPin()->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  std::lock_guard lock(statsLock_);
  accepted_.assign(subtypes, subtypes + count);
  return S_OK;
}

HRESULT CountingRenderer::SetKeepLastFrame(BOOL keep) {
  std::lock_guard lock(statsLock_);
  // Turning this off stops new copies but leaves the last one in place.
  keepLastFrame_ = keep != 0;
  return S_OK;
}

LONG CountingRenderer::FrameCount() {
  std::lock_guard lock(statsLock_);
  return frames_;
}

HRESULT CountingRenderer::GetLastSample(REFERENCE_TIME* start, REFERENCE_TIME* stop, LONG* size) {
  if (!start || !stop || !size) return E_POINTER;
  std::lock_guard lock(statsLock_);
  *start = lastStart_;
  *stop = lastStop_;
  *size = lastSize_;
  return frames_ > 0 ? S_OK : S_FALSE;
}

HRESULT CountingRenderer::GetLastMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  std::lock_guard lock(statsLock_);
  if (!lastType_.IsValid()) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(mt, &lastType_);
}

HRESULT CountingRenderer::CopyLastFrame(BYTE* buffer, LONG size, LONG* copied) {
  if (!buffer || !copied) return E_POINTER;
  std::lock_guard lock(statsLock_);
  // A negative size counts as 0. With 1000 bytes kept and a size of 400, 400 are copied and the
  // result is S_OK; S_FALSE means that no frame is held.
  size_t n = std::min(lastFrame_.size(), static_cast<size_t>(std::max<LONG>(size, 0)));
  if (n) std::memcpy(buffer, lastFrame_.data(), n);
  *copied = static_cast<LONG>(n);
  return lastFrame_.empty() ? S_FALSE : S_OK;
}

}  // namespace dshow::filters
