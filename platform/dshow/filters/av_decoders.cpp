// Video and audio decoder filters on libavcodec. A video decoder turns each compressed frame
// into one picture; an audio decoder may make several PCM samples of one compressed sample.
#include "platform/dshow/filters/av_decoders.h"

#include <algorithm>
#include <cstring>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/av_video_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace dshow::filters {
namespace {

// Decodes compressed video and audio to raw pictures and 16-bit PCM inside a filter graph. Both
// filters check the input type, offer output types derived from it, size the buffers, open their
// codec in StartStreaming and close it in StopStreaming. Video goes through Transform, one sample
// in and at most one out. Audio overrides Receive instead, because one input may give no output or
// several, and it computes its own time stamps. The static objects at the end register the classes
// and their input types.
constexpr LONG kVideoBuffers = 2;
constexpr LONG kAudioBuffers = 8;
constexpr LONG kAudioBufferBytes = 65536;

// These GUIDs stay above the registrations at the end, which copy them: statics in one source file
// are initialised from top to bottom.
const GUID kFmp4 = FourCCGuid(MakeFourCC('F', 'M', 'P', '4'));
const GUID kXvid = FourCCGuid(MakeFourCC('X', 'V', 'I', 'D'));
const GUID kDivx = FourCCGuid(MakeFourCC('D', 'I', 'V', 'X'));
const GUID kMp4v = FourCCGuid(MakeFourCC('M', 'P', '4', 'V'));

// All four codes go to the same decoder. A code added here also belongs in kMpeg4Filter, or graph
// building won't find the filter for it.
bool IsMpeg4(const GUID& g) { return g == kFmp4 || g == kXvid || g == kDivx || g == kMp4v; }

// Shared by both video codecs; the derived classes supply just the name, the CLSID and the codec.
class VideoDecoderFilter : public CTransformFilter {
 public:
  VideoDecoderFilter(const char* name, REFCLSID clsid, VideoCodec codec) : CTransformFilter(name, clsid), codec_(codec) {}

  HRESULT CheckInputType(const CMediaType& mt) override {
    if (!(mt.majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool ours = codec_ == VideoCodec::Mjpeg ? mt.subtype == MEDIASUBTYPE_MJPG : IsMpeg4(mt.subtype);
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    // A negative height, which marks a top-down image, is accepted on input; zero is not.
    return ours && bmi && bmi->biWidth > 0 && bmi->biHeight != 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers one type for each entry of kDecodedSubtypes, in that order, with the input's size and
  // frame interval.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // This check also protects the use of bmi below: a connected pin has a type that passed
    // CheckInputType, so its bitmap header exists.
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position >= static_cast<int>(std::size(kDecodedSubtypes))) return VFW_S_NO_MORE_ITEMS;
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(InputPin()->CurrentMediaType());
    return MakeRawVideoType(bmi->biWidth, std::abs(bmi->biHeight), kDecodedSubtypes[position], Interval(), mt);
  }
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    const BITMAPINFOHEADER* i = VideoBitmapHeader(in);
    const BITMAPINFOHEADER* o = VideoBitmapHeader(out);
    if (!i || !o || !(out.majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (std::find(std::begin(kDecodedSubtypes), std::end(kDecodedSubtypes), out.subtype) == std::end(kDecodedSubtypes))
      return VFW_E_TYPE_NOT_ACCEPTED;
    // Sizes must match because the filter does not scale. An input of 320 x -240 goes with an
    // output of 320 x 240, while an output height of -240 is refused.
    return o->biWidth == i->biWidth && std::abs(o->biHeight) == std::abs(i->biHeight) && o->biHeight > 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const CMediaType& out = OutputPin()->CurrentMediaType();
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(out);
    if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG size = static_cast<LONG>(RawImageSize(bmi->biWidth, bmi->biHeight, out.subtype));
    // The request is only raised, so larger wishes from downstream are kept.
    request->cBuffers = std::max(request->cBuffers, kVideoBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked, and a buffer smaller than one picture is useless
    // here.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
  }
  HRESULT StartStreaming() override {
    // With either pin unconnected there is no format to open a decoder for, and the filter must
    // not keep the graph from starting.
    if (!InputPin()->IsConnected() || !OutputPin()->IsConnected()) return S_OK;
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(InputPin()->CurrentMediaType());
    VideoDecoderSettings s;
    s.codec = codec_;
    s.width = bmi->biWidth;
    s.height = std::abs(bmi->biHeight);
    // The decoder writes the negotiated subtype directly, so no converter has to follow it.
    s.outputSubtype = OutputPin()->CurrentMediaType().subtype;
    return decoder_.Open(s);
  }
  HRESULT StopStreaming() override {
    decoder_.Close();
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
    const LONG length = in->GetActualDataLength();
    // S_FALSE tells the base class to deliver nothing for this input.
    if (length <= 0) return S_FALSE;
    // The buffer's capacity is passed along so that the decoder can check that the picture fits.
    HRESULT hr = decoder_.Decode(src, length, dst, out->GetSize());
    if (hr != S_OK) return S_FALSE;  // a damaged frame is skipped, the stream goes on
    out->SetActualDataLength(static_cast<LONG>(decoder_.OutputImageSize()));
    // Raw pictures don't depend on earlier ones, so each is a sync point.
    out->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  REFERENCE_TIME Interval() {
    const CMediaType& in = InputPin()->CurrentMediaType();
    // The size test comes before the cast, as the block must hold a whole VIDEOINFOHEADER. Other
    // formats give 0, for an unknown interval.
    if (in.formattype == FORMAT_VideoInfo && in.cbFormat >= sizeof(VIDEOINFOHEADER))
      return reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame;
    return 0;
  }

  VideoCodec codec_;
  AvVideoDecoder decoder_;
};

// The tags must agree with the subtypes in kAudioFilter below. Any other tag gives
// AV_CODEC_ID_NONE, which CheckInputType refuses.
AVCodecID AudioCodecOf(WORD tag) {
  switch (tag) {
    case 0x11:
      return AV_CODEC_ID_ADPCM_IMA_WAV;
    case 0x31:
      return AV_CODEC_ID_GSM_MS;
    case 6:
      return AV_CODEC_ID_PCM_ALAW;
    case 7:
      return AV_CODEC_ID_PCM_MULAW;
  }
  return AV_CODEC_ID_NONE;
}

// Checks the fixed part first, since cbSize can't be read without it, and then that the extra
// bytes it announces are present. The result points into mt and is valid only as long as its
// format block.
const WAVEFORMATEX* WaveOf(const CMediaType& mt) {
  if (!(mt.formattype == FORMAT_WaveFormatEx) || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) return nullptr;
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  return mt.cbFormat >= sizeof(WAVEFORMATEX) + w->cbSize ? w : nullptr;
}

// Overrides Receive and not Transform, so it fetches its output buffers and delivers them itself.
// A null context_ means that it is not streaming.
class AudioDecoderFilter : public CTransformFilter {
 public:
  AudioDecoderFilter() : CTransformFilter("AudioDecoder", CLSID_AudioDecoder) {}
  ~AudioDecoderFilter() override { Close(); }

  HRESULT CheckInputType(const CMediaType& mt) override {
    const WAVEFORMATEX* w = WaveOf(mt);
    if (!(mt.majortype == MEDIATYPE_Audio) || !w || AudioCodecOf(w->wFormatTag) == AV_CODEC_ID_NONE)
      return VFW_E_TYPE_NOT_ACCEPTED;
    if (w->nChannels < 1 || w->nChannels > 2 || w->nSamplesPerSec == 0 || w->nBlockAlign == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // There is just one output type: 16-bit PCM at the input's rate and channel count.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const WAVEFORMATEX* in = WaveOf(InputPin()->CurrentMediaType());
    mt->Clear();
    mt->SetType(MEDIATYPE_Audio);
    mt->SetSubtype(MEDIASUBTYPE_PCM);
    mt->SetFormatType(FORMAT_WaveFormatEx);
    mt->SetSampleSize(in->nChannels * 2u);
    WAVEFORMATEX w;
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = in->nChannels;
    w.nSamplesPerSec = in->nSamplesPerSec;
    w.wBitsPerSample = 16;
    w.nBlockAlign = static_cast<WORD>(in->nChannels * 2);
    // For 44100 Hz stereo this is 44100 * 4 = 176400.
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    return mt->SetFormat(&w, sizeof w);
  }
  // The input argument is unused: the output must equal the single type that GetMediaType derives
  // from the connected input. Without a connection that call fails, and so does the check.
  HRESULT CheckTransform(const CMediaType&, const CMediaType& out) override {
    CMediaType own;
    if (FAILED(GetMediaType(0, &own))) return VFW_E_TYPE_NOT_ACCEPTED;
    return CMediaType::Equal(own, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, kAudioBuffers);
    request->cbBuffer = std::max(request->cbBuffer, kAudioBufferBytes);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= kAudioBufferBytes ? S_OK : E_FAIL;
  }
  HRESULT StartStreaming() override {
    if (!InputPin()->IsConnected() || !OutputPin()->IsConnected()) return S_OK;
    const WAVEFORMATEX* w = WaveOf(InputPin()->CurrentMediaType());
    const AVCodec* codec = avcodec_find_decoder(AudioCodecOf(w->wFormatTag));
    if (!codec) return E_FAIL;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // What was allocated before a failure here or below stays in the members until Close frees it,
    // in StopStreaming or the destructor.
    if (!context_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    context_->sample_rate = static_cast<int>(w->nSamplesPerSec);
    av_channel_layout_default(&context_->ch_layout, w->nChannels);
    // The WAVE codecs can't tell from the data how long a block is; it has to come from the
    // format.
    context_->block_align = w->nBlockAlign;
    context_->bits_per_coded_sample = w->wBitsPerSample;
    if (w->cbSize) {
      // libavcodec may read past the extra data, so it needs zeroed padding. It must come from the
      // av_malloc family, because avcodec_free_context frees it with the context.
      context_->extradata = static_cast<uint8_t*>(av_mallocz(w->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!context_->extradata) return E_OUTOFMEMORY;
      std::memcpy(context_->extradata, reinterpret_cast<const BYTE*>(w) + sizeof(WAVEFORMATEX), w->cbSize);
      context_->extradata_size = w->cbSize;
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) return E_FAIL;
    rate_ = w->nSamplesPerSec;
    channels_ = w->nChannels;
    samplesOut_ = 0;
    // Negative means that no start time has been taken yet; Receive sets it from the first sample
    // that has data.
    base_ = -1;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }
  HRESULT Receive(IMediaSample* in) override {
    if (!context_) return VFW_E_WRONG_STATE;
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src))) return E_UNEXPECTED;
    const LONG length = in->GetActualDataLength();
    if (length <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // Only the first sample's time is used. Later times follow from the number of samples decoded,
    // so the output runs on without gaps or overlaps even if input stamps jitter.
    if (base_ < 0) {
      const HRESULT timed = in->GetTime(&start, &stop);
      base_ = timed == S_OK || timed == VFW_S_NO_STOP_TIME ? start : 0;
    }
    // The decoder may read beyond the end of the packet, and the upstream buffer need not have
    // room for that. The copy gets zeroed padding, and the vector only grows, so it is soon reused
    // without allocating.
    const size_t need = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (padded_.size() < need) padded_.resize(need);
    std::memcpy(padded_.data(), src, static_cast<size_t>(length));
    std::memset(padded_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = length;
    int r = avcodec_send_packet(context_, packet_);
    // The packet only borrowed the vector's memory; clearing it leaves no pointer behind when a
    // later resize moves the data.
    packet_->data = nullptr;
    packet_->size = 0;
    if (r < 0) return S_OK;  // a damaged block is skipped
    return DeliverDecoded();
  }

 private:
  HRESULT DeliverDecoded() {
    // Runs until the decoder has no further frame for this packet. A failed delivery ends the loop
    // and goes back to the upstream filter.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      HRESULT hr = DeliverFrame();
      av_frame_unref(frame_);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT DeliverFrame() {
    com::ComPtr<IMediaSample> out;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // Bounds the copy by the output buffer: 65536 bytes hold 16384 stereo or 32768 mono sample
    // frames.
    const int n = std::min(frame_->nb_samples, out->GetSize() / (2 * channels_));
    auto* pcm = reinterpret_cast<int16_t*>(dst);
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame_->format));
    // Output is interleaved in either case; planar frames keep each channel in its own plane,
    // while packed ones have them all in data[0].
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < channels_; ++ch)
        pcm[i * channels_ + ch] = planar ? reinterpret_cast<const int16_t*>(frame_->data[ch])[i]
                                         : reinterpret_cast<const int16_t*>(frame_->data[0])[i * channels_ + ch];
    out->SetActualDataLength(n * 2 * channels_);
    // Both times come from the running total, so rounding errors don't add up. At 44100 Hz, frames
    // of 1024 samples end at 232199 and 464399, whereas adding up rounded lengths would give
    // 464398.
    REFERENCE_TIME start = base_ + samplesOut_ * kUnitsPerSecond / rate_;
    samplesOut_ += n;
    REFERENCE_TIME stop = base_ + samplesOut_ * kUnitsPerSecond / rate_;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    return OutputPin()->Deliver(out.Get());
  }
  // Also resets the pointers to null, so Receive answers VFW_E_WRONG_STATE until the next start,
  // and a second call does nothing.
  void Close() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<BYTE> padded_;
  DWORD rate_ = 1;
  int channels_ = 1;
  int64_t samplesOut_ = 0;
  REFERENCE_TIME base_ = -1;
};

class MjpegDecoderFilter : public VideoDecoderFilter {
 public:
  MjpegDecoderFilter() : VideoDecoderFilter("MjpegDecoder", CLSID_MjpegDecoder, VideoCodec::Mjpeg) {}
};
class Mpeg4DecoderFilter : public VideoDecoderFilter {
 public:
  Mpeg4DecoderFilter() : VideoDecoderFilter("Mpeg4Decoder", CLSID_Mpeg4Decoder, VideoCodec::Mpeg4) {}
};

// The class entries make the filters creatable by CLSID. The BuiltInFilter entries further down
// are separate, and let graph building insert them by input type.
const com::BuiltInClass kMjpegClass(CLSID_MjpegDecoder, "MjpegDecoder", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<MjpegDecoderFilter>(riid, ppv);
});
const com::BuiltInClass kMpeg4Class(CLSID_Mpeg4Decoder, "Mpeg4Decoder", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<Mpeg4DecoderFilter>(riid, ppv);
});
const com::BuiltInClass kAudioClass(CLSID_AudioDecoder, "AudioDecoder", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<AudioDecoderFilter>(riid, ppv);
});

const BuiltInFilter kMjpegFilter({CLSID_MjpegDecoder, L"MJPEG Decompressor", MERIT_NORMAL, {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}}});
const BuiltInFilter kMpeg4Filter({CLSID_Mpeg4Decoder, L"MPEG-4 Video Decoder", MERIT_NORMAL,
                                  {{MEDIATYPE_Video, kFmp4}, {MEDIATYPE_Video, kXvid}, {MEDIATYPE_Video, kDivx},
                                   {MEDIATYPE_Video, kMp4v}}});
// The audio subtypes are the WAVE format tags placed in a FourCC GUID, the same four tags that
// AudioCodecOf knows.
const BuiltInFilter kAudioFilter({CLSID_AudioDecoder, L"ACM Wrapper", MERIT_NORMAL,
                                  {{MEDIATYPE_Audio, FourCCGuid(0x11)}, {MEDIATYPE_Audio, FourCCGuid(0x31)},
                                   {MEDIATYPE_Audio, FourCCGuid(6)}, {MEDIATYPE_Audio, FourCCGuid(7)}}});

}  // namespace
}  // namespace dshow::filters
