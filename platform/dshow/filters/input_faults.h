// Fault switches of the system filters for tests: an input of a filter class that refuses a
// subtype, and a filter class whose creation fails. Process-wide; ClearFilterFaults undoes all.
#pragma once
#include "platform/dshow/types.h"

namespace dshow::filters {

void RefuseInputSubtype(REFCLSID filterClass, REFGUID subtype);
bool InputSubtypeRefused(REFCLSID filterClass, REFGUID subtype);
void FailCreation(REFCLSID filterClass, bool fail);
bool CreationFails(REFCLSID filterClass);
void ClearFilterFaults();

}  // namespace dshow::filters
