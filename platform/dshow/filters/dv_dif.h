// The DIF frame of SD DV (25 Mbit/s: 144,000 bytes at 625/50, 120,000 at 525/60): the checks
// of its header and ID blocks, and the 16-bit stereo sound carried in its audio blocks,
// placed and read through the shuffle table of libavcodec's DV profiles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/types.h"

namespace dshow::filters {

constexpr DWORD kDifFrameBytesPal = 144000;
constexpr DWORD kDifFrameBytesNtsc = 120000;
constexpr DWORD kDvAudioRate = 48000;
// The most sample frames a frame can hold (625/50 at 48 kHz).
constexpr DWORD kDvMaxSampleFrames = 1944;

DWORD DifFrameBytes(bool pal);
// Sound sample frames at 48 kHz in frame n (525/60 runs 1602, 1601, 1602, 1601, 1602).
DWORD DvSampleFramesAt(bool pal, uint64_t frameNumber);

// Whether the bytes are a whole SD DV frame: its size, and the ID of the header, subcode,
// VAUX, audio and first video block of every DIF sequence. pal tells the system found.
bool CheckDifFrame(const BYTE* frame, size_t size, bool* pal);

// Writes the audio source and control packs and the samples (interleaved stereo) into the
// audio blocks of a frame an encoder has laid out.
void PackDvAudio(BYTE* frame, bool pal, const int16_t* pcm, DWORD sampleFrames);
// Reads the sound of a checked frame into pcm (room for kDvMaxSampleFrames stereo frames):
// the number of sample frames, or -1 when the frame carries no 16-bit sound.
int UnpackDvAudio(const BYTE* frame, size_t size, int16_t* pcm, DWORD* sampleRate);

// The audio source and control packs (bytes 1..4, little-endian) a frame of this system
// carries, for the DVINFO of a media type.
DWORD DvAudioSourcePack(bool pal, DWORD sampleFrames);
DWORD DvAudioControlPack(bool pal);

}  // namespace dshow::filters

namespace dshow::filters {

inline constexpr IID IID_IDvFrameCounters = MakeGuid("3F4C8E21-7A0B-4C55-9D2E-6B1A0C9F7E42");

// What a DV filter made of the frames it was given: frames that failed the header check
// are dropped, counted and reported on stderr.
class IDvFrameCounters : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IDvFrameCounters;
  virtual LONG GoodFrames() = 0;
  virtual LONG BadFrames() = 0;
};

// Counts a bad frame and writes its line: "vcap: <filter>: DV frame <n> dropped (<why>)".
void ReportBadDvFrame(const char* filter, LONG frameIndex, const char* why);

}  // namespace dshow::filters
