// TRegistry over the registry calls: key paths, the current key, typed reads and writes.
#include "platform/vcl/registry.h"

#include <cstring>
#include <vector>

namespace vcl {
namespace {

using namespace win;

// Gives the reason part of the exception texts. A code without a case is shown by number, such as
// "error 1234".
std::string ErrorText(LONG error) {
  switch (error) {
    case ERROR_SUCCESS:
      return "no error";
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_HANDLE:
      return "no key is open";
    case ERROR_INVALID_PARAMETER:
      return "invalid parameter";
    case ERROR_BAD_PATHNAME:
      return "invalid key path";
    case ERROR_MORE_DATA:
      return "the value is larger than expected";
    case ERROR_CANTWRITE:
      return "the registry file cannot be written";
    case ERROR_KEY_DELETED:
      return "the key was deleted";
    default:
      return "error " + std::to_string(error);
  }
}

// An empty key counts as relative; it is tested first because front() needs at least one
// character.
bool IsRelative(const std::string& key) { return key.empty() || key.front() != '\\'; }

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(REGSAM access) : access_(access) {}

TRegistry::~TRegistry() { CloseKey(); }

// The open key belongs to the old root, so it is closed before the root changes.
void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  rootKey_ = root;
}

// With a key open, "Data" gives that key and "Data", while "\Data" gives the root key and "Data".
// With no key open, a relative path also starts at the root.
HKEY TRegistry::BaseKey(const std::string& key, std::string& sub) const {
  bool relative = IsRelative(key);
  sub = relative ? key : key.substr(1);
  return relative && currentKey_ ? currentKey_ : rootKey_;
}

// Returns null for an empty path as well as for a failed open. The caller owns the returned handle
// and must close it or pass it to ChangeKey.
HKEY TRegistry::OpenSub(const std::string& key, REGSAM access) {
  std::string sub;
  HKEY base = BaseKey(key, sub);
  if (sub.empty()) return nullptr;
  HKEY result = nullptr;
  return RegOpenKeyExA(base, sub.c_str(), 0, access, &result) == ERROR_SUCCESS ? result : nullptr;
}

// Takes over the handle. CloseKey clears currentPath_ before path is read, so path must not refer
// to currentPath_ itself; the callers pass a local string.
void TRegistry::ChangeKey(HKEY key, const std::string& path) {
  CloseKey();
  currentKey_ = key;
  currentPath_ = path;
}

void TRegistry::CloseKey() {
  if (currentKey_) RegCloseKey(currentKey_);
  currentKey_ = nullptr;
  currentPath_.clear();
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::string sub;
  HKEY base = BaseKey(key, sub);
  // Stops before the registry call, which would otherwise be made on the base key itself.
  if (sub.empty()) return false;
  HKEY result = nullptr;
  // RegCreateKeyExA opens the key if it exists and creates it otherwise; RegOpenKeyExA fails for a
  // missing key.
  LONG r = canCreate ? RegCreateKeyExA(base, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       access_, nullptr, &result, nullptr)
                     : RegOpenKeyExA(base, sub.c_str(), 0, access_, &result);
  // On failure the former current key stays open, with its path unchanged.
  if (r != ERROR_SUCCESS) return false;
  // Built before ChangeKey, which closes the key and clears the path used here. From "Software",
  // the key "Data\X" gives "Software\Data\X", while "\Data" gives just "Data".
  std::string path = IsRelative(key) && currentKey_ ? currentPath_ + "\\" + sub : sub;
  ChangeKey(result, path);
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  std::string sub;
  // Called for the stripped path alone; OpenSub works out the base key again by itself.
  BaseKey(key, sub);
  HKEY result = OpenSub(key, KEY_READ);
  if (!result) return false;
  // Set after the open has succeeded, so a failed call leaves the access as it was. Later OpenKey
  // and CreateKey calls use read access until SetAccess changes it.
  access_ = KEY_READ;
  std::string path = IsRelative(key) && currentKey_ ? currentPath_ + "\\" + sub : sub;
  ChangeKey(result, path);
  return true;
}

bool TRegistry::CreateKey(const std::string& key) {
  std::string sub;
  HKEY base = BaseKey(key, sub);
  HKEY result = nullptr;
  // An empty path gets an error code of its own without a registry call, so it takes the same
  // route to the exception as a real failure.
  LONG r = sub.empty() ? ERROR_BAD_PATHNAME
                       : RegCreateKeyExA(base, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         access_, nullptr, &result, nullptr);
  if (r != ERROR_SUCCESS)
    throw ERegistryException("Failed to create key \"" + key + "\": " + ErrorText(r));
  // The new key's handle is not kept, so the current key stays as it was.
  RegCloseKey(result);
  return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
  std::string sub;
  HKEY base = BaseKey(key, sub);
  // The empty path is ruled out first, so the tree deletion is not called for the base key itself.
  return !sub.empty() && RegDeleteTreeA(base, sub.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::KeyExists(const std::string& key) {
  // Asks for read access whatever access_ holds. A key that exists but can't be opened for reading
  // therefore also gives false.
  HKEY result = OpenSub(key, KEY_READ);
  if (result) RegCloseKey(result);
  return result != nullptr;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info) {
  // Reset first, so a failed query leaves rdUnknown and size 0 rather than the caller's old
  // contents.
  info = TRegDataInfo{};
  DWORD type = REG_NONE, size = 0;
  // The data pointer is null, so the call reports the type and size without copying the value.
  if (!currentKey_ ||
      RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  info.RegData = DataTypeOf(type);
  info.DataSize = static_cast<int>(size);
  return true;
}

bool TRegistry::ValueExists(const std::string& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info);
}

int TRegistry::GetDataSize(const std::string& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
  TRegDataInfo info;
  // rdUnknown stands both for a missing value and for a registry type that DataTypeOf doesn't map;
  // ValueExists tells them apart.
  return GetDataInfo(name, info) ? info.RegData : rdUnknown;
}

bool TRegistry::DeleteValue(const std::string& name) {
  return currentKey_ && RegDeleteValueA(currentKey_, name.c_str()) == ERROR_SUCCESS;
}

void TRegistry::GetKeyNames(TStringList& names) {
  names.Clear();
  DWORD count = 0, maxLen = 0;
  if (!currentKey_ ||
      RegQueryInfoKeyA(currentKey_, nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  // The reported longest name length leaves out the terminating NUL, hence the extra character.
  std::vector<char> buffer(maxLen + 1);
  for (DWORD i = 0; i < count; ++i) {
    // Set again on each pass: the call takes the buffer's capacity in len and replaces it with the
    // length of the name found.
    DWORD len = static_cast<DWORD>(buffer.size());
    // An entry that can't be read is left out and the loop goes on, so the list may hold fewer
    // names than count.
    if (RegEnumKeyExA(currentKey_, i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS)
      names.Add(std::string(buffer.data(), len));
  }
}

// The same walk as in GetKeyNames, over the values. The key's default value, if set, appears as an
// empty name.
void TRegistry::GetValueNames(TStringList& names) {
  names.Clear();
  DWORD count = 0, maxLen = 0;
  if (!currentKey_ ||
      RegQueryInfoKeyA(currentKey_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &maxLen, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  std::vector<char> buffer(maxLen + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD len = static_cast<DWORD>(buffer.size());
    if (RegEnumValueA(currentKey_, i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS)
      names.Add(std::string(buffer.data(), len));
  }
}

TRegDataType TRegistry::DataTypeOf(DWORD regType) {
  switch (regType) {
    case REG_SZ:
      return rdString;
    case REG_EXPAND_SZ:
      return rdExpandString;
    case REG_DWORD:
      return rdInteger;
    case REG_BINARY:
      return rdBinary;
    default:
      return rdUnknown;
  }
}

// Builds texts such as "Failed to set data for 'Size' in key \Software\Data: access denied". The
// key part is left out when no key is open.
void TRegistry::Raise(const std::string& what, const std::string& reason) const {
  std::string where = currentKey_ ? " in key \\" + currentPath_ : "";
  throw ERegistryException(what + where + ": " + reason);
}

void TRegistry::RaiseType(const std::string& name, const TRegDataInfo& info) const {
  // Indexed by TRegDataType, so the texts must stay in the order of that enum, starting with
  // rdUnknown.
  static const char* const kNames[] = {"a value of another type", "a string",
                                       "an expandable string", "an integer", "binary data"};
  Raise("Invalid data type for '" + name + "'", std::string("it holds ") + kNames[info.RegData] +
                                                    " of " + std::to_string(info.DataSize) +
                                                    " bytes");
}

int TRegistry::GetData(const std::string& name, void* buffer, int bufSize, TRegDataType& regData) {
  DWORD type = REG_NONE;
  // Goes in as the buffer's capacity and comes back as the number of bytes stored. A value that is
  // too large gives ERROR_MORE_DATA and so an exception.
  DWORD size = static_cast<DWORD>(bufSize);
  LONG r = currentKey_ ? RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type,
                                          static_cast<BYTE*>(buffer), &size)
                       : ERROR_INVALID_HANDLE;
  if (r != ERROR_SUCCESS) Raise("Failed to get data for '" + name + "'", ErrorText(r));
  regData = DataTypeOf(type);
  return static_cast<int>(size);
}

void TRegistry::PutData(const std::string& name, const void* buffer, int bufSize, DWORD regType) {
  // A negative size is caught before the cast to DWORD, where -1 would become 4294967295. The
  // missing key is tested first and so decides the message when both apply.
  LONG r = !currentKey_ ? ERROR_INVALID_HANDLE
           : bufSize < 0
               ? ERROR_INVALID_PARAMETER
               : RegSetValueExA(currentKey_, name.c_str(), 0, regType,
                                static_cast<const BYTE*>(buffer), static_cast<DWORD>(bufSize));
  if (r != ERROR_SUCCESS) Raise("Failed to set data for '" + name + "'", ErrorText(r));
}

std::string TRegistry::ReadString(const std::string& name) {
  TRegDataInfo info;
  // Comes before the type check, so a value of size 0 reads as "" whatever its type.
  if (!GetDataInfo(name, info) || info.DataSize <= 0) return "";
  if (info.RegData != rdString && info.RegData != rdExpandString) RaiseType(name, info);
  std::string text(static_cast<size_t>(info.DataSize), '\0');
  TRegDataType type = rdUnknown;
  // Resized to what was really read, as the value may have shrunk since the size query. If it has
  // grown, GetData raises.
  text.resize(static_cast<size_t>(GetData(name, text.data(), info.DataSize, type)));
  // The stored bytes usually include the terminator: "ab" is held as 3 bytes and cut back to 2.
  // Text stored without one works too, because c_str() ends in a NUL.
  text.resize(std::strlen(text.c_str()));
  return text;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // The terminating NUL is stored as part of the value, so "abc" takes 4 bytes.
  PutData(name, value.c_str(), static_cast<int>(value.size() + 1), REG_SZ);
}

int TRegistry::ReadInteger(const std::string& name) {
  TRegDataInfo info;
  if (!GetDataInfo(name, info)) Raise("Failed to get data for '" + name + "'", "not found");
  // The size is checked along with the type, because the value is then read into exactly 4 bytes.
  if (info.RegData != rdInteger || info.DataSize != 4) RaiseType(name, info);
  int32_t value = 0;
  TRegDataType type = rdUnknown;
  GetData(name, &value, sizeof value, type);
  return value;
}

void TRegistry::WriteInteger(const std::string& name, int value) {
  int32_t v = value;
  PutData(name, &v, sizeof v, REG_DWORD);
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize) {
  TRegDataInfo info;
  if (!GetDataInfo(name, info)) return 0;
  // Unmapped registry types are let through and read as raw bytes; strings and integers raise.
  if (info.RegData != rdBinary && info.RegData != rdUnknown) RaiseType(name, info);
  // Checked before reading, so an oversized value is reported with both sizes. A missing value has
  // already returned 0.
  if (info.DataSize > bufSize)
    Raise(
        "Failed to get data for '" + name + "'",
        std::to_string(info.DataSize) + " bytes do not fit a buffer of " + std::to_string(bufSize));
  TRegDataType type = rdUnknown;
  return GetData(name, buffer, info.DataSize, type);
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int bufSize) {
  PutData(name, buffer, bufSize, REG_BINARY);
}

void TRegistry::WriteFloat(const std::string& name, double value) {
  static_assert(sizeof(double) == 8, "the registry keeps doubles as 8 bytes");
  // The double's bytes are written as they lie in memory, with no conversion to text.
  PutData(name, &value, sizeof value, REG_BINARY);
}

}  // namespace vcl
