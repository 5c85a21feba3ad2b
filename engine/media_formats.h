// Media types as the graph parts use them (subtype names, unique filter names, format kinds,
// releasing a type with its format block, PCM audio formats and their names), and moving the
// selected video format, frame rate and audio format between the settings and the capture
// pins' stream configuration.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/lumicor_types.h"
#include "platform/dshow/media_type.h"

namespace lumicor {

class TLC;

// The subtype's display name from its registry text: a FOURCC, an RGB family name, or "".
std::string SubtypeName(const std::string& GuidText);
// BaseName, a blank, the tick count and a random number: a graph name no filter has yet.
std::string UniqueFilterName(const std::string& BaseName);
// The AVI multiplexer's master stream for the component's choice (1 or 2).
int MasterStreamIndex(int Choice);

// 1 video with VideoInfo, 2 video with VideoInfo2, 3 interleaved with DvInfo, 0 otherwise.
int MediaFormatKind(const dshow::AM_MEDIA_TYPE& MediaType);

// The fields of a VideoInfo or VideoInfo2 format block. Filled only when the block is long
// enough for its format type; a block from a driver is never read past its length.
struct TVideoFormatFields {
  win::RECT* Source = nullptr;
  win::RECT* Target = nullptr;
  dshow::REFERENCE_TIME* AvgTimePerFrame = nullptr;
  dshow::BITMAPINFOHEADER* Header = nullptr;
  bool IsVideoInfo2 = false;
};
bool GetVideoFormatFields(dshow::AM_MEDIA_TYPE& MediaType, TVideoFormatFields& Fields);

// Rate, bits and channels of the format, then block align and byte rate; other fields stay.
// An ordinal outside the enumeration leaves Wave as it is.
void FillWaveFormat(TAudioFormat Format, dshow::WAVEFORMATEX& Wave);
// "default", then one line per PCM format, each followed by CR LF; line i is ordinal i.
std::string BuildAudioFormatNames();
// The process-wide audio formats text, made with the device lists and freed with them.
void CreateAudioFormatNames();
void FreeAudioFormatNames();
const std::string& AudioFormatNames();

// Frees the format block (whenever it is set) and releases pUnk; the record stays.
void ClearMediaType(dshow::AM_MEDIA_TYPE* MediaType);
// ClearMediaType, then frees the record itself (task memory, as stream configuration and
// enumerators hand it out).
void DisposeMediaType(dshow::AM_MEDIA_TYPE* MediaType);
struct TMediaTypeDisposer {
  void operator()(dshow::AM_MEDIA_TYPE* MediaType) const { DisposeMediaType(MediaType); }
};
using TMediaTypePtr = std::unique_ptr<dshow::AM_MEDIA_TYPE, TMediaTypeDisposer>;

// Reading the device's format back into the settings, and applying the settings to it,
// through the video or audio stream configuration of the capture pins. Without it they do
// nothing.
void ReadVideoFrameRate(TLC& State);
void ReadVideoFormat(TLC& State);
void ConfigureVideoFrameRate(TLC& State);
// Force sets 320x240 with the selected subtype; otherwise the selected size.
void ConfigureVideoFormat(TLC& State, bool Force);
void ConfigureAudioFormat(TLC& State);

}  // namespace lumicor
