// Automatic names. Counters are 64-bit so a planted "lc2147483647" cannot make them wrap, and
// a prefix cannot name another folder.
#include "engine/auto_file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "engine/component_state.h"
#include "platform/vcl/sysutils.h"

namespace lumicor {
namespace {

std::string KindExtension(int Kind, const std::string& Extension) {
  return Kind == 0 ? "bmp" : Kind == 1 ? "jpg" : Extension;
}

// The application's prefixes are plain words; a separator would lead out of StoragePath.
std::string SafePrefix(const std::string& prefix) {
  std::string p = prefix;
  for (char& c : p)
    if (c == '/') c = '_';
  return p;
}

bool ParseSequence(const std::string& digits, int64_t* value) {
  if (digits.empty() || digits.size() > 18) return false;
  int64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

void ScanHighestSequence(TLC& State, int64_t& Counter, const std::string& Extension) {
  const std::string prefix = SafePrefix(State.AutoFilePrefix);
  DIR* dir = opendir(State.StoragePath.empty() ? "/" : State.StoragePath.c_str());
  if (!dir) return;
  std::string ending(1, '.');  // appended, not "." + ...: GCC 12's -Wrestrict misfires on that at -O3
  ending += vcl::LowerCase(Extension);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.size() < ending.size() || vcl::LowerCase(name.substr(name.size() - ending.size())) != ending) continue;
    const size_t dot = name.find('.', prefix.size());  // the first dot after the prefix
    int64_t n = 0;
    if (dot == std::string::npos || !ParseSequence(name.substr(prefix.size(), dot - prefix.size()), &n)) continue;
    struct stat st {};
    const std::string full = State.StoragePath + "/" + name;
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (n > Counter) Counter = n;
  }
  closedir(dir);
}

std::string MakeAutoFileName(TLC& State, int64_t& Counter, int Kind, const std::string& Extension) {
  const std::string ext = KindExtension(Kind, Extension);
  std::string stamp;
  if (State.AutoFileName == fn_DateTime) {
    stamp = vcl::FormatDateTime("yymmdd_hhnnss_zzz", vcl::Now());
  } else {
    if (Counter == 0) ScanHighestSequence(State, Counter, ext);
    ++Counter;
    char buf[32];
    snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(Counter));
    stamp = buf;
  }
  return State.StoragePath + "/" + SafePrefix(State.AutoFilePrefix) + stamp + "." + ext;
}

}  // namespace lumicor
