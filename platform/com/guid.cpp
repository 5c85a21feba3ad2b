// GUID text form and hashing.
#include "platform/com/guid.h"

#include <cstdio>

namespace com {
namespace {

// Converts GUIDs to and from their braced text and hashes them for use as map keys. GUIDFromString
// checks the fixed layout first and then reads each group through ParseHex, which relies on that
// check and does no bounds test of its own.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view s, size_t pos, int digits, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(s[pos + static_cast<size_t>(i)]);
    if (d < 0) return false;
    // Each digit shifts the value by four bits: "1A" gives 1, then 16 + 10 = 26. Eight digits just
    // fill the 32 bits.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

std::string StringFromGUID(const GUID& g) {
  // The text takes 38 characters and a terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

HRESULT GUIDFromString(std::string_view s, GUID* out) {
  if (!out) return E_POINTER;
  *out = GUID_NULL;
  // The length is tested first, which makes the fixed indexes after it valid.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
    return CO_E_CLASSSTRING;
  // Filled locally, so a bad digit found late leaves *out at GUID_NULL, not half written.
  GUID g;
  uint32_t v = 0;
  if (!ParseHex(s, 1, 8, &g.Data1)) return CO_E_CLASSSTRING;
  if (!ParseHex(s, 10, 4, &v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ParseHex(s, 15, 4, &v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<uint16_t>(v);
  // The step from 22 to 25 skips the hyphen at 24.
  const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(s, bytePos[i], 2, &v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return S_OK;
}

size_t GuidHash::operator()(const GUID& g) const noexcept {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the 16 bytes
  // Takes the low byte first by shifting, so the hash does not depend on the machine's byte order.
  auto mix = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(g.Data1, 4);
  mix(g.Data2, 2);
  mix(g.Data3, 2);
  for (uint8_t b : g.Data4) mix(b, 1);
  return static_cast<size_t>(h);
}

}  // namespace com
