// CMediaType: an AM_MEDIA_TYPE that owns its format block (copied in task memory), with
// equality over type, subtype, format type and format bytes, and partial matching.
#pragma once
#include "platform/dshow/media_type.h"

namespace dshow {

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType() = default;
  explicit CMediaType(const GUID& major) { majortype = major; }
  // A copy whose format block could not be allocated has none (check with Set for failure).
  CMediaType(const AM_MEDIA_TYPE& mt) { Set(mt); }
  CMediaType(const CMediaType& mt) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt)) {}
  CMediaType(CMediaType&& mt) noexcept;
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);
  CMediaType& operator=(const CMediaType& mt) { return *this = static_cast<const AM_MEDIA_TYPE&>(mt); }
  CMediaType& operator=(CMediaType&& mt) noexcept;
  ~CMediaType() { FreeMediaType(*this); }

  HRESULT Set(const AM_MEDIA_TYPE& mt);
  void Clear();

  // Type, subtype, format type, format length and format bytes.
  static bool Equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
  bool operator==(const CMediaType& o) const { return Equal(*this, o); }
  // True when every field `partial` specifies (non-null GUIDs, a format block) matches.
  bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;
  // Major type, subtype or format type left open.
  bool IsPartiallySpecified() const;
  bool IsValid() const { return !(majortype == GUID_NULL); }

  // Replaces the format block with size zeroed bytes; null when memory runs out.
  BYTE* AllocFormatBuffer(ULONG size);
  HRESULT SetFormat(const void* data, ULONG size);
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  void SetType(const GUID& g) { majortype = g; }
  void SetSubtype(const GUID& g) { subtype = g; }
  void SetFormatType(const GUID& g) { formattype = g; }
  void SetSampleSize(ULONG size);
  void SetTemporalCompression(bool on) { bTemporalCompression = on ? 1 : 0; }
};

}  // namespace dshow
