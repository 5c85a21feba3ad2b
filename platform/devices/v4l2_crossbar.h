// The video inputs of a V4L2 capture card (ENUMINPUT) as a crossbar filter of the card's
// driver: one input pin per input, by connector type, and one video decoder output that feeds
// the capture filter's analog input. Routing selects the card's input (G_INPUT, S_INPUT).
// A camera with a single input has no crossbar.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/catalogue.h"
#include "platform/devices/v4l2_io.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

// The connector types of the card's inputs; empty when it has no crossbar.
std::vector<LONG> V4l2CrossbarInputs(V4l2Io& io, const std::string& path);

// Adds the card's crossbar to the graph, named after the card, with its output connected to
// the analog input. S_FALSE when the analog input is already connected.
HRESULT AddV4l2Crossbar(dshow::IFilterGraph* graph, dshow::IPin* analogInput, std::shared_ptr<V4l2Io> io,
                        const std::string& path, const std::string& cardName);

}  // namespace devices
