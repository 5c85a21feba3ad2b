// The open popup menu: its windows, their drawing, and the tracking loop.
#include "platform/vcl/menu_tracking.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/control_paint.h"
#include "platform/vcl/forms.h"
#include "platform/win/modal_loop.h"
#include "platform/win/popup_windows.h"
#include "platform/win/surface.h"
#include "platform/win/text_draw.h"
#include "platform/win/window.h"

namespace vcl {
namespace {

// Shows a popup menu and its submenus as windows of their own and returns the item the user picks.
// levels_ holds the open menus from the root to the deepest submenu; OpenLevel and
// CloseLevelsAfter grow and shrink it at its end. Run spins a modal loop while WindowProc passes
// input to OnPointer and OnKey, which move the highlight or call Activate, and that either opens a
// submenu or records the choice and sets done_. Layout must run before Paint and HitTest, since
// both rely on its rectangles. TPopupMenu::Popup clicks the chosen item only after the tracker is
// gone.
constexpr int kItemPadY = 4;
constexpr int kLineHeight = 9;
constexpr int kGutter = 24;     // check mark or picture
constexpr int kShortCutGap = 24;
// Reserved at the right of each item, with or without a submenu, so that the shortcut texts line
// up.
constexpr int kArrowArea = 18;
constexpr int kBorder = 2;
constexpr win::COLORREF kMenuFace = 0xF0F0F0;
constexpr win::COLORREF kMenuText = 0x000000;
constexpr win::COLORREF kGrayText = 0x808080;
constexpr win::COLORREF kHotFace = 0x6A2408;  // a dark blue
constexpr win::COLORREF kHotText = 0xFFFFFF;
constexpr win::COLORREF kFrame = 0x808080;
constexpr win::COLORREF kLight = 0xFFFFFF;
constexpr win::UINT kVkReturn = 13, kVkEscape = 27, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;

// The innermost open tracker; each one remembers the one before it in outer_, so nested menus form
// a stack.
MenuTracker* gActive = nullptr;

// Coordinates are signed 16-bit halves: 0xFFFB is -5, a point left of or above the window, not
// 65531.
int16_t LoSigned(win::LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
int16_t HiSigned(win::LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

// Fetched on first use and kept for the whole run. Layout measures and Painter draws with this
// same face, so texts fit the widths reserved for them.
const win::FontFace& MenuFace() {
  static std::shared_ptr<const win::FontFace> face = win::DefaultFontFace();
  return *face;
}

bool Selectable(const TMenuItem* item) { return item && !item->IsLine() && item->Enabled(); }

// Draws straight into a window's pixels, in window coordinates. Right and bottom edges are
// exclusive, so Fill(0, H - 1, W, H) is the last row.
struct Painter {
  win::PixelView view;
  void Fill(int l, int t, int r, int b, win::COLORREF c) const { win::FillRectClipped(view, l, t, r, b, c); }
  void Put(int x, int y, win::COLORREF c) const { win::PutPixel(view, x, y, c); }
  void Text(const std::string& s, int l, int t, int r, int b, win::COLORREF c, win::UINT format) const {
    win::TextPaint paint;
    paint.textColor = c;
    win::RECT rect{l, t, r, b};
    win::DrawTextOnPixels(view, MenuFace(), paint, s, rect, format | win::DT_SINGLELINE | win::DT_VCENTER);
  }
  // A tick of two strokes, three pixels thick, centred in the gutter.
  void Check(int cx, int cy, win::COLORREF c) const {
    // Three columns fall to the right and five rise again; both strokes meet at cy + 1, which
    // joins them into one tick.
    for (int i = 0; i < 3; ++i)
      for (int t = 0; t < 3; ++t) Put(cx - 3 + i, cy - 1 + i + t, c);
    for (int i = 0; i < 5; ++i)
      for (int t = 0; t < 3; ++t) Put(cx + i, cy + 1 - i + t, c);
  }
  // The limit 10 keeps points such as (3, 1) and drops (3, 2) with 13, which rounds the corners of
  // the 7 x 7 square.
  void Dot(int cx, int cy, win::COLORREF c) const {
    for (int y = -3; y <= 3; ++y)
      for (int x = -3; x <= 3; ++x)
        if (x * x + y * y <= 10) Put(cx + x, cy + y, c);
  }
  void Arrow(int x, int cy, win::COLORREF c) const {
    // Columns of 7, 5, 3 and 1 pixels form a triangle pointing right.
    for (int i = 0; i < 4; ++i)
      for (int y = -3 + i; y <= 3 - i; ++y) Put(x + i, cy + y, c);
  }
  // The item's picture, its see-through colour left out.
  void Picture(TBitmap& bitmap, int x, int y) const {
    win::DIBSECTION ds;
    // GetObjectA fills a whole DIBSECTION only for a DIB section. Any other bitmap, or one that is
    // not 32 bits deep, is left undrawn, as the loop below reads four bytes per pixel.
    if (win::GetObjectA(bitmap.Handle(), sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits || ds.dsBm.bmBitsPixel != 32)
      return;
    win::COLORREF key = ColorToRGB(bitmap.TransparentColor());
    int w = ds.dsBm.bmWidth, h = ds.dsBm.bmHeight;
    for (int row = 0; row < h; ++row) {
      // A positive biHeight means the bottom row is stored first, so with 16 rows the top one is
      // found at index 15. Rows of 32-bit pixels need no padding, hence w * 4.
      const uint8_t* src = static_cast<const uint8_t*>(ds.dsBm.bmBits) +
                           static_cast<size_t>(ds.dsBmih.biHeight > 0 ? h - 1 - row : row) * w * 4;
      for (int col = 0; col < w; ++col) {
        win::COLORREF c = win::RGB(src[col * 4 + 2], src[col * 4 + 1], src[col * 4]);
        if (!bitmap.Transparent() || c != key) Put(x + col, y + row, c);
      }
    }
  }
};

}  // namespace

// Adds up the origins of the window and its ancestors, taking each rectangle as relative to the
// parent. Point (5, 5) in a child at (10, 20) of a top window at (100, 50) gives (115, 75). If a
// rectangle cannot be read, the sum so far is returned.
win::POINT ClientToScreenPoint(win::HWND hwnd, int x, int y) {
  win::POINT p{x, y};
  for (win::HWND h = hwnd; h; h = win::GetParent(h)) {
    win::RECT r;
    if (!win::GetWindowRect(h, &r)) break;
    p.x += r.left;
    p.y += r.top;
  }
  return p;
}

MenuTracker* MenuTracker::Active() { return gActive; }

MenuTracker::MenuTracker(TMenuItem* root, int x, int y) : outer_(gActive) {
  gActive = this;
  // Taken before the items are read, so that a later change makes Run refresh the levels.
  seenChanges_ = MenuDispatch::Changes();
  OpenLevel(root, x, y, nullptr);
}

// The window procedures capture this, so the windows must go before the tracker does. Restoring
// outer_ requires that nested trackers end in reverse order.
MenuTracker::~MenuTracker() {
  CloseLevelsAfter(0);
  gActive = outer_;
}

TMenuItem* MenuTracker::Run() {
  // Nobody to choose (a display without a person, no test playing the user): it closes.
  if (levels_.empty() || !win::DriveDialog(levels_.front().window)) return nullptr;
  win::RunModalLoop(nullptr, [this] {
    // Refreshing from the loop's condition keeps the rebuild out of the input handlers, which hold
    // indices into the levels.
    if (MenuDispatch::Changes() != seenChanges_) Refresh();
    return done_ || levels_.empty() || (Application && Application->Terminated());
  });
  return chosen_;
}

// With beside given, the new menu is placed next to that rectangle and x and y are ignored. Adding
// to levels_ may move its elements, so a Level reference taken earlier must not be used after this
// call.
void MenuTracker::OpenLevel(TMenuItem* menu, int x, int y, const win::RECT* beside) {
  Level level;
  level.menu = menu;
  for (int i = 0; i < menu->Count(); ++i) level.items.push_back(menu->Items(i));
  Layout(level, x, y, beside);
  win::WindowDesc desc;
  desc.className = win::kMenuWindowClass;
  desc.style = win::WS_POPUP;
  desc.rect = level.screen;
  desc.proc = [this](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) { return WindowProc(h, msg, w, l); };
  level.window = win::CreateWindowDesc(desc);
  win::SetWindowPos(level.window, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
  // The level has to be in levels_ before the window is shown, because WM_PAINT finds it there by
  // its window. The local one is moved from, hence levels_.back() below.
  levels_.push_back(std::move(level));
  Paint(levels_.back());
  win::ShowWindow(levels_.back().window, win::SW_SHOW);
}

// keep is the number of levels that stay, counted from the root; 0 closes the whole menu. The
// deepest goes first.
void MenuTracker::CloseLevelsAfter(size_t keep) {
  while (levels_.size() > keep) {
    win::HWND w = levels_.back().window;
    // Removed before its window is destroyed, so messages sent during destruction no longer find
    // the level.
    levels_.pop_back();
    win::DestroyWindow(w);
  }
  if (!levels_.empty()) levels_.back().hot = std::min(levels_.back().hot, static_cast<int>(levels_.back().items.size()) - 1);
}

// Computes the item rectangles, relative to the window, and the window's place on the screen. It
// touches no window; the callers create or move it afterwards.
void MenuTracker::Layout(Level& level, int x, int y, const win::RECT* beside) {
  const win::FontFace& face = MenuFace();
  int32_t textH = 0, w = 0;
  // A capital and a descender together give the height of a full text line, the same for each item
  // whatever its caption.
  win::MeasureText(face, "Ag", &w, &textH);
  int itemH = std::max<int>(textH + 2 * kItemPadY, 18);
  int captionW = 0, shortcutW = 0;
  for (TMenuItem* item : level.items) {
    int32_t cw = 0, ch = 0;
    win::MeasureText(face, item->Caption(), &cw, &ch);
    captionW = std::max<int>(captionW, cw);
    if (!item->ShortCutText().empty()) {
      win::MeasureText(face, item->ShortCutText(), &cw, &ch);
      shortcutW = std::max<int>(shortcutW, cw);
    }
  }
  // With captions up to 60 and shortcuts up to 30 wide this is 4 + 24 + 60 + (24 + 30) + 18 = 160;
  // without shortcuts the bracket drops out and 106 remain.
  int width = kBorder * 2 + kGutter + captionW + (shortcutW ? kShortCutGap + shortcutW : 0) + kArrowArea;
  width = std::max(width, 80);
  level.rects.clear();
  int top = kBorder;
  for (TMenuItem* item : level.items) {
    int h = item->IsLine() ? kLineHeight : itemH;
    level.rects.push_back(win::RECT{kBorder, top, width - kBorder, top + h});
    top += h;
  }
  // A menu without items still gets a window 8 pixels high.
  int height = std::max(top + kBorder, kBorder * 2 + 4);
  win::SIZE screen = win::GetScreenSize();
  if (beside) {
    // A submenu opens at the right of its item, or at its left where the screen ends.
    x = beside->right - 3;
    // The first item starts kBorder below the window's top, so this puts it level with the parent
    // item.
    y = beside->top - kBorder;
    // On a screen 800 wide, a menu of width 100 beside an item from 600 to 760 would end at 857,
    // so it goes to 600 - 100 + 3 = 503 and overlaps its parent by the same 3 pixels.
    if (x + width > screen.cx) x = std::max<int>(0, beside->left - width + 3);
  } else if (x + width > screen.cx) {
    x = std::max<int>(0, x - width);
  }
  // Shifted up just enough to fit; a menu taller than the screen starts at 0 and runs off the
  // bottom.
  if (y + height > screen.cy) y = std::max<int>(0, static_cast<int>(screen.cy) - height);
  level.screen = win::RECT{x, y, x + width, y + height};
}

void MenuTracker::Paint(Level& level) {
  auto surface = win::GetWindowSurface(level.window);
  if (!surface) return;
  surface->SetSize(level.screen.right - level.screen.left, level.screen.bottom - level.screen.top);
  {
    // The lock lasts to the end of this block, so it is released before the surface is presented.
    auto px = surface->Lock();
    Painter p{win::PixelView{px.Bits(), px.Width(), px.Height(), px.Stride(), 32, false}};
    int W = px.Width(), H = px.Height();
    p.Fill(0, 0, W, H, kMenuFace);
    p.Fill(0, 0, W, 1, kLight);
    p.Fill(0, 0, 1, H, kLight);
    p.Fill(0, H - 1, W, H, kFrame);
    p.Fill(W - 1, 0, W, H, kFrame);
    for (size_t i = 0; i < level.items.size(); ++i) {
      TMenuItem* item = level.items[i];
      const win::RECT& r = level.rects[i];
      if (item->IsLine()) {
        int mid = (r.top + r.bottom) / 2;
        p.Fill(r.left + 2, mid - 1, r.right - 2, mid, kFrame);
        p.Fill(r.left + 2, mid, r.right - 2, mid + 1, kLight);
        continue;
      }
      // The pointer can make a disabled item hot, but it is drawn without the highlight.
      bool hot = static_cast<int>(i) == level.hot && item->Enabled();
      win::COLORREF text = !item->Enabled() ? kGrayText : hot ? kHotText : kMenuText;
      if (hot) p.Fill(r.left, r.top, r.right, r.bottom, kHotFace);
      int cy = (r.top + r.bottom) / 2;
      int gx = r.left + kGutter / 2;
      // A picture takes the place of the tick or dot; a checked item then shows a box around its
      // picture.
      if (item->HasBitmap()) {
        TBitmap& b = *item->Bitmap();
        if (item->Checked()) {
          // The second fill is one pixel smaller on each side, which leaves a thin frame: for a
          // 16-pixel picture, 20 pixels outside and 18 inside.
          p.Fill(gx - b.Width() / 2 - 2, cy - b.Height() / 2 - 2, gx + b.Width() / 2 + 2, cy + b.Height() / 2 + 2, kFrame);
          p.Fill(gx - b.Width() / 2 - 1, cy - b.Height() / 2 - 1, gx + b.Width() / 2 + 1, cy + b.Height() / 2 + 1, kLight);
        }
        p.Picture(b, gx - b.Width() / 2, cy - b.Height() / 2);
      } else if (item->Checked()) {
        if (item->RadioItem())
          p.Dot(gx, cy, text);
        else
          p.Check(gx, cy, text);
      }
      int textLeft = r.left + kGutter;
      int textRight = r.right - kArrowArea;
      // An ampersand in the caption marks the access key, while DT_NOPREFIX below shows one in the
      // shortcut text as it is.
      p.Text(item->Caption(), textLeft, r.top, textRight, r.bottom, text, win::DT_LEFT);
      if (!item->ShortCutText().empty())
        p.Text(item->ShortCutText(), textLeft, r.top, textRight, r.bottom, text, win::DT_RIGHT | win::DT_NOPREFIX);
      if (item->Count() > 0) p.Arrow(r.right - kArrowArea / 2 - 2, cy, text);
    }
  }
  win::SurfacePresented(level.window);
}

// Items changed while the menu was open (a handler rebuilt a submenu): the levels show the
// menu as it is now; a level whose menu left the tree closes with those after it.
void MenuTracker::Refresh() {
  seenChanges_ = MenuDispatch::Changes();
  for (size_t i = 0; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    // The root has no level before it and always stays; a submenu must still hang under the menu
    // shown before it.
    bool attached = i == 0 || (level.menu->Parent() == levels_[i - 1].menu);
    if (!attached) {
      // This destroys the element that level refers to, so the loop has to end here.
      CloseLevelsAfter(i);
      break;
    }
    level.items.clear();
    for (int k = 0; k < level.menu->Count(); ++k) level.items.push_back(level.menu->Items(k));
    // The highlight stays at its position, not with its item, and is dropped when the list has
    // become too short.
    if (level.hot >= static_cast<int>(level.items.size())) level.hot = -1;
    win::RECT before = level.screen;
    // Only the new size is wanted. Layout may shift the menu to fit the screen, so the old corner
    // is put back below and the menu does not jump.
    Layout(level, before.left, before.top, nullptr);
    level.screen = win::RECT{before.left, before.top, before.left + level.screen.right - level.screen.left,
                             before.top + level.screen.bottom - level.screen.top};
    win::MoveWindow(level.window, level.screen.left, level.screen.top, level.screen.right - level.screen.left,
                    level.screen.bottom - level.screen.top, win::TRUE);
    Paint(level);
  }
}

// Returns false and leaves rect alone when no open level shows the item.
bool MenuTracker::ItemScreenRect(const TMenuItem* item, win::RECT* rect) const {
  for (const Level& level : levels_)
    for (size_t i = 0; i < level.items.size(); ++i)
      if (level.items[i] == item) {
        const win::RECT& r = level.rects[i];
        *rect = win::RECT{level.screen.left + r.left, level.screen.top + r.top, level.screen.left + r.right,
                          level.screen.top + r.bottom};
        return true;
      }
  return false;
}

// True when the point lies in any menu window. The index stays -1 over the border, so the caller
// can tell that from a point outside the menu.
bool MenuTracker::HitTest(int sx, int sy, size_t* levelIndex, int* index) const {
  // Later levels lie on top.
  for (size_t k = levels_.size(); k-- > 0;) {
    const Level& level = levels_[k];
    const win::RECT& s = level.screen;
    if (sx < s.left || sx >= s.right || sy < s.top || sy >= s.bottom) continue;
    *levelIndex = k;
    *index = -1;
    for (size_t i = 0; i < level.rects.size(); ++i) {
      const win::RECT& r = level.rects[i];
      if (sx - s.left >= r.left && sx - s.left < r.right && sy - s.top >= r.top && sy - s.top < r.bottom)
        *index = static_cast<int>(i);
    }
    return true;
  }
  return false;
}

win::LRESULT MenuTracker::WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) {
  // Once dismissed or chosen, later input does not choose again.
  if (done_ && msg != win::WM_PAINT) return win::DefWindowProc(hwnd, msg, w, l);
  switch (msg) {
    case win::WM_PAINT:
      // A window whose level has already been removed matches nothing and is not painted.
      for (Level& level : levels_)
        if (level.window == hwnd) Paint(level);
      return 0;
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
    case win::WM_RBUTTONDOWN:
    case win::WM_RBUTTONUP:
    case win::WM_LBUTTONDBLCLK:
      OnPointer(hwnd, msg, l);
      return 0;
    case win::WM_KEYDOWN:
    case win::WM_SYSKEYDOWN:
      OnKey(w);
      return 0;
    default:
      return win::DefWindowProc(hwnd, msg, w, l);
  }
}

void MenuTracker::OnPointer(win::HWND from, win::UINT msg, win::LPARAM l) {
  win::RECT fromRect;
  if (!win::GetWindowRect(from, &fromRect)) return;
  // The message counts from the window that received it, which need not be the one under the
  // pointer; screen coordinates let HitTest look at all levels.
  int sx = fromRect.left + LoSigned(l), sy = fromRect.top + HiSigned(l);
  size_t level = 0;
  int index = -1;
  bool inside = HitTest(sx, sy, &level, &index);
  bool press = msg == win::WM_LBUTTONDOWN || msg == win::WM_RBUTTONDOWN || msg == win::WM_LBUTTONDBLCLK;
  bool release = msg == win::WM_LBUTTONUP || msg == win::WM_RBUTTONUP;
  if (!inside) {
    // A press anywhere else dismisses the menu; the press itself goes nowhere.
    if (press) done_ = true;
    return;
  }
  if (index < 0) return;
  if (msg == win::WM_MOUSEMOVE) {
    SetHot(level, index);
    TMenuItem* item = levels_[level].items[static_cast<size_t>(index)];
    // Moving within an item whose submenu is already open must not open it again.
    if (Selectable(item) && item->Count() > 0 && (levels_.size() <= level + 1 || levels_[level + 1].menu != item))
      Activate(level, index, false);
    return;
  }
  if (press || release) {
    TMenuItem* item = levels_[level].items[static_cast<size_t>(index)];
    // A submenu opens on the press; an item is chosen on the release over it.
    if (item->Count() > 0 ? press : release) Activate(level, index, false);
  }
}

void MenuTracker::SetHot(size_t level, int index) {
  Level& l = levels_[level];
  // Mouse moves arrive in numbers; repainting only on a change keeps them cheap.
  if (l.hot == index) return;
  l.hot = index;
  Paint(l);
}

// Opens the item's submenu or, for an item without one, ends the menu with it as the choice. Lines
// and disabled items are ignored. The index must be valid for that level.
void MenuTracker::Activate(size_t level, int index, bool fromKey) {
  TMenuItem* item = levels_[level].items[static_cast<size_t>(index)];
  if (!Selectable(item)) return;
  SetHot(level, index);
  if (item->Count() == 0) {
    chosen_ = item;
    done_ = true;
    return;
  }
  if (levels_.size() > level + 1 && levels_[level + 1].menu == item) return;
  // Closes submenus of sibling items first, so the new level lands directly behind its parent in
  // levels_.
  CloseLevelsAfter(level + 1);
  win::RECT r;
  ItemScreenRect(item, &r);
  OpenLevel(item, 0, 0, &r);
  // Opened by key, the submenu gets a highlight at once so that the arrow keys go on from there;
  // with the mouse the pointer decides.
  if (fromKey) MoveHot(1);
}

// Moves the highlight of the deepest level by one selectable item, with step 1 or -1.
void MenuTracker::MoveHot(int step) {
  Level& l = levels_.back();
  int n = static_cast<int>(l.items.size());
  if (n == 0) return;
  int at = l.hot;
  for (int tries = 0; tries < n; ++tries) {
    // Wraps at both ends: of 5 items, 4 + 1 gives 0 and 0 - 1 gives 4. Without a highlight, down
    // starts at the first item and up at the last. The loop ends after n tries, so a menu with
    // nothing selectable stays as it is.
    at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    if (Selectable(l.items[static_cast<size_t>(at)])) return SetHot(levels_.size() - 1, at);
  }
}

void MenuTracker::OnKey(win::WPARAM key) {
  // Keys act on the deepest level, whichever window received them. The subtraction relies on the
  // root level staying open for as long as input is handled.
  size_t last = levels_.size() - 1;
  switch (key) {
    case kVkDown: return MoveHot(1);
    case kVkUp: return MoveHot(-1);
    case kVkRight:
    case kVkReturn: {
      int hot = levels_[last].hot;
      // Return also chooses a plain item, while Right acts only on one with a submenu.
      if (hot >= 0 && (key == kVkReturn || levels_[last].items[static_cast<size_t>(hot)]->Count() > 0))
        Activate(last, hot, true);
      return;
    }
    case kVkLeft:
      // Keeping last levels drops just the deepest one: of three, two stay. The root is not closed
      // by this key.
      if (last > 0) CloseLevelsAfter(last);
      return;
    case kVkEscape:
      // Escape steps back one submenu at a time and dismisses the menu at the root.
      if (last > 0)
        CloseLevelsAfter(last);
      else
        done_ = true;
      return;
    default: return;
  }
}

void TPopupMenu::Popup(int x, int y) {
  // Runs before the count is checked, so the handler can still fill an empty menu.
  if (OnPopup) OnPopup(this);
  if (root_->Count() == 0) return;
  TMenuItem* chosen = nullptr;
  // Items a handler removes while the menu is open stay alive until the click below is done.
  MenuDispatch dispatch;
  {
    // The tracker ends with this block, so when the click runs the menu windows are gone and
    // Active no longer returns it. A handler may then open a menu of its own.
    MenuTracker tracker(root_.get(), x, y);
    chosen = tracker.Run();
  }
  if (chosen) chosen->Click();
}

}  // namespace vcl
