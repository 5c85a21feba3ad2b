// The settings file with its in-memory fallback for a home that cannot be written.
#include "app/settings_file.h"

#include <cctype>

#include "platform/win/home.h"
#include "platform/win/profile.h"

namespace capapp {
namespace {

// Decimal with an optional sign; anything else gives the default, as the profile functions read it.
int ParseInteger(const std::string& text, int def) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return def;
  long long n = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return def;
    n = n * 10 + (text[i] - '0');
    if (n > 2147483648LL) return def;
  }
  n = text[0] == '-' ? -n : n;
  return n > 2147483647LL ? def : static_cast<int>(n);
}

}  // namespace

TSettingsFile::TSettingsFile(const std::string& fileName)
    : file_(fileName), path_(win::profile::FilePath(fileName)) {}

TSettingsFile::Entry TSettingsFile::Fold(const std::string& section, const std::string& ident) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return {lower(section), lower(ident)};
}

std::string TSettingsFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) {
  if (inMemory_)
    if (auto it = memory_.find(Fold(section, ident)); it != memory_.end()) return it->second;
  return file_.ReadString(section, ident, def);
}

int TSettingsFile::ReadInteger(const std::string& section, const std::string& ident, int def) {
  if (inMemory_)
    if (auto it = memory_.find(Fold(section, ident)); it != memory_.end()) return ParseInteger(it->second, def);
  return file_.ReadInteger(section, ident, def);
}

bool TSettingsFile::ReadBool(const std::string& section, const std::string& ident, bool def) {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TSettingsFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  if (!inMemory_) {
    try {
      file_.WriteString(section, ident, value);
      return;
    } catch (const vcl::EIniFileException& e) {
      // Partly written files are never left: the file is replaced whole or not at all.
      inMemory_ = true;
      win::home::ReportNotWritable(path_, e.what());
    }
  }
  memory_[Fold(section, ident)] = value;
}

void TSettingsFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

void TSettingsFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

}  // namespace capapp
