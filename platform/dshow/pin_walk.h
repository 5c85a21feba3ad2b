// Walking a graph through pins: a filter's pins, a pin's direction, peer, owner, category
// and media types. Used by the graph manager and the capture graph builder.
#pragma once
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter);
std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir);
bool IsDirection(IPin* pin, PIN_DIRECTION dir);
com::ComPtr<IPin> PeerOf(IPin* pin);
com::ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The pin's category (AMPROPSETID_Pin through IKsPropertySet); false when it has none.
bool PinCategory(IPin* pin, GUID* category);
// The connection's major type when connected, else any type the pin enumerates.
bool PinOffersMajorType(IPin* pin, const GUID& major);
// (major, subtype) of every type the pin enumerates.
std::vector<std::pair<GUID, GUID>> PinTypes(IPin* pin);

}  // namespace dshow
