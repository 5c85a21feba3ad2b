// The state object TLC of one capture component: the composition of the state each area
// of the engine declares in its own header, under the field names every area uses.
#pragma once
#include <memory>

#include "engine/capture_files.h"
#include "engine/clip_player.h"
#include "engine/crossbar.h"
#include "engine/device_discovery.h"
#include "engine/device_selection.h"
#include "engine/device_values.h"
#include "engine/format_discovery.h"
#include "engine/frame_callback.h"
#include "engine/auto_file_names.h"
#include "engine/frame_thread.h"
#include "engine/grabber_loading.h"
#include "engine/graph_builders.h"
#include "engine/graph_lifecycle.h"
#include "engine/graph_utils.h"
#include "engine/modes.h"
#include "engine/op_queue.h"
#include "engine/properties.h"
#include "engine/settings_store.h"
#include "engine/video_windows.h"
#include "platform/vcl/timer.h"

namespace lumicor {

class TLumicor;

class TLC : public TPropertyValues,
            public TDeviceSettingsTables,
            public TCurrentDevices,
            public TBusyState,
            public TModeState,
            public TGraphObjects,
            public TGraphBuildState,
            public TFrameThreadState,
            public TDeviceFilters,
            public TFormatLists,
            public TFrameCallbackState,
            public TAutoFileCounters,
            public TCaptureFiles,
            public TRendererState,
            public TKeptNames,
            public TCrossbarState,
            public TDeviceValues,
            public TGrabberState,
            public TClipPlayerState {
 public:
  explicit TLC(TLumicor* owner) : TFrameThreadState(this), Owner(owner) {}
  TLC(const TLC&) = delete;
  TLC& operator=(const TLC&) = delete;
  TLumicor* const Owner;

  // life cycle
  bool ComponentLoaded = false;
  bool SetupDone = false;
  bool Destroying = false;  // set first by the destructor: commands and events stop

  // the component's timer (steps the clip player)
  std::unique_ptr<vcl::TTimer> Timer;
};

}  // namespace lumicor
