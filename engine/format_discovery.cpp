// Video format discovery: the capture pin's subtypes from its stream capabilities (or its
// media types), its frame sizes by proposing sizes to QueryAccept along halving and doubling
// walks, the preferred subtype and default size, and the registry cache of both lists.
#include "engine/format_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/tolerant_registry.h"
#include "platform/dshow/capture_interfaces.h"
#include "platform/vcl/sysutils.h"

namespace lumicor {
namespace {

using dshow::AM_MEDIA_TYPE;
using dshow::IPin;

struct TStartSize {
  int32_t Width, Height;
};

// The sizes every capability is walked from after its own, minimum and maximum size.
constexpr TStartSize kProbeSizes[] = {
    {128, 96},    {160, 120},   {176, 144},   {240, 176},   {320, 240},   {352, 288},   {360, 120},   {360, 144},
    {360, 240},   {360, 288},   {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 1024}, {1600, 1200},
    {1792, 1344}, {1800, 1440}, {1856, 1392}, {1920, 1080}, {1920, 1200}, {1920, 1440}, {2048, 1536},
};

// Subtypes in rising preference; the last one a device offers becomes the default.
constexpr const char* kPreferredSubtypes[] = {
    "{59565955-0000-0010-8000-00AA00389B71}",  // UYVY
    "{32595559-0000-0010-8000-00AA00389B71}",  // YUY2
    "{E436EB7C-524F-11CE-9F53-0020AF0BA770}",  // RGB555
    "{E436EB7D-524F-11CE-9F53-0020AF0BA770}",  // RGB24
};

// A driver's caps record larger than this is not believed.
constexpr int kMaxCapsSize = 64 * 1024;

std::string CacheValueName(const char* prefix, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%.3u", prefix, static_cast<unsigned>(index));
  return name;
}

std::string VideoDeviceName(const TLC& State) {
  const auto& list = Devices().VideoDevices;
  const int index = State.CurrentVideoDevice;
  if (!list || index < 0 || index >= list->Count()) return "";
  return list->Items[static_cast<size_t>(index)].Name;
}

// biSizeImage of a proposal; a product past the field's range is clamped, not wrapped.
dshow::DWORD ImageSize(int32_t Width, int32_t Height, dshow::WORD BitCount) {
  const int64_t pixels = static_cast<int64_t>(Width) * Height;
  if (pixels <= 0 || BitCount == 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<dshow::DWORD>::max();
  if (pixels > kMax * 8 / BitCount) return static_cast<dshow::DWORD>(kMax);
  return static_cast<dshow::DWORD>(pixels * BitCount / 8);
}

// One step of a doubling walk; false when a side would pass the 32-bit range.
bool Doubled(int32_t& Width, int32_t& Height) {
  constexpr int32_t kHalfMax = std::numeric_limits<int32_t>::max() / 2;
  constexpr int32_t kHalfMin = std::numeric_limits<int32_t>::min() / 2;
  if (Width > kHalfMax || Height > kHalfMax || Width < kHalfMin || Height < kHalfMin) return false;
  Width *= 2;
  Height *= 2;
  return true;
}

// Halving proposes sizes while the side stays within the bound. A walk whose sizes no longer
// change (0 and -1 halve to themselves) has proposed all it can and ends.
void HalvingWalk(TVideoSizeWalk& Walk, int32_t Width, int32_t Height, bool ByWidth) {
  while ((ByWidth ? Width : Height) >= (ByWidth ? Walk.MinWidth : Walk.MinHeight)) {
    TryAddVideoSize(Width, Height, Walk);
    const int32_t w = Width >> 1, h = Height >> 1;
    if (w == Width && h == Height) break;
    Width = w;
    Height = h;
  }
}

// Doubling a side of 0 or below never reaches the bound, and doubling past the 32-bit range
// would wrap: either ends the walk after its last proposal.
void DoublingWalk(TVideoSizeWalk& Walk, int32_t Width, int32_t Height, bool ByWidth) {
  while ((ByWidth ? Width : Height) <= (ByWidth ? Walk.MaxWidth : Walk.MaxHeight)) {
    TryAddVideoSize(Width, Height, Walk);
    if ((ByWidth ? Width : Height) <= 0 || !Doubled(Width, Height)) break;
  }
}

// The capability's bounds read from a caps record of the size the driver asked for.
struct TCapsBounds {
  dshow::SIZE Min, Max;
};

// Subtype and sizes of one media type of the capture pin; the type is disposed of after.
void HandleMediaType(TLC& State, IPin* Pin, TMediaTypePtr MediaType, const TCapsBounds& Bounds) {
  AddSubtype(State, State.VideoSubtypes, *MediaType);
  TVideoFormatFields fields;
  if (GetVideoFormatFields(*MediaType, fields)) {
    const int32_t width = fields.Header->biWidth, height = fields.Header->biHeight;
    ProbeVideoSizes(State.VideoSizes, Pin, *MediaType, width, height, Bounds.Min.cx, Bounds.Min.cy, Bounds.Max.cx,
                    Bounds.Max.cy);
  }
  MediaType.reset();
  ProcessPendingMessages();
}

void LoopCapabilities(TLC& State, IPin* Pin, int Count, int CapsSize) {
  WriteProcessLog(nullptr, "CapAvail: looping capabilities " + std::to_string(Count));
  std::vector<dshow::BYTE> caps(
      std::max(static_cast<size_t>(std::max(CapsSize, 0)), sizeof(dshow::VIDEO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < Count && i < kMaxFormatEntries; ++i) {
    std::fill(caps.begin(), caps.end(), dshow::BYTE{0});
    AM_MEDIA_TYPE* raw = nullptr;
    const HRESULT hr = State.VideoStreamConfig->GetStreamCaps(i, &raw, caps.data());
    TMediaTypePtr mt(raw);
    if (hr != S_OK || !mt) continue;
    dshow::VIDEO_STREAM_CONFIG_CAPS record;
    std::memcpy(&record, caps.data(), sizeof record);
    HandleMediaType(State, Pin, std::move(mt), {record.MinOutputSize, record.MaxOutputSize});
  }
}

void EnumerateMediaTypes(TLC& State, IPin* Pin) {
  WriteProcessLog(nullptr, "No CapAvail: enumerating media types");
  com::ComPtr<dshow::IEnumMediaTypes> types;
  if (Pin->EnumMediaTypes(types.ReleaseAndGetAddressOf()) < 0 || !types) return;
  types->Reset();
  const TCapsBounds bounds{{kNoCapsMinWidth, kNoCapsMinHeight}, {kNoCapsMaxWidth, kNoCapsMaxHeight}};
  for (int i = 0; i < kMaxFormatEntries; ++i) {
    AM_MEDIA_TYPE* raw = nullptr;
    com::ULONG fetched = 0;
    const HRESULT hr = types->Next(1, &raw, &fetched);
    TMediaTypePtr mt(raw);
    if (hr != S_OK || !mt) break;
    HandleMediaType(State, Pin, std::move(mt), bounds);
  }
}

// The capture pin's capabilities when its stream configuration can count them; Count is 0
// when the media types are to be enumerated instead.
void CountCapabilities(TLC& State, int& Count, int& CapsSize) {
  Count = 0;
  CapsSize = 0;
  if (!State.VideoStreamConfig) {
    WriteProcessLog(nullptr, "WARNING: AMVideoStreamConfig NOT AVAIL");
    return;
  }
  WriteProcessLog(nullptr, "searching number of capabilities");
  int count = 0, size = 0;
  if (State.VideoStreamConfig->GetNumberOfCapabilities(&count, &size) < 0 || size > kMaxCapsSize) {
    WriteProcessLog(nullptr, "searching number of capabilities: no AMVideoStreamConfig");
    return;
  }
  if (count < 1) {
    WriteProcessLog(nullptr, "number of capabilities = 0");
    return;
  }
  WriteProcessLog(nullptr, "number of capabilities ok");
  Count = count;
  CapsSize = size;
}

void PreferSubtype(vcl::TStringList& Subtypes) {
  if (Subtypes.Count() >= 2) {
    for (const char* subtype : kPreferredSubtypes) {
      const int at = Subtypes.IndexOf(subtype);
      if (at > 0) Subtypes.Exchange(at, 0);
    }
  }
  if (Subtypes.Count() > 0) {
    const std::string preferred = Subtypes[0];
    Subtypes.Insert(0, preferred);
  }
}

void ChooseDefaultSize(TLC& State) {
  vcl::TStringList& sizes = State.VideoSizes;
  if (IsDVDevice(State)) {
    sizes.Clear();
    for (const char* line : kDVSizeLines) sizes.Add(line);
    return;
  }
  if (sizes.Count() < 2) return;
  int found = FindListEntry(sizes, "320x240");
  if (found == -1) found = FindListEntry(sizes, "352x288");
  if (found > 1) {
    sizes.Delete(0);
    sizes.Add(kDefaultSizePrefix + sizes[found - 1]);
  }
}

void WriteFormatsCache(TLC& State) {
  const std::string key = GetVideoDeviceRegKey(State);
  if (key.empty()) return;
  TRegistry2 registry;
  if (!registry.OpenKey(key, true)) return;
  for (int i = 0; i < State.VideoSizes.Count(); ++i) registry.WriteString(SizesCacheValueName(i), State.VideoSizes[i]);
  for (int i = 0; i < State.VideoSubtypes.Count(); ++i)
    registry.WriteString(SubtypesCacheValueName(i), State.VideoSubtypes[i]);
  registry.CloseKey();
}

// Reads name(0), name(1), ... until the first value that is missing or not text; empty
// values are skipped.
template <class NameOf>
void ReadCachedList(TRegistry2& Registry, vcl::TStringList& List, NameOf Name) {
  List.Clear();
  std::string line;
  for (int i = 0; Registry.TryReadString(Name(i), line); ++i)
    if (!line.empty()) List.Add(line);
}

}  // namespace

std::string VideoSizeText(int32_t Width, int32_t Height) {
  const char* pad = Width < 100 ? "  " : Width < 1000 ? " " : "";
  return pad + std::to_string(Width) + "x" + std::to_string(Height);
}

std::string SizesCacheValueName(int Index) { return CacheValueName("FMT", Index); }
std::string SubtypesCacheValueName(int Index) { return CacheValueName("SBT", Index); }

void DiscoverFormats(TLC& State) {
  const std::string name = VideoDeviceName(State);
  WriteProcessLog("-", "BEGIN Discovering formats for " + name);
  State.VideoSizes.Clear();
  State.VideoSubtypes.Clear();
  com::ComPtr<IPin> pin;
  if (State.CaptureBuilder && State.VideoCaptureFilter)
    State.CaptureBuilder->FindPin(State.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT, &dshow::PIN_CATEGORY_CAPTURE,
                                  &State.CaptureMediaType, com::FALSE, 0, pin.ReleaseAndGetAddressOf());
  if (!pin) {
    WriteProcessLog(nullptr, "ERROR: NO OUPTUT PIN FOUND IN FORMAT DISCOVERING");
  } else {
    int count = 0, capsSize = 0;
    CountCapabilities(State, count, capsSize);
    if (count > 0)
      LoopCapabilities(State, pin.Get(), count, capsSize);
    else
      EnumerateMediaTypes(State, pin.Get());
    PreferSubtype(State.VideoSubtypes);
    ChooseDefaultSize(State);
    WriteFormatsCache(State);
  }
  WriteProcessLog("-", "END Discovering formats for " + name);
}

void AddSubtype(TLC& State, vcl::TStringList& Subtypes, const AM_MEDIA_TYPE& MediaType) {
  const std::string text = com::StringFromGUID(MediaType.subtype);
  WriteProcessLog(nullptr, "seen: " + text);
  const std::string name = vcl::LowerCase(SubtypeName(text));
  if (name == "dvsd" || name == "dvhd" || name == "dvsl") VideoEntry(State, "_IsDigitalVideoIn").BoolValue = true;
  if (Subtypes.IndexOf(text) < 0) {
    Subtypes.Add(text);
    WriteProcessLog(nullptr, "\r\n>>> adding Subtype: " + text + "\r\n");
  }
}

void ProbeVideoSizes(vcl::TStringList& Sizes, IPin* Pin, AM_MEDIA_TYPE& MediaType, int32_t Width, int32_t Height,
                     int32_t MinWidth, int32_t MinHeight, int32_t MaxWidth, int32_t MaxHeight) {
  TVideoSizeWalk walk{Sizes, Pin, MediaType, MinWidth, MinHeight, MaxWidth, MaxHeight};
  WalkVideoSizes(walk, Width, Height);
  WalkVideoSizes(walk, MinWidth, MinHeight);
  WalkVideoSizes(walk, MaxWidth, MaxHeight);
  for (const TStartSize& start : kProbeSizes) WalkVideoSizes(walk, start.Width, start.Height);
}

void WalkVideoSizes(TVideoSizeWalk& Walk, int32_t StartWidth, int32_t StartHeight) {
  const int32_t width = StartWidth;
  const int32_t height = StartHeight > StartWidth ? StartHeight >> 1 : StartHeight;
  HalvingWalk(Walk, width, height, true);
  HalvingWalk(Walk, width, height, false);
  DoublingWalk(Walk, width, height, true);
  DoublingWalk(Walk, width, height, false);
}

void TryAddVideoSize(int32_t Width, int32_t Height, TVideoSizeWalk& Walk) {
  const std::string text = VideoSizeText(Width, Height);
  if (Walk.Sizes.IndexOf(text) >= 0) return;
  TVideoFormatFields fields;
  if (!GetVideoFormatFields(Walk.MediaType, fields)) return;
  dshow::BITMAPINFOHEADER& bmi = *fields.Header;
  bmi.biWidth = Width;
  bmi.biHeight = Height;
  bmi.biSizeImage = ImageSize(Width, Height, bmi.biBitCount);
  bmi.biSize = 40;
  bmi.biClrUsed = 0;
  bmi.biClrImportant = 0;
  *fields.Source = {};
  *fields.Target = {};
  if (!Walk.Pin || Walk.Pin->QueryAccept(&Walk.MediaType) != S_OK) return;
  if (Walk.Sizes.Count() == 0) Walk.Sizes.Add(kDefaultSizePrefix + text);
  Walk.Sizes.Add(text);
  WriteProcessLog(nullptr, (fields.IsVideoInfo2 ? "VideoInfo2: adding size: " : "VideoInfo: adding size: ") + text);
}

void LoadFormatsFromRegistry(TLC& State) {
  const std::string key = GetVideoDeviceRegKey(State);
  if (key.empty()) return;
  TRegistry2 registry;
  // Loading only reads: a device without a key gets none made here.
  if (!registry.OpenKey(key, false)) return;
  ReadCachedList(registry, State.VideoSizes, SizesCacheValueName);
  ReadCachedList(registry, State.VideoSubtypes, SubtypesCacheValueName);
  const bool dv = IsDVDevice(State);
  if ((!dv && State.VideoSizes.Count() == 0) || State.VideoSubtypes.Count() == 0)
    WriteProcessLog(nullptr, "ERROR when loading from registry: Formats or Subtypes empty");
  registry.CloseKey();
}

int FindListEntry(const vcl::TStringList& List, const std::string& Text) {
  for (int i = 1; i < List.Count(); ++i)
    if (List[i].find(Text) != std::string::npos) return i;
  return -1;
}

void ParseVideoSize(const vcl::TStringList& Sizes, int Index, int32_t& Width, int32_t& Height) {
  Width = 0;
  Height = 0;
  if (Sizes.Count() == 0) return;
  ParseVideoSize(Sizes[Index >= 0 && Index < Sizes.Count() ? Index : 0], Width, Height);
}

void ParseVideoSize(const std::string& Line, int32_t& Width, int32_t& Height) {
  Width = 0;
  Height = 0;
  const size_t x = Line.find('x');
  if (x == std::string::npos || x == 0) return;
  Width = vcl::StrToIntDef(vcl::Trim(Line.substr(0, x)), 0);
  Height = vcl::StrToIntDef(vcl::Trim(Line.substr(x + 1)), 0);
}

}  // namespace lumicor
