// The class library's run-time routines: number and text conversion, string helpers, file
// names and folders, rounding, date and time, random numbers. Always "." as the decimal point.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

// ---- numbers and text ---------------------------------------------------------------------
std::string IntToStr(int32_t v);
std::string IntToStr(int64_t v);
// Strict: an optional "-" and decimal digits, in range; anything else raises EConvertError
// "'x' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);

// Blanks around the number are allowed; then an optional sign, digits with an optional "."
// part and an optional exponent (1E3, 2.5e-2). Else EConvertError.
double StrToFloat(std::string_view s);
double StrToFloatDef(std::string_view s, double def);
// Up to 15 significant digits, no trailing zeros; exponent form as "1E20", "1E-5".
std::string FloatToStr(double v);
// Patterns: "0" (a digit always shown) and "#" (a digit shown when significant) before and
// after ".", "," anywhere before "." for groups of three separated by
// ThousandSeparator(), and literal text
// in "..." or '...'. Examples: "0.000", "0.00", "0", "#,###", "#,###\" KB\"". The value is
// rounded half away from zero at the last shown place.
std::string FormatFloat(std::string_view pattern, double v);
// The separator of thousands that FormatFloat puts: the user's locale's, "," where it has none.
const std::string& ThousandSeparator();
void SetThousandSeparator(const std::string& separator);

std::string Trim(std::string_view s);  // removes blanks and control characters
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string LowerCase(std::string_view s);  // ASCII letters only
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Ordinal compare of the upper-cased ASCII texts: <0, 0 or >0.
int CompareText(std::string_view a, std::string_view b);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, unsigned flags);

// ---- file names and folders ("/" is the delimiter) -----------------------------------------
std::string ExtractFilePath(std::string_view name);  // up to and including the last "/"
std::string ExtractFileName(std::string_view name);  // after the last "/"
std::string ExtractFileExt(std::string_view name);   // from the last "." of the name part
std::string ChangeFileExt(std::string_view name, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Absolute against the current folder, "." and ".." resolved without touching the disk.
std::string ExpandFileName(std::string_view name);

bool FileExists(const std::string& name);       // an existing entry that is not a folder
bool DirectoryExists(const std::string& name);
bool ForceDirectories(const std::string& dir);  // creates every missing folder of the path
bool CreateDir(const std::string& dir);
bool RemoveDir(const std::string& dir);
bool DeleteFile(const std::string& name);
bool RenameFile(const std::string& oldName, const std::string& newName);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);

// ---- rounding -----------------------------------------------------------------------------
int64_t Round(double v);  // half to even
int64_t Trunc(double v);  // toward zero

// ---- date and time ------------------------------------------------------------------------
// Days since 1899-12-30 00:00, the fraction being the time of day (local time).
using TDateTime = double;

// Local time. While a test steps or scales the platform clock, it moves with that clock.
TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
// Tokens: yyyy, yy, m, mm (month; minutes right after an hour token), d, dd, h, hh, n, nn, s, ss,
// z, zzz; text in "..." or '...' as it stands; any other character as it stands.
std::string FormatDateTime(std::string_view pattern, TDateTime t);
// Short date and long time: "dd/mm/yyyy hh:nn:ss".
std::string DateTimeToStr(TDateTime t);

// ---- random numbers -----------------------------------------------------------------------
int32_t Random(int32_t range);  // 0 <= result < range; 0 when range <= 0
void Randomize();               // seeds from the clock

}  // namespace vcl
