// Media types and their format blocks: AM_MEDIA_TYPE (format block in task memory), the
// bitmap header, VIDEOINFOHEADER(2), WAVEFORMATEX, DVINFO, and the copy/free helpers.
// Layouts are native (64-bit); files serialise these records field by field.
#pragma once
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/types.h"
#include "platform/dshow/uuids.h"
#include "platform/win/gdi.h"

namespace dshow {

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples = 0;
  BOOL bTemporalCompression = 0;
  ULONG lSampleSize = 0;
  GUID formattype;
  com::IUnknown* pUnk = nullptr;
  ULONG cbFormat = 0;
  BYTE* pbFormat = nullptr;  // task memory
};

// The bitmap header is the drawing layer's own record.
using win::BI_BITFIELDS;
using win::BI_RGB;
using win::BITMAPINFOHEADER;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate = 0;
  DWORD dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate = 0;
  DWORD dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  DWORD dwInterlaceFlags = 0;
  DWORD dwCopyProtectFlags = 0;
  DWORD dwPictAspectRatioX = 0;
  DWORD dwPictAspectRatioY = 0;
  DWORD dwControlFlags = 0;
  DWORD dwReserved2 = 0;
  BITMAPINFOHEADER bmiHeader;
};

constexpr WORD WAVE_FORMAT_PCM = 1;

// 18 bytes on disk; natural alignment in memory.
struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};

struct DVINFO {
  DWORD dwDVAAuxSrc = 0;
  DWORD dwDVAAuxCtl = 0;
  DWORD dwDVAAuxSrc1 = 0;
  DWORD dwDVAAuxCtl1 = 0;
  DWORD dwDVVAuxSrc = 0;
  DWORD dwDVVAuxCtl = 0;
  DWORD dwDVReserved[2] = {};
};

using win::DibImageSize;
using win::DibRowBytes;

// Copies src into dst (format block duplicated in task memory, pUnk referenced).
// E_OUTOFMEMORY leaves dst without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Frees the format block whenever it is set (then nulls it and zeroes cbFormat) and
// releases pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A task-memory copy of a whole media type (what enumerators hand out); null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Frees what CreateMediaType or an enumerator handed out.
void DeleteMediaType(AM_MEDIA_TYPE* mt);

// The bitmap header of a video format block (VideoInfo or VideoInfo2), null for any other
// format or a block too short to hold it.
const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& mt);
BITMAPINFOHEADER* VideoBitmapHeader(AM_MEDIA_TYPE& mt);

}  // namespace dshow
