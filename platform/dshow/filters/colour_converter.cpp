// Colour Space Converter: input and output pins around one PictureScaler; every frame goes
// into a buffer of the output's allocator (the downstream one when it offers it).
#include "platform/dshow/filters/colour_converter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/filters/picture_scaler.h"

namespace dshow::filters {
namespace {

// Converts uncompressed video frames into RGB frames of the same size. At connection the input pin
// accepts a type only if it can be laid out as a picture, and the output pin then offers and
// checks RGB types against that input, so the input has to be connected first. While streaming, a
// sample goes from the input pin's Receive to the filter's Convert, which scales it into a
// downstream buffer and delivers it on the same call. End of stream and flushes take the same path
// from input to output, but outside the lock that Convert holds.
const GUID* const kInputSubtypes[] = {&MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_UYVY,   &MEDIASUBTYPE_I420,
                                      &MEDIASUBTYPE_IYUV,  &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_RGB32,
                                      &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555};
// bitfields marks a type whose format block carries three colour masks after the header; for 16
// bits it separates 565 from 555, which share a bit count.
struct OutputKind {
  const GUID* subtype;
  WORD bitCount;
  bool bitfields;
};
// The order is the order of offer: GetMediaType uses the position as an index here, so RGB32 is
// proposed first. CheckMediaType on the output accepts just these subtypes.
const OutputKind kOutputs[] = {{&MEDIASUBTYPE_RGB32, 32, false},
                               {&MEDIASUBTYPE_RGB24, 24, false},
                               {&MEDIASUBTYPE_RGB565, 16, true},
                               {&MEDIASUBTYPE_RGB555, 16, false}};

bool IsOneOf(const GUID& g, const GUID* const* list, size_t n) {
  return std::any_of(list, list + n, [&](const GUID* x) { return *x == g; });
}

// The visible width a video format gives: its target rectangle when set, else biWidth.
int VisibleWidth(const AM_MEDIA_TYPE& mt, const BITMAPINFOHEADER& bmi) {
  // The size check comes before the cast, so a format block too short for a VIDEOINFOHEADER falls
  // through to biWidth. With rcTarget from 0 to 720 and a biWidth of 768 the result is 720; an
  // empty rectangle gives 768.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    if (vih->rcTarget.right > vih->rcTarget.left) return vih->rcTarget.right - vih->rcTarget.left;
  }
  return bmi.biWidth;
}

// The shared test for both pins and for Convert: false for a major type other than video, for a
// format without a bitmap header, or for a picture that DescribePicture turns down. Use the layout
// only after true.
bool Layout(const AM_MEDIA_TYPE& mt, PictureLayout* layout) {
  if (!(mt.majortype == MEDIATYPE_Video)) return false;
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  return bmi && DescribePicture(mt.subtype, *bmi, VisibleWidth(mt, *bmi), layout);
}

class ColourConverter;

// The pins hold a plain pointer back to the filter, which owns them through unique_ptr, so they
// must not be used after it is gone.
class ConverterInput : public CBaseInputPin {
 public:
  ConverterInput(ColourConverter* f);
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  ColourConverter* f_;
};

class ConverterOutput : public CBaseOutputPin {
 public:
  ConverterOutput(ColourConverter* f);
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  ColourConverter* f_;
};

class ColourConverter : public CBaseFilter {
 public:
  ColourConverter()
      : CBaseFilter("ColourConverter", CLSID_Colour),
        input_(std::make_unique<ConverterInput>(this)),
        output_(std::make_unique<ConverterOutput>(this)) {}
  int GetPinCount() override { return 2; }
  // Index 0 is the input and 1 the output, in step with GetPinCount; other indexes give null.
  CBasePin* GetPin(int n) override {
    return n == 0 ? static_cast<CBasePin*>(input_.get()) : n == 1 ? static_cast<CBasePin*>(output_.get()) : nullptr;
  }

  ConverterInput* Input() { return input_.get(); }
  ConverterOutput* Output() { return output_.get(); }

  HRESULT Convert(IMediaSample* in) {
    // Held until Deliver returns, so scaler_ serves one frame at a time and frames leave in the
    // order they were converted.
    std::lock_guard lock(receiveLock_);
    PictureLayout from, to;
    // Both layouts are worked out from the current types for each frame, and Prepare is given them
    // before each conversion, so a changed type needs no separate notice.
    if (!Layout(input_->CurrentMediaType(), &from) || !Layout(output_->CurrentMediaType(), &to))
      return VFW_E_NOT_CONNECTED;
    if (!scaler_.Prepare(from, to)) return VFW_E_TYPE_NOT_ACCEPTED;
    BYTE* src = nullptr;
    in->GetPointer(&src);
    if (!src || static_cast<size_t>(in->GetActualDataLength()) < from.size) return S_FALSE;  // a short frame is skipped
    com::ComPtr<IMediaSample> out;
    HRESULT hr = output_->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // GetSize is the capacity of the buffer, not its data length; the scaler writes a whole
    // picture of to.size bytes, so a smaller buffer is refused before the write.
    if (!dst || static_cast<size_t>(out->GetSize()) < to.size) return VFW_E_BUFFER_OVERFLOW;
    scaler_.Convert(src, dst);
    // The buffer may be larger than the picture, so the length is set to the picture alone: 230400
    // bytes for 320x240 RGB24.
    out->SetActualDataLength(static_cast<LONG>(to.size));
    REFERENCE_TIME start = 0, stop = 0;
    // Times are copied only when GetTime returns S_OK, that is with both start and stop; success
    // codes such as VFW_S_NO_STOP_TIME do not pass this test.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    // Each output frame is a complete uncompressed picture, so it is a sync point whatever the
    // input sample says.
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    return output_->Deliver(out.Get());
  }

 private:
  std::unique_ptr<ConverterInput> input_;
  std::unique_ptr<ConverterOutput> output_;
  std::mutex receiveLock_;
  PictureScaler scaler_;
};

ConverterInput::ConverterInput(ColourConverter* f) : CBaseInputPin("ColourConverterInput", f, L"Input"), f_(f) {}

// The subtype list is tested first, then InputSubtypeRefused, and the layout last, so a listed
// subtype can still fail on its dimensions or format block.
HRESULT ConverterInput::CheckMediaType(const CMediaType& mt) {
  if (!IsOneOf(mt.subtype, kInputSubtypes, std::size(kInputSubtypes))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (InputSubtypeRefused(CLSID_Colour, mt.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  PictureLayout layout;
  // Odd widths of packed 4:2:2 and odd 4:2:0 sizes have no whole chroma sample: refused here.
  return Layout(mt, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ConverterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE from the
  // base also ends the call without converting.
  if (hr != S_OK) return hr;
  return f_->Convert(sample);
}

HRESULT ConverterInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return f_->Output()->IsConnected() ? f_->Output()->DeliverEndOfStream() : S_OK;
}

// Takes no receiveLock_: a Convert waiting for a buffer or inside Deliver holds that lock, and the
// flush sent downstream is what lets such a wait end.
HRESULT ConverterInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return f_->Output()->IsConnected() ? f_->Output()->DeliverBeginFlush() : S_OK;
}

HRESULT ConverterInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return f_->Output()->IsConnected() ? f_->Output()->DeliverEndFlush() : S_OK;
}

ConverterOutput::ConverterOutput(ColourConverter* f) : CBaseOutputPin("ColourConverterOutput", f, L"XForm Out"), f_(f) {}

HRESULT ConverterOutput::CheckMediaType(const CMediaType& mt) {
  PictureLayout in, out;
  if (!f_->Input()->IsConnected() || !Layout(f_->Input()->CurrentMediaType(), &in)) return VFW_E_NOT_CONNECTED;
  bool rgbOut = std::any_of(std::begin(kOutputs), std::end(kOutputs), [&](const OutputKind& k) { return *k.subtype == mt.subtype; });
  if (!rgbOut || !Layout(mt, &out)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The scaler is used for colour and layout only: 640x480 in allows 640x480 out and nothing else.
  return out.width == in.width && out.height == in.height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Positions 0 to 3 map to kOutputs; 4 and above end the enumeration, as does an unconnected input,
// since the size offered comes from its type.
HRESULT ConverterOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(std::size(kOutputs))) return VFW_S_NO_MORE_ITEMS;
  PictureLayout in;
  const CMediaType& inType = f_->Input()->CurrentMediaType();
  if (!f_->Input()->IsConnected() || !Layout(inType, &in)) return VFW_S_NO_MORE_ITEMS;
  const OutputKind& k = kOutputs[position];
  // The 12 extra bytes hold three DWORD masks behind the header, so the 565 block is 88 + 12 = 100
  // bytes.
  ULONG size = sizeof(VIDEOINFOHEADER) + (k.bitfields ? 12 : 0);
  CMediaType t(MEDIATYPE_Video);
  t.SetSubtype(*k.subtype);
  t.SetFormatType(FORMAT_VideoInfo);
  BYTE* block = t.AllocFormatBuffer(size);
  if (!block) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  *vih = VIDEOINFOHEADER{};
  if (inType.formattype == FORMAT_VideoInfo) vih->AvgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(inType.pbFormat)->AvgTimePerFrame;
  vih->bmiHeader.biWidth = in.width;
  vih->bmiHeader.biHeight = in.height;  // bottom-up, as a DIB
  vih->bmiHeader.biBitCount = k.bitCount;
  vih->bmiHeader.biCompression = k.bitfields ? BI_BITFIELDS : BI_RGB;
  // Computed from the header, so width, height, bit count and compression must be set first;
  // 320x240 at 16 bits gives 153600.
  vih->bmiHeader.biSizeImage = DibImageSize(vih->bmiHeader);
  if (k.bitfields) {
    // Red, green and blue in 5, 6 and 5 bits. A 16-bit DIB marked BI_RGB means 555, so 565 has to
    // spell out its masks.
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(block + sizeof(VIDEOINFOHEADER), masks, sizeof masks);
  }
  t.bFixedSizeSamples = 1;
  t.SetSampleSize(vih->bmiHeader.biSizeImage);
  *mt = std::move(t);
  return S_OK;
}

HRESULT ConverterOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  PictureLayout out;
  if (!Layout(CurrentMediaType(), &out)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Raises the request without lowering it: at least two buffers, each able to hold a whole output
  // picture.
  request->cBuffers = std::max<LONG>(request->cBuffers, 2);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(out.size));
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual properties decide.
  return actual.cbBuffer < static_cast<LONG>(out.size) || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

const com::BuiltInClass kConverterClass(CLSID_Colour, "Color Space Converter", [](REFIID riid, void** ppv) {
  // Cleared before the early return, so a failed creation leaves the caller with null.
  if (ppv) *ppv = nullptr;
  if (CreationFails(CLSID_Colour)) return E_FAIL;
  return com::CreateInstanceOf<ColourConverter>(riid, ppv);
});
// The subtypes repeat kInputSubtypes; keep both lists in step, or the registry entry will differ
// from what the input pin accepts.
const BuiltInFilter kConverterEntry(RegisteredFilter{CLSID_Colour,
                                                     L"Color Space Converter",
                                                     MERIT_NORMAL,
                                                     {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_UYVY},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_I420},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_IYUV},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_YV12},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_RGB565},
                                                      {MEDIATYPE_Video, MEDIASUBTYPE_RGB555}}});

}  // namespace
}  // namespace dshow::filters
