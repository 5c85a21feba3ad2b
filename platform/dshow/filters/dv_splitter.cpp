// The DV Splitter. The video output hands on the input's own buffers (as a tee does); the
// audio output unshuffles each frame's sound straight into a buffer of its allocator.
#include "platform/dshow/filters/dv_splitter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/tee_output.h"

namespace dshow::filters {
namespace {

// Takes DV frames from a dvsd input and sends them on as video without copying, while the sound
// inside them is unshuffled into separate PCM samples. The outputs do not exist until the input
// connects: MakeOutputs creates them and stores the video system and sample rate read from the
// input type, and the output pins build the types they offer from those two values. While
// streaming, the input pin hands samples to DvSplitter::Receive, which checks a frame against the
// stored system, counts it, and delivers its sound before its picture.
constexpr LONG kAudioBuffers = 4;

// Reads the video system from the audio source pack in the DVINFO. DvAudioSourcePack puts the
// 50-field flag 0x20 in the pack's third byte, hence the shift by 16: a third byte of 0xE0 means
// 625/50 and 0xC0 means 525/60. A zero pack counts as not filled in, and the sample size decides
// instead.
bool PalOf(const CMediaType& in) {
  if (in.formattype == FORMAT_DvInfo && in.cbFormat >= sizeof(DVINFO) && in.pbFormat) {
    DVINFO info;
    std::memcpy(&info, in.pbFormat, sizeof info);
    if (info.dwDVAAuxSrc) return (info.dwDVAAuxSrc >> 16 & 0x20) != 0;
  }
  // Only exactly 120,000 bytes means 525/60 here; any other size, zero included, is taken as
  // 625/50.
  return in.lSampleSize != kDifFrameBytesNtsc;
}

// The sampling frequency code sits in bits 3 to 5 of the pack's fourth byte, which are bits 27 to
// 29 of the DWORD. A fourth byte of 0x80 gives code 0 and 48000, and 0x90 gives code 2 and 32000.
// Codes above 2, an empty pack or another format type fall back to 48 kHz.
DWORD RateOf(const CMediaType& in) {
  if (in.formattype == FORMAT_DvInfo && in.cbFormat >= sizeof(DVINFO) && in.pbFormat) {
    DVINFO info;
    std::memcpy(&info, in.pbFormat, sizeof info);
    static constexpr DWORD kRates[3] = {48000, 44100, 32000};
    const DWORD frequency = info.dwDVAAuxSrc >> 27 & 0x07;
    if (info.dwDVAAuxSrc && frequency < 3) return kRates[frequency];
  }
  return kDvAudioRate;
}

HRESULT MakeVideoType(bool pal, CMediaType* mt) {
  mt->Clear();
  mt->SetType(MEDIATYPE_Video);
  mt->SetSubtype(MEDIASUBTYPE_dvsd);
  mt->SetFormatType(FORMAT_VideoInfo);
  mt->bFixedSizeSamples = TRUE;
  mt->SetSampleSize(DifFrameBytes(pal));
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = pal ? 400000 : 333667;
  vih.rcSource = vih.rcTarget = RECT{0, 0, 720, pal ? 576 : 480};
  // Both systems come to the same figure: 144,000 * 8 * 25 and 120,000 * 8 * 30 are each
  // 28,800,000 bits per second.
  vih.dwBitRate = DifFrameBytes(pal) * 8 * (pal ? 25 : 30);
  vih.bmiHeader.biWidth = 720;
  vih.bmiHeader.biHeight = pal ? 576 : 480;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = MEDIASUBTYPE_dvsd.Data1;
  vih.bmiHeader.biSizeImage = DifFrameBytes(pal);
  return mt->SetFormat(&vih, sizeof vih);
}

HRESULT MakeAudioType(DWORD rate, CMediaType* mt) {
  mt->Clear();
  mt->SetType(MEDIATYPE_Audio);
  mt->SetSubtype(MEDIASUBTYPE_PCM);
  mt->SetFormatType(FORMAT_WaveFormatEx);
  mt->bFixedSizeSamples = TRUE;
  // One sample frame is two channels of 16 bits, so 4 bytes. The same 4 is the block alignment and
  // the factor between sample frames and bytes in DecideBufferSize and DeliverSound.
  mt->SetSampleSize(4);
  WAVEFORMATEX w;
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = rate * 4;
  return mt->SetFormat(&w, sizeof w);
}

class DvSplitter;

class SplitterInputPin : public CBaseInputPin {
 public:
  explicit SplitterInputPin(DvSplitter* splitter);
  // Plain dvsd video is accepted as well as interleaved DV, but MakeOutputs creates an audio
  // output only for the interleaved major type.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    bool major = mt.majortype == MEDIATYPE_Interleaved || mt.majortype == MEDIATYPE_Video;
    return major && mt.subtype == MEDIASUBTYPE_dvsd ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  // Not owned. The pins are members of the splitter, so it outlives them.
  DvSplitter* splitter_;
};

class VideoOutputPin : public TeeOutputPin {
 public:
  VideoOutputPin(DvSplitter* splitter, CBaseInputPin* input);
  // Compares only major type and subtype, so a peer may propose a different format block. The
  // audio output is stricter and wants the whole type equal.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    CMediaType own;
    if (FAILED(GetMediaType(0, &own))) return VFW_E_TYPE_NOT_ACCEPTED;
    return mt.majortype == own.majortype && mt.subtype == own.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override;

 private:
  DvSplitter* splitter_;
};

class AudioOutputPin : public CBaseOutputPin {
 public:
  AudioOutputPin(DvSplitter* splitter);
  HRESULT CheckMediaType(const CMediaType& mt) override {
    CMediaType own;
    if (GetMediaType(0, &own) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return CMediaType::Equal(mt, own) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // UnpackDvAudio is not told the size of its target, so a buffer must hold the largest frame of
  // sound: 1944 sample frames * 4 bytes = 7776 bytes. An allocator that settles for less fails the
  // connection.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, kAudioBuffers);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kDvMaxSampleFrames * 4);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= static_cast<LONG>(kDvMaxSampleFrames * 4) ? S_OK : E_FAIL;
  }

 private:
  DvSplitter* splitter_;
};

class DvSplitter : public com::Extends<CBaseFilter, IDVSplitter, IDvFrameCounters> {
 public:
  DvSplitter() : Extends("DvSplitter", CLSID_DVSplitter), input_(this) {}

  // MakeOutputs creates the video pin before the audio pin, so the count runs 1, 2, 3 and pin 2
  // never exists without pin 1.
  int GetPinCount() override { return video_ ? (audio_ ? 3 : 2) : 1; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &input_;
    if (n == 1) return video_.get();
    if (n == 2) return audio_.get();
    return nullptr;
  }
  HRESULT Pause() override {
    // Only a start from stopped resets the numbering. Pausing a running graph keeps it, so
    // reported frame numbers count from the start of the run. The good and bad totals are not
    // reset here.
    if (IsStopped()) {
      videoFrames_ = 0;
      frames_ = 0;
    }
    return CBaseFilter::Pause();
  }

  HRESULT DiscardAlternateVideoFrames(int discard) override {
    discard_.store(discard != 0);
    return S_OK;
  }
  LONG GoodFrames() override { return good_.load(); }
  LONG BadFrames() override { return bad_.load(); }

  // The outputs come with the first connection of the input and stay with the filter.
  void MakeOutputs() {
    const CMediaType& in = input_.CurrentMediaType();
    pal_ = PalOf(in);
    rate_ = RateOf(in);
    // Pins made by an earlier connection are kept; a new connection only changes the system and
    // rate they offer.
    if (!video_) video_ = std::make_unique<VideoOutputPin>(this, &input_);
    if (!audio_ && in.majortype == MEDIATYPE_Interleaved) audio_ = std::make_unique<AudioOutputPin>(this);
    // The pin list may have changed, and the new version lets pin enumerators notice it.
    IncrementPinVersion();
  }
  bool Pal() const { return pal_; }
  DWORD Rate() const { return rate_; }

  // Streaming thread.
  HRESULT Receive(IMediaSample* sample) {
    // Counted before the checks, so a reported index is the position in the incoming stream with
    // bad frames included.
    const LONG index = frames_++;
    BYTE* data = nullptr;
    bool pal = false;
    // A negative length is raised to 0, which CheckDifFrame refuses as too short; cast directly to
    // size_t it would become a huge size.
    if (FAILED(sample->GetPointer(&data)) ||
        !CheckDifFrame(data, static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)), &pal)) {
      ++bad_;
      ReportBadDvFrame("DV Splitter", index, "not a whole DV frame");
      // A bad frame is answered with S_OK so that the upstream filter goes on sending.
      return S_OK;
    }
    // A valid frame of the other system must not go further: the connected video type states a
    // fixed frame size, and DeliverSound passes DifFrameBytes(pal_) as the size of the data.
    if (pal != pal_) {
      ++bad_;
      ReportBadDvFrame("DV Splitter", index, "another video system than the connection's");
      return S_OK;
    }
    ++good_;
    HRESULT result = S_OK;
    // A failure in the sound does not hold back the picture. If both fail, the video's error is
    // the one returned.
    if (audio_ && audio_->IsConnected()) result = DeliverSound(sample, data);
    // The counter moves only while discarding is on, because && stops at a false discard_. From 0,
    // frames 0, 2 and 4 go out and 1, 3 and 5 are held back; the sound has already been delivered
    // by then.
    const bool skip = discard_.load() && (videoFrames_++ % 2 == 1);
    if (video_->IsConnected() && !skip) {
      HRESULT hr = video_->DeliverShared(sample);
      if (FAILED(hr)) result = hr;
    }
    return result;
  }
  HRESULT EndOfStream() {
    for (CBaseOutputPin* out : Outputs())
      if (out->IsConnected()) out->DeliverEndOfStream();
    return S_OK;
  }
  HRESULT Flush(bool begin) {
    for (CBaseOutputPin* out : Outputs())
      if (out->IsConnected()) begin ? out->DeliverBeginFlush() : out->DeliverEndFlush();
    return S_OK;
  }

 private:
  std::array<CBaseOutputPin*, 2> Outputs() { return {video_.get(), audio_.get()}; }

  // Fills one audio buffer from one frame. A return before Deliver sends nothing, and the ComPtr
  // releases the buffer. The size is tested again here because UnpackDvAudio writes without a
  // limit of its own.
  HRESULT DeliverSound(IMediaSample* in, const BYTE* frame) {
    com::ComPtr<IMediaSample> out;
    HRESULT hr = audio_->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* pcm = nullptr;
    if (FAILED(out->GetPointer(&pcm)) || out->GetSize() < static_cast<LONG>(kDvMaxSampleFrames * 4)) return E_UNEXPECTED;
    DWORD rate = 0;
    int frames = UnpackDvAudio(frame, DifFrameBytes(pal_), reinterpret_cast<int16_t*>(pcm), &rate);
    // The connected type promises one fixed rate, so a frame recorded at another is left out of
    // the sound rather than played at the wrong speed. This still returns S_OK, and its picture
    // goes on.
    if (frames <= 0 || rate != rate_) return S_OK;  // a frame without sound of the connection's kind
    // The length follows the frame: 1602 sample frames give 6408 bytes and 1601 give 6404.
    out->SetActualDataLength(frames * 4);
    REFERENCE_TIME start = 0, stop = 0;
    // Only S_OK means that both start and stop are valid; with any other result no times are
    // copied.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    return audio_->Deliver(out.Get());
  }

  // Declared before the outputs, so it is destroyed after them: the video pin is constructed with
  // a pointer to this input.
  SplitterInputPin input_;
  std::unique_ptr<VideoOutputPin> video_;
  std::unique_ptr<AudioOutputPin> audio_;
  bool pal_ = true;  // set with the connection
  DWORD rate_ = kDvAudioRate;
  std::atomic<bool> discard_{false};
  LONG frames_ = 0;  // streaming thread, reset while stopped
  LONG videoFrames_ = 0;
  std::atomic<LONG> good_{0};
  std::atomic<LONG> bad_{0};
};

SplitterInputPin::SplitterInputPin(DvSplitter* splitter)
    : CBaseInputPin("DvSplitterInput", splitter, L"Input"), splitter_(splitter) {}

// The base class goes first because MakeOutputs reads the input's current media type, and outputs
// must not appear for a connection that failed.
HRESULT SplitterInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  if (SUCCEEDED(hr)) splitter_->MakeOutputs();
  return hr;
}

// Anything but S_OK from the base class, success codes included, goes back to the caller and the
// sample is not processed.
HRESULT SplitterInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  return hr == S_OK ? splitter_->Receive(sample) : hr;
}

HRESULT SplitterInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  return hr == S_OK ? splitter_->EndOfStream() : hr;
}

HRESULT SplitterInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return splitter_->Flush(true);
}

HRESULT SplitterInputPin::EndFlush() {
  CBaseInputPin::EndFlush();
  return splitter_->Flush(false);
}

VideoOutputPin::VideoOutputPin(DvSplitter* splitter, CBaseInputPin* input)
    : TeeOutputPin("DvSplitterVideo", splitter, input, L"DVVidOut0"), splitter_(splitter) {}

HRESULT VideoOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return MakeVideoType(splitter_->Pal(), mt);
}

AudioOutputPin::AudioOutputPin(DvSplitter* splitter)
    : CBaseOutputPin("DvSplitterAudio", splitter, L"AudOut00"), splitter_(splitter) {}

HRESULT AudioOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return MakeAudioType(splitter_->Rate(), mt);
}

const com::BuiltInClass kDvSplitterClass(CLSID_DVSplitter, "DvSplitter", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<DvSplitter>(riid, ppv);
});

// Registered for interleaved DV only, which is narrower than what SplitterInputPin::CheckMediaType
// accepts.
const BuiltInFilter kDvSplitterFilter({CLSID_DVSplitter, L"DV Splitter", MERIT_NORMAL, {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}}});

}  // namespace
}  // namespace dshow::filters
