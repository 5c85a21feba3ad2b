// Crossbar routing: connector names of crossbar pins and the routes through chained crossbars.
#pragma once
#include <string>

namespace lumicor {

// The name of a physical connector type; '' for a value that names none.
std::string ConnectorName(long type);
// Types below this are video connectors, from it on audio connectors.
constexpr long kFirstAudioConnector = 4096;

}  // namespace lumicor
