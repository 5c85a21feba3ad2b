// DIF frame checks and DV sound. A DIF sequence is 150 blocks of 80 bytes: header, two
// subcode, three VAUX, then nine runs of one audio and fifteen video blocks. Each audio
// block carries a 5-byte pack at byte 3 and 36 big-endian samples from byte 8.
#include "platform/dshow/filters/dv_dif.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/dv_profile.h>
}

namespace dshow::filters {
namespace {

constexpr size_t kBlock = 80;
constexpr size_t kSequenceBlocks = 150;
constexpr BYTE kPackSource = 0x50;
constexpr BYTE kPackControl = 0x51;
constexpr BYTE kNoPack = 0xFF;
constexpr uint16_t kSampleError = 0x8000;  // DV's mark of a sample that could not be read

// Section types in the top three bits of a block's first ID byte.
enum Section : BYTE { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

int Sequences(bool pal) { return pal ? 12 : 10; }

const AVDVProfile* ProfileOf(bool pal) {
  return av_dv_codec_profile(720, pal ? 576 : 480, pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P);
}

BYTE* AudioBlock(BYTE* frame, int sequence, int block) {
  return frame + (static_cast<size_t>(sequence) * kSequenceBlocks + 6 + static_cast<size_t>(block) * 16) * kBlock;
}
const BYTE* AudioBlock(const BYTE* frame, int sequence, int block) {
  return AudioBlock(const_cast<BYTE*>(frame), sequence, block);
}

bool BlockIs(const BYTE* block, Section section, int sequence) {
  return (block[0] >> 5) == section && (block[1] >> 4) == sequence;
}

// Where the packs go in the nine audio blocks of even and odd sequences.
BYTE PackAt(int sequence, int block) {
  static constexpr BYTE kEven[9] = {kNoPack, kNoPack, kNoPack, kPackSource, kPackControl, kNoPack, kNoPack, kNoPack, kNoPack};
  static constexpr BYTE kOdd[9] = {kPackSource, kPackControl, kNoPack, kNoPack, kNoPack, kNoPack, kNoPack, kNoPack, kNoPack};
  return (sequence & 1 ? kOdd : kEven)[block];
}

void WritePack(BYTE* p, BYTE type, bool pal, DWORD sampleFrames) {
  DWORD bytes = 0xFFFFFFFF;
  if (type == kPackSource) bytes = DvAudioSourcePack(pal, sampleFrames);
  if (type == kPackControl) bytes = DvAudioControlPack(pal);
  p[0] = type;
  for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<BYTE>(bytes >> (8 * i));
}

}  // namespace

DWORD DifFrameBytes(bool pal) { return pal ? kDifFrameBytesPal : kDifFrameBytesNtsc; }

DWORD DvSampleFramesAt(bool pal, uint64_t frameNumber) {
  if (pal) return kDvAudioRate / 25;
  return frameNumber % 5 % 2 == 0 ? 1602 : 1601;  // 8008 in five frames: 48 kHz at 30000/1001
}

DWORD DvAudioSourcePack(bool pal, DWORD sampleFrames) {
  const AVDVProfile* p = ProfileOf(pal);
  const DWORD extra = sampleFrames - static_cast<DWORD>(p->audio_min_samples[0]);
  const BYTE b1 = static_cast<BYTE>(0xC0 | (extra & 0x3F));  // unlocked, samples above the least
  const BYTE b2 = 0x00;                                      // two channels in one block pair
  const BYTE b3 = static_cast<BYTE>(0xC0 | (pal ? 0x20 : 0x00));  // 50 or 60 fields, SD
  const BYTE b4 = 0x80;                                           // no emphasis, 48 kHz, 16-bit
  return b1 | (b2 << 8) | (b3 << 16) | (static_cast<DWORD>(b4) << 24);
}

DWORD DvAudioControlPack(bool pal) {
  const BYTE b1 = 0x1C;  // unrestricted copy, digital input, no compression information
  const BYTE b2 = 0xCF;  // no start or end point, original recording
  const BYTE b3 = static_cast<BYTE>(0x80 | (pal ? 0x20 : 0x78));  // forward, normal speed
  const BYTE b4 = 0xFF;
  return b1 | (b2 << 8) | (b3 << 16) | (static_cast<DWORD>(b4) << 24);
}

bool CheckDifFrame(const BYTE* frame, size_t size, bool* pal) {
  if (!frame || size < kDifFrameBytesNtsc) return false;
  const bool is625 = (frame[3] & 0x80) != 0;
  if (size != DifFrameBytes(is625)) return false;
  if ((frame[3] & 0x3F) != 0x3F) return false;  // reserved bits of the header pack
  for (int s = 0; s < Sequences(is625); ++s) {
    const BYTE* seq = frame + static_cast<size_t>(s) * kSequenceBlocks * kBlock;
    if (!BlockIs(seq, kHeader, s) || !BlockIs(seq + kBlock, kSubcode, s) || !BlockIs(seq + 2 * kBlock, kSubcode, s) ||
        !BlockIs(seq + 3 * kBlock, kVaux, s) || !BlockIs(seq + 6 * kBlock, kAudio, s) ||
        !BlockIs(seq + 7 * kBlock, kVideo, s))
      return false;
  }
  if (pal) *pal = is625;
  return true;
}

void PackDvAudio(BYTE* frame, bool pal, const int16_t* pcm, DWORD sampleFrames) {
  const AVDVProfile* p = ProfileOf(pal);
  const DWORD values = sampleFrames * 2;
  for (int s = 0; s < p->difseg_size; ++s) {
    for (int b = 0; b < 9; ++b) {
      BYTE* block = AudioBlock(frame, s, b);
      WritePack(block + 3, PackAt(s, b), pal, sampleFrames);
      for (int d = 8; d < 80; d += 2) {
        const DWORD at = p->audio_shuffle[s][b] + static_cast<DWORD>((d - 8) / 2 * p->audio_stride);
        if (at >= values) continue;
        auto v = static_cast<uint16_t>(std::max<int16_t>(pcm[at], -32767));
        block[d] = static_cast<BYTE>(v >> 8);
        block[d + 1] = static_cast<BYTE>(v);
      }
    }
  }
}

int UnpackDvAudio(const BYTE* frame, size_t size, int16_t* pcm, DWORD* sampleRate) {
  bool pal = false;
  if (!CheckDifFrame(frame, size, &pal)) return -1;
  const AVDVProfile* p = ProfileOf(pal);
  const BYTE* pack = AudioBlock(frame, 0, 3) + 3;
  if (pack[0] != kPackSource) return -1;
  const int frequency = pack[4] >> 3 & 0x07;
  const int quantisation = pack[4] & 0x07;
  if (quantisation != 0 || frequency > 2) return -1;
  static constexpr DWORD kRates[3] = {48000, 44100, 32000};
  const DWORD frames = static_cast<DWORD>(p->audio_min_samples[frequency]) + (pack[1] & 0x3F);
  if (frames > kDvMaxSampleFrames) return -1;
  const DWORD values = frames * 2;
  for (int s = 0; s < p->difseg_size; ++s) {
    for (int b = 0; b < 9; ++b) {
      const BYTE* block = AudioBlock(frame, s, b);
      for (int d = 8; d < 80; d += 2) {
        const DWORD at = p->audio_shuffle[s][b] + static_cast<DWORD>((d - 8) / 2 * p->audio_stride);
        if (at >= values) continue;
        uint16_t v = static_cast<uint16_t>(block[d] << 8 | block[d + 1]);
        pcm[at] = static_cast<int16_t>(v == kSampleError ? 0 : v);
      }
    }
  }
  if (sampleRate) *sampleRate = kRates[frequency];
  return static_cast<int>(frames);
}

}  // namespace dshow::filters

namespace dshow::filters {

void ReportBadDvFrame(const char* filter, LONG frameIndex, const char* why) {
  std::fprintf(stderr, "vcap: %s: DV frame %d dropped (%s)\n", filter, static_cast<int>(frameIndex), why);
  std::fflush(stderr);
}

}  // namespace dshow::filters
