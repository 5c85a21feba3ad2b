// Graph life cycle: creating, running and closing the component's graph, the run counters.
#pragma once

namespace lumicor {

class TLC;

// Resets the counters of a run; `full` also resets what survives a graph restart.
void ResetRunCounters(TLC& State, bool full);
// Tears the graph down; with no graph it only resets the graph-related state.
void CloseGraph(TLC& State);

}  // namespace lumicor
