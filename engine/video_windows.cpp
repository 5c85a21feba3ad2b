// Video windows and renderers: the preview branch's renderers, their windows found again by
// a unique caption under the component, sized to the panel or the panel to the video, and
// the two overlay paths (video port renderer, overlay mixer) that give the colour key.
#include "engine/video_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/filter_insertion.h"
#include "engine/flag_guard.h"
#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/process_log.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/filters/colour_converter.h"
#include "platform/dshow/filters/overlay_mixer.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace lumicor {
namespace {

using dshow::IVideoWindow;
using dshow::OAHWND;

// Builds the renderer ends of the preview branch, attaches their windows to the component and
// keeps window and panel sizes in step. RenderVideoPreview drives the building: video port path,
// inline mixer, main renderer, then a mixer on the preview pin, where a later overlay step stands
// down if an earlier one left an overlay control or renderer in the shared TLC state.
// SetupVideoWindow needs the filter made there, and ResizeVideoWindow can move a window only after
// that setup. CloseVideoWindow drops window and filter again. A failed overlay step takes its own
// filters back out, so the main branch can still be rendered.
void MessagePause() {
  ProcessPendingMessages();
  win::Sleep(1);
}

// A window size from a product of the video and the zoom: 64-bit, halves to even, never
// negative, never past what a window size holds.
int32_t ZoomedSize(int32_t size, int32_t zoom) {
  // The product is formed in 64 bits, since a size of 40000 at zoom 100000 would already overflow
  // 32.
  double exact = static_cast<double>(static_cast<int64_t>(size) * zoom) / 100.0;
  // In the default rounding mode 333 at zoom 50 gives 166.5 and becomes 166, while 335 gives 167.5
  // and becomes 168.
  double rounded = std::nearbyint(exact);
  // The clamp has to come before the cast, because converting a double outside the int32_t range
  // is undefined.
  return static_cast<int32_t>(std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Subtracts in 64 bits and stops at zero, so a panel 6 wide with a frame of 8 leaves a window of
// width 0, not -2.
int32_t ClampedDifference(int32_t a, int32_t b) { return static_cast<int32_t>(std::max<int64_t>(int64_t{a} - b, 0)); }

// The arguments 1 and 0 ask for the first match among unconnected pins only, so a pin already in
// use is not found. A null category or type matches any. The pin arrives with a reference of its
// own, which Adopt takes over without adding another.
ComPtr<IPin> BuilderFindPin(TLC& State, const com::GUID* category, const com::GUID* majorType) {
  if (!State.CaptureBuilder || !State.VideoCaptureFilter) return nullptr;
  IPin* raw = nullptr;
  State.CaptureBuilder->FindPin(State.VideoCaptureFilter.Get(), dshow::PINDIR_OUTPUT, category, majorType, 1, 0, &raw);
  return raw ? ComPtr<IPin>::Adopt(raw) : nullptr;
}

// Works like BuilderFindPin but on any filter and in either direction; the result is null when the
// filter has no free pin that way.
ComPtr<IPin> FirstBuilderPin(TLC& State, IBaseFilter* filter, PIN_DIRECTION dir) {
  if (!State.CaptureBuilder || !filter) return nullptr;
  IPin* raw = nullptr;
  State.CaptureBuilder->FindPin(filter, dir, nullptr, nullptr, 1, 0, &raw);
  return raw ? ComPtr<IPin>::Adopt(raw) : nullptr;
}

// The null media type leaves the format to the two pins, and no filter is put between them. Only
// S_OK counts as connected.
bool ConnectDirect(TLC& State, IPin* out, IPin* in) {
  return State.FilterGraph && out && in && State.FilterGraph->ConnectDirect(out, in, nullptr) == com::S_OK;
}

// The peer's IOverlay becomes the overlay control when it offers one.
void TakeOverlayOfPeer(TLC& State, IPin* pin) {
  ComPtr<IPin> peer;
  IPin* raw = nullptr;
  if (pin && pin->ConnectedTo(&raw) == com::S_OK && raw) peer = ComPtr<IPin>::Adopt(raw);
  // A pin without a peer, or a peer without IOverlay, also clears a control held before.
  State.OverlayControl = peer ? Query<dshow::IOverlay>(peer.Get()) : nullptr;
  if (State.OverlayControl) State.OverlayControlFound = true;
}

// Accepts null, as does DisconnectPin, so the undo paths can call both without knowing how far the
// building got.
void RemoveFromGraph(TLC& State, IBaseFilter* filter) {
  if (filter && State.FilterGraph) State.FilterGraph->RemoveFilter(filter);
}

void DisconnectPin(TLC& State, IPin* pin) {
  if (pin && State.FilterGraph) State.FilterGraph->Disconnect(pin);
}

}  // namespace

int PanelFrameWidth(TLC& State) {
  const TLumicor& c = *State.Owner;
  int sum = 0;
  if (c.BevelInner() != vcl::bvNone) sum += c.BevelWidth();
  if (c.BevelOuter() != vcl::bvNone) sum += c.BevelWidth();
  if (c.BorderStyle() == vcl::bsSingle) sum += 2;
  // The sum covers one side. Two bevels of width 1 and a single border give 1 + 1 + 2 = 4, so the
  // frame takes 8 pixels from each dimension.
  return 2 * sum;
}

void ResizeVideoWindow(TLC& State) {
  // VideoWidth is -1 while unknown, so nothing moves before the video's size is known. The flag
  // makes a nested call, raised while the panel or the window is being resized, return at once.
  if (State.FullScreenPreview || State.VideoWidth < 1 || State.ResizingVideoWindow) return;
  // Released also when OnResizeVideo raises, so the window keeps following the panel.
  FlagGuard guard(State.ResizingVideoWindow);
  TLumicor& c = *State.Owner;
  int32_t frame = PanelFrameWidth(State);
  State.WindowWidth = State.VideoWidth;
  State.WindowHeight = std::max(State.VideoHeight, 0);
  // With AutoSize the panel follows the video: 640x480 at zoom 50 with a frame of 8 gives a
  // 320x240 window in a 328x248 panel. Otherwise the panel stays as it is and the window gets what
  // its frame leaves, whatever the zoom.
  if (State.AutoSize) {
    if (State.PreviewZoomSize != 100) {
      State.WindowWidth = ZoomedSize(State.VideoWidth, State.PreviewZoomSize);
      State.WindowHeight = ZoomedSize(std::max(State.VideoHeight, 0), State.PreviewZoomSize);
    }
    // ZoomedSize can already return the largest int32_t, so the frame is added in 64 bits and the
    // sum is cut back for SetBounds.
    int64_t w = int64_t{State.WindowWidth} + frame, h = int64_t{State.WindowHeight} + frame;
    c.SetBounds(c.Left(), c.Top(), static_cast<int>(std::min<int64_t>(w, INT32_MAX)),
                static_cast<int>(std::min<int64_t>(h, INT32_MAX)));
  } else {
    State.WindowWidth = ClampedDifference(c.Width(), frame);
    State.WindowHeight = ClampedDifference(c.Height(), frame);
  }
  IVideoWindow* active = nullptr;
  // The overlay window is moved only while the overlay is enabled; in other cases the preview
  // window is, if there is one.
  if (State.OverlayRenderer.VideoWindow && State.OverlayEnabled)
    active = State.OverlayRenderer.VideoWindow.Get();
  else if (State.PreviewRenderer.VideoWindow)
    active = State.PreviewRenderer.VideoWindow.Get();
  if (active) active->SetWindowPosition(0, 0, State.WindowWidth, State.WindowHeight);
  // The handler receives the video's own size, not the zoomed or fitted size of the window.
  if (c.OnResizeVideo) c.OnResizeVideo(&c, State.VideoWidth, State.VideoHeight);
  // Messages run while the guard is still held, so a resize among them cannot start a second pass.
  MessagePause();
}

bool FindRendererWindowProc(win::HWND Window, TRendererSearch& Search) {
  char text[200];
  // A window without text is passed over and the search goes on. The buffer holds 199 characters
  // and the terminator, so a longer caption would be cut and could not match.
  if (win::GetWindowTextA(Window, text, sizeof text) <= 0) return true;
  if (Search.Caption != text) return true;
  Search.Found = Window;
  return false;
}

// Gives the renderer's window its caption and owner, then looks it up by that caption. Both must
// be set before the search, which walks only the children of the owner. VideoWindow stays null
// when the filter offers no IVideoWindow.
void SetupVideoWindow(TLC& State, TRenderer& Renderer) {
  if (!Renderer.Filter) return;
  Renderer.VideoWindow = Query<IVideoWindow>(Renderer.Filter.Get());
  if (!Renderer.VideoWindow) return;
  IVideoWindow* vw = Renderer.VideoWindow.Get();
  Renderer.Caption = UniqueFilterName("renderer");
  std::wstring wide = com::Widen(Renderer.Caption);
  vw->put_Caption(wide.c_str());
  vw->put_Visible(dshow::OAFALSE);
  // With AutoShow off, a change of the graph's state does not bring the window up by itself.
  vw->put_AutoShow(dshow::OAFALSE);
  win::HWND owner = GetRendererOwnerHandle(*State.Owner);
  vw->put_Owner(reinterpret_cast<OAHWND>(owner));
  // Mouse and keyboard messages of the video window go to the owner, so the component can react to
  // them.
  vw->put_MessageDrain(reinterpret_cast<OAHWND>(owner));
  vw->SetWindowPosition(0, 0, 0, 0);
  TRendererSearch search{Renderer.Caption, nullptr};
  win::EnumChildWindows(owner, [&](win::HWND h, win::LPARAM) { return FindRendererWindowProc(h, search) ? win::TRUE : win::FALSE; }, 0);
  // The search starts with a null handle, so a miss also overwrites a handle from an earlier
  // setup.
  Renderer.WindowHandle = search.Found;
}

void CloseVideoWindow(TLC& State, TRenderer& Renderer) {
  (void)State;
  if (Renderer.VideoWindow) {
    // The window is hidden and pending messages run before the interface is released.
    Renderer.VideoWindow->put_Visible(dshow::OAFALSE);
    MessagePause();
    Renderer.VideoWindow = nullptr;
  }
  // Also a renderer whose window was never set up lets go of its filter here.
  Renderer.Filter = nullptr;
  // The window may have gone with its filter, and Windows can give the same handle value to
  // another window later. Existence and caption are therefore both checked before WM_CLOSE is
  // sent.
  if (Renderer.WindowHandle) {
    // Only the window that was found, while it still exists under the renderer's caption.
    if (win::IsWindow(Renderer.WindowHandle) && win::GetWindowText(Renderer.WindowHandle) == Renderer.Caption)
      win::SendMessageA(Renderer.WindowHandle, win::WM_CLOSE, 0, 0);
    Renderer.WindowHandle = nullptr;
  }
}

bool RenderPreviewPin(TLC& State) {
  const com::GUID* categories[] = {&dshow::PIN_CATEGORY_VIDEOPORT, &dshow::PIN_CATEGORY_PREVIEW,
                                   &dshow::PIN_CATEGORY_CAPTURE};
  ComPtr<IPin> pin;
  // The first category with a free pin of the capture media type wins, so a capture pin is taken
  // only when neither a video port nor a preview pin fits.
  for (const com::GUID* category : categories) {
    pin = BuilderFindPin(State, category, &State.CaptureMediaType);
    if (pin) break;
  }
  if (!pin) return false;
  ComPtr<IBaseFilter> renderer;
  if (!InsertVideoRenderer(State, pin, renderer)) return false;
  auto vw = Query<IVideoWindow>(renderer.Get());
  if (!vw) return false;
  vw->put_AutoShow(dshow::OAFALSE);
  return true;
}

void RenderVideoPortPin(TLC& State) {
  if (!State.VideoCaptureFilter || !State.Owner->IsOverlayAvailable() || State.OverlayRenderer.Filter) return;
  ComPtr<IPin> port = BuilderFindPin(State, &dshow::PIN_CATEGORY_VIDEOPORT, nullptr);
  if (!port) return;
  ComPtr<IPin> input;
  // AddFilterGetInput stores the new renderer directly in the state, which is why the failure path
  // below has to clear it.
  bool ok = AddFilterGetInput(State, true, UniqueFilterName("renderer"), State.OverlayRenderer.Filter, input) &&
            ConnectPins(State, port.Get(), input.Get());
  if (ok) {
    TakeOverlayOfPeer(State, port.Get());
    return;
  }
  // The filter leaves the graph first, as the state's pointer is what names it. What still hangs
  // behind the port pin is removed after that.
  RemoveFromGraph(State, State.OverlayRenderer.Filter.Get());
  State.OverlayRenderer.Filter = nullptr;
  RemoveDownstreamOfPin(State.FilterGraph.Get(), port.Get());
}

void InsertOverlayMixer(TLC& State, ComPtr<IPin>& CurrentPin) {
  if (!CurrentPin || State.OverlayControl) return;
  // CurrentPin can move while the converter is inserted; this copy keeps the place to return to.
  ComPtr<IPin> start = CurrentPin;
  InsertFilterInline(State, dshow::filters::CLSID_Colour, UniqueFilterName("csc"), CurrentPin);
  ComPtr<IBaseFilter> mixer;
  ComPtr<IPin> mixIn, mixOut;
  bool ok = false;
  IBaseFilter* raw = nullptr;
  if (CreateFilterInstance(State, dshow::filters::CLSID_OverlayMixer, dshow::IID_IBaseFilter, lvError,
                           UniqueFilterName("ov mix"), reinterpret_cast<void**>(&raw))) {
    mixer = ComPtr<IBaseFilter>::Adopt(raw);
    // The mixer must be in the graph before its pins can be connected. Any non-negative result
    // counts, since AddFilter reports a changed duplicate name with a success code.
    if (State.FilterGraph &&
        State.FilterGraph->AddFilter(mixer.Get(), KeepWideString(State, UniqueFilterName("ov mix"))) >= 0) {
      mixIn = FirstBuilderPin(State, mixer.Get(), dshow::PINDIR_INPUT);
      mixOut = FirstBuilderPin(State, mixer.Get(), dshow::PINDIR_OUTPUT);
      ok = mixIn && mixOut && ConnectDirect(State, CurrentPin.Get(), mixIn.Get());
    }
  }
  if (ok) {
    State.OverlayControl = Query<dshow::IOverlay>(mixIn.Get());
    if (State.OverlayControl) State.OverlayControlFound = true;
    // The branch now ends at the mixer's output, so the main renderer is connected behind it.
    CurrentPin = mixOut;
    return;
  }
  // Back to the branch as it was before this step: without the converter and the mixer.
  DisconnectPin(State, mixIn.Get());
  DisconnectPin(State, mixOut.Get());
  RemoveFromGraph(State, mixer.Get());
  RemoveDownstreamOfPin(State.FilterGraph.Get(), start.Get());
  CurrentPin = start;
}

// Builds a second branch from the capture filter's preview pin through a mixer to the overlay
// renderer. BuilderFindPin offers free pins only, so nothing happens when the main branch already
// occupies that pin.
void RenderPreviewViaOverlayMixer(TLC& State) {
  if (State.OverlayControl || State.OverlayRenderer.Filter || !State.VideoCaptureFilter ||
      !State.Owner->IsOverlayAvailable())
    return;
  ComPtr<IPin> preview = BuilderFindPin(State, &dshow::PIN_CATEGORY_PREVIEW, nullptr);
  if (!preview) return;
  ComPtr<IBaseFilter> mixer;
  ComPtr<IPin> mixIn, mixOut, rendererIn;
  // The chain stops at the first step that fails. Pins and filters not reached are still null,
  // which the cleanup below tolerates.
  bool ok = AddFilterGetInputOutput(State, dshow::filters::CLSID_OverlayMixer, UniqueFilterName("ov mix"), mixer, mixIn,
                                    mixOut) &&
            ConnectDirect(State, preview.Get(), mixIn.Get()) &&
            AddFilterGetInput(State, true, UniqueFilterName("ov renderer"), State.OverlayRenderer.Filter, rendererIn) &&
            ConnectDirect(State, mixOut.Get(), rendererIn.Get());
  if (ok) {
    TakeOverlayOfPeer(State, preview.Get());
    return;
  }
  DisconnectPin(State, mixIn.Get());
  DisconnectPin(State, mixOut.Get());
  DisconnectPin(State, rendererIn.Get());
  RemoveFromGraph(State, State.OverlayRenderer.Filter.Get());
  RemoveFromGraph(State, mixer.Get());
  State.OverlayRenderer.Filter = nullptr;
}

// The result tells only whether the main renderer was inserted; a failed overlay path does not
// make the preview fail.
bool RenderVideoPreview(TLC& State, bool UseVideoPort, ComPtr<IPin>& CurrentPin) {
  if (UseVideoPort) RenderVideoPortPin(State);
  if (State.ColorKeyEnabled) InsertOverlayMixer(State, CurrentPin);
  bool result = InsertVideoRenderer(State, CurrentPin, State.PreviewRenderer.Filter);
  if (State.ColorKeyEnabled && UseVideoPort) RenderPreviewViaOverlayMixer(State);
  // The video port path may have found a control even with the colour key off. The control is
  // dropped here, while its renderer stays in place.
  if (!State.ColorKeyEnabled) {
    State.OverlayControl = nullptr;
    State.OverlayControlFound = false;
  }
  return result;
}

}  // namespace lumicor
