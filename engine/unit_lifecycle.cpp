// Process-wide objects of the component's unit and its finalisation.
#include "engine/unit_lifecycle.h"

#include <cstdlib>

#include "engine/device_lists.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"

namespace lumicor {
namespace {
bool gGlobalsCreated = false;
bool gFinalizationRegistered = false;
}  // namespace

bool EnsureUnitGlobals() {
  if (gGlobalsCreated) return false;
  gGlobalsCreated = true;
  CreateDeviceLists();
  CheckSettingsVersion();
  TestDirectX8();
  if (!gFinalizationRegistered) {
    gFinalizationRegistered = true;
    std::atexit([] { FinalizeLumicorUnit(); });
  }
  return true;
}

bool UnitGlobalsCreated() { return gGlobalsCreated; }

void TestVideoMixingRenderer(TLC&) {}

void ClearInsertionPoints(TLC&) {}

void FinalizeLumicorUnit() {
  if (!gGlobalsCreated) return;
  WriteProcessLog("-", "Finalization");
  FreeDeviceLists();
  gGlobalsCreated = false;
  WriteProcessLog("=", "END TLumicor v6.0_24_01_2003 process log");
}

}  // namespace lumicor
