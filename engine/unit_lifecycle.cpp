// Process-wide objects of the component's unit and its finalisation.
#include "engine/unit_lifecycle.h"

#include <cstdlib>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/grabber_loading.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/process_log.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "platform/com/class_registry.h"

namespace lumicor {
namespace {
// Sets up the process-wide objects on first use and tears them down at exit. A set-up clears
// gFinalized, so finalisation can run again after a later set-up, while the exit handler is
// registered only once. Without a prior set-up, finalisation skips the lists and the hidden form
// but still unloads modules, leaves COM if it was initialised and writes the closing log line.
bool gGlobalsCreated = false;
bool gFinalizationRegistered = false;
bool gFinalized = false;
}  // namespace

bool EnsureUnitGlobals() {
  if (gGlobalsCreated) return false;
  // Set before the work, so a call made from within the set-up returns false at once.
  gGlobalsCreated = true;
  gFinalized = false;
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

void TestVideoMixingRenderer(TLC& State) { State.VMRAvailable = IsVMRAvailable(); }

void ClearInsertionPoints(TLC& State) {
  for (int point = 0; point < kInsertionPoints; ++point) ClearThirdPartyFilters(State, point);
}

void FinalizeLumicorUnit() {
  if (gFinalized) return;
  gFinalized = true;
  WriteProcessLog("-", "Finalization");
  if (gGlobalsCreated) {
    WriteProcessLog(nullptr, "freeing global resources");
    // Frame threads are waited for before the lists and the form are freed.
    WaitForFrameThreads(1000);
    FreeDeviceLists();
    FreeHiddenParentForm();
    gGlobalsCreated = false;
  }
  UnloadDeferredModules();
  if (ComInitialized()) {
    WriteProcessLog(nullptr, "uninitializing");
    testing::ResetComInitialized();
    com::CoUninitialize();
  }
  WriteProcessLog("=", "END TLumicor v6.0_24_01_2003 process log");
}

namespace testing {
void AllowFinalizationAgain() { gFinalized = false; }
}  // namespace testing

}  // namespace lumicor
