// The Video Renderer and the Video Mixing Renderer: each frame is converted and scaled into
// the surface of the renderer's own window, a hidden top-level window made with the filter
// that an owner adopts as a child (IVideoWindow). The mixing renderer also takes YUY2 and,
// fed from a video port pin, offers IOverlay on its input.
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"
#include "platform/dshow/video_interfaces.h"
#include "platform/win/types.h"

namespace dshow::filters {

inline constexpr IID IID_IVideoRendererStats = MakeGuid("5A24509A-0713-46CE-A97E-814A5E081C77");

// What a test reads of a video renderer.
class IVideoRendererStats : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IVideoRendererStats;
  virtual LONG FramesReceived() = 0;
  // Frames drawn into the window; frames after the window went are received, not drawn.
  virtual LONG FramesDrawn() = 0;
  // The renderer's window; null once it is destroyed.
  virtual win::HWND Window() = 0;
};

// The caption a renderer's window starts with.
inline constexpr const char* kRendererWindowCaption = "ActiveMovie Window";
inline constexpr const char* kRendererWindowClass = "VideoRenderer";

}  // namespace dshow::filters
