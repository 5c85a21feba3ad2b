// The AVI multiplexer's configuration: index kind, master stream and interleaving mode.
#include "engine/component_state.h"
#include "engine/graph_builders.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "platform/dshow/filters/avi_mux.h"

namespace lumicor {

void ConfigureAviMux(TLC& State, dshow::IBaseFilter* Mux, int MasterStreamIndex) {
  if (!Mux) return;
  auto avi = Query<dshow::filters::IConfigAviMux>(Mux);
  if (LogResult(State, avi ? com::S_OK : com::E_NOINTERFACE, lvError, 49, "query config avi F_FileMux")) {
    // The compatibility index (idx1) is written only for files that are not OpenDML.
    LogResult(State, avi->SetOutputCompatibilityIndex(State.OpenDMLFormat ? win::FALSE : win::TRUE), lvError, 61,
              "set output Compatibility Index");
    LogResult(State, avi->SetMasterStream(MasterStreamIndex), lvError, 60, "set master stream");
  }
  auto interleaving = Query<dshow::filters::IConfigInterleaving>(Mux);
  if (LogResult(State, interleaving ? com::S_OK : com::E_NOINTERFACE, lvError, 50, "query config interleaving")) {
    const auto mode = State.VMRAvailable ? dshow::filters::INTERLEAVE_NONE_BUFFERED : dshow::filters::INTERLEAVE_NONE;
    LogResult(State, interleaving->put_Mode(mode), lvError, 59, "set interleaving mode");
  }
}

void ConfigureAviMux(TLC& State) { ConfigureAviMux(State, State.AviMux.Get(), MasterStreamIndex(State.MasterStream)); }

}  // namespace lumicor
