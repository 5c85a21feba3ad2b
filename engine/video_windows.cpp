// Video windows. The renderers and their windows come with the preview graphs; until then
// there is no window to place or size, and no overlay whose colour key could be read.
#include "engine/video_windows.h"

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/process_log.h"
#include "platform/win/window.h"

namespace lumicor {

bool PlaceVideoWindows(TLC&, bool) { return false; }

void ResizeVideoWindow(TLC&) {}

void ReportColorKey(TLC& State) {
  if (!State.ColorKeyEnabled) return;
  LogIf(State, true, lvWarning, 42, "cannot set color key");
}

void BringParentToFront(TLC& State) {
  vcl::TWinControl* top = State.Owner->Parent();
  if (!top) return;
  while (top->Parent()) top = top->Parent();
  win::SetForegroundWindow(top->Handle());
}

win::HWND GetVideoWindowHandle(TLC&) { return nullptr; }

}  // namespace lumicor
