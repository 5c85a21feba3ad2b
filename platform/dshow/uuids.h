// Well-known DirectShow ids with the platform's values: major types, subtypes, format types,
// pin categories and property sets, search directions, and the graph-level class ids.
// Registry texts and subtype names derive from these numbers.
#pragma once
#include "platform/com/guid.h"

namespace dshow {

using com::GUID;
using com::MakeGuid;

// Subtypes named by a FOURCC share one pattern: {FOURCC-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCCGuid(uint32_t fourcc) {
  // Only the first field varies, so two such ids are equal exactly when their codes are. The code
  // 0x73646976 gives {73646976-0000-0010-8000-00AA00389B71}.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// Puts the first character in the lowest byte, so the code lies in little-endian memory in reading
// order: 'v', 'i', 'd', 's' (0x76, 0x69, 0x64, 0x73) gives 0x73646976.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  // Going through uint8_t first stops a negative char from sign-extending over the other bytes;
  // widening to uint32_t before the shift keeps the top byte out of a signed int's sign bit.
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Major types.
inline constexpr GUID MEDIATYPE_Video = FourCCGuid(MakeFourCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = FourCCGuid(MakeFourCC('a', 'u', 'd', 's'));
// One stream that carries audio and video together, as DV does.
inline constexpr GUID MEDIATYPE_Interleaved = FourCCGuid(MakeFourCC('i', 'a', 'v', 's'));
inline constexpr GUID MEDIATYPE_Text = FourCCGuid(MakeFourCC('t', 'x', 't', 's'));
// From here on the major types are fixed ids outside the FOURCC pattern, so no code can be read
// out of their first field.
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIATYPE_AnalogVideo = MakeGuid("0482DDE1-7817-11CF-8A03-00AA006ECB65");
// Differs from the analog video id in a single digit, DEE1 against DDE1.
inline constexpr GUID MEDIATYPE_AnalogAudio = MakeGuid("0482DEE1-7817-11CF-8A03-00AA006ECB65");

// Uncompressed RGB.
inline constexpr GUID MEDIASUBTYPE_RGB1 = MakeGuid("E436EB78-524F-11CE-9F53-0020AF0BA770");
// The RGB ids count up in their first field from EB78 to EB7E. That order is not strictly by
// depth: 565 comes before 555.
inline constexpr GUID MEDIASUBTYPE_RGB4 = MakeGuid("E436EB79-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid("E436EB7A-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("E436EB7B-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("E436EB7C-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
// Four bytes per pixel, of which the fourth carries no colour.
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
// YUV and DV (FOURCC subtypes).
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourCCGuid(MakeFourCC('Y', 'U', 'Y', '2'));
// Holds the same 4:2:2 samples as YUY2 with the bytes of each pair swapped: U Y V Y instead of Y U
// Y V.
inline constexpr GUID MEDIASUBTYPE_UYVY = FourCCGuid(MakeFourCC('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_I420 = FourCCGuid(MakeFourCC('I', '4', '2', '0'));
// The same planar layout as I420 under another code. The two ids compare unequal, so code that
// accepts one has to test for the other as well.
inline constexpr GUID MEDIASUBTYPE_IYUV = FourCCGuid(MakeFourCC('I', 'Y', 'U', 'V'));
// Planar like I420, but with the V plane before the U plane.
inline constexpr GUID MEDIASUBTYPE_YV12 = FourCCGuid(MakeFourCC('Y', 'V', '1', '2'));
inline constexpr GUID MEDIASUBTYPE_MJPG = FourCCGuid(MakeFourCC('M', 'J', 'P', 'G'));
// Case counts in these codes: 'd' is 0x64 and 'D' is 0x44, so an upper-case spelling would yield a
// different id.
inline constexpr GUID MEDIASUBTYPE_dvsd = FourCCGuid(MakeFourCC('d', 'v', 's', 'd'));
inline constexpr GUID MEDIASUBTYPE_dvhd = FourCCGuid(MakeFourCC('d', 'v', 'h', 'd'));
inline constexpr GUID MEDIASUBTYPE_dvsl = FourCCGuid(MakeFourCC('d', 'v', 's', 'l'));
// Streams and audio.
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("E436EB88-524F-11CE-9F53-0020AF0BA770");
// Uses the wave format tag in place of a FOURCC; 1 is WAVE_FORMAT_PCM.
inline constexpr GUID MEDIASUBTYPE_PCM = FourCCGuid(0x00000001);
inline constexpr GUID MEDIASUBTYPE_None = MakeGuid("E436EB8E-524F-11CE-9F53-0020AF0BA770");

// Format types.
inline constexpr GUID FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
// VideoBitmapHeader picks the structure by this id. The second version has more fields before its
// bitmap header, so mixing the two up would read the header from the wrong offset.
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
// Names a format block laid out as DVINFO.
inline constexpr GUID FORMAT_DvInfo = MakeGuid("05589F84-C356-11CE-BF01-00AA0055595A");

// Pin categories, read from a pin through IKsPropertySet (AMPROPSETID_Pin).
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("9B00F101-1567-11D1-B3F1-00AA003761C5");
// The property PinCategory asks for; its value is one of the category ids below.
constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
constexpr uint32_t AMPROPERTY_PIN_MEDIUM = 1;
// The categories are numbered in a row in the first field, from FB6C4281 here to FB6C428C for the
// last.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("FB6C4282-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = MakeGuid("FB6C4283-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_VBI = MakeGuid("FB6C4284-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_VIDEOPORT = MakeGuid("FB6C4285-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_NABTS = MakeGuid("FB6C4286-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_EDS = MakeGuid("FB6C4287-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_TELETEXT = MakeGuid("FB6C4288-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_CC = MakeGuid("FB6C4289-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_STILL = MakeGuid("FB6C428A-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_TIMECODE = MakeGuid("FB6C428B-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_VIDEOPORT_VBI = MakeGuid("FB6C428C-0353-11D1-905F-0000C0CC16BA");

// FindInterface search directions (passed as the category).
inline constexpr GUID LOOK_UPSTREAM_ONLY = MakeGuid("AC798BE0-98E3-11D1-B3F1-00AA003761C5");
// Only the last digit of the first field tells the two directions apart, BE1 here and BE0 for
// upstream.
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = MakeGuid("AC798BE1-98E3-11D1-B3F1-00AA003761C5");

// Graph-level classes.
inline constexpr GUID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID CLSID_CaptureGraphBuilder2 = MakeGuid("BF87B6E1-8C27-11D0-B3F0-00AA003761C5");
inline constexpr GUID CLSID_VideoRenderer = MakeGuid("70E102B0-5556-11CE-97C0-00AA0044B51E");
inline constexpr GUID CLSID_VideoMixingRenderer = MakeGuid("B87BEB7B-8D29-423F-AE4D-6582C10175AC");
// The reference clock registers its built-in class under this id.
inline constexpr GUID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");

}  // namespace dshow
