// The profile (INI file) functions. No cache: every read parses the file as it is now, so a
// change by another process is seen at once, and every write replaces the file atomically
// (temporary file in the same folder, fsync, rename) under an flock on the folder, so a crash
// never leaves a cut file and two processes writing at once do not lose each other's changes.
//
// Syntax read: "[Section]" lines and "key=value" lines; ";" starts a comment line; sections and
// keys compare without regard to ASCII case; names and values are trimmed of blanks and tabs,
// and one pair of matching quotes ("..." or '...') around a value is removed. Any other line is
// damaged: skipped when reading, kept byte for byte when the file is rewritten (erasing a section
// keeps them too). Lines keep their own CR LF or LF; new lines follow the file's first line.
// Where a section or key appears twice, the first one counts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win {

// A bare file name (no "/") lives in the Windows folder; a path is used as given. A NULL file
// name means "win.ini".
//
// lpAppName NULL: the section names; lpKeyName NULL: the key names of the section; each name
// followed by a NUL, the list by one more. A missing section or key gives lpDefault (NULL: "")
// without its trailing blanks. Returns the characters copied without the final NUL; a value cut
// to fit returns nSize - 1, a cut list nSize - 2.
DWORD GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                               char* lpReturnedString, DWORD nSize, const char* lpFileName);
// The value's leading decimal number (optional "-"; 0 when there is none); nDefault when the
// key is missing.
UINT GetPrivateProfileIntA(const char* lpAppName, const char* lpKeyName, int nDefault,
                           const char* lpFileName);
// lpKeyName NULL deletes the section, lpString NULL deletes the key; otherwise sets the key,
// creating the file and section when missing. Names and values holding CR or LF, a section
// holding "]" and a key holding "=" or starting with "[" or ";" are refused.
BOOL WritePrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpString,
                                const char* lpFileName);
DWORD GetPrivateProfileSectionNamesA(char* lpszReturnBuffer, DWORD nSize, const char* lpFileName);

// The same for C++ callers, without buffer sizes.
namespace profile {

std::string FilePath(const std::string& fileName);
std::optional<std::string> ReadValue(const std::string& fileName, const std::string& section,
                                     const std::string& key);
std::vector<std::string> SectionNames(const std::string& fileName);
std::vector<std::string> KeyNames(const std::string& fileName, const std::string& section);
// key nullopt: erase the section; value nullopt: delete the key. On failure returns false and,
// when `error` is given, the reason.
bool Write(const std::string& fileName, const std::string& section,
           const std::optional<std::string>& key, const std::optional<std::string>& value,
           std::string* error = nullptr);

}  // namespace profile

}  // namespace win
