// The frame grabber filter: accepted types, the receive step with the per-frame callback,
// its own DIB-section allocator and the control interface.
#include "engine/grabber/grabber_filter.h"

#include <new>

namespace grabber {

using namespace dshow;

namespace {

// Raised in the filter's constructor and lowered in its destructor; atomic because the last
// release of a filter can come from another thread than the one that asks for the count.
std::atomic<long> gLiveFilters{0};

// Larger pictures are refused before any buffer is sized from them.
constexpr LONG kMaxSide = 16384;

// A subtype outside these four gives 0, which CheckInputType takes as a refusal. Both 16-bit
// layouts give 16, so the bit count alone does not tell them apart.
WORD BitCountOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555) return 16;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  return 0;
}

// Only a VIDEOINFOHEADER block long enough for what the allocator reads from it, with a
// picture the subtype can describe.
bool UsableFormat(const CMediaType& mt, WORD bits) {
  // The length is tested before the cast below, so the header is never read past the end of a
  // short format block.
  if (mt.formattype != FORMAT_VideoInfo || !mt.Format() || mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  // A negative height means a top-down picture and is accepted within the same limit; zero is not.
  // At the limit, 16384 x 16384 at 32 bits takes 1,073,741,824 bytes, which still fits a signed
  // 32-bit size.
  if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  if (h.biBitCount != bits || h.biPlanes != 1) return false;
  // BI_BITFIELDS puts three 4-byte colour masks behind the header, hence the 12 extra bytes;
  // 24-bit pictures have no such masks.
  if (h.biCompression == BI_BITFIELDS) return bits != 24 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER) + 12;
  return h.biCompression == BI_RGB;
}

}  // namespace

long LiveFilters() { return gLiveFilters.load(); }

// ---- allocator -----------------------------------------------------------------------

CGrabberAllocator::CGrabberAllocator(CGrabberFilter* filter)
    : CImageAllocator("LumicorAllocator", filter->Identity()), filter_(filter) {}

// The count is replaced in a local copy, so the caller's request stays untouched: a request for 4
// buffers with BufferCount 1 goes on as 1. The block is read at this moment, so a count written
// later has no effect until the next call.
HRESULT CGrabberAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  ALLOCATOR_PROPERTIES wanted = *request;
  wanted.cBuffers = filter_->Block().BufferCount;
  return CImageAllocator::SetProperties(&wanted, actual);
}

// ---- input pin -----------------------------------------------------------------------

CGrabberInputPin::CGrabberInputPin(CGrabberFilter* filter)
    : CTransInPlaceInputPin("LumicorInputPin", filter, L"Input"), filter_(filter) {}

CGrabberInputPin::~CGrabberInputPin() = default;

HRESULT CGrabberInputPin::SetMediaType(const CMediaType& mt) {
  // The allocator is made with the first media type and kept for later ones. An allocation failure
  // becomes a result code, since an exception must not cross a COM call.
  if (!allocator_) {
    try {
      allocator_ = std::make_unique<CGrabberAllocator>(filter_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT hr = CTransInPlaceInputPin::SetMediaType(mt);
  // The allocator is given the address of the pin's own current type, not of mt, which may not
  // outlive this call.
  if (SUCCEEDED(hr)) allocator_->NotifyMediaType(&CurrentMediaType());
  return hr;
}

// Just one entry is offered, carrying the preferred major type alone; the full check of a proposed
// type is left to CheckInputType.
HRESULT CGrabberInputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->Clear();
  mt->SetType(filter_->PreferredMajorType());
  return S_OK;
}

HRESULT CGrabberInputPin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  return CTransInPlaceInputPin::EnumMediaTypes(e);
}

HRESULT CGrabberInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  // Until SetMediaType has run there is no allocator of our own, and the base class answers.
  if (!allocator_) return CTransInPlaceInputPin::GetAllocator(allocator);
  *allocator = allocator_.get();
  (*allocator)->AddRef();
  return S_OK;
}

HRESULT CGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator_) {
    // Compared by address: an upstream filter that insists on its own allocator cannot connect.
    // The next test also refuses read-only buffers, because CreateGrabberFilter makes the filter
    // with modifies-data on.
    if (allocator != allocator_.get()) return E_FAIL;
    if (readOnly && filter_->ModifiesData()) return E_FAIL;
  }
  return CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

// ---- filter --------------------------------------------------------------------------

CGrabberFilter::CGrabberFilter(bool modifiesData)
    : Extends("Lumicor", CLSID_GrabberFilter, modifiesData), block_{nullptr, nullptr, 1, kLayoutVersion} {
  // Receive casts InputPin() to CGrabberInputPin without a check and relies on this being the pin
  // that was set.
  SetInputPin(std::make_unique<CGrabberInputPin>(this));
  // Counted last: if making the pin throws, the destructor does not run, and the count must not
  // have risen.
  gLiveFilters.fetch_add(1);
}

CGrabberFilter::~CGrabberFilter() { gLiveFilters.fetch_sub(1); }

GUID CGrabberFilter::PreferredMajorType() {
  std::lock_guard lock(typeLock_);
  return preferred_.majortype;
}

HRESULT CGrabberFilter::CheckInputType(const CMediaType& mt) {
  // The pins first: making them takes the filter lock, which must not be taken inside
  // the type lock.
  CTransformInputPin* in = InputPin();
  CTransformOutputPin* out = OutputPin();
  std::lock_guard lock(typeLock_);
  // Once connected, only the type already agreed passes, so the format cannot change under buffers
  // sized for it.
  if (in->IsConnected()) return CMediaType::Equal(mt, in->CurrentMediaType()) ? S_OK : VFW_E_INVALID_MEDIA_TYPE;
  if (mt.majortype != MEDIATYPE_Video) return VFW_E_INVALID_MEDIA_TYPE;
  WORD bits = BitCountOf(mt.subtype);
  if (!bits || !UsableFormat(mt, bits)) return VFW_E_INVALID_MEDIA_TYPE;
  // The transform works in place, so the output type equals the input type and a connected
  // downstream filter has to accept it too.
  IPin* downstream = out->GetConnected();
  return downstream ? downstream->QueryAccept(&mt) : S_OK;
}

HRESULT CGrabberFilter::DeliverSample(IMediaSample* sample) {
  // With one allocator on both sides the sample itself travels on; otherwise its data is copied
  // into a downstream buffer. Receive runs the callback before this step, so what the callback
  // draws into the picture is in the copy as well.
  if (!UsingDifferentAllocators()) return OutputPin()->Deliver(sample);
  com::ComPtr<IMediaSample> copy = Copy(sample);
  if (!copy) return E_UNEXPECTED;
  return OutputPin()->Deliver(copy.Get());
}

void CGrabberFilter::CallBack(IMediaSample* sample, const DIBDATA& dib) {
  // Times a sample lacks stay 0: the query's result is not a reason to skip the frame.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  sample->GetTime(&start, &stop);
  LONG length = sample->GetActualDataLength();
  win::HDC screen = win::GetDC(nullptr);
  win::HDC dc = win::CreateCompatibleDC(screen);
  // Made unsigned before the split so that the shift brings in zeros. A start of 6,000,000,000
  // (ten minutes) gives high 1 and low 1,705,032,704.
  auto s = static_cast<uint64_t>(start);
  auto e = static_cast<uint64_t>(stop);
  block_.Callback(block_.CallbackContext, static_cast<uint32_t>(s), static_cast<uint32_t>(s >> 32),
                  static_cast<uint32_t>(e), static_cast<uint32_t>(e >> 32), length, dib.hBitmap, dc, &dib);
  win::DeleteDC(dc);
  win::ReleaseDC(nullptr, screen);
}

HRESULT CGrabberFilter::Receive(IMediaSample* sample) {
  com::ComPtr<IMediaSample2> s2;
  AM_SAMPLE2_PROPERTIES props;
  // Samples of another stream than the media one carry no picture: they skip the callback and go
  // on as they are, or count as handled when nothing is connected.
  if (SUCCEEDED(com::QueryTo(sample, &s2)) &&
      SUCCEEDED(s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))) &&
      props.dwStreamId != AM_STREAM_MEDIA)
    return OutputPin()->IsConnected() ? OutputPin()->Deliver(sample) : S_OK;
  // Only a sample of our own allocator is a DIB section we may hand out.
  auto* pin = static_cast<CGrabberInputPin*>(InputPin());
  const CImageSample* image = pin->OwnAllocator() ? AsImageSample(sample, pin->OwnAllocator()) : nullptr;
  // A foreign sample, one without a bitmap, or a block whose callback is still null just skips the
  // callback; the sample is delivered all the same.
  if (image && image->GetDIBData().hBitmap && block_.Callback) CallBack(sample, image->GetDIBData());
  return DeliverSample(sample);
}

// The pointer leads into the filter object, so it is valid only while the caller keeps the filter
// alive, and the caller must not free it.
HRESULT CGrabberFilter::GetControlBlock(GrabberControlBlock** block) {
  if (!block) return E_POINTER;
  std::lock_guard lock(FilterLock());
  *block = &block_;
  return S_OK;
}

HRESULT CGrabberFilter::SetPreferredType(const AM_MEDIA_TYPE* type) {
  std::lock_guard lock(typeLock_);
  if (!type) {
    preferred_.Clear();
    return S_OK;
  }
  return preferred_.Set(*type);
}

HRESULT CreateGrabberFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // Detach hands the single reference to the caller without releasing it. On failure the caller
  // finds the null written above.
  com::ComPtr<CGrabberFilter> made = com::Make<CGrabberFilter>(true);
  if (!made) return E_OUTOFMEMORY;
  *filter = made.Detach();
  return S_OK;
}

}  // namespace grabber
