// The filters of the compressor entries: real encoders on one input and one output pin
// (MJPEG on libjpeg-turbo; MPEG-4, DV, IMA ADPCM, GSM 6.10, A-law and mu-law on libavcodec),
// chosen by the output subtype the entry names, and their private state through
// IPersistStream (and, for a VFW-style codec, IAMVfwCompressDialogs with the same state
// behind ICM_GETSTATE/SETSTATE). An entry whose codec is not built here describes itself
// but refuses every input. A compressor refuses, when the pins connect, any input it
// cannot encode (VFW_E_TYPE_NOT_ACCEPTED).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/devices/device_filters.h"
#include "platform/devices/device_state.h"
#include "platform/devices/picture_controls.h"
#include "platform/devices/property_pages.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/filters/av_audio_codec.h"
#include "platform/dshow/filters/av_video_codec.h"
#include "platform/dshow/filters/mjpeg_encoder.h"

namespace devices {
namespace {

using namespace dshow;
using namespace dshow::filters;

// One filter class does the DirectShow work and hands the encoding to a Codec picked once, at
// construction, from the entry's output subtype. While pins connect, the filter asks the codec
// about input, output type and buffer size; while streaming it calls Start, Encode for each input
// sample, Finish at end of stream, and Stop. Codecs push their results back through Output, which
// the filter implements on its output pin. The private state bytes are shared by the persistence,
// property page and VFW interfaces under one mutex, and the quality is read from them only at
// Start.
constexpr ULONG kMaxStateBytes = 65536;
constexpr int kDefaultQuality = 75;
constexpr LONG kVideoBuffers = 3;
constexpr LONG kAudioBuffers = 8;

// Where the codec puts what it makes.
class Output {
 public:
  // The codec asks for an empty sample, fills it and passes it to Send. A sample that is not sent
  // is simply released, which is how a codec drops one it had no use for.
  virtual HRESULT NewSample(com::ComPtr<IMediaSample>* sample) = 0;
  virtual HRESULT Send(IMediaSample* sample) = 0;
};

// CheckInput, OutputType and BufferBytes are asked before Start, so they must work from the given
// type alone. The filter calls Encode, Finish and Stop only after a Start that succeeded.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual HRESULT CheckInput(const CMediaType& in) = 0;
  virtual HRESULT OutputType(const CMediaType& in, CMediaType* out) = 0;
  virtual LONG BufferBytes(const CMediaType& in) = 0;
  virtual LONG Buffers() const { return kVideoBuffers; }
  virtual HRESULT Start(const CMediaType& in, int quality) = 0;
  virtual void Stop() = 0;
  virtual HRESULT Encode(IMediaSample* in, Output& out) = 0;
  // At end of stream, before it goes on downstream.
  virtual HRESULT Finish(Output&) { return S_OK; }
};

// The gate for all video input here: a non-null result means raw video with positive width and
// height, so callers can multiply the dimensions without checking signs. A 640 x -480 picture,
// which is top-down, gives null.
const BITMAPINFOHEADER* RawHeader(const CMediaType& in) {
  if (!(in.majortype == MEDIATYPE_Video) || !IsRawVideoSubtype(in.subtype)) return nullptr;
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(in);
  if (!bmi || bmi->biWidth <= 0 || bmi->biHeight == 0) return nullptr;
  // RGB is bottom-up only; YUV is never flipped.
  if (bmi->biHeight < 0) return nullptr;
  return bmi;
}

// The frame time in 100 ns units, or 0 when the format block is of another kind or too short to
// hold it.
REFERENCE_TIME IntervalOf(const CMediaType& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  return 0;
}

// A compressed video type of the input's size and rate.
HRESULT CompressedVideoType(const CMediaType& in, const GUID& subtype, LONG maxBytes, bool temporal, bool fixed,
                            CMediaType* out) {
  const BITMAPINFOHEADER* bmi = RawHeader(in);
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  out->Clear();
  out->SetType(MEDIATYPE_Video);
  out->SetSubtype(subtype);
  out->SetFormatType(FORMAT_VideoInfo);
  // A non-zero size declares that every sample has exactly that many bytes; 0 declares that sizes
  // vary from frame to frame.
  out->SetSampleSize(fixed ? static_cast<ULONG>(maxBytes) : 0);
  out->SetTemporalCompression(temporal);
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = IntervalOf(in);
  vih.rcSource = vih.rcTarget = RECT{0, 0, bmi->biWidth, bmi->biHeight};
  vih.bmiHeader.biWidth = bmi->biWidth;
  vih.bmiHeader.biHeight = bmi->biHeight;
  vih.bmiHeader.biBitCount = 24;
  // The first field of a FOURCC-based subtype is the FOURCC itself, so the header and the subtype
  // name the same codec.
  vih.bmiHeader.biCompression = subtype.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(maxBytes);
  return out->SetFormat(&vih, sizeof vih);
}

HRESULT CopyTimes(IMediaSample* in, IMediaSample* out) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT timed = in->GetTime(&start, &stop);
  // Both codes tested here are successes, so SUCCEEDED could not tell them apart. Without a stop
  // time only the start is passed on, and an untimed input leaves the output untimed.
  if (timed == S_OK) return out->SetTime(&start, &stop);
  if (timed == VFW_S_NO_STOP_TIME) return out->SetTime(&start, nullptr);
  return S_OK;
}

// Video: one picture in, at most one frame out (no codec here reorders frames).
class VideoCodec : public Codec {
 public:
  HRESULT Encode(IMediaSample* in, Output& out) override {
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src))) return E_UNEXPECTED;
    com::ComPtr<IMediaSample> sample;
    HRESULT hr = out.NewSample(&sample);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    if (FAILED(sample->GetPointer(&dst))) return E_UNEXPECTED;
    LONG written = 0;
    bool key = true;
    hr = EncodePicture(src, in->GetActualDataLength(), dst, sample->GetSize(), &written, &key);
    if (FAILED(hr)) return hr;
    // The encoder took the picture but has no frame to give yet. The empty sample is released
    // unsent and the stream goes on.
    if (written == 0) return S_OK;
    CopyTimes(in, sample.Get());
    sample->SetActualDataLength(written);
    sample->SetSyncPoint(key);
    // A gap before the input picture is also a gap before the frame made from it, so the mark is
    // carried over.
    sample->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    return out.Send(sample.Get());
  }

 protected:
  virtual HRESULT EncodePicture(const BYTE* src, LONG size, BYTE* dst, LONG capacity, LONG* written, bool* key) = 0;
};

class MjpegCodec : public VideoCodec {
 public:
  HRESULT CheckInput(const CMediaType& in) override {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    // Whether the encoder takes this size and subtype is found by opening a throwaway one, which
    // leaves encoder_ untouched. The quality passed is only there to complete the call.
    MjpegEncoder probe;
    return SUCCEEDED(probe.Open(bmi->biWidth, bmi->biHeight, in.subtype, kDefaultQuality)) ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OutputType(const CMediaType& in, CMediaType* out) override {
    return CompressedVideoType(in, MEDIASUBTYPE_MJPG, BufferBytes(in), false, false, out);
  }
  LONG BufferBytes(const CMediaType& in) override {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    // Room for three bytes per pixel plus 64 KB: 640 x 480 gives 921600 + 65536 = 987136. The 0
    // for an unusable header makes DecideBufferSize refuse the connection.
    return bmi ? bmi->biWidth * bmi->biHeight * 3 + 65536 : 0;
  }
  HRESULT Start(const CMediaType& in, int quality) override {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    return bmi ? encoder_.Open(bmi->biWidth, bmi->biHeight, in.subtype, quality) : VFW_E_TYPE_NOT_ACCEPTED;
  }
  void Stop() override { encoder_.Close(); }

 protected:
  HRESULT EncodePicture(const BYTE* src, LONG size, BYTE* dst, LONG capacity, LONG* written, bool* key) override {
    *key = true;
    return encoder_.Encode(src, size, dst, capacity, written);
  }

 private:
  MjpegEncoder encoder_;
};

// Serves both MPEG-4 and DV. DV differs in having samples of fixed size, no temporal compression,
// and a frame time that follows from the picture height instead of the input type.
class AvCodec : public VideoCodec {
 public:
  AvCodec(dshow::filters::VideoCodec codec, const GUID& subtype) : codec_(codec), subtype_(subtype) {}

  HRESULT CheckInput(const CMediaType& in) override {
    VideoEncoderSettings s;
    if (!Settings(in, kDefaultQuality, &s)) return VFW_E_TYPE_NOT_ACCEPTED;
    // As with MJPEG, a trial encoder answers the question, here with the same Settings that Start
    // uses, so the two can differ only in quality.
    AvVideoEncoder probe;
    return SUCCEEDED(probe.Open(s)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OutputType(const CMediaType& in, CMediaType* out) override {
    const bool dv = codec_ == dshow::filters::VideoCodec::Dv;
    HRESULT hr = CompressedVideoType(in, subtype_, BufferBytes(in), !dv, dv, out);
    // CompressedVideoType copied the input's frame time. For DV it is replaced by the one the
    // encoder is opened with, so the type agrees with the stream.
    if (SUCCEEDED(hr) && dv) reinterpret_cast<VIDEOINFOHEADER*>(out->Format())->AvgTimePerFrame = DvInterval(in);
    return hr;
  }
  LONG BufferBytes(const CMediaType& in) override {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    if (!bmi) return 0;
    // The DV figures are also declared as the fixed sample size by OutputType, so they must stay
    // the exact frame sizes, not just upper limits.
    if (codec_ == dshow::filters::VideoCodec::Dv) return bmi->biHeight == 576 ? 144000 : 120000;
    // One and a half bytes per pixel plus 64 KB: 640 x 480 gives 460800 + 65536 = 526336.
    return bmi->biWidth * bmi->biHeight * 3 / 2 + 65536;
  }
  HRESULT Start(const CMediaType& in, int quality) override {
    VideoEncoderSettings s;
    if (!Settings(in, quality, &s)) return VFW_E_TYPE_NOT_ACCEPTED;
    return encoder_.Open(s);
  }
  void Stop() override { encoder_.Close(); }
  // Draining needs a buffer before it is known whether a frame is left, so each round gets a
  // sample first, and the last one is released unused.
  HRESULT Finish(Output& out) override {
    for (;;) {
      com::ComPtr<IMediaSample> sample;
      HRESULT hr = out.NewSample(&sample);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      sample->GetPointer(&dst);
      LONG written = 0;
      bool key = false;
      hr = encoder_.Drain(dst, sample->GetSize(), &written, &key);
      // A success code other than S_OK means the encoder has nothing more, which is the normal end
      // and is reported as S_OK.
      if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
      sample->SetActualDataLength(written);
      sample->SetSyncPoint(key);
      if (FAILED(hr = out.Send(sample.Get()))) return hr;
    }
  }

 protected:
  HRESULT EncodePicture(const BYTE* src, LONG size, BYTE* dst, LONG capacity, LONG* written, bool* key) override {
    return encoder_.Encode(src, size, dst, capacity, written, key);
  }

 private:
  static REFERENCE_TIME DvInterval(const CMediaType& in) {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    // In 100 ns units: 480 lines give 33.3667 ms, about 29.97 frames a second, and other heights
    // give 40 ms, which is 25 frames a second.
    return bmi && bmi->biHeight == 480 ? 333667 : 400000;
  }
  // Shared by CheckInput and Start so that both judge the same input alike. Returns false, with
  // the settings untouched, when the input is not usable raw video.
  bool Settings(const CMediaType& in, int quality, VideoEncoderSettings* s) {
    const BITMAPINFOHEADER* bmi = RawHeader(in);
    if (!bmi) return false;
    s->codec = codec_;
    s->width = bmi->biWidth;
    s->height = bmi->biHeight;
    s->inputSubtype = in.subtype;
    const REFERENCE_TIME interval = IntervalOf(in);
    // The fallback for a missing or negative frame time also keeps the bit rate division below
    // from dividing by zero.
    s->frameInterval = codec_ == dshow::filters::VideoCodec::Dv ? DvInterval(in) : interval > 0 ? interval : 333333;
    // Quality 1..100 spreads the bit rate between a tenth and twice a bit per pixel.
    const double bitsPerPixel = 0.1 + 1.9 * std::clamp(quality, 1, 100) / 100.0;
    // Worked in floating point, so large pictures do not overflow. Quality 75 gives 0.1 + 1.9 *
    // 0.75 = 1.525 bits per pixel; 640 x 480 at 333333 units a frame is then about 14.05 million
    // bits a second.
    s->bitRate = static_cast<int64_t>(bitsPerPixel * s->width * s->height * kUnitsPerSecond / s->frameInterval);
    return true;
  }

  dshow::filters::VideoCodec codec_;
  GUID subtype_;
  AvVideoEncoder encoder_;
};

// The size test allows a block without the trailing two-byte cbSize, as plain PCM formats may
// have, so users of the result can rely only on the fields before it. The format tag is not looked
// at here.
const WAVEFORMATEX* PcmOf(const CMediaType& in) {
  if (!(in.majortype == MEDIATYPE_Audio) || !(in.formattype == FORMAT_WaveFormatEx) ||
      in.cbFormat < sizeof(WAVEFORMATEX) - 2 || !in.pbFormat)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(in.pbFormat);
}

// Audio: the input is gathered into the codec's blocks; each block is one sample out, timed
// from the stream's first input sample and the sound before it.
class AudioCodecImpl : public Codec {
 public:
  explicit AudioCodecImpl(AudioCodec codec) : codec_(codec) {}

  HRESULT CheckInput(const CMediaType& in) override {
    const WAVEFORMATEX* w = PcmOf(in);
    return w ? AvAudioEncoder::CheckInput(codec_, *w) : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OutputType(const CMediaType& in, CMediaType* out) override {
    const WAVEFORMATEX* w = PcmOf(in);
    if (!w) return VFW_E_TYPE_NOT_ACCEPTED;
    std::vector<BYTE> format;
    HRESULT hr = AvAudioEncoder::OutputFormat(codec_, *w, &format);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX wf;
    // The header is copied out only to read its tag and block size. The full vector, with any
    // codec-specific bytes after the header, is what goes into the type.
    std::memcpy(&wf, format.data(), sizeof wf);
    out->Clear();
    out->SetType(MEDIATYPE_Audio);
    out->SetSubtype(FourCCGuid(wf.wFormatTag));
    out->SetFormatType(FORMAT_WaveFormatEx);
    out->SetSampleSize(wf.nBlockAlign);
    return out->SetFormat(format.data(), static_cast<ULONG>(format.size()));
  }
  // Has to hold the largest block the encoder emits, since the sink fails the stream with
  // E_UNEXPECTED when a block does not fit.
  LONG BufferBytes(const CMediaType&) override { return 4096; }
  LONG Buffers() const override { return kAudioBuffers; }
  HRESULT Start(const CMediaType& in, int) override {
    const WAVEFORMATEX* w = PcmOf(in);
    if (!w) return VFW_E_TYPE_NOT_ACCEPTED;
    rate_ = w->nSamplesPerSec;
    // Makes the next Encode take a new base time, so a restarted stream is not timed from the
    // previous run.
    timed_ = false;
    return encoder_.Open(codec_, *w);
  }
  void Stop() override { encoder_.Close(); }
  HRESULT Encode(IMediaSample* in, Output& out) override {
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src))) return E_UNEXPECTED;
    if (!timed_) {  // the stream's first sample sets the time of its first sound
      REFERENCE_TIME start = 0, stop = 0;
      const HRESULT timed = in->GetTime(&start, &stop);
      // Only the first sample's time is used; later stamps are ignored and time advances by the
      // count of sound samples. A first sample without a time starts the stream at 0.
      base_ = timed == S_OK || timed == VFW_S_NO_STOP_TIME ? start : 0;
      timed_ = true;
    }
    return encoder_.Feed(src, in->GetActualDataLength(), SinkTo(out));
  }
  HRESULT Finish(Output& out) override { return encoder_.Flush(SinkTo(out)); }

 private:
  // The returned function holds a reference to out, so it must not outlive the Feed or Flush call
  // it is made for.
  AvAudioEncoder::Sink SinkTo(Output& out) {
    return [this, &out](const BYTE* data, LONG size, int64_t first) -> HRESULT {
      com::ComPtr<IMediaSample> sample;
      HRESULT hr = out.NewSample(&sample);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      if (FAILED(sample->GetPointer(&dst)) || size > sample->GetSize()) return E_UNEXPECTED;
      std::memcpy(dst, data, static_cast<size_t>(size));
      sample->SetActualDataLength(size);
      // The position of the block's first sound sample, turned into 100 ns units: at 8000 Hz,
      // first = 4000 lies 5000000 units, half a second, after base_.
      REFERENCE_TIME start = base_ + first * kUnitsPerSecond / rate_;
      sample->SetTime(&start, nullptr);
      sample->SetSyncPoint(TRUE);
      return out.Send(sample.Get());
    };
  }

  AudioCodec codec_;
  AvAudioEncoder encoder_;
  DWORD rate_ = 1;
  bool timed_ = false;
  REFERENCE_TIME base_ = 0;
};

// The entry's output subtype alone decides. The result is null when no encoder matches, and the
// filter then refuses input.
std::unique_ptr<Codec> CodecFor(const CompressorOffer& offer) {
  const GUID& out = offer.outputSubtype;
  if (out == MEDIASUBTYPE_MJPG) return std::make_unique<MjpegCodec>();
  if (out == FourCCGuid(MakeFourCC('F', 'M', 'P', '4')))
    return std::make_unique<AvCodec>(dshow::filters::VideoCodec::Mpeg4, out);
  if (out == MEDIASUBTYPE_dvsd) return std::make_unique<AvCodec>(dshow::filters::VideoCodec::Dv, out);
  AudioCodec audio;
  // Rebuilding the GUID from its first field proves that the rest is the standard tail, and the
  // limit keeps out FOURCCs, so the cast to a 16-bit format tag loses nothing.
  if (out == FourCCGuid(out.Data1) && out.Data1 <= 0xFFFF && AudioCodecOfTag(static_cast<WORD>(out.Data1), &audio))
    return std::make_unique<AudioCodecImpl>(audio);
  return nullptr;  // described only
}

// Output is a private base, so only the filter itself can hand its output pin to a codec. The
// state interfaces may be called while streaming runs, and a change they make reaches the encoder
// at the next StartStreaming.
class CompressorFilter : public com::Extends<CTransformFilter, com::IPersistStream, IAMVfwCompressDialogs,
                                             com::ISpecifyPropertyPages, ICompressorState>,
                         private Output {
 public:
  explicit CompressorFilter(const ListedDevice& device)
      : Extends("CompressorFilter", device.device->compressor->filterClsid),
        device_(device.device),
        state_(device.state),
        bytes_(device.device->compressor->state),
        codec_(CodecFor(*device.device->compressor)) {}

  // Types: what the codec takes, and the one type it makes of it.
  HRESULT CheckInputType(const CMediaType& mt) override {
    const GUID& major = device_->kind == Kind::AudioCompressor ? MEDIATYPE_Audio : MEDIATYPE_Video;
    if (!codec_ || !(mt.majortype == major)) return VFW_E_TYPE_NOT_ACCEPTED;
    return codec_->CheckInput(mt);
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // The output type is derived from the connected input type, so there is nothing to offer until
    // the input pin is connected.
    if (!codec_ || !InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return codec_->OutputType(InputPin()->CurrentMediaType(), mt);
  }
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    CMediaType own;
    if (!codec_ || FAILED(codec_->OutputType(in, &own))) return VFW_E_TYPE_NOT_ACCEPTED;
    // The whole type must match, not just the subtype. This relies on OutputType giving the same
    // answer each time for the same input.
    return CMediaType::Equal(own, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const LONG size = codec_ ? codec_->BufferBytes(InputPin()->CurrentMediaType()) : 0;
    if (size <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // Only raises what was requested, so a downstream wish for more or larger buffers is kept.
    request->cBuffers = std::max(request->cBuffers, codec_->Buffers());
    request->cbBuffer = std::max(request->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than it was asked for; a buffer below the codec's need would not
    // hold the largest output.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
  }

  // Streaming: the codec opens with the state in force when the graph starts.
  HRESULT StartStreaming() override {
    // A filter that is not connected on both sides may still run as part of a graph. It starts
    // without an encoder, and Receive refuses samples.
    if (!codec_ || !InputPin()->IsConnected() || !OutputPin()->IsConnected()) return S_OK;
    started_ = SUCCEEDED(codec_->Start(InputPin()->CurrentMediaType(), Quality()));
    return started_ ? S_OK : E_FAIL;
  }
  HRESULT StopStreaming() override {
    // Only a codec whose Start succeeded is stopped, so a second StopStreaming does nothing.
    if (codec_ && started_) codec_->Stop();
    started_ = false;
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    if (!started_) return VFW_E_WRONG_STATE;
    // The codec delivers through Send itself, so one input sample can lead to no output, one
    // sample or several.
    return codec_->Encode(sample, *this);
  }
  HRESULT EndOfStream() override {
    // The result is not passed on: even when flushing fails, downstream must still be told that
    // the stream has ended.
    if (started_) codec_->Finish(*this);  // what the codec still holds goes first
    return CTransformFilter::EndOfStream();
  }


  HRESULT GetClassID(CLSID* clsid) override { return CTransformFilter::GetClassID(clsid); }

  // IPersistStream: a 32-bit byte count, then the state bytes.
  HRESULT IsDirty() override {
    std::lock_guard lock(m_);
    return dirty_ ? S_OK : S_FALSE;
  }
  HRESULT Load(com::IStream* stream) override {
    if (!stream) return E_POINTER;
    uint32_t count = 0;
    ULONG got = 0;
    // The count is checked before it sizes the vector, so a damaged stream cannot cause a huge
    // allocation. A short read counts as failure even if the stream reports success.
    if (FAILED(stream->Read(&count, sizeof count, &got)) || got != sizeof count || count > kMaxStateBytes) {
      state_->Record("Load refused");
      return E_FAIL;
    }
    std::vector<BYTE> bytes(count);
    if (count && (FAILED(stream->Read(bytes.data(), count, &got)) || got != count)) {
      state_->Record("Load refused");
      return E_FAIL;
    }
    state_->Record("Load " + std::to_string(count) + " bytes");
    // Taken only once all bytes have arrived: stream calls run without the lock, and a failed Load
    // leaves the old state in place.
    std::lock_guard lock(m_);
    bytes_ = std::move(bytes);
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(com::IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    std::vector<BYTE> bytes;
    {
      std::lock_guard lock(m_);
      // Writing from a copy keeps the lock free during stream calls, and the count and the bytes
      // are sure to belong to the same state.
      bytes = bytes_;
    }
    uint32_t count = static_cast<uint32_t>(bytes.size());
    ULONG written = 0;
    HRESULT hr = stream->Write(&count, sizeof count, &written);
    if (SUCCEEDED(hr) && count) hr = stream->Write(bytes.data(), count, &written);
    if (FAILED(hr)) return hr;
    state_->Record("Save " + std::to_string(count) + " bytes");
    std::lock_guard lock(m_);
    if (clearDirty) dirty_ = false;
    return S_OK;
  }
  HRESULT GetSizeMax(com::ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    std::lock_guard lock(m_);
    // The count word plus the state, matching what Save writes: an 8-byte state needs 12.
    size->QuadPart = sizeof(uint32_t) + bytes_.size();
    return S_OK;
  }

  // ISpecifyPropertyPages and the state its page edits.
  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_CompressorStatePage}); }
  HRESULT GetStateBytes(std::vector<uint8_t>* bytes) override {
    if (!bytes) return E_POINTER;
    std::lock_guard lock(m_);
    *bytes = bytes_;
    return S_OK;
  }
  HRESULT SetStateBytes(const std::vector<uint8_t>& bytes) override {
    // The same limit as in Load, so a state accepted here can be saved and loaded again. The
    // content is not checked; Quality falls back to its default when it cannot use the bytes.
    if (bytes.size() > kMaxStateBytes) return E_INVALIDARG;
    state_->Record("SetState " + std::to_string(bytes.size()) + " bytes");
    std::lock_guard lock(m_);
    bytes_ = bytes;
    dirty_ = true;
    return S_OK;
  }

  // IAMVfwCompressDialogs
  HRESULT ShowDialog(int dialog, win::HWND owner) override {
    // The query values only ask whether the dialogs exist, so they are answered without opening or
    // recording anything.
    if (dialog == VfwCompressDialog_QueryConfig || dialog == VfwCompressDialog_QueryAbout) return S_OK;
    if (dialog != VfwCompressDialog_Config && dialog != VfwCompressDialog_About) return E_INVALIDARG;
    state_->Record(dialog == VfwCompressDialog_Config ? "ShowDialog Config" : "ShowDialog About");
    RunDeviceDialog({device_->displayName, dialog, owner,
                     (dialog == VfwCompressDialog_Config ? "Configure " : "About ") + device_->friendlyName});
    return S_OK;
  }
  HRESULT GetState(void* state, int* size) override {
    if (!size) return E_POINTER;
    std::lock_guard lock(m_);
    // A null buffer asks for the size, so a caller can allocate and call again.
    if (!state) {
      *size = static_cast<int>(bytes_.size());
      return S_OK;
    }
    // A buffer that is too small gets nothing copied and *size stays as it was, unlike
    // ICM_GETSTATE, which copies as much as fits.
    if (*size < static_cast<int>(bytes_.size())) return E_INVALIDARG;
    std::memcpy(state, bytes_.data(), bytes_.size());
    *size = static_cast<int>(bytes_.size());
    return S_OK;
  }
  HRESULT SetState(void* state, int size) override {
    // A null pointer is allowed with size 0, which empties the state.
    if (size < 0 || static_cast<ULONG>(size) > kMaxStateBytes || (size > 0 && !state)) return E_INVALIDARG;
    std::lock_guard lock(m_);
    const BYTE* p = static_cast<const BYTE*>(state);
    bytes_.assign(p, p + size);
    dirty_ = true;
    return S_OK;
  }
  // ICM_GETSTATE: null buffer gives the size, else the bytes copied; ICM_SETSTATE: the
  // bytes taken. Other driver messages are not understood (E_NOTIMPL).
  HRESULT SendDriverMessage(int message, LONG_PTR param1, LONG_PTR param2) override {
    char text[48];
    std::snprintf(text, sizeof text, "SendDriverMessage 0x%X", static_cast<unsigned>(message));
    state_->Record(text);
    if (message == ICM_GETSTATE) {
      std::lock_guard lock(m_);
      // Driver messages return their byte count in the HRESULT itself, so a positive value here is
      // a length and not a status.
      if (!param1) return static_cast<HRESULT>(bytes_.size());
      // A negative length becomes 0 before the conversion to size_t, where it would turn into a
      // huge number. With an 8-byte state and param2 = 4, four bytes are copied and 4 is returned.
      size_t n = std::min(bytes_.size(), static_cast<size_t>(std::max<LONG_PTR>(param2, 0)));
      std::memcpy(reinterpret_cast<void*>(param1), bytes_.data(), n);
      return static_cast<HRESULT>(n);
    }
    if (message == ICM_SETSTATE) {
      // SetState locks m_ itself and the mutex is not recursive, so this branch must not hold it.
      if (FAILED(SetState(reinterpret_cast<void*>(param1), static_cast<int>(param2)))) return E_INVALIDARG;
      return static_cast<HRESULT>(param2);
    }
    return E_NOTIMPL;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The class implements the interface for every entry, so it has to be hidden here for entries
    // that are not VFW-style. COM requires the out pointer to be null on failure.
    if (riid == IID_IAMVfwCompressDialogs && !device_->compressor->vfwDialogs) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  HRESULT NewSample(com::ComPtr<IMediaSample>* sample) override {
    // Any sample the pointer still holds is released before the new one is stored, so it does not
    // leak.
    return OutputPin()->GetDeliveryBuffer(sample->ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
  }
  HRESULT Send(IMediaSample* sample) override { return OutputPin()->Deliver(sample); }

  // The state's second 32-bit word is the quality (1..100), when the state has that form.
  int Quality() {
    std::lock_guard lock(m_);
    // Only a state of exactly 8 bytes is taken to have this form. With the second word at 90 the
    // quality is 90; with 0 or 101 it is the default 75.
    if (bytes_.size() != 8) return kDefaultQuality;
    uint32_t q = 0;
    std::memcpy(&q, bytes_.data() + 4, 4);
    return q >= 1 && q <= 100 ? static_cast<int>(q) : kDefaultQuality;
  }

  // Shared ownership keeps the entry alive for as long as the filter exists, even if the catalogue
  // is replaced meanwhile.
  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
  // Guards bytes_ and dirty_.
  std::mutex m_;
  std::vector<BYTE> bytes_;
  bool dirty_ = false;
  // Null when CodecFor knows no encoder for the entry, so it is tested before use wherever
  // started_ does not already vouch for it.
  std::unique_ptr<Codec> codec_;
  bool started_ = false;  // under the filter lock; read on the streaming thread while running
};

}  // namespace

HRESULT CreateCompressorFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // Must come before the construction, because the constructor reads the compressor part of the
  // entry without testing it.
  if (!device.device->compressor) return E_UNEXPECTED;
  return com::CreateInstanceOf<CompressorFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices
