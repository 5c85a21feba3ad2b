// Media types, PCM audio formats, and the selected video format, frame rate and audio format
// applied to the capture pins and read back from them. Format blocks come from drivers, so a
// block is used only when its type and length say it holds the record read from it.
#include "engine/media_formats.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/component_state.h"
#include "engine/format_discovery.h"
#include "engine/graph_utils.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/com/task_memory.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/clock.h"

namespace lumicor {
namespace {

using dshow::AM_MEDIA_TYPE;

// ---- audio formats ------------------------------------------------------------------------

struct TPcmFormat {
  uint32_t SamplesPerSec;
  uint16_t BitsPerSample;
  uint16_t Channels;
};

// Indexed directly by TAudioFormat, so the rows must keep the order of that enumeration. Row 0
// stands for af_default and holds the same values as af_22050_16b_2ch.
constexpr std::array<TPcmFormat, 17> kPcmFormats = {{
    {22050, 16, 2},
    {8000, 8, 1},
    {8000, 8, 2},
    {8000, 16, 1},
    {8000, 16, 2},
    {11025, 8, 1},
    {11025, 8, 2},
    {11025, 16, 1},
    {11025, 16, 2},
    {22050, 8, 1},
    {22050, 8, 2},
    {22050, 16, 1},
    {22050, 16, 2},
    {44100, 8, 1},
    {44100, 8, 2},
    {44100, 16, 1},
    {44100, 16, 2},
}};
// Catches a row added or lost against the enumeration, but not two rows swapped.
static_assert(kPcmFormats.size() == af_44100_16b_2ch + 1);

// The fields a PCM format block holds before cbSize.
constexpr size_t kPcmWaveFormatSize = 16;

// One string shared by the create, free and read functions below. AudioFormatNames hands out a
// reference to it, so freeing the names also empties what a caller still refers to.
std::string& AudioFormatNamesText() {
  static std::string text;
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---- stream configuration -----------------------------------------------------------------

// The device's current format, or null; Result gets what GetFormat returned.
TMediaTypePtr GetStreamFormat(dshow::IAMStreamConfig* Config, HRESULT& Result) {
  AM_MEDIA_TYPE* raw = nullptr;
  Result = Config->GetFormat(&raw);
  // The returned pointer takes over the type that GetFormat allocated, so callers can return early
  // without releasing it.
  return TMediaTypePtr(raw);
}

// GetFormat with its report at level 3, code 29; null when it failed or gave no type.
TMediaTypePtr GetVideoFormat(TLC& State) {
  HRESULT hr = S_OK;
  TMediaTypePtr mt = GetStreamFormat(State.VideoStreamConfig.Get(), hr);
  if (!LogResult(State, hr, lvError, 29, "get Video format")) return nullptr;
  return mt;
}

// Two decimals of the frame rate kept, not rounded; 0 when nothing usable is left.
double TruncatedFrameRate(double FrameRate) {
  // For example 29.976 becomes 2997.6, is cut to 2997 and gives 29.97, while 0.004 becomes 0.4 and
  // gives 0.
  const double hundredths = FrameRate * 100;
  // Trunc needs a value that fits a 64-bit integer, whose limit is about 9.22e18; NaN and infinity
  // are turned away here as well.
  if (!std::isfinite(hundredths) || std::fabs(hundredths) >= 9.0e18) return 0;
  return static_cast<double>(vcl::Trunc(hundredths)) / 100;
}

// Gives the first line with exactly this width and height, or -1 when the list has none.
int LineIndexOfSize(const vcl::TStringList& Sizes, int32_t Width, int32_t Height) {
  for (int i = 0; i < Sizes.Count(); ++i) {
    int32_t w = 0, h = 0;
    ParseVideoSize(Sizes, i, w, h);
    if (w == Width && h == Height) return i;
  }
  return -1;
}

// The subtype the selection names; false for a line that is not a GUID (a damaged cache).
bool SelectedSubtype(const TLC& State, int32_t Index, com::GUID& Subtype) {
  const std::string& text = State.VideoSubtypes[Index];
  if (com::GUIDFromString(text, &Subtype) == S_OK) return true;
  WriteProcessLog(nullptr, "ERROR: set video format: subtype line " + std::to_string(Index) + " is not a GUID: \"" +
                               text + "\"; the device keeps its format");
  return false;
}

// The steps of ConfigureVideoFormat before its report: false only when the device refused
// the format or the selected subtype could not be read.
bool ApplyVideoFormat(TLC& State, bool Force) {
  // True here means there is nothing to set, so ConfigureVideoFormat reports no error.
  if (!State.VideoStreamConfig || State.VideoSizes.Count() == 0) return true;
  // A reference into the settings table: the correction to 0 below changes the stored setting, not
  // a copy.
  int32_t& videoSize = VideoEntry(State, "VideoSize").IntValue;
  if (VideoEntry(State, "_IsVfw").BoolValue && videoSize == 0) return true;
  // The stored index goes back to 0 and this call ends without touching the device.
  if (videoSize < 0 || videoSize >= State.VideoSizes.Count()) {
    videoSize = 0;
    LogIf(State, true, lvWarning, 40, "VideoSize index out of range, default size used");
    return true;
  }
  int32_t width = 320, height = 240;
  // With Force the selected size is ignored and 320 by 240 is requested; the selected subtype
  // still applies.
  if (!Force) ParseVideoSize(State.VideoSizes, videoSize, width, height);
  int32_t& videoSubtype = VideoEntry(State, "VideoSubtype").IntValue;
  if (videoSubtype < 0 || videoSubtype >= State.VideoSubtypes.Count()) videoSubtype = 0;

  HRESULT hr = S_OK;
  TMediaTypePtr mt = GetStreamFormat(State.VideoStreamConfig.Get(), hr);
  // A failed read is logged here under its own code, so returning true keeps ConfigureVideoFormat
  // from reporting it again as code 63.
  if (!LogResult(State, hr, lvError, 29, "get Video format") || !mt) return true;
  // Without subtype lines (a damaged cache) the device's own subtype stays.
  if (State.VideoSubtypes.Count() > 0) {
    com::GUID subtype;
    if (!SelectedSubtype(State, videoSubtype, subtype)) return false;
    CopyGUID(mt->subtype, subtype);
  }
  // The kind depends on the major type and format type, so the subtype written above does not
  // affect it.
  const int kind = MediaFormatKind(*mt);
  TVideoFormatFields fields;
  if ((kind == 1 || kind == 2) && GetVideoFormatFields(*mt, fields)) {
    // Header points into the format block owned by mt, so these writes change what SetFormat
    // sends.
    fields.Header->biWidth = width;
    fields.Header->biHeight = height;
  } else if (kind != 3) {
    return true;
  }
  // Any result other than S_OK counts as a refusal, S_FALSE included.
  return State.VideoStreamConfig->SetFormat(mt.get()) == S_OK;
}

}  // namespace

// ---- names --------------------------------------------------------------------------------

std::string SubtypeName(const std::string& GuidText) {
  const std::string& t = GuidText;
  // The length check covers the positions read below, up to the end of the second group at index
  // 13.
  if (t.size() < 15 || t[0] != '{' || t[9] != '-') return "";
  // The second group 524F marks the DirectShow RGB subtypes, whose first group is not a FOURCC and
  // is looked up in a table instead.
  if (t.compare(10, 4, "524F") != 0) {
    // The first group's bytes from its end: the FOURCC in memory order.
    std::string name;
    // For {32595559-0000-...} the pairs are read as 59, 55, 59, 32, which are the characters YUY2.
    for (size_t at : {7u, 5u, 3u, 1u}) {
      const int high = HexDigitValue(t[at]), low = HexDigitValue(t[at + 1]);
      if (high < 0 || low < 0) return "";
      name += static_cast<char>(high * 16 + low);
    }
    return name;
  }
  static const struct {
    const char* group;
    const char* name;
  } kRgb[] = {{"E436EB78", "RGB1"},   {"E436EB79", "RGB4"},  {"E436EB7A", "RGB8"}, {"E436EB7B", "RGB565"},
              {"E436EB7C", "RGB555"}, {"E436EB7D", "RGB24"}, {"E436EB7E", "RGB32"}};
  const std::string group = t.substr(1, 8);
  for (const auto& row : kRgb)
    if (group == row.group) return row.name;
  // The marker was there but the first group is not in the table, so a general name is given.
  return "RGB";
}

std::string UniqueFilterName(const std::string& BaseName) {
  // The tick count and a random number from 0 to 999999 run together make a repeated name
  // unlikely, though not impossible.
  return BaseName + " " + std::to_string(win::GetTickCount()) + std::to_string(vcl::Random(1000000));
}

// Choice 1 gives stream 1 and choice 2 gives -1; other values fall back to stream 0.
int MasterStreamIndex(int Choice) { return Choice == 1 ? 1 : Choice == 2 ? -1 : 0; }

// Returns 1 for VideoInfo, 2 for VideoInfo2, 3 for interleaved DV and 0 for the rest. It does not
// look at the format block, so a caller that reads the block must still go through
// GetVideoFormatFields.
int MediaFormatKind(const AM_MEDIA_TYPE& MediaType) {
  if (MediaType.majortype == dshow::MEDIATYPE_Video) {
    if (MediaType.formattype == dshow::FORMAT_VideoInfo) return 1;
    if (MediaType.formattype == dshow::FORMAT_VideoInfo2) return 2;
  } else if (MediaType.majortype == dshow::MEDIATYPE_Interleaved && MediaType.formattype == dshow::FORMAT_DvInfo) {
    return 3;
  }
  return 0;
}

// The pointers handed out lead into MediaType's own block: they allow changes in place and are
// valid only as long as that block. Fields is cleared first, so a false result leaves no old
// pointers behind.
bool GetVideoFormatFields(AM_MEDIA_TYPE& MediaType, TVideoFormatFields& Fields) {
  Fields = {};
  if (!MediaType.pbFormat) return false;
  if (MediaType.formattype == dshow::FORMAT_VideoInfo2) {
    // A driver may announce the format type with a shorter block; reading the record would then
    // run past its end.
    if (MediaType.cbFormat < sizeof(dshow::VIDEOINFOHEADER2)) return false;
    auto* vih = reinterpret_cast<dshow::VIDEOINFOHEADER2*>(MediaType.pbFormat);
    Fields = {&vih->rcSource, &vih->rcTarget, &vih->AvgTimePerFrame, &vih->bmiHeader, true};
    return true;
  }
  if (MediaType.formattype == dshow::FORMAT_VideoInfo) {
    if (MediaType.cbFormat < sizeof(dshow::VIDEOINFOHEADER)) return false;
    auto* vih = reinterpret_cast<dshow::VIDEOINFOHEADER*>(MediaType.pbFormat);
    Fields = {&vih->rcSource, &vih->rcTarget, &vih->AvgTimePerFrame, &vih->bmiHeader, false};
    return true;
  }
  return false;
}

// ---- audio formats ------------------------------------------------------------------------

void FillWaveFormat(TAudioFormat Format, dshow::WAVEFORMATEX& Wave) {
  // A value outside the enumeration leaves Wave as it was. The format tag and cbSize are not set
  // here in any case, so the caller must see to them.
  if (Format < af_default || Format > af_44100_16b_2ch) return;
  const TPcmFormat& f = kPcmFormats[static_cast<size_t>(Format)];
  Wave.nSamplesPerSec = f.SamplesPerSec;
  Wave.wBitsPerSample = f.BitsPerSample;
  Wave.nChannels = f.Channels;
  // Bytes for one sample of all channels: 16-bit stereo gives 2 * 16 / 8 = 4, and at 44100 Hz the
  // next line gives 176400 bytes per second.
  Wave.nBlockAlign = static_cast<dshow::WORD>(Wave.nChannels * Wave.wBitsPerSample / 8);
  Wave.nAvgBytesPerSec = Wave.nBlockAlign * Wave.nSamplesPerSec;
}

std::string BuildAudioFormatNames() {
  std::string text = "default\r\n";
  char line[64];
  for (size_t i = 1; i < kPcmFormats.size(); ++i) {
    const TPcmFormat& f = kPcmFormats[i];
    std::snprintf(line, sizeof line, f.Channels == 1 ? "%u Hz, %u-bit Mono" : "%u Hz, %u-bit Stereo",
                  static_cast<unsigned>(f.SamplesPerSec), static_cast<unsigned>(f.BitsPerSample));
    text += line;
    text += "\r\n";
  }
  return text;
}

void CreateAudioFormatNames() { AudioFormatNamesText() = BuildAudioFormatNames(); }
void FreeAudioFormatNames() { AudioFormatNamesText().clear(); }
const std::string& AudioFormatNames() { return AudioFormatNamesText(); }

// ---- releasing media types ----------------------------------------------------------------

void ClearMediaType(AM_MEDIA_TYPE* MediaType) {
  if (!MediaType) return;
  if (MediaType->pbFormat) com::CoTaskMemFree(MediaType->pbFormat);
  // Pointers and length are reset after the release, so clearing the same record twice frees
  // nothing twice.
  MediaType->pbFormat = nullptr;
  MediaType->cbFormat = 0;
  if (MediaType->pUnk) {
    MediaType->pUnk->Release();
    MediaType->pUnk = nullptr;
  }
}

void DisposeMediaType(AM_MEDIA_TYPE* MediaType) {
  if (!MediaType) return;
  ClearMediaType(MediaType);
  // The record itself lies in COM task memory, so it is destroyed by hand and given back with
  // CoTaskMemFree; delete would use the wrong heap. For the same reason this must not be called on
  // a record on the stack, which takes ClearMediaType.
  MediaType->~AM_MEDIA_TYPE();
  com::CoTaskMemFree(MediaType);
}

// ---- video format and frame rate ----------------------------------------------------------

void ReadVideoFrameRate(TLC& State) {
  if (!State.VideoStreamConfig) return;
  TMediaTypePtr mt = GetVideoFormat(State);
  if (!mt) return;
  TVideoFormatFields fields;
  int kind = MediaFormatKind(*mt);
  if ((kind == 1 || kind == 2) && GetVideoFormatFields(*mt, fields)) {
    // A frame time of 0 or below gives no rate; the stored one stays.
    const dshow::REFERENCE_TIME frameTime = *fields.AvgTimePerFrame;
    // Frame times are in 100 ns units, so the rate is first taken in tenths: 333667 gives about
    // 299.7, rounds to 300 and is stored as 30.
    if (frameTime > 0)
      VideoEntry(State, "FrameRate").FloatValue =
          static_cast<double>(vcl::Round(100000000.0 / static_cast<double>(frameTime)) / 10);
  }
}

void ConfigureVideoFrameRate(TLC& State) {
  if (IsDVDevice(State)) return;
  double& frameRate = VideoEntry(State, "FrameRate").FloatValue;
  // A negative rate is stored as 0, and 0 means that the device keeps its own rate.
  if (frameRate < 0) frameRate = 0;
  if (frameRate == 0) return;
  if (!State.VideoStreamConfig) return;
  HRESULT hr = S_OK;
  TMediaTypePtr mt = GetStreamFormat(State.VideoStreamConfig.Get(), hr);
  if (!mt || !mt->pbFormat || mt->cbFormat == 0) return;
  if (!LogResult(State, hr, lvError, 29, "get Video format")) return;
  const int kind = MediaFormatKind(*mt);
  TVideoFormatFields fields;
  const bool videoInfo = (kind == 1 || kind == 2) && GetVideoFormatFields(*mt, fields);
  if (!videoInfo && kind != 3) return;
  // A rate that keeps no hundredths would divide by zero: device and setting stay.
  const double rate = TruncatedFrameRate(frameRate);
  if (!(rate > 0)) return;
  // The rate becomes a frame time in 100 ns units: 25 gives 400000 and 29.97 gives 333667. For
  // kind 3 no frame time is written.
  if (videoInfo) *fields.AvgTimePerFrame = vcl::Round(10000000.0 / rate);
  hr = State.VideoStreamConfig->SetFormat(mt.get());
  // The setting takes the truncated rate once the device has accepted it; after a refusal it keeps
  // the value asked for.
  if (hr == S_OK) frameRate = rate;
  LogResult(State, hr, lvWarning, 57, "cannot change frame rate");
}

void ReadVideoFormat(TLC& State) {
  if (!State.VideoStreamConfig) return;
  TMediaTypePtr mt = GetVideoFormat(State);
  if (!mt) return;
  int32_t width = 0, height = 0;
  std::string subtype;
  const int kind = MediaFormatKind(*mt);
  TVideoFormatFields fields;
  if ((kind == 1 || kind == 2) && GetVideoFormatFields(*mt, fields)) {
    width = fields.Header->biWidth;
    height = fields.Header->biHeight;
    subtype = com::StringFromGUID(mt->subtype);
  }
  // Formats other than the two video info kinds arrive here with an empty subtype, so the stored
  // selection stays.
  if (subtype.empty() || width == 0 || height == 0) return;
  for (int i = 0; i < State.VideoSubtypes.Count(); ++i) {
    // GUID text may differ in the case of its hex digits, so the comparison ignores case.
    if (vcl::SameText(State.VideoSubtypes[i], subtype)) {
      VideoEntry(State, "VideoSubtype").IntValue = i;
      break;
    }
  }
  const int line = LineIndexOfSize(State.VideoSizes, width, height);
  // A size the list does not hold keeps the stored index, though the subtype found above has
  // already been updated.
  if (line >= 0) VideoEntry(State, "VideoSize").IntValue = line;
}

void ConfigureVideoFormat(TLC& State, bool Force) {
  const bool success = ApplyVideoFormat(State, Force);
  LogIf(State, !success, lvError, 63, "set video format");
}

void ConfigureAudioFormat(TLC& State) {
  // With af_default the device's own format is left untouched; row 0 of the table is not applied
  // from here.
  if (!State.AudioStreamConfig || !State.CaptureAudio || State.AudioFormat == af_default) return;
  HRESULT hr = S_OK;
  TMediaTypePtr mt = GetStreamFormat(State.AudioStreamConfig.Get(), hr);
  if (!LogResult(State, hr, lvError, 23, "get audio format") || !mt) return;
  if (!(mt->formattype == dshow::FORMAT_WaveFormatEx) || !mt->pbFormat || mt->cbFormat < kPcmWaveFormatSize) return;
  // The block may be only as long as a PCM format; work on a whole record and write back
  // the PCM fields.
  dshow::WAVEFORMATEX wave;
  std::memcpy(static_cast<void*>(&wave), mt->pbFormat, kPcmWaveFormatSize);
  // The block align and byte rate that FillWaveFormat computes hold for PCM, so a compressed
  // format must not be overwritten with them.
  if (wave.wFormatTag != dshow::WAVE_FORMAT_PCM) {
    LogIf(State, true, lvWarning, 69, "audio format applies only to PCM");
    return;
  }
  FillWaveFormat(State.AudioFormat, wave);
  // Copies back just the first 16 bytes, so whatever the driver keeps behind them, cbSize
  // included, is unchanged.
  std::memcpy(mt->pbFormat, &wave, kPcmWaveFormatSize);
  LogResult(State, State.AudioStreamConfig->SetFormat(mt.get()), lvWarning, 69, "set audio format");
}

}  // namespace lumicor
