// The engine's table of report codes: level and the failing form of each text.
#pragma once
#include <string>
#include <vector>

namespace lumicor {

// Report levels: 0 log line only, 1 information, 2 warning, 3 error.
enum ReportLevel { lvLog = 0, lvInfo = 1, lvWarning = 2, lvError = 3, lvCaller = -1 };

struct ErrorCodeEntry {
  int code;
  int level;  // lvCaller: the caller chooses
  std::vector<std::string> texts;  // fixed texts, or the fixed part of a composed one
  std::string situation;
};

const std::vector<ErrorCodeEntry>& ErrorCodeTable();
// Every entry of a code (codes are reused for like failures).
std::vector<const ErrorCodeEntry*> FindErrorCode(int code);

}  // namespace lumicor
