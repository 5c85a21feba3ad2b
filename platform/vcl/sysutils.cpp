// The class library's run-time routines, in the C locale: conversions, text helpers, file names
// and folders on POSIX, rounding, local date and time on the platform clock, random numbers.
#include "platform/vcl/sysutils.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "platform/vcl/exceptions.h"
#include "platform/win/clock.h"

namespace vcl {

namespace fs = std::filesystem;

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The cast matters where char is signed: bytes from 0x80 up would be negative and pass for blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts an optional "-" and digits, with no "+", blanks or other characters. On failure out
// keeps its value.
template <typename T>
bool ParseInteger(std::string_view s, T& out) {
  if (s.empty()) return false;
  size_t start = s[0] == '-' ? 1 : 0;
  // A lone "-" has no digits.
  if (start == s.size()) return false;
  if (!std::all_of(s.begin() + start, s.end(), IsDigit)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Digits alone are not enough: "2147483648" passes the check above but is out of range for
  // int32_t, which from_chars reports in ec.
  return ec == std::errc() && end == s.data() + s.size();
}

[[noreturn]] void NotAnInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

// Sign, digits with an optional fraction, optional exponent; nothing else.
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point will do, so ".5" and "5." pass while "." fails.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++expDigits;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (expDigits == 0) return false;
  }
  return i == n;
}

bool ParseFloat(std::string_view text, double& out) {
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // Checking the syntax first keeps out "inf" and "nan", which from_chars would accept, and
  // guarantees that s is not empty below.
  if (!IsFloatSyntax(s)) return false;
  // from_chars does not take a leading "+".
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Syntax can be right and the value still not fit a double: "1e999" fails here.
  return ec == std::errc() && end == s.data() + s.size();
}

std::string Printf(const char* fmt, int precision, double v) {
  // The first call only measures. The buffer has one byte more for the terminator, which the
  // resize then cuts off. fmt must take a "*" precision followed by a double.
  int n = std::snprintf(nullptr, 0, fmt, precision, v);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, precision, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The pieces of a FormatFloat pattern.
struct NumberPattern {
  std::string prefix, suffix;
  int intZeros = 0;             // integer digits always shown
  int minDec = 0, maxDec = 0;  // decimals always shown / at most shown
  bool grouping = false;
};

// Literals before the first digit place or point go to the prefix, later ones to the suffix.
// "#,##0.00" gives intZeros 1, minDec and maxDec 2, and grouping on; "0.0#" gives minDec 1 and
// maxDec 2.
NumberPattern ParsePattern(std::string_view p) {
  NumberPattern np;
  bool seenDigit = false, afterPoint = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '"' || c == '\'') {
      size_t close = p.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (close == std::string_view::npos) close = p.size();
      (seenDigit ? np.suffix : np.prefix) += p.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '0' || c == '#') {
      seenDigit = true;
      if (afterPoint) {
        ++np.maxDec;
        // A "0" also forces the decimals before it, so "0.#0" shows two.
        if (c == '0') np.minDec = np.maxDec;
      } else if (c == '0') {
        ++np.intZeros;
      }
    } else if (c == '.' && !afterPoint) {
      seenDigit = true;
      afterPoint = true;
    } else if (c == ',' && !afterPoint) {
      np.grouping = true;
    } else {
      (seenDigit ? np.suffix : np.prefix) += c;
    }
  }
  return np;
}

// Adds one to a string of decimal digits; returns false on a carry out of the first digit.
bool IncrementDigits(std::string& digits) {
  // "199" becomes "200". "99" becomes "00" and returns false, leaving the caller to carry on; an
  // empty string returns false at once, which passes the carry straight through.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

std::string Group(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: in "1234567" separators go in before i = 1, with 6 left,
    // and i = 4, with 3 left. The test on i keeps one from leading "123456".
    if (i && (digits.size() - i) % 3 == 0) out += ThousandSeparator();
    out += digits[i];
  }
  return out;
}

// ---- calendar (proleptic Gregorian, days counted from 1970-01-01) ----
constexpr int64_t kDelphiEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01
constexpr double kMsPerDay = 86400000.0;

// Counts years from March, so that the leap day falls at the end, in eras of 400 years or 146097
// days. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
// 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the year before; the comparison counts as 1 or 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down and keep yoe
  // in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1 of 1969 + 1.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of doe before dividing by 365, so the last day of a leap year does not
  // spill into the next.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

struct DateParts {
  int year, month, day, hour, minute, second, ms;
};

DateParts Decode(TDateTime t) {
  // Rounds to whole milliseconds once, before splitting, so that binary error in the fraction
  // cannot show as 11:59:59.999 for noon.
  int64_t totalMs = static_cast<int64_t>(std::llround(t * kMsPerDay));
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  // Keeps the time of day positive before the epoch: -0.25 is -21600000 ms, which becomes 64800000
  // ms of day -1, or 18:00 on 1899-12-29.
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  DateParts p{};
  CivilFromDays(days - kDelphiEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.ms = static_cast<int>(msOfDay % 1000);
  return p;
}

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  // Pads only; a longer number is not cut.
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Local wall time in nanoseconds. While the platform clock runs at the wall's pace it is the
// wall time itself; while a test steps or scales the clock it moves with the platform clock
// from the last wall reading.
int64_t WallNs() {
  static std::mutex m;
  // The anchors are set on the first call and shared by all threads, hence the lock. They give a
  // starting point even if the platform clock is already stepped by then.
  static int64_t anchorWall = RealtimeNs();
  static int64_t anchorPlatform = win::clock::NowNs();
  std::lock_guard lock(m);
  const int64_t platform = win::clock::NowNs();
  if (!win::clock::IsStepped() && win::clock::Scale() == 1.0) {
    // Both anchors move together, so a later step or change of scale continues from this reading
    // without a jump.
    anchorWall = RealtimeNs();
    anchorPlatform = platform;
    return anchorWall;
  }
  // Only the platform time since the last anchor is added: a clock stepped forward by 5 s gives a
  // wall time 5 s later.
  return anchorWall + (platform - anchorPlatform);
}

struct RandomState {
  std::mutex m;
  // The fixed seed makes Random give the same sequence on every run until Randomize is called.
  std::mt19937 engine{0};
};

// Built on first use, so it is ready even for calls made while other statics are being
// initialised.
RandomState& Rng() {
  static RandomState state;
  return state;
}

}  // namespace

// ---- numbers and text ---------------------------------------------------------------------

std::string IntToStr(int32_t v) { return std::to_string(v); }
std::string IntToStr(int64_t v) { return std::to_string(v); }

int32_t StrToInt(std::string_view s) {
  int32_t v = 0;
  if (!ParseInteger(s, v)) NotAnInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v = 0;
  if (!ParseInteger(s, v)) NotAnInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v = 0;
  // A number too large for the type also gives def, just like text that is no number.
  return ParseInteger(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v = 0;
  return ParseInteger(s, v) ? v : def;
}

double StrToFloat(std::string_view s) {
  double v = 0;
  if (!ParseFloat(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view s, double def) {
  double v = 0;
  return ParseFloat(s, v) ? v : def;
}

std::string FloatToStr(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads "0.3"; the text may therefore
  // not convert back to the very same double.
  std::string s = Printf("%.*g", 15, v);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // "1e+20" -> "1E20", "1e-05" -> "1E-5"
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  return mant + "E" + std::to_string(exp);
}

std::string FormatFloat(std::string_view pattern, double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  const NumberPattern np = ParsePattern(pattern);
  // The exact decimal expansion, with enough digits that printf's own rounding cannot reach
  // the digit that decides ours.
  std::string exact = Printf("%.*f", np.maxDec + 60, std::fabs(v));
  size_t point = exact.find('.');
  std::string intDigits = exact.substr(0, point);
  std::string frac = exact.substr(point + 1, np.maxDec);
  // The first dropped digit decides, with halves going away from zero: 0.125 in "0.00" gives 0.13.
  // 2.675 gives 2.67, because the double lies just below and its next digit is 4.
  if (exact[point + 1 + np.maxDec] >= '5') {
    // The carry runs from the decimals into the integer digits: 9.99 in "0.0" turns "9" and "9"
    // into "0" and "0", and the inserted 1 makes 10.0. With no decimals frac is empty and the
    // carry goes straight to the integer part.
    if (!IncrementDigits(frac) && !IncrementDigits(intDigits)) intDigits.insert(intDigits.begin(), '1');
  }
  while (static_cast<int>(frac.size()) > np.minDec && frac.back() == '0') frac.pop_back();
  // Tested after rounding, so that -0.001 in "0.00" shows as "0.00" without a sign.
  const bool zero = std::all_of(intDigits.begin(), intDigits.end(), [](char c) { return c == '0'; }) &&
                    std::all_of(frac.begin(), frac.end(), [](char c) { return c == '0'; });
  size_t firstNonZero = intDigits.find_first_not_of('0');
  // Leading zeros go, then intZeros puts back what the pattern asks for: 0.5 is ".5" in "#.0" and
  // "0.5" in "0.0".
  intDigits = firstNonZero == std::string::npos ? "" : intDigits.substr(firstNonZero);
  if (static_cast<int>(intDigits.size()) < np.intZeros)
    intDigits.insert(0, np.intZeros - intDigits.size(), '0');
  // Grouping follows the padding, so added zeros are grouped too.
  if (np.grouping) intDigits = Group(intDigits);
  // The sign stands before the prefix: -5 in "$0" is "-$5".
  std::string out = (v < 0 && !zero) ? "-" : "";
  out += np.prefix;
  out += intDigits;
  if (!frac.empty()) out += "." + frac;
  out += np.suffix;
  return out;
}

std::string TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return std::string(s);
}

std::string TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Changes ASCII letters only; other bytes pass through.
std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compares as upper case in plain byte order, unlike CompareListText: '_' comes after the
    // letters here and before them there.
    int d = static_cast<unsigned char>(Upper(a[i])) - static_cast<unsigned char>(Upper(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, unsigned flags) {
  // An empty pattern would match without moving pos, and rfReplaceAll would loop for ever.
  if (oldPattern.empty()) return std::string(s);
  const bool ignoreCase = flags & rfIgnoreCase;
  // Upper-casing keeps the length, so positions found in hay hold for s, from which the kept text
  // is copied with its case intact.
  const std::string hay = ignoreCase ? UpperCase(s) : std::string(s);
  const std::string needle = ignoreCase ? UpperCase(oldPattern) : std::string(oldPattern);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = hay.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(newPattern);
    // The search goes on behind the match and does not see the inserted text: replacing "aa" by
    // "b" in "aaa" gives "ba".
    pos = hit + needle.size();
    if (!(flags & rfReplaceAll)) break;
  }
  out.append(s.substr(pos));
  return out;
}

// ---- file names and folders ---------------------------------------------------------------

std::string ExtractFilePath(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view name) {
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot in a folder name does not count: "/a.b/c" has no extension. The result keeps its dot,
  // and "x.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(name.substr(dot));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  // With no extension nothing is cut and ext is appended. ext has to bring its own dot.
  size_t extLen = ExtractFileExt(name).size();
  return std::string(name.substr(0, name.size() - extLen)) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Works on the text alone: nothing has to exist and links are not followed. "/a/./b/../c/" becomes
// "/a/c/".
std::string ExpandFileName(std::string_view name) {
  if (name.empty()) return {};
  std::string full = name.front() == '/' ? std::string(name)
                                         : IncludeTrailingPathDelimiter(GetCurrentDir()) + std::string(name);
  std::vector<std::string> parts;
  // Starts behind the leading slash, which full has in both cases.
  size_t pos = 1;
  while (pos <= full.size()) {
    size_t slash = full.find('/', pos);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(pos, slash - pos);
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  // A name that ends in "/" names a folder and keeps its delimiter.
  if (out.empty() || (full.back() == '/' && !parts.empty())) out += '/';
  return out;
}

bool FileExists(const std::string& name) {
  struct stat st{};
  // stat follows links, so a link to nothing counts as missing. Whatever exists and is not a
  // folder counts as a file.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st{};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Asks for the outcome rather than the error, so a folder that was already there counts as
  // success.
  return DirectoryExists(dir);
}

// Makes one level only, so the parent must exist; the process's umask narrows the mode.
bool CreateDir(const std::string& dir) { return !dir.empty() && ::mkdir(dir.c_str(), 0777) == 0; }
bool RemoveDir(const std::string& dir) { return !dir.empty() && ::rmdir(dir.c_str()) == 0; }

bool DeleteFile(const std::string& name) {
  // A link to a folder is refused as well, because DirectoryExists follows links.
  return !DirectoryExists(name) && ::unlink(name.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // Like the class library's, it never replaces an existing file.
  struct stat st{};
  // lstat looks at the name itself, so even a link to nothing blocks the rename, which would
  // otherwise replace it.
  if (::lstat(newName.c_str(), &st) == 0) return false;
  return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

std::string GetCurrentDir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

// ---- rounding -----------------------------------------------------------------------------

namespace {
// r is the rounded value and v the caller's, used for the message. The range test is written
// negated so that NaN, which fails both comparisons, raises too.
int64_t ToInt64(double r, double v) {
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation (" + FloatToStr(v) + ")");
  return static_cast<int64_t>(r);
}
}  // namespace

int64_t Round(double v) {
  // nearbyint obeys the thread's rounding mode, so it is set to nearest for the call: 2.5 gives 2
  // and 3.5 gives 4, ties going to even. The mode is put back before ToInt64 can throw.
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return ToInt64(r, v);
}

int64_t Trunc(double v) { return ToInt64(std::trunc(v), v); }

// ---- date and time ------------------------------------------------------------------------

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Days are the whole part and the time the fraction: noon on 2000-01-01 is 10957 + 25569 + 0.5 =
  // 36526.5. The parts are not checked for range.
  const int64_t days = DaysFromCivil(year, month, day) + kDelphiEpochOffset;
  const double msOfDay = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms;
  return static_cast<double>(days) + msOfDay / kMsPerDay;
}

TDateTime Now() {
  const int64_t wallNs = WallNs();
  time_t secs = static_cast<time_t>(wallNs / 1000000000);
  // The milliseconds come from the same reading as secs, so the two cannot disagree across a
  // second's end.
  int ms = static_cast<int>(wallNs / 1000000 % 1000);
  tm local{};
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, ms);
}

std::string FormatDateTime(std::string_view pattern, TDateTime t) {
  const DateParts p = Decode(t);
  std::string out;
  bool afterHour = false;  // "m" right after an hour token means minutes
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    const char lc = Lower(c);
    if (c == '"' || c == '\'') {
      size_t close = pattern.find(c, i + 1);
      if (close == std::string_view::npos) close = pattern.size();
      out += pattern.substr(i + 1, close - i - 1);
      // After an unclosed quote this lies past the end and finishes the loop.
      i = close + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && Lower(pattern[i + run]) == lc) ++run;
    const bool two = run >= 2;
    switch (lc) {
      case 'y':
        // Fewer than four letters give the year's last two digits.
        out += run >= 4 ? Pad(p.year, 4) : Pad(p.year % 100, 2);
        afterHour = false;
        break;
      case 'm':
        // afterHour survives quoted text and separators, so "hh:mm" shows minutes. It is cleared
        // after one use, and an "m" further on is the month again.
        out += Pad(afterHour ? p.minute : p.month, two ? 2 : 1);
        afterHour = false;
        break;
      case 'd':
        out += Pad(p.day, two ? 2 : 1);
        afterHour = false;
        break;
      case 'h':
        out += Pad(p.hour, two ? 2 : 1);
        afterHour = true;
        break;
      case 'n':
        out += Pad(p.minute, two ? 2 : 1);
        afterHour = false;
        break;
      case 's':
        out += Pad(p.second, two ? 2 : 1);
        break;
      case 'z':
        out += Pad(p.ms, run >= 3 ? 3 : 1);
        break;
      default:
        // Characters that are no token, such as "/" and ":", are copied and leave afterHour alone.
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

std::string DateTimeToStr(TDateTime t) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", t); }

// ---- random numbers -----------------------------------------------------------------------

int32_t Random(int32_t range) {
  // Returns without drawing a number, so the sequence does not advance; a positive range gives 0
  // to range - 1.
  if (range <= 0) return 0;
  RandomState& r = Rng();
  std::lock_guard lock(r.m);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(r.engine);
}

void Randomize() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  RandomState& r = Rng();
  std::lock_guard lock(r.m);
  r.engine.seed(static_cast<uint32_t>(ts.tv_nsec ^ ts.tv_sec));
}

// ---- the locale's number format ------------------------------------------------------------

namespace {
std::string& ThousandSeparatorSlot() {
  // Runs once, on first use; later changes to the environment have no effect.
  static std::string separator = [] {
    // The user's locale from the environment, without switching the process's own.
    std::string sep;
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
      // Copied into sep before freelocale, since the string belongs to the locale object.
      if (const char* s = nl_langinfo_l(THOUSEP, loc)) sep = s;
      freelocale(loc);
    }
    // The C locale has no separator, and a locale that cannot be loaded leaves sep empty; both end
    // up with a comma.
    return sep.empty() ? std::string(",") : sep;
  }();
  return separator;
}
}  // namespace

const std::string& ThousandSeparator() { return ThousandSeparatorSlot(); }
void SetThousandSeparator(const std::string& separator) {
  // An empty text restores the comma, so grouping is turned off through the pattern, not here.
  // References already handed out by ThousandSeparator see the new value.
  ThousandSeparatorSlot() = separator.empty() ? std::string(",") : separator;
}

}  // namespace vcl
