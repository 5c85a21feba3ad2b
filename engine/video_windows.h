// Video windows: placing the renderer windows in the panel or over the whole screen, sizing
// them to the video, the overlay's colour key and the handle of the window shown.
#pragma once
#include "platform/win/types.h"

namespace lumicor {

class TLC;

// The renderers' view of the video: its size (-1 until known).
struct TRendererState {
  int32_t VideoWidth = -1;
  int32_t VideoHeight = -1;
};

// False when there is no preview window to place. LetMessagesRun lets pending window
// messages run while the windows move.
bool PlaceVideoWindows(TLC& State, bool LetMessagesRun);
// Positions and sizes the active video window in the panel (or the panel to the video).
void ResizeVideoWindow(TLC& State);
// Tells the application the overlay's colour key, or warns that none can be had.
void ReportColorKey(TLC& State);
// After full screen ends: the component's parent form comes to the foreground.
void BringParentToFront(TLC& State);
// The window that PlaceVideoWindows shows; null while no renderer window exists.
win::HWND GetVideoWindowHandle(TLC& State);

}  // namespace lumicor
