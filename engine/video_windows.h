// Video windows and renderers: the renderers of the preview branch and their windows (found
// again by a unique caption under the component), sized to the panel or the panel to the
// video; the overlay paths that give the colour key; placing the windows in the panel or
// over the whole screen, and the handle of the window shown.
#pragma once
#include <string>

#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/pin_interfaces.h"
#include "platform/dshow/video_interfaces.h"
#include "platform/win/types.h"

namespace vcl {
class TForm;
}

namespace lumicor {

class TLC;
class TLumicor;

// One video renderer of the component.
struct TRenderer {
  com::ComPtr<dshow::IBaseFilter> Filter;
  com::ComPtr<dshow::IVideoWindow> VideoWindow;  // absent until SetupVideoWindow
  win::HWND WindowHandle = nullptr;              // found by its caption; null while not found
  std::string Caption;                           // the caption the window was given
};

// The renderers' state of the component.
struct TRendererState {
  TRenderer PreviewRenderer;
  TRenderer OverlayRenderer;
  com::ComPtr<dshow::IOverlay> OverlayControl;
  bool OverlayControlFound = false;
  int32_t VideoWidth = -1;  // of the video reaching the main renderer; -1 while unknown
  int32_t VideoHeight = -1;
  int32_t WindowWidth = -1;  // last given to the video window
  int32_t WindowHeight = -1;
  bool ResizingVideoWindow = false;
  bool VMRAvailable = false;  // the Video Mixing Renderer could be made at loading
};

// The child-window search of SetupVideoWindow.
struct TRendererSearch {
  std::string Caption;
  win::HWND Found = nullptr;
};

// Both sides' bevels and a single border, in pixels.
int PanelFrameWidth(TLC& State);
// Positions and sizes the active video window in the panel (or the panel to the video).
void ResizeVideoWindow(TLC& State);
void SetupVideoWindow(TLC& State, TRenderer& Renderer);
// False stops the enumeration (the window carries the searched caption).
bool FindRendererWindowProc(win::HWND Window, TRendererSearch& Search);
void CloseVideoWindow(TLC& State, TRenderer& Renderer);
// The dialog graph's video ends in a renderer that is never shown.
bool RenderPreviewPin(TLC& State);
// Ends the preview branch at CurrentPin in PreviewRenderer, with the overlay paths first.
bool RenderVideoPreview(TLC& State, bool UseVideoPort, com::ComPtr<dshow::IPin>& CurrentPin);
void RenderVideoPortPin(TLC& State);
void InsertOverlayMixer(TLC& State, com::ComPtr<dshow::IPin>& CurrentPin);
void RenderPreviewViaOverlayMixer(TLC& State);

// The window that owns the renderers: the component's own, after a component without a
// parent has been put on the process's hidden form.
win::HWND GetRendererOwnerHandle(TLumicor& Component);
// The hidden form that parents the components without a parent; null until first needed.
vcl::TForm* HiddenParentForm();
// Frees the hidden form (the unit's finalisation).
void FreeHiddenParentForm();
// False when there is no preview window to place. LetMessagesRun lets pending window
// messages run while the windows move.
bool PlaceVideoWindows(TLC& State, bool LetMessagesRun);
// Shows the renderer's window maximised over the screen or in the panel.
void PlaceActiveVideoWindow(TLC& State, TRenderer& Renderer, bool LetMessagesRun);
// Tells the application the overlay's colour key, or warns that none can be had.
void ReportColorKey(TLC& State);
bool IsColorKeyUsable(TLC& State);
// After full screen ends: the component's parent form comes to the foreground, unless the
// parent is the hidden form.
void BringParentToFront(TLC& State);
// The window that PlaceVideoWindows shows; null while no renderer window exists.
win::HWND GetVideoWindowHandle(TLC& State);

}  // namespace lumicor
