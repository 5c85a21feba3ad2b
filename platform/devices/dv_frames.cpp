// Packing and reading the simulated DV frames.
#include "platform/devices/dv_frames.h"

#include <cmath>
#include <cstring>

#include "platform/com/task_memory.h"

namespace devices {
namespace {

using namespace dshow;

constexpr DWORD kHeaderBytes = 64;
constexpr double kToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr BYTE kMagic[4] = {'V', 'D', 'V', '1'};

void Put16(BYTE* p, uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const BYTE* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const BYTE* p) { return Get16(p) | (Get16(p + 2) << 16); }

LONG PictureHeight(bool pal) { return pal ? kDvPictureHeightPal : kDvPictureHeightNtsc; }

}  // namespace

DWORD DvFrameBytes(bool pal) { return pal ? kDvFrameBytesPal : kDvFrameBytesNtsc; }

REFERENCE_TIME DvFrameInterval(bool pal) { return pal ? 400000 : 333667; }

DWORD DvSampleFrames(bool pal, uint64_t frameNumber) {
  if (pal) return kDvSampleRate / 25;
  return frameNumber % 5 % 2 == 0 ? 1602 : 1601;  // 8008 in five frames: 48 kHz at 30000/1001
}

HRESULT MakeDvType(bool pal, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  FreeMediaType(*mt);
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = MEDIATYPE_Interleaved;
  mt->subtype = MEDIASUBTYPE_dvsd;
  mt->formattype = FORMAT_DvInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = DvFrameBytes(pal);
  DVINFO info;  // the sound format is in each frame's header
  mt->pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(sizeof info));
  if (!mt->pbFormat) return E_OUTOFMEMORY;
  std::memcpy(mt->pbFormat, &info, sizeof info);
  mt->cbFormat = sizeof info;
  return S_OK;
}

HRESULT DvFrameWriter::Configure(bool pal) {
  pal_ = pal;
  phase_ = 0;
  return picture_.Configure(kDvPictureWidth, PictureHeight(pal), MEDIASUBTYPE_RGB24);
}

void DvFrameWriter::Write(BYTE* dst, uint32_t frameNumber, const BYTE timecode[4]) {
  const DWORD total = DvFrameBytes(pal_);
  const DWORD pictureBytes = picture_.ImageSize();
  const DWORD samples = DvSampleFrames(pal_, frameNumber);
  const DWORD soundOffset = kHeaderBytes + pictureBytes;
  std::memset(dst, 0, total);
  std::memcpy(dst, kMagic, 4);
  Put32(dst + 4, frameNumber);
  dst[8] = pal_ ? 1 : 0;
  std::memcpy(dst + 9, timecode, 4);
  Put16(dst + 16, kDvPictureWidth);
  Put16(dst + 18, static_cast<uint32_t>(PictureHeight(pal_)));
  Put32(dst + 20, kHeaderBytes);
  Put32(dst + 24, pictureBytes);
  Put32(dst + 28, kDvSampleRate);
  Put16(dst + 32, 2);
  Put16(dst + 34, 16);
  Put32(dst + 36, samples);
  Put32(dst + 40, soundOffset);
  picture_.Draw(dst + kHeaderBytes, frameNumber);
  BYTE* sound = dst + soundOffset;
  const double step = 2 * kPi * kToneHz / kDvSampleRate;
  for (DWORD i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(std::lround(std::sin(phase_) * 0.5 * 32767));
    Put16(sound + i * 4, static_cast<uint16_t>(v));
    Put16(sound + i * 4 + 2, static_cast<uint16_t>(v));
    phase_ = std::fmod(phase_ + step, 2 * kPi);
  }
}

bool ReadDvFrameHeader(const BYTE* frame, DWORD size, DvFrameHeader* h) {
  if (!frame || !h || size < kHeaderBytes || std::memcmp(frame, kMagic, 4) != 0) return false;
  h->frameNumber = Get32(frame + 4);
  h->pal = frame[8] == 1;
  std::memcpy(h->timecode, frame + 9, 4);
  h->pictureWidth = static_cast<LONG>(Get16(frame + 16));
  h->pictureHeight = static_cast<LONG>(Get16(frame + 18));
  h->pictureOffset = Get32(frame + 20);
  h->pictureBytes = Get32(frame + 24);
  h->sampleRate = Get32(frame + 28);
  h->channels = static_cast<WORD>(Get16(frame + 32));
  h->bitsPerSample = static_cast<WORD>(Get16(frame + 34));
  h->sampleFrames = Get32(frame + 36);
  h->soundOffset = Get32(frame + 40);
  auto fits = [size](uint64_t offset, uint64_t bytes) { return offset <= size && bytes <= size - offset; };
  uint64_t soundBytes = static_cast<uint64_t>(h->sampleFrames) * h->channels * (h->bitsPerSample / 8);
  return fits(h->pictureOffset, h->pictureBytes) && fits(h->soundOffset, soundBytes) &&
         h->pictureBytes == ImageSizeOf(h->pictureWidth, h->pictureHeight, MEDIASUBTYPE_RGB24);
}

}  // namespace devices
