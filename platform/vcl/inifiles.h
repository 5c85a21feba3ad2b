// TIniFile: the class library's settings file over the profile functions. Nothing is cached:
// every read sees the file as it is, every write reaches the disk before the call returns.
// A bare file name lives in the Windows folder, a path is used as given.
#pragma once
#include <optional>
#include <string>

#include "platform/vcl/classes.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/string_list.h"

namespace vcl {

class EIniFileException : public Exception {
 public:
  explicit EIniFileException(const std::string& msg) : Exception(msg) {}
};

class TIniFile : public TObject {
 public:
  explicit TIniFile(const std::string& fileName);
  std::string ClassName() const override { return "TIniFile"; }

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def);
  // Writers raise EIniFileException when the file cannot be written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  // A value that is not a decimal number (optional sign) within Integer reads as `def`.
  int ReadInteger(const std::string& section, const std::string& ident, int def);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  // ReadInteger(section, ident, def ? 1 : 0) != 0; written as "1" or "0".
  bool ReadBool(const std::string& section, const std::string& ident, bool def);
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  // A section without keys does not exist, as ReadSection shows it.
  bool SectionExists(const std::string& section);
  bool ValueExists(const std::string& section, const std::string& ident);
  void ReadSection(const std::string& section, TStringList& strings);
  void ReadSections(TStringList& strings);
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);
  // Writes go through at once; nothing to do.
  void UpdateFile() {}

 private:
  void Write(const std::string& section, const std::optional<std::string>& ident,
             const std::optional<std::string>& value);

  std::string fileName_;
};

}  // namespace vcl
