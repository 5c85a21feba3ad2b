// INI files: parsing into lines that keep their bytes, the lookups, and the atomic rewrite.
#include "platform/win/profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/win/home.h"
#include "platform/win/posix_file.h"

namespace win {
namespace profile {
namespace {

using posix::SameName;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it must not outlive that text. An input of
// nothing but blanks comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Joining raw and eol of each line gives the file back byte for byte. The other fields are only
// derived from raw, so an edit goes through Classify again instead of changing name or value
// alone.
struct Line {
  enum Kind { Blank, Comment, Section, Entry, Damaged };
  std::string raw;  // the line's bytes without its end of line
  std::string eol;  // "\r\n", "\n" or "" (the last line)
  Kind kind = Blank;
  std::string name;   // section or key
  std::string value;  // entries: the trimmed text after "="
};

// The order of the tests decides the kind: a NUL byte anywhere makes the line damaged before its
// syntax is looked at. "first" marks the file's first line, the one place where a byte order mark
// is accepted.
Line Classify(std::string raw, std::string eol, bool first) {
  Line line;
  line.raw = std::move(raw);
  line.eol = std::move(eol);
  // This views line.raw, not the parameter, which was moved from above; raw must stay unchanged
  // while text and t are in use.
  std::string_view text = line.raw;
  // The mark is skipped only for classifying and stays in raw. Without this, a "[Section]" header
  // on the first line would not start with "[" and would count as damaged.
  if (first && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string_view t = Trim(text);
  if (text.find('\0') != std::string_view::npos) {
    line.kind = Line::Damaged;
  } else if (t.empty()) {
    line.kind = Line::Blank;
  } else if (t.front() == ';') {
    line.kind = Line::Comment;
  } else if (t.front() == '[') {
    // Text after the first "]" is ignored, so "[ A ] x" names section "A". A header without "]" is
    // damaged and opens no section, so the entries below it stay with the section before.
    size_t close = t.find(']');
    line.kind = close == t.npos ? Line::Damaged : Line::Section;
    if (close != t.npos) line.name = Trim(t.substr(1, close - 1));
  } else if (size_t eq = t.find('='); eq != t.npos && !Trim(t.substr(0, eq)).empty()) {
    line.kind = Line::Entry;
    // The first "=" splits the line: "a = b=c" gives the name "a" and the value "b=c". A line such
    // as "=5" has no key and falls through to damaged.
    line.name = Trim(t.substr(0, eq));
    line.value = Trim(t.substr(eq + 1));
  } else {
    line.kind = Line::Damaged;
  }
  return line;
}

// Example: "a=1\r\nb" gives a line "a=1" ending in CR LF and a line "b" with no ending. Text that
// ends in a line feed yields no extra empty line, and empty text yields no lines at all.
std::vector<Line> Parse(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view body = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    std::string eol = nl == text.npos ? "" : "\n";
    // A CR counts as part of the line ending only directly before a line feed; anywhere else it
    // stays in raw, so that Join can restore it.
    if (!eol.empty() && !body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      eol = "\r\n";
    }
    lines.push_back(Classify(std::string(body), eol, lines.empty()));
    pos = nl == text.npos ? text.size() : nl + 1;
  }
  return lines;
}

// The inverse of Parse: lines nobody edited come out exactly as they were read.
std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.raw + l.eol;
  return out;
}

// The section each line belongs to: the index of its header, or -1 before the first one.
std::vector<int> Owners(const std::vector<Line>& lines) {
  std::vector<int> owner(lines.size(), -1);
  int current = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A header owns itself, which lets Remove drop it together with its section.
    if (lines[i].kind == Line::Section) current = static_cast<int>(i);
    owner[i] = current;
  }
  return owner;
}

// Compares by name, not by header index, so sections that repeat a name act as one for lookups and
// removals.
bool InSection(const std::vector<Line>& lines, int owner, std::string_view section) {
  return owner >= 0 && SameName(lines[static_cast<size_t>(owner)].name, section);
}

// Index of the first entry `key` in any section named `section`, or -1.
int FindEntry(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  std::vector<int> owner = Owners(lines);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Entry && InSection(lines, owner[i], section) &&
        SameName(lines[i].name, key))
      return static_cast<int>(i);
  return -1;
}

// Removes one pair at most: a lone quote or a mismatched pair stays. Parsed values are already
// trimmed, so blanks inside the quotes survive, and quoting is how a value keeps its outer blanks.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// False with errno set when the file cannot be read (ENOENT: there is none).
bool ReadFile(const std::string& path, std::string& text) {
  int error = posix::ReadWholeFile(path, text);
  errno = error;
  return error == 0;
}

// Any read failure looks like an empty file here, so the read functions report a missing key.
// Write calls ReadFile itself because it has to tell a missing file from an unreadable one.
std::vector<Line> Load(const std::string& fileName) {
  std::string text;
  return ReadFile(FilePath(fileName), text) ? Parse(text) : std::vector<Line>{};
}

// Keeps the spelling and position of the first occurrence. The scan is linear, so building a list
// takes quadratic time in the number of names.
void AddUnique(std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return;
  names.push_back(name);
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string Reason(const std::string& what, int error) { return what + ": " + posix::ErrorText(error); }

// Read from /proc because umask() can only report the mask by setting it, which would briefly
// affect files created by other threads.
mode_t Umask() {
  std::string status;
  if (ReadFile("/proc/self/status", status)) {
    size_t at = status.find("\nUmask:");
    // The 7 skips the line feed and "Umask:"; strtoul then passes over white space and reads the
    // digits as octal.
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

// Temporary files left by a writer that died before its rename; swept once per file and process
// while holding the folder lock, when no other writer can have one in use.
void SweepTemps(const std::string& folder, const std::string& base) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    // The name is recorded before the sweep, so later writes to the same file skip it whatever the
    // first sweep achieved. The mutex guards only the set and is released before the folder is
    // touched.
    if (!swept.insert(folder + "/" + base).second) return;
  }
  posix::SweepStaleTemps(folder, base + ".tmp-");
}

// The new file keeps the old one's permissions (a new one gets the usual ones).
bool Replace(const std::string& path, const std::string& text, std::string& error) {
  struct stat st {};
  posix::ReplaceOptions options;
  // With a mask of 022 a new file gets 0666 & ~022 = 0644. For an existing file 07777 keeps the
  // permission and set-id bits and strips the file type.
  options.mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~Umask());
  if (int e = posix::ReplaceFile(path, text, options)) {
    error = Reason("cannot write " + path, e);
    return false;
  }
  return true;
}

// Serialises writers of one folder across processes; waits a few seconds at most. A file system
// without flock is written all the same.
bool LockFolder(posix::FileLock& lock, const std::string& folder, std::string& error) {
  int e = lock.AcquireFolder(folder, 10000);
  if (e == ETIMEDOUT) {
    error = "another process holds the folder's lock";
    return false;
  }
  // These errors concern reaching the folder itself, so the write stops here with a clear reason.
  // Other errors fall through, and the write goes on without the lock.
  if (e && !lock.Held() && (e == ENOENT || e == ENOTDIR || e == EACCES || e == ELOOP)) {
    error = Reason("cannot open the folder", e);
    return false;
  }
  return true;
}

// Supplies the ending for added lines. The fallback covers an empty file and a single line without
// an ending.
std::string NewLineEnd(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.eol.empty()) return l.eol;
  return "\n";
}

void Append(std::vector<Line>& lines, size_t at, const std::string& raw, const std::string& eol) {
  // Only a file's last line can lack an ending. Without this step, adding "b=2" after an
  // unterminated "a=1" would give "a=1b=2".
  if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Classify(raw, eol, at == 0));
}

// Returns false when the text would not change, which lets Write leave the file alone. Expects
// arguments that Valid has accepted, since a line break in them would produce extra lines.
bool SetEntry(std::vector<Line>& lines, const std::string& section, const std::string& key,
              const std::string& value) {
  std::string eol = NewLineEnd(lines);
  if (int i = FindEntry(lines, section, key); i >= 0) {
    Line& line = lines[static_cast<size_t>(i)];
    // Keeps the key's stored spelling but normalises the spacing: setting 5 over "Key = 5" gives
    // "Key=5" and counts as a change.
    std::string raw = line.name + "=" + value;
    if (raw == line.raw) return false;
    line = Classify(raw, line.eol, i == 0);
    return true;
  }
  std::vector<int> owner = Owners(lines);
  // Finds the first section of that name and its last entry, so a new key goes before any trailing
  // blank lines and comments. For "[A]", "x=1", "", "[B]" last is 1 and the entry is inserted at
  // index 2. In a section without entries it goes right below the header.
  int header = -1, last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (header < 0 && lines[i].kind == Line::Section && SameName(lines[i].name, section))
      header = last = static_cast<int>(i);
    else if (header >= 0 && owner[i] == header && lines[i].kind == Line::Entry)
      last = static_cast<int>(i);
  }
  std::string entry = std::string(Trim(key)) + "=" + value;
  if (header < 0) {
    Append(lines, lines.size(), "[" + section + "]", eol);
    Append(lines, lines.size(), entry, eol);
  } else {
    Append(lines, static_cast<size_t>(last) + 1, entry, eol);
  }
  return true;
}

// Removes the key's entries, or with no key the whole section but its damaged lines.
bool Remove(std::vector<Line>& lines, const std::string& section,
            const std::optional<std::string>& key) {
  std::vector<int> owner = Owners(lines);
  // All decisions are made before any line is moved, because InSection reads header names that the
  // second loop moves away. Every duplicate of a key is dropped; otherwise a later one would
  // become the value after the delete.
  std::vector<bool> drop(lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    drop[i] = InSection(lines, owner[i], section) &&
              (key ? lines[i].kind == Line::Entry && SameName(lines[i].name, *key)
                   : lines[i].kind != Line::Damaged);
  std::vector<Line> kept;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(lines[i]));
  bool changed = kept.size() != lines.size();
  lines = std::move(kept);
  return changed;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

// Refuses names that would read back as something else: section "a]b" would be parsed as "a", and
// a key ";x" as a comment. The key is checked trimmed because SetEntry writes it trimmed.
bool Valid(const std::string& section, const std::optional<std::string>& key,
           const std::optional<std::string>& value, std::string& error) {
  if (HasLineBreak(section) || section.find(']') != std::string::npos) {
    error = "invalid section name \"" + section + "\"";
    return false;
  }
  if (key) {
    std::string_view k = Trim(*key);
    if (k.empty() || HasLineBreak(k) || k.find('=') != k.npos || k.front() == '[' ||
        k.front() == ';') {
      error = "invalid key name \"" + *key + "\"";
      return false;
    }
  }
  if (value && HasLineBreak(*value)) {
    error = "a value cannot hold a line break";
    return false;
  }
  return true;
}

// The file a write replaces: the target of a symbolic link, so the link stays.
std::string WriteTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st {};
  // When the link cannot be resolved, the path is used as given.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
    return resolved;
  return path;
}

// One mutex for all files, so threads of this process write one at a time even to different
// folders.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string FilePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return home::WindowsPath() + "/" + fileName;
}

// A key that is present with nothing after "=" gives an empty string; nullopt is kept for a key
// that was not found.
std::optional<std::string> ReadValue(const std::string& fileName, const std::string& section,
                                     const std::string& key) {
  std::vector<Line> lines = Load(fileName);
  int i = FindEntry(lines, section, key);
  if (i < 0) return std::nullopt;
  return Unquote(lines[static_cast<size_t>(i)].value);
}

std::vector<std::string> SectionNames(const std::string& fileName) {
  std::vector<std::string> names;
  for (const Line& l : Load(fileName))
    if (l.kind == Line::Section) AddUnique(names, l.name);
  return names;
}

// Gathers keys from all sections of that name, the same set FindEntry searches, so each listed key
// can be looked up.
std::vector<std::string> KeyNames(const std::string& fileName, const std::string& section) {
  std::vector<Line> lines = Load(fileName);
  std::vector<int> owner = Owners(lines);
  std::vector<std::string> names;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Entry && InSection(lines, owner[i], section))
      AddUnique(names, lines[i].name);
  return names;
}

// The steps depend on their order: the arguments are checked before anything is touched, the link
// is resolved so that the lock covers the real file's folder, and the file is read only under the
// lock so that the edit builds on the newest contents.
bool Write(const std::string& fileName, const std::string& section,
           const std::optional<std::string>& key, const std::optional<std::string>& value,
           std::string* error) {
  std::string reason;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (fileName.empty()) return fail("no file name");
  if (!Valid(section, key, value, reason)) return fail(reason);
  std::string path = WriteTarget(FilePath(fileName));
  size_t slash = path.rfind('/');
  std::string folder = posix::FolderOf(path);

  std::lock_guard guard(WriteMutex());
  posix::FileLock lock;
  if (!LockFolder(lock, folder, reason)) return fail(reason + " (" + folder + ")");
  SweepTemps(folder, path.substr(slash == std::string::npos ? 0 : slash + 1));

  std::string text;
  bool exists = ReadFile(path, text);
  // A missing file counts as empty, but any other failure must stop here: going on would replace
  // an existing file with one holding only the new entry.
  if (!exists && errno != ENOENT) return fail(Reason("cannot read " + path, errno));
  std::vector<Line> lines = Parse(text);
  // Without a key, Remove takes the whole section, even if a value was passed.
  bool changed =
      key && value ? SetEntry(lines, section, *key, *value) : Remove(lines, section, key);
  // Deleting something that is not there is a success and does not create a file.
  if (!changed) return true;
  if (!Replace(path, Join(lines), reason)) return fail(reason);
  return true;
}

}  // namespace profile

namespace {

const char* FileNameOr(const char* name) { return name ? name : "win.ini"; }

// Cuts to fit: "hello" with size 4 stores "hel" and returns 3. The test for size 0 also keeps size
// - 1 from wrapping around.
DWORD CopyString(const std::string& s, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min<size_t>(s.size(), size - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// For "a" and "bc" the list is a, NUL, b, c, NUL, NUL: 6 bytes, returning 5. With size 5 only "a",
// NUL, "b" are copied, two NULs close the list and the result is 3, so the last name may be cut
// short.
DWORD CopyList(const std::vector<std::string>& names, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string list;
  for (const std::string& n : names) list += n + '\0';
  list += '\0';
  if (list.size() == 1 && size >= 2) list += '\0';  // an empty list still ends in two NULs
  if (list.size() <= size) {
    std::memcpy(buffer, list.data(), list.size());
    return static_cast<DWORD>(names.empty() ? 0 : list.size() - 1);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                               char* lpReturnedString, DWORD nSize, const char* lpFileName) {
  std::string file = FileNameOr(lpFileName);
  if (!lpAppName) return CopyList(profile::SectionNames(file), lpReturnedString, nSize);
  if (!lpKeyName) return CopyList(profile::KeyNames(file, lpAppName), lpReturnedString, nSize);
  std::optional<std::string> value = profile::ReadValue(file, lpAppName, lpKeyName);
  // The default applies only when the key is missing; an entry with an empty value returns an
  // empty string.
  if (!value) {
    std::string def = lpDefault ? lpDefault : "";
    while (!def.empty() && def.back() == ' ') def.pop_back();
    value = def;
  }
  return CopyString(*value, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(const char* lpAppName, const char* lpKeyName, int nDefault,
                           const char* lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  std::optional<std::string> value =
      profile::ReadValue(FileNameOr(lpFileName), lpAppName, lpKeyName);
  if (!value) return static_cast<UINT>(nDefault);
  std::string_view s = *value;
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // The cap keeps n * 10 within int64_t however many digits follow.
    n = std::min<int64_t>(n * 10 + (c - '0'), int64_t{1} << 32);
  }
  // A negative number wraps into the unsigned result, so "-5" reads as -5 again once the caller
  // casts it to int.
  return static_cast<UINT>(negative ? -n : n);
}

BOOL WritePrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpString,
                                const char* lpFileName) {
  if (!lpAppName) return (!lpKeyName && !lpString) ? TRUE : FALSE;  // nothing cached to flush
  std::optional<std::string> key, value;
  if (lpKeyName) key = lpKeyName;
  // Without a key name lpString is ignored and the call erases the section.
  if (lpKeyName && lpString) value = lpString;
  return profile::Write(FileNameOr(lpFileName), lpAppName, key, value) ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionNamesA(char* lpszReturnBuffer, DWORD nSize, const char* lpFileName) {
  return CopyList(profile::SectionNames(FileNameOr(lpFileName)), lpszReturnBuffer, nSize);
}

}  // namespace win
