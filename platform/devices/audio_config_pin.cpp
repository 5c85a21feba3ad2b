// PCM formats and format negotiation of audio capture pins.
#include "platform/devices/audio_config_pin.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace devices {
namespace {

using namespace dshow;

constexpr LONG kBuffers = 4;
constexpr int kBuffersPerSecond = 10;
constexpr DWORD kRates[] = {8000, 11025, 22050, 44100};

}  // namespace

std::vector<PcmFormat> AllPcmFormats() {
  std::vector<PcmFormat> out;
  // This nesting fixes the order of the full list: entries 0 to 3 are the 8000 Hz formats, and
  // entry 15 is 44100 Hz, 16 bits, stereo.
  for (DWORD rate : kRates)
    for (WORD bits : {8, 16})
      for (WORD channels : {1, 2}) out.push_back({rate, bits, channels});
  return out;
}

WAVEFORMATEX WaveOf(const PcmFormat& f) {
  WAVEFORMATEX w;
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samplesPerSec;
  w.wBitsPerSample = f.bitsPerSample;
  w.nBlockAlign = static_cast<WORD>(f.channels * f.bitsPerSample / 8);
  // Bytes per frame times frames per second: 8-bit stereo at 22050 Hz gives 2 * 22050 = 44100.
  w.nAvgBytesPerSec = w.nBlockAlign * f.samplesPerSec;
  w.cbSize = 0;
  return w;
}

HRESULT MakeAudioType(const PcmFormat& f, CMediaType* mt) {
  WAVEFORMATEX w = WaveOf(f);
  mt->Clear();
  mt->SetType(MEDIATYPE_Audio);
  mt->SetSubtype(MEDIASUBTYPE_PCM);
  mt->SetFormatType(FORMAT_WaveFormatEx);
  mt->SetSampleSize(w.nBlockAlign);
  return mt->SetFormat(&w, sizeof w);
}

// Succeeds only for a PCM type whose format is in the given list and whose header is consistent,
// so a pin with fewer formats refuses the rest by passing its own list. On failure the output
// stays as it was.
bool PcmFormatOf(const AM_MEDIA_TYPE& mt, const std::vector<PcmFormat>& offered, PcmFormat* out) {
  constexpr ULONG kWaveFormatBytes = 16;  // a WAVEFORMAT without cbSize is enough
  if (!(mt.majortype == MEDIATYPE_Audio) || !(mt.subtype == MEDIASUBTYPE_PCM) ||
      !(mt.formattype == FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < kWaveFormatBytes)
    return false;
  WAVEFORMATEX w;
  std::memcpy(&w, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof w));
  PcmFormat f{w.nSamplesPerSec, w.wBitsPerSample, w.nChannels};
  if (w.wFormatTag != WAVE_FORMAT_PCM || std::find(offered.begin(), offered.end(), f) == offered.end()) return false;
  WAVEFORMATEX expected = WaveOf(f);
  // Rejects headers that contradict themselves, such as 8-bit mono with a block of 2 bytes.
  if (w.nBlockAlign != expected.nBlockAlign || w.nAvgBytesPerSec != expected.nAvgBytesPerSec) return false;
  *out = f;
  return true;
}

LONG PcmBufferBytes(const PcmFormat& f) {
  WAVEFORMATEX w = WaveOf(f);
  // The division drops fractions of a frame: 11025 Hz gives 1102 frames, or 4408 bytes in 16-bit
  // stereo.
  DWORD frames = std::max<DWORD>(1, f.samplesPerSec / kBuffersPerSecond);
  return static_cast<LONG>(frames * w.nBlockAlign);
}

// Faults and the reported count are copied out of the device, so the pin does not need that
// reference after construction.
AudioConfigPin::AudioConfigPin(const char* className, CSource* filter, std::vector<PcmFormat> formats, PcmFormat own,
                               const Device& device)
    : Extends(className, filter, L"Capture"),
      formats_(std::move(formats)),
      own_(own),
      faults_(device.faults),
      reportedCaps_(device.reportedCaps) {
  SetPinCategory(PIN_CATEGORY_CAPTURE);
}

HRESULT AudioConfigPin::CheckMediaType(const CMediaType& mt) {
  PcmFormat f;
  if (faults_.refuseQueryAccept) return VFW_E_TYPE_NOT_ACCEPTED;
  return PcmFormatOf(mt, formats_, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The chosen format alone, or the device's own first and then the others.
HRESULT AudioConfigPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (chosen_) return position == 0 ? MakeAudioType(*chosen_, mt) : VFW_S_NO_MORE_ITEMS;
  if (position == 0) return MakeAudioType(own_, mt);
  // The own format was given at position 0 and is passed over here, so n numbers the remaining
  // ones from 1.
  int n = 0;
  for (const auto& f : formats_) {
    if (f == own_) continue;
    if (++n == position) return MakeAudioType(f, mt);
  }
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT AudioConfigPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  CMediaType chosen;
  {
    std::lock_guard lock(Filter()->FilterLock());
    // Applies only when the caller names no type; an explicit one goes to the base unchanged.
    if (!pmt && chosen_) MakeAudioType(*chosen_, &chosen);
  }
  return CSourceStream::Connect(receivePin, chosen.IsValid() ? &chosen : pmt);
}

// Runs in two phases. Under the filter lock it checks the state and the format, and finishes there
// if no reconnect is needed. Otherwise it stores the new choice, releases the lock and lets peer
// and graph decide, going back to the old choice if either fails.
HRESULT AudioConfigPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  if (FAILED(faults_.setFormatFailure)) return faults_.setFormatFailure;
  std::unique_lock lock(Filter()->FilterLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  PcmFormat f;
  if (faults_.refuseQueryAccept || !PcmFormatOf(*pmt, formats_, &f)) return VFW_E_INVALIDMEDIATYPE;
  PcmFormat connected;
  if (!IsConnected() || (ConnectedFormat(&connected) && connected == f)) {
    chosen_ = f;
    return S_OK;
  }
  com::ComPtr<IPin> peer(GetConnected());
  IFilterGraph* graph = Filter()->Graph();
  if (!graph) return VFW_E_NOT_IN_GRAPH;
  CMediaType wanted;
  if (FAILED(MakeAudioType(f, &wanted))) return E_OUTOFMEMORY;
  auto old = chosen_;
  chosen_ = f;
  // Reconnecting leads back into Connect, which locks the filter again, and the peer is foreign
  // code; neither should be called with the lock held.
  lock.unlock();
  HRESULT hr = peer->QueryAccept(&wanted) == S_OK ? graph->Reconnect(this) : VFW_E_INVALIDMEDIATYPE;
  if (FAILED(hr)) {
    std::lock_guard relock(Filter()->FilterLock());
    chosen_ = old;
  }
  // Other success codes of Reconnect are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT AudioConfigPin::GetFormat(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  *pmt = nullptr;
  if (FAILED(faults_.getFormatFailure)) return faults_.getFormatFailure;
  CMediaType mt;
  {
    std::lock_guard lock(Filter()->FilterLock());
    PcmFormat f = chosen_ ? *chosen_ : own_;
    PcmFormat connected;
    // The connection's format counts only while SetFormat has chosen nothing; if it cannot be read
    // as an offered format, own_ stands.
    if (!chosen_ && IsConnected() && ConnectedFormat(&connected)) f = connected;
    if (FAILED(MakeAudioType(f, &mt))) return E_OUTOFMEMORY;
  }
  // Shortens the stated length to less than the 16 bytes PcmFormatOf requires, so the result no
  // longer passes as a format.
  if (faults_.shortFormatBlock) mt.cbFormat = std::min<ULONG>(mt.cbFormat, 8);
  *pmt = CreateMediaType(&mt);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioConfigPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  if (FAILED(faults_.capsCountFailure)) return faults_.capsCountFailure;
  int all = static_cast<int>(formats_.size());
  *count = reportedCaps_ < 0 ? all : std::min(reportedCaps_, all);
  *size = static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT AudioConfigPin::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
  if (!pmt || !caps) return E_POINTER;
  *pmt = nullptr;
  int count = 0, size = 0;
  if (index < 0) return E_INVALIDARG;
  // A failing count is treated like the end of the list, so callers that loop until S_FALSE stop
  // here too.
  if (FAILED(GetNumberOfCapabilities(&count, &size)) || index >= count) return S_FALSE;
  // Fault indexes are compared after the range check, so those at or beyond the reported count
  // have no effect.
  if (std::count(faults_.capsFailIndexes.begin(), faults_.capsFailIndexes.end(), index)) return E_FAIL;
  if (std::count(faults_.capsNullIndexes.begin(), faults_.capsNullIndexes.end(), index)) return S_FALSE;
  const PcmFormat& f = formats_[static_cast<size_t>(index)];
  // Each capability is a single point: every minimum equals its maximum, and the granularities
  // open no further choices.
  AUDIO_STREAM_CONFIG_CAPS record;
  record.guid = MEDIATYPE_Audio;
  record.MinimumChannels = record.MaximumChannels = f.channels;
  record.ChannelsGranularity = 1;
  record.MinimumBitsPerSample = record.MaximumBitsPerSample = f.bitsPerSample;
  record.BitsPerSampleGranularity = 8;
  record.MinimumSampleFrequency = record.MaximumSampleFrequency = f.samplesPerSec;
  record.SampleFrequencyGranularity = 1;
  std::memcpy(caps, &record, sizeof record);
  CMediaType mt;
  if (FAILED(MakeAudioType(f, &mt))) return E_OUTOFMEMORY;
  *pmt = CreateMediaType(&mt);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioConfigPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  PcmFormat f;
  // Buffer size follows from the agreed format, so a connection type outside the offered list
  // cannot be sized and is refused.
  if (!ConnectedFormat(&f)) return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG size = PcmBufferBytes(f);
  return RequestBuffers(allocator, request, kBuffers, size);
}

}  // namespace devices
