// Graph life cycle. Without graph objects a close only resets the graph-related state.
#include "engine/graph_lifecycle.h"

#include "engine/lumicor.h"

namespace lumicor {

void ResetRunCounters(TLC&, bool) {}

void CloseGraph(TLC& State) {
  State.MediaState = 0;
  State.KeptNames.clear();
}

}  // namespace lumicor
