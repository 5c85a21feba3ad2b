// TRegistry: the class library's object over the registry calls. One key is open at a time
// (the current key); key paths are relative to it, or absolute from the root key with a
// leading "\". Writers and typed readers raise ERegistryException where the library does.
#pragma once
#include <string>

#include "platform/vcl/classes.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/string_list.h"
#include "platform/win/registry.h"

namespace vcl {

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  int DataSize = 0;
};

class TRegistry : public TObject {
 public:
  TRegistry();
  explicit TRegistry(win::REGSAM access);
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  std::string ClassName() const override { return "TRegistry"; }

  win::HKEY RootKey() const { return rootKey_; }
  // Closes the current key.
  void SetRootKey(win::HKEY root);
  win::HKEY CurrentKey() const { return currentKey_; }
  // The current key's path from the root, without the leading "\"; "" when none is open.
  const std::string& CurrentPath() const { return currentPath_; }
  win::REGSAM Access() const { return access_; }
  void SetAccess(win::REGSAM access) { access_ = access; }

  // An empty path (or a lone "\") never opens the root: these return false.
  bool OpenKey(const std::string& key, bool canCreate);
  // Opens with KEY_READ and keeps that as Access.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  // Creates the key without opening it; raises when it cannot be created.
  bool CreateKey(const std::string& key);
  // Deletes the key with everything below it.
  bool DeleteKey(const std::string& key);
  bool KeyExists(const std::string& key);

  // Value calls work on the current key.
  bool ValueExists(const std::string& name);
  bool DeleteValue(const std::string& name);
  void GetKeyNames(TStringList& names);
  void GetValueNames(TStringList& names);
  bool GetDataInfo(const std::string& name, TRegDataInfo& info);
  int GetDataSize(const std::string& name);  // -1 when the value is missing
  TRegDataType GetDataType(const std::string& name);

  // "" when the value is missing or empty; cut at the first NUL; raises for a non-string value.
  std::string ReadString(const std::string& name);
  void WriteString(const std::string& name, const std::string& value);
  // Raises when the value is missing or not a 4-byte integer.
  int ReadInteger(const std::string& name);
  void WriteInteger(const std::string& name, int value);
  bool ReadBool(const std::string& name) { return ReadInteger(name) != 0; }
  void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
  // The stored size (0 when missing); raises for a string or integer value or one larger than
  // bufSize.
  int ReadBinaryData(const std::string& name, void* buffer, int bufSize);
  void WriteBinaryData(const std::string& name, const void* buffer, int bufSize);
  // 8 binary bytes, the IEEE 754 double in little-endian order.
  void WriteFloat(const std::string& name, double value);
  void WriteDateTime(const std::string& name, double value) { WriteFloat(name, value); }

  static TRegDataType DataTypeOf(win::DWORD regType);

 protected:
  // One query of the current key; returns the size read. Raises when the value cannot be read.
  int GetData(const std::string& name, void* buffer, int bufSize, TRegDataType& regData);
  // Raises when the value cannot be written.
  void PutData(const std::string& name, const void* buffer, int bufSize, win::DWORD regType);

 private:
  // `key` without its leading "\"; base is the current key for a relative path.
  win::HKEY BaseKey(const std::string& key, std::string& sub) const;
  win::HKEY OpenSub(const std::string& key, win::REGSAM access);
  void ChangeKey(win::HKEY key, const std::string& path);
  [[noreturn]] void Raise(const std::string& what, const std::string& reason) const;
  [[noreturn]] void RaiseType(const std::string& name, const TRegDataInfo& info) const;

  win::HKEY rootKey_ = win::HKEY_CURRENT_USER;
  win::HKEY currentKey_ = nullptr;
  std::string currentPath_;
  win::REGSAM access_ = win::KEY_ALL_ACCESS;
};

}  // namespace vcl
