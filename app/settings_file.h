// The application's settings file: the INI file read and written straight through, and, when
// the platform home cannot take it, the values kept in memory for the rest of the run.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/vcl/inifiles.h"

namespace capapp {

class TSettingsFile {
 public:
  explicit TSettingsFile(const std::string& fileName);

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def);
  int ReadInteger(const std::string& section, const std::string& ident, int def);
  bool ReadBool(const std::string& section, const std::string& ident, bool def);
  // A write the file refuses is reported once (path and reason) and kept in memory; from then on
  // the file is left as it stands.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  bool InMemory() const { return inMemory_; }

 private:
  using Entry = std::pair<std::string, std::string>;  // section and key, folded
  static Entry Fold(const std::string& section, const std::string& ident);

  vcl::TIniFile file_;
  std::string path_;
  bool inMemory_ = false;
  std::map<Entry, std::string> memory_;
};

}  // namespace capapp
