// Runs a command line through the shell and gives what it printed: tests read files and the
// X server back through the independent tools (djpeg, ffprobe, xclip, ImageMagick).
#pragma once
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace testsupport
