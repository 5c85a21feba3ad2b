// What the component's unit owns for the whole process, and its finalisation.
#pragma once

namespace lumicor {

class TLC;

// Runs the first-instance set-up once per process (device lists, settings version, graph
// support test). Returns true when this call did it.
bool EnsureUnitGlobals();
bool UnitGlobalsCreated();
// Test of the Video Mixing Renderer's availability, kept per component.
void TestVideoMixingRenderer(TLC& State);
// Clears the filter slots of the insertion points.
void ClearInsertionPoints(TLC& State);
// The unit's finalisation: logs "Finalization", frees the process-wide objects and writes
// the log's closing line. Runs once; later calls do nothing.
void FinalizeLumicorUnit();

namespace testing {
// Lets the next FinalizeLumicorUnit run again, as in a new process.
void AllowFinalizationAgain();
}  // namespace testing

}  // namespace lumicor
