// The DV Video Decoder on libavcodec's dvvideo. The decoder is opened when streaming starts,
// with the display size and range then in force.
#include "platform/dshow/filters/dv_video_decoder.h"

#include <algorithm>
#include <atomic>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/av_video_codec.h"

namespace dshow::filters {
namespace {

// Decodes DV frames to RGB pictures at full size or reduced by a power of two. The input type
// fixes the height and frame interval, and lowres_ scales the size that GetMediaType offers and
// CheckTransform demands. StartStreaming copies the settings into the decoder, Transform checks,
// decodes and counts one frame at a time, and StopStreaming closes the decoder. Changing the size
// with put_IPDisplay needs a stopped filter and, if the output is connected, a new agreement with
// the downstream pin.
constexpr LONG kOutputBuffers = 2;

class DvVideoDecoder : public com::Extends<CTransformFilter, IIPDVDec, IDVRGB219, IDvFrameCounters> {
 public:
  DvVideoDecoder() : Extends("DvVideoDecoder", CLSID_DVVideoCodec) {}

  HRESULT CheckInputType(const CMediaType& mt) override {
    if (!(mt.majortype == MEDIATYPE_Video) || !(mt.subtype == MEDIASUBTYPE_dvsd)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    // Heights are compared without their sign, since a negative biHeight marks rows stored top
    // down.
    if (!bmi || bmi->biWidth != 720 || (std::abs(bmi->biHeight) != 576 && std::abs(bmi->biHeight) != 480))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // Size and interval are derived from the input type, so there is nothing to offer before the
    // input is connected.
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position >= static_cast<int>(std::size(kDecodedSubtypes))) return VFW_S_NO_MORE_ITEMS;
    LONG w = 0, h = 0;
    OutputSize(lowres_.load(), &w, &h);
    return MakeRawVideoType(w, h, kDecodedSubtypes[position], Interval(), mt);
  }
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    if (!(out.majortype == MEDIATYPE_Video) || !IsRawVideoSubtype(out.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    // These three are refused by name, on top of the IsRawVideoSubtype test.
    if (out.subtype == MEDIASUBTYPE_YUY2 || out.subtype == MEDIASUBTYPE_UYVY || out.subtype == MEDIASUBTYPE_I420)
      return VFW_E_TYPE_NOT_ACCEPTED;  // the decoder gives the renderers RGB
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(out);
    LONG w = 0, h = 0;
    OutputSize(lowres_.load(), &w, &h);
    // Either row order is accepted, but the size must match the current display size exactly; the
    // decoder is opened with that same lowres.
    return bmi && bmi->biWidth == w && std::abs(bmi->biHeight) == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const CMediaType& out = OutputPin()->CurrentMediaType();
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(out);
    if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG size = static_cast<LONG>(RawImageSize(bmi->biWidth, std::abs(bmi->biHeight), out.subtype));
    request->cBuffers = std::max(request->cBuffers, kOutputBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // Decode is given the sample's size as its room, so a buffer smaller than one picture fails
    // the connection here.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
  }
  // The settings are read once per run. A SetRGB219 call while streaming therefore takes effect at
  // the next start. The frame index restarts at 0, while the good and bad totals run on.
  HRESULT StartStreaming() override {
    const CMediaType& in = InputPin()->CurrentMediaType();
    const CMediaType& out = OutputPin()->CurrentMediaType();
    VideoDecoderSettings s;
    s.codec = VideoCodec::Dv;
    s.width = 720;
    s.height = Height(in);
    s.lowres = lowres_.load();
    s.outputSubtype = out.subtype;
    s.studioRgb = rgb219_.load();
    frames_ = 0;
    return decoder_.Open(s);
  }
  HRESULT StopStreaming() override {
    decoder_.Close();
    return S_OK;
  }
  // Returning S_FALSE drops the output sample without stopping the stream, which is how bad frames
  // are passed over. An output buffer without a pointer is not the frame's fault and returns an
  // error instead.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    const LONG index = frames_++;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    const LONG length = in->GetActualDataLength();
    bool pal = false;
    // The length is tested before the cast, since a negative one would turn into a huge size_t.
    // The height test catches a valid frame of the other system, for which the decoder was not
    // opened.
    if (FAILED(in->GetPointer(&src)) || length <= 0 || !CheckDifFrame(src, static_cast<size_t>(length), &pal) ||
        (pal ? 576 : 480) != Height(InputPin()->CurrentMediaType())) {
      ++bad_;
      ReportBadDvFrame("DV Codec", index, "not a whole DV frame of the connection's system");
      return S_FALSE;
    }
    if (FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
    HRESULT hr = decoder_.Decode(src, length, dst, out->GetSize());
    // Any result other than S_OK counts as a bad frame, other success codes included.
    if (hr != S_OK) {
      ++bad_;
      ReportBadDvFrame("DV Codec", index, "the picture could not be decoded");
      return S_FALSE;
    }
    ++good_;
    out->SetActualDataLength(static_cast<LONG>(decoder_.OutputImageSize()));
    // DV codes each frame on its own, so any picture can be a starting point.
    out->SetSyncPoint(TRUE);
    return S_OK;
  }

  // The DVRESOLUTION values are consecutive, so lowres 2 reads back as 1002, DVRESOLUTION_QUARTER.
  HRESULT get_IPDisplay(int* displayPix) override {
    if (!displayPix) return E_POINTER;
    *displayPix = DVRESOLUTION_FULL + lowres_.load();
    return S_OK;
  }
  // Stores the new size first, because GetMediaType and CheckTransform read lowres_ while the
  // output is being connected again. If the proposal, the peer or the reconnection fails, the old
  // size is put back. Without an output connection the new size simply waits for the next one.
  HRESULT put_IPDisplay(int displayPix) override {
    if (displayPix < DVRESOLUTION_FULL || displayPix > DVRESOLUTION_DC) return E_INVALIDARG;
    const int lowres = displayPix - DVRESOLUTION_FULL;
    std::unique_lock lock(FilterLock());
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    const int old = lowres_.exchange(lowres);
    if (old == lowres || !OutputPin()->IsConnected()) return S_OK;
    com::ComPtr<IPin> peer(OutputPin()->GetConnected());
    IFilterGraph* graph = Graph();
    CMediaType proposal;
    // This fails when the input is not connected. Its type is then replaced by one that keeps the
    // subtype of the present connection and changes only the size.
    HRESULT hr = GetMediaType(0, &proposal);
    if (SUCCEEDED(hr)) hr = MakeRawVideoType(Width(lowres), Height(lowres), OutputPin()->CurrentMediaType().subtype,
                                             Interval(), &proposal);
    // The calls into the peer and the graph are made without the filter lock, as they can lead
    // back into this filter.
    lock.unlock();
    if (SUCCEEDED(hr) && (!graph || peer->QueryAccept(&proposal) != S_OK)) hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (SUCCEEDED(hr)) hr = graph->Reconnect(OutputPin());
    if (FAILED(hr)) lowres_.store(old);
    return hr;
  }
  HRESULT SetRGB219(BOOL state) override {
    rgb219_.store(state != 0);
    return S_OK;
  }
  LONG GoodFrames() override { return good_.load(); }
  LONG BadFrames() override { return bad_.load(); }

 private:
  static LONG Height(const CMediaType& in) {
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(in);
    return bmi ? std::abs(bmi->biHeight) : 576;
  }
  REFERENCE_TIME Interval() {
    const CMediaType& in = InputPin()->CurrentMediaType();
    // In units of 100 ns: 1/25 s is 400,000 and 1001/30000 s rounds to 333,667.
    return Height(in) == 576 ? 400000 : 333667;
  }
  // Rounds up, though 720, 576 and 480 all divide by 8 and come out exact: lowres 3 gives 90 by 72
  // or 90 by 60.
  LONG Width(int lowres) { return (720 + (1 << lowres) - 1) >> lowres; }
  LONG Height(int lowres) { return (Height(InputPin()->CurrentMediaType()) + (1 << lowres) - 1) >> lowres; }
  void OutputSize(int lowres, LONG* w, LONG* h) {
    *w = Width(lowres);
    *h = Height(lowres);
  }

  std::atomic<int> lowres_{0};
  std::atomic<bool> rgb219_{false};
  AvVideoDecoder decoder_;  // opened while streaming
  LONG frames_ = 0;         // streaming thread
  std::atomic<LONG> good_{0};
  std::atomic<LONG> bad_{0};
};

const com::BuiltInClass kDvDecoderClass(CLSID_DVVideoCodec, "DvVideoDecoder", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<DvVideoDecoder>(riid, ppv);
});

// Registered for the same major type and subtype that CheckInputType asks for; the frame size is
// tested only on connection.
const BuiltInFilter kDvDecoderFilter({CLSID_DVVideoCodec, L"DV Codec", MERIT_NORMAL, {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}}});

}  // namespace
}  // namespace dshow::filters
