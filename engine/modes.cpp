// Modes and their start and stop steps. The graphs behind them are built by the graph
// areas; until those exist a step changes nothing.
#include "engine/lumicor.h"

namespace lumicor {

void TLumicor::StopAllNow() {}
void TLumicor::StartPreviewNow() {}
void TLumicor::StopPreviewNow() {}
void TLumicor::StartCaptureNow() {}
void TLumicor::StopCaptureNow() {}

}  // namespace lumicor
