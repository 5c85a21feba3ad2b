// Reading a device catalogue from its JSON text (the format is described in README.md beside
// this file). A mistake is reported with the file, the place (line and column for a syntax
// error, the JSON path of the value otherwise) and what is wrong; an entry with a mistake is
// left out and the rest are kept.
#pragma once
#include <string>
#include <vector>

#include "platform/devices/catalogue.h"

namespace devices {

struct CatalogueReading {
  CatalogueData data;
  std::vector<std::string> problems;  // one line each, "<source>: <place>: <what is wrong>"
};

CatalogueReading ReadCatalogueText(const std::string& text, const std::string& source);
// A file that cannot be opened is one problem and an empty catalogue.
CatalogueReading ReadCatalogueFile(const std::string& path);

// Reads the file, writes each problem to standard error ("device catalogue " and the line),
// and makes what could be read the catalogue (ReplaceCatalogue).
void ApplyCatalogueFile(const std::string& path);

// Names used in catalogue files (and in the calls log): subtypes, connector types,
// analog standards, picture-control properties. Empty / -1 when unknown.
std::string SubtypeText(const GUID& subtype);
bool SubtypeFromText(const std::string& text, GUID* subtype);
const char* ConnectorText(LONG type);
const char* ProcAmpPropertyText(LONG property);
const char* StandardText(LONG standard);

}  // namespace devices
