// Process-wide objects of the component's unit and its finalisation.
#include "engine/unit_lifecycle.h"

#include <cstdlib>

#include "engine/device_lists.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "platform/com/class_registry.h"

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
  WaitForFrameThreads(1000);
  FreeDeviceLists();
  gGlobalsCreated = false;
  if (ComInitialized()) {
    com::CoUninitialize();
    testing::ResetComInitialized();
  }
  WriteProcessLog("=", "END TLumicor v6.0_24_01_2003 process log");
}

}  // namespace lumicor
