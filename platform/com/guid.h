// GUIDs (interface and class ids, media types): value type, equality, hashing and the
// registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr GUID GUID_NULL{};

namespace detail {
consteval uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  throw "GUID literal: bad hexadecimal digit";
}
consteval uint32_t HexField(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}
}  // namespace detail

// A GUID from its text without braces, checked at compile time:
// MakeGuid("32595559-0000-0010-8000-00AA00389B71").
consteval GUID MakeGuid(const char (&t)[37]) {
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') throw "GUID literal: bad layout";
  GUID g;
  g.Data1 = detail::HexField(t, 8);
  g.Data2 = static_cast<uint16_t>(detail::HexField(t + 9, 4));
  g.Data3 = static_cast<uint16_t>(detail::HexField(t + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(detail::HexField(t + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(detail::HexField(t + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(detail::HexField(t + 24 + 2 * i, 2));
  return g;
}

// "{32595559-0000-0010-8000-00AA00389B71}"
std::string StringFromGUID(const GUID& g);
// Parses the braced form (hex digits of either case). Never throws: CO_E_CLASSSTRING for
// malformed text (and *out set to GUID_NULL), E_POINTER for a null out.
HRESULT GUIDFromString(std::string_view text, GUID* out);

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept;
};

}  // namespace com

template <>
struct std::hash<com::GUID> {
  size_t operator()(const com::GUID& g) const noexcept { return com::GuidHash{}(g); }
};
