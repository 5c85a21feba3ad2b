// Dialog controls: each keeps its state beside its window and paints itself (face, frame,
// text in the default font) into its surface; a click or a driver's action changes the state
// and tells the parent.
#include "platform/win/dialog_controls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/pixel_view.h"
#include "platform/win/surface.h"
#include "platform/win/text_draw.h"
#include "platform/win/window.h"

namespace win {
namespace {

// Runs small child controls whose state sits in a map keyed by window handle. ControlProc finds
// the state for each message, changes it and invalidates the window; the drawing waits for
// WM_PAINT. User actions end in Notify, which sends the parent a message after the new state is
// stored, so the parent can read it back at once. The mutex covers the map, not the fields of a
// control, and is not held while a parent is told.
constexpr int kRowHeight = 16;
constexpr int kTabWidth = 110;
constexpr uint32_t kFace = 0xF0F0F0, kWhite = 0xFFFFFF, kText = 0x000000, kFrame = 0x808080, kChosen = 0xD77800;

// One struct serves every kind: items and current belong to list boxes and tab strips (-1 means no
// choice), the range and position to track bars.
struct Control {
  ControlKind kind = ControlKind::Label;
  int id = 0;
  bool checked = false;
  std::vector<std::string> items;
  int current = -1;
  LONG min = 0, max = 100, pos = 0;
};

std::mutex gMutex;
std::map<HWND, std::shared_ptr<Control>>& Controls() {
  static auto* controls = new std::map<HWND, std::shared_ptr<Control>>;
  return *controls;
}

// The shared pointer keeps the state alive for a caller still using it when WM_DESTROY drops the
// map entry, as can happen when a parent's handler closes the dialog.
std::shared_ptr<Control> Find(HWND h) {
  std::lock_guard lock(gMutex);
  auto it = Controls().find(h);
  return it == Controls().end() ? nullptr : it->second;
}

// The id goes in the low word and the code in the high one: id 5 with LBN_SELCHANGE gives 0x10005.
// An id must fit 16 bits or it would spill into the code. A track bar sends no position; the
// parent asks for it with TBM_GETPOS.
void Notify(HWND h, const Control& c, WORD code) {
  HWND parent = GetParent(h);
  if (!parent) return;
  if (c.kind == ControlKind::TrackBar)
    SendMessageA(parent, WM_HSCROLL, 0, reinterpret_cast<LPARAM>(h));
  else
    SendMessageA(parent, WM_COMMAND, static_cast<WPARAM>(c.id) | (static_cast<WPARAM>(code) << 16),
                 reinterpret_cast<LPARAM>(h));
}

void Fill(const PixelView& v, int l, int t, int r, int b, uint32_t colour) { FillRectClipped(v, l, t, r, b, colour); }

// Right and bottom are exclusive, so the one-pixel frame lies wholly inside the rectangle.
void Box(const PixelView& v, int l, int t, int r, int b, uint32_t colour) {
  Fill(v, l, t, r, t + 1, colour);
  Fill(v, l, b - 1, r, b, colour);
  Fill(v, l, t, l + 1, b, colour);
  Fill(v, r - 1, t, r, b, colour);
}

void Text(const PixelView& v, const std::string& text, RECT rect, uint32_t colour, UINT format) {
  TextPaint paint;
  paint.textColor = colour;
  DrawTextOnPixels(v, *DefaultFontFace(), paint, text, rect, format | DT_SINGLELINE | DT_NOPREFIX);
}

// The inner block drops the pixel lock before SurfacePresented is called.
void Paint(HWND h, const Control& c) {
  auto surface = GetWindowSurface(h);
  if (!surface) return;
  std::string caption = GetWindowText(h);
  {
    auto px = surface->Lock();
    PixelView v{px.Bits(), px.Width(), px.Height(), px.Stride(), 32, false};
    if (!v.Valid()) return;
    int w = v.width, ht = v.height;
    bool light = c.kind == ControlKind::ListBox;
    Fill(v, 0, 0, w, ht, light ? kWhite : kFace);
    switch (c.kind) {
      case ControlKind::Label: Text(v, caption, {0, 0, w, ht}, kText, DT_LEFT); break;
      case ControlKind::Button:
        Box(v, 0, 0, w, ht, kFrame);
        Text(v, caption, {0, 0, w, ht}, kText, DT_CENTER | DT_VCENTER);
        break;
      case ControlKind::CheckBox:
        // The box spans 12 by 12 pixels and the mark sits 3 pixels inside it on each side; the
        // caption starts clear of both at 16.
        Box(v, 0, 2, 12, 14, kFrame);
        if (c.checked) Fill(v, 3, 5, 9, 11, kText);
        Text(v, caption, {16, 0, w, ht}, kText, DT_LEFT);
        break;
      case ControlKind::ListBox:
        for (size_t i = 0; i < c.items.size(); ++i) {
          int top = static_cast<int>(i) * kRowHeight;
          bool chosen = static_cast<int>(i) == c.current;
          if (chosen) Fill(v, 1, top, w - 1, top + kRowHeight, kChosen);
          Text(v, c.items[i], {3, top, w, top + kRowHeight}, chosen ? kWhite : kText, DT_LEFT | DT_VCENTER);
        }
        // Drawn last, because the rows start at y 0 and would otherwise cover the top edge.
        Box(v, 0, 0, w, ht, kFrame);
        break;
      case ControlKind::TrackBar: {
        Fill(v, 4, ht / 2 - 1, w - 4, ht / 2 + 1, kFrame);
        // At least 1, so an empty range does not divide by zero; 64 bits, so a wide signed range
        // does not overflow.
        int64_t span = std::max<int64_t>(1, int64_t{c.max} - c.min);
        // The thumb's centre keeps 4 pixels from either end. With w 108, range 0 to 100 and pos 25
        // it is 4 + 25 * 100 / 100 = 29.
        int x = 4 + static_cast<int>((int64_t{c.pos} - c.min) * std::max(0, w - 8) / span);
        Fill(v, x - 3, 2, x + 3, ht - 2, kChosen);
        break;
      }
      case ControlKind::TabStrip:
        for (size_t i = 0; i < c.items.size(); ++i) {
          int left = static_cast<int>(i) * kTabWidth;
          if (static_cast<int>(i) == c.current) Fill(v, left, 0, left + kTabWidth, ht, kWhite);
          Box(v, left, 0, left + kTabWidth, ht, kFrame);
          Text(v, c.items[i], {left + 4, 0, left + kTabWidth - 4, ht}, kText, DT_CENTER | DT_VCENTER);
        }
        break;
    }
  }
  SurfacePresented(h);
}

void Changed(HWND h) { InvalidateRect(h, nullptr, FALSE); }

// Index -1 clears the choice; anything else outside the items is refused and changes nothing. The
// parent hears only of a real move, so choosing the current item again is silent.
bool Choose(HWND h, Control& c, int index, bool notify) {
  if (index < -1 || index >= static_cast<int>(c.items.size())) return false;
  bool moved = index != c.current;
  c.current = index;
  Changed(h);
  if (notify && moved) Notify(h, c, c.kind == ControlKind::TabStrip ? TCN_SELCHANGE : LBN_SELCHANGE);
  return true;
}

void SetPos(HWND h, Control& c, LONG pos, bool notify) {
  // std::clamp needs its low bound not above its high one, which fails while a caller has set only
  // one end of a new range; the position then rests at min.
  c.pos = std::clamp(pos, c.min, std::max(c.min, c.max));
  Changed(h);
  // Unlike Choose, this tells the parent even when the position stayed the same.
  if (notify) Notify(h, c, 0);
}

void Click(HWND h, Control& c) {
  if (c.kind == ControlKind::CheckBox) {
    c.checked = !c.checked;
    Changed(h);
  }
  Notify(h, c, BN_CLICKED);
}

// A click at (x, y) of the control's client area.
void MouseUp(HWND h, Control& c, int x, int y) {
  RECT r;
  GetClientRect(h, &r);
  switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::CheckBox: Click(h, c); break;
    // A click below the last row passes the current index, which changes nothing: with 3 items, y
    // 50 gives row 3 and is ignored, while y 40 chooses row 2.
    case ControlKind::ListBox: Choose(h, c, y / kRowHeight < static_cast<int>(c.items.size()) ? y / kRowHeight : c.current, true); break;
    case ControlKind::TabStrip: Choose(h, c, x / kTabWidth < static_cast<int>(c.items.size()) ? x / kTabWidth : c.current, true); break;
    case ControlKind::TrackBar: {
      int w = std::max<int>(1, (r.right - r.left) - 8);
      // The inverse of the thumb position in Paint: with w 100 and range 0 to 100, x 29 gives 25.
      // Clicks in the end margins clamp to the ends of the range.
      SetPos(h, c, static_cast<LONG>(c.min + (int64_t{std::clamp(x - 4, 0, w)} * (int64_t{c.max} - c.min)) / w), true);
      break;
    }
    default: break;
  }
}

LRESULT ControlProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  std::shared_ptr<Control> c = Find(h);
  // Reached until CreateDialogControl has entered the handle in the map, and again after
  // WM_DESTROY has removed it.
  if (!c) return DefWindowProc(h, msg, w, l);
  switch (msg) {
    case WM_PAINT: Paint(h, *c); return 0;
    case WM_DESTROY: {
      std::lock_guard lock(gMutex);
      Controls().erase(h);
      return 0;
    }
    case WM_LBUTTONUP:
      // Each half is read as signed 16 bits, so a release left of or above the control arrives as
      // a negative coordinate (0xFFFB is -5).
      MouseUp(h, *c, static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l))), static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l))));
      return 0;
    case BM_CLICK: Click(h, *c); return 0;
    case BM_GETCHECK: return c->checked ? 1 : 0;
    case BM_SETCHECK:
      c->checked = w != 0;
      Changed(h);
      return 0;
    case LB_ADDSTRING:
      // The text is copied and a null pointer adds an empty item; the result is the new item's
      // index.
      c->items.emplace_back(l ? reinterpret_cast<const char*>(l) : "");
      Changed(h);
      return static_cast<LRESULT>(c->items.size() - 1);
    case LB_RESETCONTENT:
      c->items.clear();
      c->current = -1;
      Changed(h);
      return 0;
    // Setting the choice by message does not notify the parent. A result of -1 means either a
    // refused index or a cleared choice.
    case LB_SETCURSEL: return Choose(h, *c, static_cast<int>(static_cast<intptr_t>(w)), false) ? static_cast<LRESULT>(w) : -1;
    case LB_GETCURSEL: return c->current;
    case LB_GETCOUNT: return static_cast<LRESULT>(c->items.size());
    // Compares whole strings with case and returns the first match, or -1.
    case LB_FINDSTRINGEXACT: {
      const char* text = l ? reinterpret_cast<const char*>(l) : "";
      auto it = std::find(c->items.begin(), c->items.end(), text);
      return it == c->items.end() ? -1 : static_cast<LRESULT>(it - c->items.begin());
    }
    case TBM_GETPOS: return c->pos;
    case TBM_SETPOS: SetPos(h, *c, static_cast<LONG>(l), false); return 0;
    // Passing the old position through SetPos pulls it into the new range: pos 80 becomes 50 when
    // max drops to 50.
    case TBM_SETRANGEMIN: c->min = static_cast<LONG>(l); SetPos(h, *c, c->pos, false); return 0;
    case TBM_SETRANGEMAX: c->max = static_cast<LONG>(l); SetPos(h, *c, c->pos, false); return 0;
    case TBM_GETRANGEMIN: return c->min;
    case TBM_GETRANGEMAX: return c->max;
    default: return DefWindowProc(h, msg, w, l);
  }
}

// Check boxes share the class name of push buttons, so code here tells them apart by kind.
const char* ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label: return "Static";
    case ControlKind::Button:
    case ControlKind::CheckBox: return "Button";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::TrackBar: return "msctls_trackbar32";
    case ControlKind::TabStrip: return "SysTabControl32";
  }
  return "Static";
}

}  // namespace

HWND CreateDialogControl(HWND parent, ControlKind kind, int id, const std::string& text, const RECT& rect) {
  auto control = std::make_shared<Control>();
  control->kind = kind;
  control->id = id;
  WindowDesc desc;
  desc.className = ClassOf(kind);
  desc.caption = text;
  desc.style = WS_CHILD | WS_VISIBLE;
  desc.rect = rect;
  desc.parent = parent;
  desc.proc = ControlProc;
  HWND h = CreateWindowDesc(desc);
  if (!h) return nullptr;
  {
    std::lock_guard lock(gMutex);
    // The handle is the key, so the state can be entered only once the window exists.
    Controls()[h] = control;
  }
  // The control could not paint itself before it was in the map, so a paint is requested now.
  Changed(h);
  return h;
}

// Returns 0 for a window not created here, the same as for a control whose id is 0.
int GetDlgCtrlID(HWND control) {
  auto c = Find(control);
  return c ? c->id : 0;
}

// Ids live in the map, so only windows made by CreateDialogControl can match. Returning FALSE ends
// the search at the first match.
HWND GetDlgItem(HWND dialog, int id) {
  HWND found = nullptr;
  EnumChildWindows(dialog, [&](HWND h, LPARAM) {
    auto c = Find(h);
    if (c && c->id == id) {
      found = h;
      return FALSE;
    }
    return TRUE;
  }, 0);
  return found;
}

HWND FindControl(HWND dialog, ControlKind kind, const std::string& text) {
  HWND found = nullptr;
  EnumChildWindows(dialog, [&](HWND h, LPARAM) {
    auto c = Find(h);
    // Hidden controls are passed over, so of several pages with equal captions the one on show is
    // found.
    if (c && c->kind == kind && IsWindowVisible(h) && GetWindowText(h) == text) {
      found = h;
      return FALSE;
    }
    return TRUE;
  }, 0);
  return found;
}

std::string GetControlItem(HWND control, int index) {
  auto c = Find(control);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
  return c->items[static_cast<size_t>(index)];
}

void ClickButton(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }

void ChooseItem(HWND list, int index) {
  // LB_SETCURSEL would leave the parent untold, so this calls Choose with notify set. A handle
  // that is no control is ignored.
  if (auto c = Find(list)) Choose(list, *c, index, true);
}

void MoveTrackBar(HWND bar, LONG position) {
  if (auto c = Find(bar)) SetPos(bar, *c, position, true);
}

}  // namespace win
