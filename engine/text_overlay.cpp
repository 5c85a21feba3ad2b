// Text overlay: the template parser and the per-frame text. Numbers are formatted into a
// stack buffer, so building a frame's text allocates nothing once Out has grown.
#include "engine/text_overlay.h"

#include <cinttypes>
#include <cstdio>

#include "engine/component_state.h"
#include "platform/win/text_draw.h"

#include <algorithm>

namespace lumicor {
namespace {

// Splits a text template with %name% placeholders into segments, builds each frame's text from
// them, and draws that text and an optional shape into a device context. ParseTextOnFrame
// publishes a finished parse result, so BuildFrameText only joins literals and formatted numbers.
// RefreshOverlay copies the component's properties into a new snapshot and swaps the shared
// pointer under OverlayMutex. The two drawing steps take colours, positions and handles from that
// snapshot alone, so RefreshOverlay has to make the handles before it publishes.
struct NamedCode {
  const char* name;
  TTextSegmentCode code;
};
// In the order the names are compared.
constexpr NamedCode kPlaceholders[] = {
    {"time_code", tc_TimeCode}, {"frame_count", tc_FrameCount}, {"time_full", tc_TimeFull},
    {"time_ns", tc_TimeNs},     {"time_sec", tc_TimeSec},
};

// Returns false once the last of the 40 slots is filled. The slot is written before the count is
// checked, so a caller must not call again after false; the parser drops the rest of the template
// there.
bool AddSegment(TTextSegments& s, std::string text, int32_t code) {
  s.TextSegments[s.TextSegmentCount] = std::move(text);
  s.TextSegmentCodes[s.TextSegmentCount] = code;
  return ++s.TextSegmentCount < kMaxTextSegments;
}

// One negative field turns the whole time code into dashes. Otherwise 1, 2, 3, 4 gives
// "01:02:03:04"; four ints of up to 10 digits, three colons and the NUL need 44 of the 48 bytes.
void AppendTimeCode(const TFrameInfo& i, std::string& out) {
  if (i.TimeCodeHours < 0 || i.TimeCodeMinutes < 0 || i.TimeCodeSeconds < 0 || i.TimeCodeFrames < 0) {
    out += "--:--:--:--";
    return;
  }
  char buf[48];
  snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d:%.2d", i.TimeCodeHours, i.TimeCodeMinutes, i.TimeCodeSeconds,
           i.TimeCodeFrames);
  out += buf;
}

}  // namespace

// Each "%" ends the current run and flips between literal text and placeholder name. "Time
// %time_sec% s" becomes "Time " without a code, an empty text with tc_TimeSec, and " s" without a
// code. A template that starts with "%" spends a slot on an empty literal.
TTextSegments ParseTextTemplate(const std::string& Template) {
  TTextSegments s;
  s.TextTemplate = Template;
  std::string literal, name;
  bool inside = false;
  for (const char c : Template) {
    if (c != '%') {
      (inside ? name : literal) += c;
      continue;
    }
    bool room;
    if (!inside) {
      room = AddSegment(s, std::move(literal), tc_None);
      literal.clear();
    } else {
      int32_t code = tc_None;
      for (const NamedCode& p : kPlaceholders)
        if (name == p.name) {
          code = p.code;
          break;
        }
      // An unknown name goes back in with its percent signs, so "%foo%" is drawn as typed, and so
      // is "%%", whose name is empty.
      room = code != tc_None ? AddSegment(s, "", code) : AddSegment(s, "%" + name + "%", tc_None);
      name.clear();
    }
    inside = !inside;
    if (!room) return s;
  }
  if (!inside && !literal.empty()) AddSegment(s, std::move(literal), tc_None);
  return s;
}

void BuildFrameText(const TTextSegments& Segments, const TFrameInfo& Info, std::string& Out) {
  Out.clear();
  char buf[64];
  const int32_t count = std::min<int32_t>(Segments.TextSegmentCount, kMaxTextSegments);
  for (int32_t i = 0; i < count; ++i) {
    Out += Segments.TextSegments[i];
    switch (Segments.TextSegmentCodes[i]) {
      case tc_TimeCode:
        AppendTimeCode(Info, Out);
        break;
      case tc_FrameCount:
        snprintf(buf, sizeof buf, "%d", Info.FrameNumber);
        Out += buf;
        break;
      case tc_TimeNs:
        snprintf(buf, sizeof buf, "%" PRId64, Info.ElapsedTime);
        Out += buf;
        break;
      case tc_TimeSec:
        // 75 seconds and 5 hundredths give "75.05"; the precision keeps the leading zero.
        snprintf(buf, sizeof buf, "%" PRId64 ".%.2d", Info.TotalSeconds, Info.Hundredths);
        Out += buf;
        break;
      case tc_TimeFull:
        snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d %.2d", Info.Hours, Info.Minutes, Info.Seconds, Info.Hundredths);
        Out += buf;
        break;
      default:
        break;
    }
  }
}

void ParseTextOnFrame(TLC& State) {
  auto parsed = std::make_shared<const TTextSegments>(ParseTextTemplate(State.TextOnFrameString));
  PublishTextSegments(State, std::move(parsed));
}

}  // namespace lumicor

// ---- the overlay snapshot and the drawing steps ----------------------------------------------------

namespace lumicor {
namespace {

// Colour is left out: it travels as the snapshot's TextColor, so a colour change publishes a new
// snapshot but keeps the same font object.
bool SameFont(const vcl::TFont& a, const vcl::TFont& b) {
  return a.Name() == b.Name() && a.Height() == b.Height() && a.Style() == b.Style() && a.Charset() == b.Charset();
}
bool SamePen(const vcl::TPen& a, const vcl::TPen& b) {
  return a.Color() == b.Color() && a.Width() == b.Width() && a.Style() == b.Style();
}
bool SameBrush(const vcl::TBrush& a, const vcl::TBrush& b) { return a.Color() == b.Color() && a.Style() == b.Style(); }

// Font, Pen and Brush are compared as pointers, which works because RefreshOverlay carries the old
// object over when its attributes match. A field added to the snapshot has to be compared here
// too, or a change to it alone is never published.
bool SameSnapshot(const TOverlaySnapshot& a, const TOverlaySnapshot& b) {
  return a.Font == b.Font && a.TextColor == b.TextColor && a.BkColor == b.BkColor && a.Transparent == b.Transparent &&
         a.Align == b.Align && a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.HasShape == b.HasShape &&
         a.Shape == b.Shape && a.ShapeLeft == b.ShapeLeft && a.ShapeTop == b.ShapeTop &&
         a.ShapeWidth == b.ShapeWidth && a.ShapeHeight == b.ShapeHeight && a.Pen == b.Pen && a.Brush == b.Brush;
}

// Shapes are handed to the raster code inside this range; beyond it a frame shows nothing.
constexpr int64_t kCoordinateLimit = 1 << 20;
int Clamp(int64_t v) { return static_cast<int>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)); }

}  // namespace

void RefreshOverlay(TLC& State) {
  std::shared_ptr<const TOverlaySnapshot> current;
  {
    std::lock_guard lock(State.OverlayMutex);
    current = State.Overlay;
  }
  if (!State.TextOnFrameFont) return;
  auto next = std::make_shared<TOverlaySnapshot>();
  const vcl::TFont& font = *State.TextOnFrameFont;
  // Faces are resolved only for text that is drawn.
  if (!State.TextOnFrameEnabled) {
  } else if (current && current->Font && SameFont(*current->Font, font)) {
    next->Font = current->Font;
  } else {
    next->Font = std::make_shared<vcl::TFont>();
    next->Font->Assign(font);
  }
  if (next->Font) next->FontHandle = next->Font->Handle();
  next->TextColor = vcl::ColorToRGB(font.Color());
  next->BkColor = vcl::ColorToRGB(State.TextOnFrameBkColor);
  next->Transparent = State.TextOnFrameTransparent;
  next->Align = State.TextOnFrameAlign;
  next->Left = State.TextOnFrame_Left;
  next->Top = State.TextOnFrame_Top;
  next->Right = State.TextOnFrame_Right;
  // Null when shapes are off, no control is set or the control is not a TShape; HasShape then
  // stays false, and Pen and Brush stay null.
  auto* shape = State.ShapeOnFrameEnabled ? dynamic_cast<vcl::TShape*>(State.ShapeOnFrame) : nullptr;
  if (shape) {
    next->HasShape = true;
    next->Shape = shape->Shape();
    next->ShapeLeft = shape->Left();
    next->ShapeTop = shape->Top();
    next->ShapeWidth = shape->Width();
    next->ShapeHeight = shape->Height();
    if (current && current->Pen && SamePen(*current->Pen, *shape->Pen())) {
      next->Pen = current->Pen;
    } else {
      next->Pen = std::make_shared<vcl::TPen>();
      next->Pen->Assign(*shape->Pen());
    }
    if (current && current->Brush && SameBrush(*current->Brush, *shape->Brush())) {
      next->Brush = current->Brush;
    } else {
      next->Brush = std::make_shared<vcl::TBrush>();
      next->Brush->Assign(*shape->Brush());
    }
    next->PenHandle = next->Pen->Handle();
    next->BrushHandle = next->Brush->Handle();
  }
  if (current && SameSnapshot(*current, *next)) return;
  // The lock covers only the pointer swap; a thread that copied the old pointer keeps that
  // snapshot alive until it lets go.
  std::lock_guard lock(State.OverlayMutex);
  State.Overlay = std::move(next);
}

// For bounds of 100 by 60 at 0,0 and a pen of 1, w is 100 and h is 60. A circle takes the shorter
// side, s = 60, and is centred by (100 - 60) / 2, giving 20,0 to 80,60 with Corner 15.
TShapeBox ShapeBox(vcl::TShapeType Shape, int64_t Left, int64_t Top, int64_t Width, int64_t Height, int64_t PenWidth) {
  int64_t x = Left, y = Top;
  int64_t w = Width - PenWidth + 1, h = Height - PenWidth + 1;
  // Width 0 is treated like width 1: 100 - 0 + 1 is 101, and the decrement brings it back to 100.
  if (PenWidth == 0) {
    --w;
    --h;
  }
  const int64_t s = std::min(w, h);
  if (Shape == vcl::stSquare || Shape == vcl::stRoundSquare || Shape == vcl::stCircle) {
    x += (w - s) / 2;
    y += (h - s) / 2;
    w = s;
    h = s;
  }
  return {x, y, x + w, y + h, s / 4};
}

void DrawShapeStep(const TOverlaySnapshot& Overlay, win::HDC Dc) {
  if (!Overlay.HasShape) return;
  // The replaced objects are put back at the end, since GDI will not delete a pen or brush still
  // selected into a context, and these belong to the snapshot.
  const win::HGDIOBJ oldBrush = win::SelectObject(Dc, Overlay.BrushHandle);
  const win::HGDIOBJ oldPen = win::SelectObject(Dc, Overlay.PenHandle);
  win::SetBkMode(Dc, Overlay.Transparent ? win::TRANSPARENT : win::OPAQUE);
  const TShapeBox b = ShapeBox(Overlay.Shape, Overlay.ShapeLeft, Overlay.ShapeTop, Overlay.ShapeWidth,
                               Overlay.ShapeHeight, Overlay.Pen->Width());
  const int x1 = Clamp(b.X1), y1 = Clamp(b.Y1), x2 = Clamp(b.X2), y2 = Clamp(b.Y2), c = Clamp(b.Corner);
  switch (Overlay.Shape) {
    case vcl::stRectangle:
    case vcl::stSquare:
      win::Rectangle(Dc, x1, y1, x2, y2);
      break;
    case vcl::stRoundRect:
    case vcl::stRoundSquare:
      win::RoundRect(Dc, x1, y1, x2, y2, c, c);
      break;
    case vcl::stEllipse:
    case vcl::stCircle:
      win::Ellipse(Dc, x1, y1, x2, y2);
      break;
  }
  if (oldPen) win::SelectObject(Dc, oldPen);
  if (oldBrush) win::SelectObject(Dc, oldBrush);
}

void DrawTextStep(TLC& State, const TOverlaySnapshot& Overlay, const TTextSegments& Segments, const TFrameInfo& Info,
                  win::HDC Dc) {
  BuildFrameText(Segments, Info, State.FrameText);
  win::SetBkMode(Dc, Overlay.Transparent ? win::TRANSPARENT : win::OPAQUE);
  if (!Overlay.Transparent) win::SetBkColor(Dc, Overlay.BkColor);
  win::SetTextColor(Dc, Overlay.TextColor);
  const win::HGDIOBJ oldFont = win::SelectObject(Dc, Overlay.FontHandle);
  win::UINT flags = win::DT_NOCLIP | win::DT_WORDBREAK;
  bool draw = true;
  switch (Overlay.Align) {
    case tf_Left: break;
    case tf_Center: flags |= win::DT_CENTER; break;
    case tf_Right: flags |= win::DT_RIGHT; break;
    default: draw = false;
  }
  // Lines wrap at Right, while the bottom is left open so that the height does not limit the text.
  win::RECT r{Overlay.Left, Overlay.Top, Overlay.Right, INT32_MAX};
  if (draw) win::DrawTextA(Dc, State.FrameText.c_str(), -1, &r, flags);
  if (oldFont) win::SelectObject(Dc, oldFont);
}

}  // namespace lumicor
