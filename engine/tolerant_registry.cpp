// The exception-free readers of TRegistry2, each one or two queries of the open key.
#include "engine/tolerant_registry.h"

#include <bit>
#include <cstring>
#include <vector>

namespace lumicor {

using vcl::TRegDataType;

namespace {

// One query into a buffer of exactly the wanted size: a larger value fails the query, a
// smaller one or another type is refused.
bool ReadExact(TRegistry2& reg, const std::string& name, void* out, int32_t size,
               TRegDataType want) {
  int32_t got = 0;
  TRegDataType type = vcl::rdUnknown;
  // The size and type mean something only after a successful query, hence the order of the tests.
  return reg.QueryValue(name, out, got, type, size) && got == size && type == want;
}

}  // namespace

// Other types, REG_MULTI_SZ and REG_QWORD among them, become rdUnknown, which TryReadBinary
// accepts and the other readers refuse.
TRegDataType TRegistry2::RegTypeToDataType(win::DWORD RegType) {
  switch (RegType) {
    case win::REG_SZ:
      return vcl::rdString;
    case win::REG_EXPAND_SZ:
      return vcl::rdExpandString;
    case win::REG_DWORD:
      return vcl::rdInteger;
    case win::REG_BINARY:
      return vcl::rdBinary;
    default:
      return vcl::rdUnknown;
  }
}

// With a null Buffer the size passed in is 0 and Windows reports the stored size as a success;
// with a buffer that is too small the call fails. DataSize and DataType are written only on
// success.
bool TRegistry2::QueryValue(const std::string& Name, void* Buffer, int32_t& DataSize,
                            TRegDataType& DataType, int32_t BufferSize) {
  if (!CurrentKey() || BufferSize < 0) return false;
  win::DWORD type = win::REG_NONE;
  win::DWORD size = Buffer ? static_cast<win::DWORD>(BufferSize) : 0;
  if (win::RegQueryValueExA(CurrentKey(), Name.c_str(), nullptr, &type,
                            static_cast<win::BYTE*>(Buffer), &size) != win::ERROR_SUCCESS)
    return false;
  DataSize = static_cast<int32_t>(size);
  DataType = RegTypeToDataType(type);
  return true;
}

bool TRegistry2::TryReadString(const std::string& Name, std::string& Value) {
  int32_t size = 0;
  TRegDataType type = vcl::rdUnknown;
  if (!QueryValue(Name, nullptr, size, type, 0)) return false;
  if (type != vcl::rdString && type != vcl::rdExpandString) return false;
  // A registry string may be stored without its NUL, so the buffer has one zero byte more and the
  // search stops at size. "abc" stored as 3 or 4 bytes reads as "abc"; a value of size 0 reads as
  // an empty string.
  std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
  if (size > 0 && !QueryValue(Name, text.data(), size, type, size)) return false;
  Value.assign(text.data(), ::strnlen(text.data(), static_cast<size_t>(size)));
  return true;
}

bool TRegistry2::TryReadInteger(const std::string& Name, int32_t& Value) {
  // The local takes what the query writes, so a REG_BINARY of 4 bytes, refused for its type,
  // leaves Value alone.
  int32_t v = 0;
  if (!ReadExact(*this, Name, &v, sizeof v, vcl::rdInteger)) return false;
  Value = v;
  return true;
}

bool TRegistry2::TryReadBool(const std::string& Name, bool& Value) {
  int32_t v = 0;
  if (!TryReadInteger(Name, v)) return false;
  Value = v != 0;
  return true;
}

bool TRegistry2::TryReadFloat(const std::string& Name, double& Value) {
  static_assert(std::endian::native == std::endian::little && sizeof(double) == 8,
                "doubles are stored as their 8 little-endian bytes");
  double v = 0;
  if (!ReadExact(*this, Name, &v, sizeof v, vcl::rdBinary)) return false;
  Value = v;
  return true;
}

bool TRegistry2::TryReadBinary(const std::string& Name, void* Buffer, int32_t& Size,
                               int32_t ExpectedSize) {
  int32_t size = 0;
  TRegDataType type = vcl::rdUnknown;
  if (!QueryValue(Name, nullptr, size, type, 0)) {
    Size = 0;
    return false;
  }
  // Set before the checks, so a caller that passed the wrong ExpectedSize gets false together with
  // the size that is stored.
  Size = size;
  if (type == vcl::rdString || type == vcl::rdExpandString || type == vcl::rdInteger) return false;
  if (size != ExpectedSize || (size > 0 && !Buffer)) return false;
  // An empty value matches ExpectedSize 0 and succeeds without touching Buffer, which may be null.
  if (size == 0) return true;
  // Read into a buffer of our own first, so that Buffer stays untouched if the value changed
  // size between the two queries.
  std::vector<win::BYTE> bytes(static_cast<size_t>(size));
  int32_t got = 0;
  if (!QueryValue(Name, bytes.data(), got, type, size) || got != size) return false;
  std::memcpy(Buffer, bytes.data(), bytes.size());
  return true;
}

}  // namespace lumicor
