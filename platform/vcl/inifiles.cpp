// TIniFile over the profile functions.
#include "platform/vcl/inifiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/win/profile.h"

namespace vcl {
namespace {

// Reads and changes settings by handing section, key and value to the profile functions; the
// object itself holds just the file name. Changes of every kind go through Write, which turns a
// failure into EIniFileException, while reads fall back to the caller's default. Numbers and
// booleans are stored as text, so ReadBool goes through ReadInteger and that through ParseInteger,
// which accepts or rejects the text as a whole.
bool ParseInteger(const std::string& text, int& out) {
  if (text.empty()) return false;
  size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A lone sign has no digits and is no number.
  if (digits == text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  long long n = std::strtoll(text.c_str(), nullptr, 10);
  // The wider type shows values just outside int: 2147483648 parses here and is then refused.
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) {
  return win::profile::ReadValue(fileName_, section, ident).value_or(def);
}

// Without a value the key goes, and without an ident the whole section, which is how DeleteKey and
// EraseSection use it.
void TIniFile::Write(const std::string& section, const std::optional<std::string>& ident,
                     const std::optional<std::string>& value) {
  std::string reason;
  if (!win::profile::Write(fileName_, section, ident, value, &reason))
    throw EIniFileException("Unable to write to " + win::profile::FilePath(fileName_) + ": " +
                            reason);
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  Write(section, ident, value);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) {
  int value = def;
  std::optional<std::string> text = win::profile::ReadValue(fileName_, section, ident);
  return text && ParseInteger(*text, value) ? value : def;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  Write(section, ident, std::to_string(value));
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) {
  // Text that is no number gives def; any number other than 0 gives true, so "2" reads as true.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  Write(section, ident, std::string(value ? "1" : "0"));
}

bool TIniFile::SectionExists(const std::string& section) {
  return !win::profile::KeyNames(fileName_, section).empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.IndexOf(ident) >= 0;
}

void TIniFile::ReadSection(const std::string& section, TStringList& strings) {
  strings.Clear();
  for (const std::string& key : win::profile::KeyNames(fileName_, section)) strings.Add(key);
}

void TIniFile::ReadSections(TStringList& strings) {
  strings.Clear();
  for (const std::string& name : win::profile::SectionNames(fileName_)) strings.Add(name);
}

void TIniFile::EraseSection(const std::string& section) {
  Write(section, std::nullopt, std::nullopt);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Write(section, ident, std::nullopt);
}

}  // namespace vcl
