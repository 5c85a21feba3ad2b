// Video format discovery: the frame sizes and media subtypes the video capture pin offers,
// the default of each, and their cache in the device's registry key, so that the slow size
// probing runs once per device.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/dshow/media_type.h"
#include "platform/dshow/pin_interfaces.h"
#include "platform/vcl/string_list.h"

namespace lumicor {

class TLC;

// The sizes list (sorted, a line only once) and the subtypes list (in discovery order) that
// VideoSize and VideoSubtype index; line 0 is the default of each.
struct TFormatLists {
  vcl::TStringList VideoSizes = [] {
    vcl::TStringList sizes;
    sizes.SetDuplicates(vcl::dupIgnore);
    sizes.SetSorted(true);
    return sizes;
  }();
  vcl::TStringList VideoSubtypes;
};

// Line 0 of each list is its default. In the sizes list it is this prefix followed by an
// ordinary line, so that it sorts before every ordinary line.
inline constexpr const char* kDefaultSizePrefix = "   ";
// The sizes list of a DV device, the default naming half; the DV decoder's resolutions.
inline constexpr std::array<const char*, 5> kDVSizeLines = {"    half", "   dc", "  quarter", " half", "full"};
// Bounds of the size walks when the device gives no stream capabilities.
inline constexpr int32_t kNoCapsMinWidth = 80, kNoCapsMinHeight = 60;
inline constexpr int32_t kNoCapsMaxWidth = 2048, kNoCapsMaxHeight = 1536;
// A driver that reports more capabilities or media types than this is read this far only.
inline constexpr int kMaxFormatEntries = 1024;

// The ordinary line of a size: widths of 10 to 9999 right-aligned in four characters.
std::string VideoSizeText(int32_t Width, int32_t Height);
// Registry value names of the cache: "FMT000", "SBT012", ...
std::string SizesCacheValueName(int Index);
std::string SubtypesCacheValueName(int Index);

// Fills both lists of the current video device from its capture pin and writes the cache.
// Needs the graph of the discovery: capture builder, video capture filter, capture media
// type and (when the pin has it) the video stream configuration.
void DiscoverFormats(TLC& State);
// Refills both lists from the current video device's cache; lists stay as they were when the
// device has no key.
void LoadFormatsFromRegistry(TLC& State);
// Lists the media type's subtype once and marks the device as DV when the subtype is DV.
void AddSubtype(TLC& State, vcl::TStringList& Subtypes, const dshow::AM_MEDIA_TYPE& MediaType);

// What a size walk proposes to: the sizes list, the capture pin that judges each size, the
// media type whose VideoInfo(2) block carries the proposal, and the capability's bounds.
struct TVideoSizeWalk {
  vcl::TStringList& Sizes;
  dshow::IPin* Pin;
  dshow::AM_MEDIA_TYPE& MediaType;
  int32_t MinWidth, MinHeight;
  int32_t MaxWidth, MaxHeight;
};
// Walks from the format's own size, the minimum, the maximum and the sizes every device is
// tried with.
void ProbeVideoSizes(vcl::TStringList& Sizes, dshow::IPin* Pin, dshow::AM_MEDIA_TYPE& MediaType, int32_t Width,
                     int32_t Height, int32_t MinWidth, int32_t MinHeight, int32_t MaxWidth, int32_t MaxHeight);
// Halves and doubles from one start, keeping its aspect ratio, within the walk's bounds.
void WalkVideoSizes(TVideoSizeWalk& Walk, int32_t StartWidth, int32_t StartHeight);
// Adds the size when the pin accepts it and it is not listed yet.
void TryAddVideoSize(int32_t Width, int32_t Height, TVideoSizeWalk& Walk);

// The first line from line 1 on that contains Text (case-sensitive); -1 when none does.
int FindListEntry(const vcl::TStringList& List, const std::string& Text);
// Width and height of line Index (line 0 when Index is out of range); 0 and 0 for an empty
// list or a line without a size (the DV lines).
void ParseVideoSize(const vcl::TStringList& Sizes, int Index, int32_t& Width, int32_t& Height);
// The same for one line of the list.
void ParseVideoSize(const std::string& Line, int32_t& Width, int32_t& Height);

}  // namespace lumicor
