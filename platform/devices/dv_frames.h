// The DV frames of the simulated camcorder: DIF-sized frames (144,000 bytes at 25 frames a
// second, 120,000 at 29.97) whose contents are this layer's own packing, so that a DV splitter
// and decoder of the layer can read them back: a 64-byte header, a small RGB24 picture of the
// test pattern, and 16-bit stereo PCM sound at 48 kHz; the rest of the frame is zero.
//
// Header (little-endian): 0 "VDV1"; 4 frame number (u32); 8 system (u8, 1 PAL, 0 NTSC);
// 9 time code hh mm ss ff (4 bytes BCD); 13 reserved; 16 picture width (u16), 18 height (u16);
// 20 picture offset (u32), 24 picture bytes (u32); 28 sample rate (u32); 32 channels (u16);
// 34 bits (u16); 36 sample frames (u32); 40 sound offset (u32); 44..63 reserved.
// The picture is a bottom-up DIB of RGB24 rows.
#pragma once
#include <cstdint>

#include "platform/devices/video_frames.h"
#include "platform/dshow/media_type.h"

namespace devices {

constexpr DWORD kDvFrameBytesPal = 144000;
constexpr DWORD kDvFrameBytesNtsc = 120000;
constexpr LONG kDvPictureWidth = 180;
constexpr LONG kDvPictureHeightPal = 144;
constexpr LONG kDvPictureHeightNtsc = 120;
constexpr DWORD kDvSampleRate = 48000;

struct DvFrameHeader {
  uint32_t frameNumber = 0;
  bool pal = true;
  BYTE timecode[4] = {};  // BCD hours, minutes, seconds, frames
  LONG pictureWidth = 0;
  LONG pictureHeight = 0;
  DWORD pictureOffset = 0;
  DWORD pictureBytes = 0;
  DWORD sampleRate = 0;
  WORD channels = 0;
  WORD bitsPerSample = 0;
  DWORD sampleFrames = 0;
  DWORD soundOffset = 0;
};

DWORD DvFrameBytes(bool pal);
dshow::REFERENCE_TIME DvFrameInterval(bool pal);
// Sound sample frames in frame n (NTSC alternates 1602 and 1601 in a run of five).
DWORD DvSampleFrames(bool pal, uint64_t frameNumber);
// The interleaved DV media type (MEDIATYPE_Interleaved, dvsd, FORMAT_DvInfo).
HRESULT MakeDvType(bool pal, dshow::AM_MEDIA_TYPE* mt);

class DvFrameWriter {
 public:
  HRESULT Configure(bool pal);
  // Writes frame n into dst (DvFrameBytes bytes); no allocation.
  void Write(BYTE* dst, uint32_t frameNumber, const BYTE timecode[4]);

 private:
  bool pal_ = true;
  FrameDrawer picture_;
  double phase_ = 0;
};

// Reads and checks the header of a frame; false when it is not one of these frames or its
// picture or sound would reach past size bytes.
bool ReadDvFrameHeader(const BYTE* frame, DWORD size, DvFrameHeader* header);

}  // namespace devices
