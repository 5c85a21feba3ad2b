// Making the camcorder's DV frames: pattern, encoder, sound and time code.
#include "platform/devices/dv_frames.h"

#include <cmath>
#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/dshow/filters/dv_dif.h"

namespace devices {
namespace {

using namespace dshow;

// Builds complete DV frames in the caller's buffer and describes them as a media type. Configure
// must succeed before Write, as it sizes the picture and sound buffers and opens the encoder.
// Write then encodes the picture and lays sound and time code into the finished frame, in that
// order, because the encoder fills the whole buffer. The tone's phase carries over from frame to
// frame.
constexpr double kToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kBlock = 80;
constexpr size_t kSequenceBlocks = 150;
constexpr BYTE kTimecodePack = 0x13;

LONG PictureHeight(bool pal) { return pal ? 576 : 480; }
int Sequences(bool pal) { return pal ? 12 : 10; }

// The time code pack in the first sub-code sync block of each sequence's two subcode blocks.
void WriteTimecode(BYTE* frame, bool pal, const BYTE timecode[4]) {
  for (int s = 0; s < Sequences(pal); ++s) {
    for (size_t b = 1; b <= 2; ++b) {
      // Skips the 3-byte block ID and the 3-byte sync block ID to reach the pack. Sequence 0 is
      // written at bytes 86 and 166, sequence 1 at 12086 and 12166.
      BYTE* pack = frame + (static_cast<size_t>(s) * kSequenceBlocks + b) * kBlock + 6;
      pack[0] = kTimecodePack;
      // The pack runs from frames to hours, the reverse of the timecode array.
      pack[1] = timecode[3];
      pack[2] = timecode[2];
      pack[3] = timecode[1];
      pack[4] = timecode[0];
    }
  }
}

}  // namespace

DWORD DvFrameBytes(bool pal) { return pal ? kDvFrameBytesPal : kDvFrameBytesNtsc; }

REFERENCE_TIME DvFrameInterval(bool pal) { return pal ? 400000 : 333667; }

DWORD DvSampleFrames(bool pal, uint64_t frameNumber) { return filters::DvSampleFramesAt(pal, frameNumber); }

HRESULT MakeDvType(bool pal, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Releases the old format block, so the caller must pass an initialised type.
  FreeMediaType(*mt);
  *mt = AM_MEDIA_TYPE{};
  mt->majortype = MEDIATYPE_Interleaved;
  mt->subtype = MEDIASUBTYPE_dvsd;
  mt->formattype = FORMAT_DvInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = DvFrameBytes(pal);
  DVINFO info;
  info.dwDVAAuxSrc = filters::DvAudioSourcePack(pal, DvSampleFrames(pal, 0));
  info.dwDVAAuxCtl = filters::DvAudioControlPack(pal);
  mt->pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(sizeof info));
  if (!mt->pbFormat) return E_OUTOFMEMORY;
  std::memcpy(mt->pbFormat, &info, sizeof info);
  mt->cbFormat = sizeof info;
  return S_OK;
}

HRESULT DvFrameWriter::Configure(bool pal) {
  pal_ = pal;
  phase_ = 0;
  HRESULT hr = picture_.Configure(720, PictureHeight(pal), MEDIASUBTYPE_I420);
  if (FAILED(hr)) return hr;
  image_.assign(picture_.ImageSize(), 0);
  sound_.assign(filters::kDvMaxSampleFrames * 2, 0);
  filters::VideoEncoderSettings s;
  s.codec = filters::VideoCodec::Dv;
  s.width = 720;
  s.height = PictureHeight(pal);
  s.inputSubtype = MEDIASUBTYPE_I420;
  s.frameInterval = DvFrameInterval(pal);
  return encoder_.Open(s);
}

HRESULT DvFrameWriter::Write(BYTE* dst, uint32_t frameNumber, const BYTE timecode[4]) {
  const LONG total = static_cast<LONG>(DvFrameBytes(pal_));
  picture_.Draw(image_.data(), frameNumber);
  LONG written = 0;
  bool key = false;
  HRESULT hr = encoder_.Encode(image_.data(), static_cast<LONG>(image_.size()), dst, total, &written, &key);
  if (FAILED(hr)) return hr;
  // The encoder must fill the frame exactly, since the steps below write at fixed places in it.
  if (written != total) return E_UNEXPECTED;
  const DWORD samples = DvSampleFrames(pal_, frameNumber);
  const double step = 2 * kPi * kToneHz / kDvSampleRate;
  for (DWORD i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(std::lround(std::sin(phase_) * 0.5 * 32767));
    sound_[2 * i] = sound_[2 * i + 1] = v;
    // An NTSC frame of 1602 samples holds 33.375 cycles of 48 samples, so restarting the phase for
    // each frame would click. The fmod keeps it small, preserving precision over long runs.
    phase_ = std::fmod(phase_ + step, 2 * kPi);
  }
  filters::PackDvAudio(dst, pal_, sound_.data(), samples);
  WriteTimecode(dst, pal_, timecode);
  return S_OK;
}

}  // namespace devices
