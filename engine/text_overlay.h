// Text and shape overlay drawn into the video frames: the parsed text template, the frame's
// text built from it, and the immutable snapshot of what the streaming thread draws.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/lumicor_types.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/shape.h"

namespace lumicor {

class TLC;

constexpr int kMaxTextSegments = 40;

// Placeholder codes that follow a segment.
enum TTextSegmentCode : int32_t {
  tc_None = 0,
  tc_TimeCode = 1,
  tc_FrameCount = 2,
  tc_TimeNs = 3,
  tc_TimeSec = 4,
  tc_TimeFull = 5,
};

// A parsed template; once published it is never changed, so the streaming thread reads it
// while the main thread parses the next one.
struct TTextSegments {
  std::string TextTemplate;
  std::array<std::string, kMaxTextSegments> TextSegments;
  std::array<int32_t, kMaxTextSegments> TextSegmentCodes{};
  int32_t TextSegmentCount = 0;
};

// SetTextOnFrameString's parser.
TTextSegments ParseTextTemplate(const std::string& Template);

// The text of one frame into Out (cleared first; its capacity is reused).
void BuildFrameText(const TTextSegments& Segments, const TFrameInfo& Info, std::string& Out);

// Parses TextOnFrameString and publishes the result for the next frame.
void ParseTextOnFrame(TLC& State);

// What the streaming thread draws with: copies of the properties, and GDI objects of its own
// made on the main thread, so no setter or freed control can change them under a frame.
struct TOverlaySnapshot {
  // text
  std::shared_ptr<vcl::TFont> Font;  // its handle is made before the snapshot is published
  win::HFONT FontHandle = nullptr;
  win::COLORREF TextColor = 0;
  win::COLORREF BkColor = 0xFFFFFF;
  bool Transparent = true;
  TTextOnFrameAlign Align = tf_Left;
  int32_t Left = 0, Top = 0, Right = 320;
  // shape
  bool HasShape = false;
  vcl::TShapeType Shape = vcl::stRectangle;
  int32_t ShapeLeft = 0, ShapeTop = 0, ShapeWidth = 0, ShapeHeight = 0;
  std::shared_ptr<vcl::TPen> Pen;
  std::shared_ptr<vcl::TBrush> Brush;
  win::HPEN PenHandle = nullptr;
  win::HBRUSH BrushHandle = nullptr;
};

// Main thread: makes a new snapshot from the properties and the shape control when they differ
// from the published one (also after a change of the control's pen, brush or bounds).
void RefreshOverlay(TLC& State);

// The two drawing steps of the frame callback, with the frame's bitmap selected into Dc.
void DrawShapeStep(const TOverlaySnapshot& Overlay, win::HDC Dc);
void DrawTextStep(TLC& State, const TOverlaySnapshot& Overlay, const TTextSegments& Segments, const TFrameInfo& Info,
                  win::HDC Dc);

// The shape's rectangle as drawn: the control's bounds less the pen, squared where the shape
// wants it; in 64 bits.
struct TShapeBox {
  int64_t X1, Y1, X2, Y2, Corner;
};
TShapeBox ShapeBox(vcl::TShapeType Shape, int64_t Left, int64_t Top, int64_t Width, int64_t Height, int64_t PenWidth);

}  // namespace lumicor
