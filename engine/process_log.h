// The process log (log.txt in the directory current at the first call, active only when the
// file exists then) and the result-reporting routines that feed it and OnErrorLog.
#pragma once
#include <string>

#include "engine/error_codes.h"
#include "engine/lumicor_types.h"

namespace lumicor {

class TLC;

// Marker: only its first character is used; null for none.
void WriteProcessLog(const char* Marker, const std::string& Msg);
void WriteLogYesNo(const std::string& Msg, bool Value);
// Reports Result; true when it is a success (not negative). Pumps pending messages.
bool LogResult(TLC& State, HRESULT Result, int Level, int Code, const std::string& Msg);
// Reports Condition as a failure; returns Condition.
bool LogIf(TLC& State, bool Condition, int Level, int Code, const std::string& Msg);

bool LogEnabled();
std::string LogFileName();

// Runs every pending window message, timer tick and synchronised call.
void ProcessPendingMessages();

namespace testing {
// Forgets the log's process-wide state, so the next call is a first call again.
void ResetProcessLog();
}  // namespace testing

}  // namespace lumicor
