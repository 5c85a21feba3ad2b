// The DV frames of the simulated camcorder: real SD DV (libavcodec's dvvideo) of the moving
// test pattern at 720x576 (625/50, 144,000 bytes) or 720x480 (525/60, 120,000 bytes), with a
// 1 kHz half-scale tone as 16-bit stereo sound at 48 kHz in the frame's audio blocks and the
// tape's time code in its subcode, as a camcorder delivers them.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/devices/video_frames.h"
#include "platform/dshow/filters/av_video_codec.h"
#include "platform/dshow/media_type.h"

namespace devices {

constexpr DWORD kDvFrameBytesPal = 144000;
constexpr DWORD kDvFrameBytesNtsc = 120000;
constexpr DWORD kDvSampleRate = 48000;

DWORD DvFrameBytes(bool pal);
dshow::REFERENCE_TIME DvFrameInterval(bool pal);
// Sound sample frames in frame n (NTSC alternates 1602 and 1601 in a run of five).
DWORD DvSampleFrames(bool pal, uint64_t frameNumber);
// The interleaved DV media type (MEDIATYPE_Interleaved, dvsd, FORMAT_DvInfo).
HRESULT MakeDvType(bool pal, dshow::AM_MEDIA_TYPE* mt);

class DvFrameWriter {
 public:
  HRESULT Configure(bool pal);
  // Writes frame n into dst (DvFrameBytes bytes).
  HRESULT Write(BYTE* dst, uint32_t frameNumber, const BYTE timecode[4]);

 private:
  bool pal_ = true;
  FrameDrawer picture_;
  std::vector<BYTE> image_;
  std::vector<int16_t> sound_;
  dshow::filters::AvVideoEncoder encoder_;
  double phase_ = 0;
};

}  // namespace devices
