// X windows for the table's top-level windows, and the event thread that turns X input into
// posted window messages.
#include "platform/display/x11_desktop.h"

#include <xcb/xcb_icccm.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "platform/display/x11_keys.h"
#include "platform/win/popup_windows.h"
#include "platform/win/window.h"

namespace display::x11 {

namespace {
// Keeps X windows in step with top-level windows of the win table, in both directions. Outward,
// Sync compares the table with the XWin record and sends X what differs, while Present puts pixels
// through the record's writer. Inward, a thread started by the constructor runs EventLoop, and
// Dispatch posts window messages or writes a window manager's move back to the table. The record's
// rect and asked list keep the two directions from echoing each other. syncing_ serialises changes
// to the X windows, m_ guards the two maps, and each record has its own m and presenting.
constexpr uint32_t kEventMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE |
                                XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
constexpr win::WPARAM kSizeRestored = 0;
constexpr win::WPARAM kSizeMaximized = 2;

// X sizes are unsigned 16-bit and must not be zero, positions are signed 16-bit: a width of 0 goes
// out as 1, a position of 40000 as 32767.
uint16_t Clamp16(long v) { return static_cast<uint16_t>(std::clamp<long>(v, 1, 32767)); }
int16_t ClampPos(long v) { return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767)); }
bool SameRect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

// The X side of one top-level window. Find and FindX hand out shared pointers, so a record
// outlives its removal by Forget while another thread still works with it. Sync holds m while
// GrabForMenus takes m_, so m must not be locked by code that already holds m_.
struct Desktop::XWin {
  win::HWND hwnd = nullptr;
  xcb_window_t xid = 0;
  xcb_gcontext_t gc = 0;
  std::mutex m;  // the fields below
  win::RECT rect;  // what the X window was last given or reported, in root coordinates
  // Sync appends each rectangle it configures; OnConfigure drops entries up to the one reported.
  // At most 64 are kept, the oldest going first.
  std::deque<win::RECT> asked;
  xcb_window_t parent = 0;  // the root, or a window manager's frame  // our own configures the server has not reported back yet
  bool mapped = false;
  bool fullscreen = false;
  bool above = false;
  std::string caption, className;
  uint32_t lastPressTime = 0;
  uint8_t lastPressButton = 0;
  int lastPressX = 0, lastPressY = 0;
  bool menu = false;  // an open menu's window: undecorated, and it takes pointer and keys
  uint64_t mappedOrder = 0;
  std::mutex presenting;  // held while pixels go out; the writer is used under it only
  std::unique_ptr<ImageWriter> writer;
};

std::unique_ptr<Desktop> Desktop::Open(const char* name, std::string* error, bool allowShm) {
  auto conn = Connection::Open(name, error);
  if (!conn) return nullptr;
  // Present and ReadScreen count four bytes a pixel and convert nothing, so a screen of another
  // format is refused here.
  if (!conn->BgrxVisual()) {
    if (error) *error = "the X screen is not a 24-bit true-colour screen";
    return nullptr;
  }
  return std::unique_ptr<Desktop>(new Desktop(std::move(conn), allowShm));
}

Desktop::Desktop(std::unique_ptr<Connection> conn, bool allowShm)
    : conn_(std::move(conn)),
      allowShm_(allowShm),
      clipboard_(std::make_unique<SelectionOwner>(*conn_)),
      tray_(std::make_unique<TrayIcons>(*conn_)) {
  // Started last, because the loop reaches for clipboard_ and tray_ with the first event.
  events_ = std::thread([this] { EventLoop(); });
}

Desktop::~Desktop() {
  // Must be set before the wake event goes out, since EventLoop looks at it only when a wake
  // arrives. On a broken connection no event is needed: xcb_wait_for_event returns null and the
  // loop ends by itself.
  stopping_ = true;
  if (!conn_->Broken()) {
    // An event to ourselves wakes the event thread out of its wait.
    xcb_client_message_event_t wake{};
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.format = 32;
    wake.window = clipboard_->Window();
    wake.type = conn_->atoms().wake;
    xcb_send_event(conn_->Raw(), 0, wake.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
    xcb_flush(conn_->Raw());
  }
  if (events_.joinable()) events_.join();
  std::vector<win::HWND> tops;
  {
    std::lock_guard lock(m_);
    for (auto& [h, xw] : byHwnd_) tops.push_back(h);
  }
  for (win::HWND h : tops) Forget(h);
  tray_.reset();
  clipboard_.reset();
}

std::shared_ptr<Desktop::XWin> Desktop::Find(win::HWND top) const {
  std::lock_guard lock(m_);
  auto it = byHwnd_.find(top);
  return it == byHwnd_.end() ? nullptr : it->second;
}

std::shared_ptr<Desktop::XWin> Desktop::FindX(xcb_window_t xid) const {
  std::lock_guard lock(m_);
  auto it = byXid_.find(xid);
  return it == byXid_.end() ? nullptr : it->second;
}

xcb_window_t Desktop::XWindowOf(win::HWND top) const {
  auto xw = Find(top);
  return xw ? xw->xid : 0;
}

bool Desktop::UsingShm(win::HWND top) const {
  auto xw = Find(top);
  if (!xw) return false;
  std::lock_guard lock(xw->presenting);
  return xw->writer->UsingShm();
}

void Desktop::SetExposeHandler(std::function<void(win::HWND)> handler) {
  std::lock_guard lock(exposeMutex_);
  onExpose_ = std::move(handler);
}

bool Desktop::ReadScreen(const win::RECT& rect, uint8_t* out, size_t stride) {
  if (conn_->Broken()) return false;
  // GetImage fails when the area reaches outside the root, so the rectangle is clipped and the
  // copy shifted to match. With rect.left at -10, left is 0 and pixels land 40 bytes into each
  // output row; the clipped-off part of `out` is left untouched.
  long left = std::max<long>(rect.left, 0), top = std::max<long>(rect.top, 0);
  long right = std::min<long>(rect.right, ScreenWidth()), bottom = std::min<long>(rect.bottom, ScreenHeight());
  if (right <= left || bottom <= top) return false;
  xcb_connection_t* c = conn_->Raw();
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn_->Root(), static_cast<int16_t>(left), static_cast<int16_t>(top),
                    static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top), ~0u),
      nullptr);
  if (!r) return false;
  size_t w = static_cast<size_t>(right - left), h = static_cast<size_t>(bottom - top);
  bool ok = r->depth == 24 && static_cast<size_t>(xcb_get_image_data_length(r)) >= w * h * 4;
  if (ok) {
    const uint8_t* src = xcb_get_image_data(r);
    for (size_t y = 0; y < h; ++y)
      std::memcpy(out + (y + static_cast<size_t>(top - rect.top)) * stride + static_cast<size_t>(left - rect.left) * 4,
                  src + y * w * 4, w * 4);
  }
  std::free(r);
  return ok;
}

int Desktop::ScreenWidth() const { return conn_->Screen()->width_in_pixels; }
int Desktop::ScreenHeight() const { return conn_->Screen()->height_in_pixels; }

std::shared_ptr<Desktop::XWin> Desktop::Create(win::HWND top, const win::RECT& rect) {
  xcb_connection_t* c = conn_->Raw();
  auto xw = std::make_shared<XWin>();
  xw->hwnd = top;
  xw->xid = xcb_generate_id(c);
  xw->rect = rect;
  xw->parent = conn_->Root();
  xw->menu = win::IsMenuWindowClass(win::GetClassName(top));
  // No background: the window's own pixels are put on every expose, without a flash between.
  // A menu's window is placed by us alone (no window manager frame) and follows the pointer.
  uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, xw->menu ? 1u : 0u,
                       kEventMask | (xw->menu ? static_cast<uint32_t>(XCB_EVENT_MASK_POINTER_MOTION) : 0u)};
  // The server reads the values in ascending order of their mask bits, so `values` has to keep the
  // order back pixmap, gravity, override-redirect, event mask.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, xw->xid, conn_->Root(), ClampPos(rect.left), ClampPos(rect.top),
                    Clamp16(rect.right - rect.left), Clamp16(rect.bottom - rect.top), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, conn_->Screen()->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_atom_t protocols[] = {conn_->atoms().wmDeleteWindow};
  xcb_icccm_set_wm_protocols(c, xw->xid, conn_->atoms().wmProtocols, 1, protocols);
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, rect.left, rect.top);
  xcb_icccm_size_hints_set_size(&hints, 1, rect.right - rect.left, rect.bottom - rect.top);
  xcb_icccm_set_wm_normal_hints(c, xw->xid, &hints);
  xw->gc = xcb_generate_id(c);
  uint32_t gcValues[] = {0};
  xcb_create_gc(c, xw->gc, xw->xid, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  xw->writer = std::make_unique<ImageWriter>(*conn_, allowShm_);
  std::lock_guard lock(m_);
  byHwnd_[top] = xw;
  byXid_[xw->xid] = xw;
  return xw;
}

void Desktop::SetNames(const XWin& xw, const std::string& caption, const std::string& className) {
  xcb_connection_t* c = conn_->Raw();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(caption.size()), caption.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.xid, conn_->atoms().netWmName, conn_->atoms().utf8String, 8,
                      static_cast<uint32_t>(caption.size()), caption.data());
  // Instance and class both carry the window class, so a search by either finds it.
  std::string wmClass = className + '\0' + className + '\0';
  // The size is passed explicitly because the data holds zero bytes: a class "Edit" gives ten
  // bytes, each copy closed by its own zero.
  xcb_icccm_set_wm_class(c, xw.xid, static_cast<uint32_t>(wmClass.size()), wmClass.data());
}

// Once the window is mapped only changes are sent, so the old fields are compared first and the
// new ones stored last. The caller holds xw.m.
void Desktop::SetState(XWin& xw, bool fullscreen, bool above) {
  const Atoms& a = conn_->atoms();
  xcb_connection_t* c = conn_->Raw();
  if (!xw.mapped) {
    // Before mapping, the window manager reads the state from the property.
    std::vector<xcb_atom_t> state;
    if (fullscreen) state.push_back(a.netWmStateFullscreen);
    if (above) state.push_back(a.netWmStateAbove);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.xid, a.netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(state.size()), state.data());
  } else {
    // Once mapped, it is asked through the root window.
    auto ask = [&](xcb_atom_t what, bool on) {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = xw.xid;
      ev.type = a.netWmState;
      ev.data.data32[0] = on ? 1 : 0;
      ev.data.data32[1] = what;
      ev.data.data32[3] = 1;
      xcb_send_event(c, 0, conn_->Root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    };
    if (fullscreen != xw.fullscreen) ask(a.netWmStateFullscreen, fullscreen);
    if (above != xw.above) ask(a.netWmStateAbove, above);
  }
  xw.fullscreen = fullscreen;
  xw.above = above;
}

// Can be called after any change, since it sends only what differs. The order matters: names and
// state go out before mapping, so the window manager finds them when the window first appears. m
// is held from the configure until rect and asked are updated, so OnConfigure, which needs m too,
// cannot judge the report against the old values.
void Desktop::Sync(win::HWND top) {
  if (conn_->Broken()) return;
  std::lock_guard syncing(syncing_);
  win::RECT rect;
  // A destroyed window, or one that became a child, has no X window of its own. Forget locks
  // syncing_ a second time on this thread, so it must be a mutex that permits that.
  bool exists = win::GetWindowRect(top, &rect) != 0 && !win::GetParent(top);
  if (!exists) return Forget(top);
  bool fullscreen = win::GetShowState(top) == win::SW_SHOWMAXIMIZED && !win::GetOwner(top);
  // An owner-less maximised window covers the screen; the table keeps the rectangle to go back to.
  win::RECT target = fullscreen ? win::RECT{0, 0, ScreenWidth(), ScreenHeight()} : rect;
  // An empty rectangle hides the window instead of resizing it: 0 by 0 makes `visible` false and
  // leaves the X geometry alone.
  bool sized = target.right > target.left && target.bottom > target.top;
  bool visible = win::IsWindowVisible(top) && sized;
  auto xw = Find(top);
  if (!xw) {
    if (!visible) return;
    xw = Create(top, target);
  }
  std::string caption = win::GetWindowText(top), className = win::GetClassName(top);
  xcb_connection_t* c = conn_->Raw();
  std::lock_guard lock(xw->m);
  if (caption != xw->caption || className != xw->className || xw->caption.empty()) {
    SetNames(*xw, caption, className);
    xw->caption = caption;
    xw->className = className;
  }
  bool above = win::IsTopmost(top);
  if (fullscreen != xw->fullscreen || above != xw->above) SetState(*xw, fullscreen, above);
  if (sized && !SameRect(target, xw->rect)) {
    // A negative position keeps its low 16 bits, which X reads as signed: -5 travels as
    // 0xFFFFFFFB.
    uint32_t geo[] = {static_cast<uint32_t>(ClampPos(target.left)), static_cast<uint32_t>(ClampPos(target.top)),
                      Clamp16(target.right - target.left), Clamp16(target.bottom - target.top)};
    xcb_configure_window(c, xw->xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geo);
    xw->rect = target;
    if (xw->asked.size() >= 64) xw->asked.pop_front();
    xw->asked.push_back(target);
  }
  bool grab = false;
  if (visible != xw->mapped) {
    if (visible) {
      xcb_map_window(c, xw->xid);
      xw->mappedOrder = ++mapCount_;
    } else {
      xcb_unmap_window(c, xw->xid);
    }
    xw->mapped = visible;
    // Showing or hiding a menu changes which one is newest, so the grab is worked out again. It
    // comes after the map request because the server takes requests in order and a grab needs a
    // viewable window.
    grab = xw->menu;
  }
  xcb_flush(c);
  if (grab) GrabForMenus();
}

// While a menu is open, its newest window takes every pointer and key event, so a click
// anywhere reaches the menu (and closes it when it falls outside).
void Desktop::GrabForMenus() {
  // Callers hold syncing_, which keeps mapped and mappedOrder steady here without taking each
  // record's m. Menus with orders 3 and 5 give the grab to 5; once that one is hidden or
  // forgotten, the next call gives it to 3.
  std::shared_ptr<XWin> newest;
  {
    std::lock_guard lock(m_);
    for (auto& [h, xw] : byHwnd_)
      if (xw->menu && xw->mapped && (!newest || xw->mappedOrder > newest->mappedOrder)) newest = xw;
  }
  xcb_connection_t* c = conn_->Raw();
  if (!newest) {
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    return;
  }
  constexpr uint16_t kPointerEvents =
      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
  // Owner events are off, so coordinates are relative to the menu even when the pointer is
  // elsewhere, and may be negative. Replies are discarded to avoid a round trip while locks are
  // held.
  xcb_discard_reply(c, xcb_grab_pointer(c, 0, newest->xid, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                        XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
                           .sequence);
  xcb_discard_reply(
      c, xcb_grab_keyboard(c, 0, newest->xid, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC).sequence);
  xcb_flush(c);
}

// Restacking leaves the geometry as it is, so a report that follows ends in OnConfigure without
// touching the table.
void Desktop::Raise(win::HWND top) {
  if (conn_->Broken()) return;
  std::lock_guard syncing(syncing_);
  auto xw = Find(top);
  if (!xw) return;
  uint32_t mode[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(conn_->Raw(), xw->xid, XCB_CONFIG_WINDOW_STACK_MODE, mode);
  xcb_flush(conn_->Raw());
}

// Takes the record out of both maps first, so no new caller finds it, then waits on presenting for
// a Put under way. A Present that found the record earlier sees the null writer and stops before
// using the destroyed window. With a broken connection only the local side is released. Unknown
// handles are ignored.
void Desktop::Forget(win::HWND top) {
  std::lock_guard syncing(syncing_);
  std::shared_ptr<XWin> xw;
  {
    std::lock_guard lock(m_);
    auto it = byHwnd_.find(top);
    if (it == byHwnd_.end()) return;
    xw = it->second;
    byHwnd_.erase(it);
    byXid_.erase(xw->xid);
  }
  std::lock_guard presenting(xw->presenting);
  xw->writer.reset();
  if (!conn_->Broken()) {
    xcb_free_gc(conn_->Raw(), xw->gc);
    xcb_destroy_window(conn_->Raw(), xw->xid);
    xcb_flush(conn_->Raw());
    // A grab ends with its window: the menu's remaining window takes it over.
    if (xw->menu) GrabForMenus();
  }
}

bool Desktop::Present(win::HWND window, const uint8_t* pixels, int w, int h, size_t stride) {
  if (conn_->Broken() || !pixels) return false;
  // Children are drawn at their place inside their top-level window.
  win::HWND top = window;
  long x = 0, y = 0;
  // Child rectangles are relative to their parent, so the offsets add up: a window at (5, 5)
  // inside one at (10, 20) is drawn at (15, 25).
  while (win::HWND parent = win::GetParent(top)) {
    win::RECT r;
    if (!win::GetWindowRect(top, &r)) return false;
    x += r.left;
    y += r.top;
    top = parent;
  }
  auto xw = Find(top);
  if (!xw) return false;
  long topW, topH;
  {
    std::lock_guard lock(xw->m);
    if (!xw->mapped) return false;
    topW = xw->rect.right - xw->rect.left;
    topH = xw->rect.bottom - xw->rect.top;
  }
  // Only what falls inside the top-level window goes out.
  long left = std::max(0L, -x), upper = std::max(0L, -y);
  // A 100-wide child at x = -30 in a 50-wide window gives left 30 and right 80: columns 30 to 79
  // go out, starting at x = 0.
  long right = std::min<long>(w, topW - x), lower = std::min<long>(h, topH - y);
  if (right <= left || lower <= upper) return true;
  const uint8_t* first = pixels + upper * stride + left * 4;
  std::lock_guard presenting(xw->presenting);
  if (!xw->writer) return false;
  return xw->writer->Put(xw->xid, xw->gc, static_cast<int>(x + left), static_cast<int>(y + upper), first,
                         static_cast<int>(right - left), static_cast<int>(lower - upper), stride);
}

// ---- events ------------------------------------------------------------------------------

namespace {
struct KeySymbols {
  explicit KeySymbols(xcb_connection_t* c) : syms(xcb_key_symbols_alloc(c)) {}
  ~KeySymbols() {
    if (syms) xcb_key_symbols_free(syms);
  }
  xcb_key_symbols_t* syms;
};
// These point at locals of EventLoop, so Dispatch and OnKey work only on the event thread while
// the loop runs.
thread_local KeySymbols* tKeys = nullptr;
thread_local std::set<uint8_t>* tKeysDown = nullptr;

// Direct children of `parent` in creation order.
std::vector<win::HWND> DirectChildren(win::HWND parent) {
  std::vector<win::HWND> out;
  win::EnumChildWindows(
      parent,
      [&](win::HWND h, win::LPARAM) {
        if (win::GetParent(h) == parent) out.push_back(h);
        return win::TRUE;
      },
      0);
  return out;
}

// The deepest visible window under (x, y) of `top`, with the point made relative to it.
win::HWND HitTest(win::HWND top, int* x, int* y) {
  win::HWND target = top;
  // Goes down one level per round until no child holds the point. With a child at (50, 30), the
  // point (60, 40) becomes (10, 10) and is then compared with that child's own children. The right
  // and bottom edges count as outside.
  for (bool deeper = true; deeper;) {
    deeper = false;
    auto children = DirectChildren(target);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {  // later children lie on top
      win::RECT r;
      if (!win::IsWindowVisible(*it) || !win::GetWindowRect(*it, &r)) continue;
      if (*x < r.left || *x >= r.right || *y < r.top || *y >= r.bottom) continue;
      *x -= r.left;
      *y -= r.top;
      target = *it;
      deeper = true;
      break;
    }
  }
  return target;
}
}  // namespace

void Desktop::EventLoop() {
  KeySymbols keys(conn_->Raw());
  std::set<uint8_t> down;
  tKeys = &keys;
  tKeysDown = &down;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_->Raw())) {
    // The mask clears the bit that marks events from xcb_send_event, which the wake event has set.
    bool wake = (ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(ev)->type == conn_->atoms().wake;
    if (!wake) Dispatch(ev);
    std::free(ev);
    if (wake && stopping_) break;
  }
  if (conn_->Broken() && !stopping_) OnLost();
  tKeys = nullptr;
  tKeysDown = nullptr;
}

void Desktop::Dispatch(const xcb_generic_event_t* ev) {
  if (clipboard_->HandleEvent(ev)) return;
  if (tray_->HandleEvent(ev)) return;
  switch (ev->response_type & 0x7F) {
    case XCB_KEY_PRESS:
      return OnKey(*reinterpret_cast<const xcb_key_press_event_t*>(ev), true);
    case XCB_KEY_RELEASE:
      return OnKey(*reinterpret_cast<const xcb_key_press_event_t*>(ev), false);
    case XCB_BUTTON_PRESS:
      return OnButton(*reinterpret_cast<const xcb_button_press_event_t*>(ev), true);
    case XCB_BUTTON_RELEASE:
      return OnButton(*reinterpret_cast<const xcb_button_press_event_t*>(ev), false);
    case XCB_MOTION_NOTIFY: {
      auto& e = *reinterpret_cast<const xcb_motion_notify_event_t*>(ev);
      // Only menu windows select pointer motion, so the point goes to the top-level window without
      // a hit test. Positions left of or above it survive the cast as 16-bit two's complement.
      if (auto xw = FindX(e.event))
        win::PostMessageA(xw->hwnd, win::WM_MOUSEMOVE, 0,
                          win::MAKELPARAM(static_cast<win::WORD>(e.event_x), static_cast<win::WORD>(e.event_y)));
      return;
    }
    case XCB_EXPOSE: {
      auto& e = *reinterpret_cast<const xcb_expose_event_t*>(ev);
      if (e.count != 0) return;  // the last of a series asks for one paint
      auto xw = FindX(e.window);
      if (!xw) return;
      // Copied out so the handler runs without exposeMutex_ and may itself replace the handler.
      std::function<void(win::HWND)> exposed;
      {
        std::lock_guard lock(exposeMutex_);
        exposed = onExpose_;
      }
      if (exposed) exposed(xw->hwnd);
      win::InvalidateRect(xw->hwnd, nullptr, win::FALSE);
      return;
    }
    case XCB_CONFIGURE_NOTIFY:
      return OnConfigure(*reinterpret_cast<const xcb_configure_notify_event_t*>(ev));
    case XCB_REPARENT_NOTIFY: {
      auto& e = *reinterpret_cast<const xcb_reparent_notify_event_t*>(ev);
      if (auto xw = FindX(e.window)) {
        std::lock_guard lock(xw->m);
        xw->parent = e.parent;
      }
      return;
    }
    case XCB_CLIENT_MESSAGE:
      return OnClientMessage(*reinterpret_cast<const xcb_client_message_event_t*>(ev));
    case XCB_MAPPING_NOTIFY:
      xcb_refresh_keyboard_mapping(tKeys->syms, const_cast<xcb_mapping_notify_event_t*>(
                                                    reinterpret_cast<const xcb_mapping_notify_event_t*>(ev)));
      return;
    default:
      return;  // errors of requests whose answer nobody waits for are of no consequence here
  }
}

void Desktop::OnKey(const xcb_key_press_event_t& ev, bool press) {
  auto xw = FindX(ev.event);
  if (!xw || !tKeys->syms) return;
  // Column 0 is the unshifted keysym, so the virtual key is the same with or without Shift; the
  // modifiers go in through ev.state.
  win::WORD vk = VirtualKey(xcb_key_symbols_get_keysym(tKeys->syms, ev.detail, 0));
  // Has to be read before the set changes below: a press whose keycode is still in it counts as a
  // repeat.
  bool repeat = press && tKeysDown->count(ev.detail);
  if (press)
    tKeysDown->insert(ev.detail);
  else
    tKeysDown->erase(ev.detail);
  // Takes off the offset of 8 at which X keycodes start: 38 becomes 30. A zero message means there
  // is nothing to post.
  WindowMessage m = KeyMessage(press, vk, ev.state, static_cast<uint8_t>(ev.detail - 8), repeat);
  if (m.message) win::PostMessageA(xw->hwnd, m.message, m.wParam, m.lParam);
}

void Desktop::OnButton(const xcb_button_press_event_t& ev, bool press) {
  auto xw = FindX(ev.event);
  if (!xw) return;
  bool doubleClick = false;
  if (press) {
    std::lock_guard lock(xw->m);
    // Presses of one button at 1000 and 1400 ms, at most 4 pixels apart on each axis, make a
    // double click. The unsigned subtraction holds when the server's 32-bit clock wraps: from
    // 0xFFFFFF00 to 0x50 is 336 ms. Afterwards the stored button is 0, which a real press does not
    // match.
    doubleClick = ev.detail == xw->lastPressButton && ev.time - xw->lastPressTime <= kDoubleClickMs &&
                  std::abs(ev.event_x - xw->lastPressX) <= kDoubleClickSlop &&
                  std::abs(ev.event_y - xw->lastPressY) <= kDoubleClickSlop;
    // A third press starts a new pair.
    xw->lastPressButton = doubleClick ? 0 : ev.detail;
    xw->lastPressTime = ev.time;
    xw->lastPressX = ev.event_x;
    xw->lastPressY = ev.event_y;
  }
  int x = ev.event_x, y = ev.event_y;
  win::HWND target = HitTest(xw->hwnd, &x, &y);
  WindowMessage m = ButtonMessage(press, ev.detail, ev.state, x, y, doubleClick);
  if (m.message) win::PostMessageA(target, m.message, m.wParam, m.lParam);
}

void Desktop::OnConfigure(const xcb_configure_notify_event_t& ev) {
  auto xw = FindX(ev.window);
  if (!xw) return;
  long x = ev.x, y = ev.y;
  xcb_window_t parent;
  {
    std::lock_guard lock(xw->m);
    parent = xw->parent;
  }
  if (!(ev.response_type & 0x80) && parent != conn_->Root()) {
    // A real event under a window manager tells the place inside its frame: ask for the root's.
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        conn_->Raw(), xcb_translate_coordinates(conn_->Raw(), ev.window, conn_->Root(), 0, 0), nullptr);
    if (r) {
      x = r->dst_x;
      y = r->dst_y;
    }
    std::free(r);
  }
  win::RECT now{static_cast<win::LONG>(x), static_cast<win::LONG>(y), static_cast<win::LONG>(x + ev.width),
                static_cast<win::LONG>(y + ev.height)};
  bool moved, sized, fullscreen;
  {
    std::lock_guard lock(xw->m);
    // The report of a configure of our own: the table already holds it, or a later one.
    auto own = std::find_if(xw->asked.begin(), xw->asked.end(), [&](const win::RECT& r) { return SameRect(r, now); });
    // Earlier entries go too, since reports come in the order of the requests: with A, B and C
    // asked, a report of B leaves only C. Without this, a late report of A would move the table
    // back from C.
    if (own != xw->asked.end()) {
      xw->asked.erase(xw->asked.begin(), own + 1);
      return;
    }
    moved = now.left != xw->rect.left || now.top != xw->rect.top;
    sized = now.right - now.left != xw->rect.right - xw->rect.left || now.bottom - now.top != xw->rect.bottom - xw->rect.top;
    // Stored before SetWindowPos, so a Sync for the new place finds rect already equal and sends
    // no configure back.
    xw->rect = now;
    fullscreen = xw->fullscreen;
  }
  if (!moved && !sized) return;
  // The window manager moved or sized it: the table follows, the owner hears of it. A covered
  // screen keeps the table's rectangle to go back to.
  if (!fullscreen)
    win::SetWindowPos(xw->hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                      win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  if (moved) win::PostMessageA(xw->hwnd, win::WM_MOVE, 0, win::MAKELPARAM(static_cast<win::WORD>(now.left), static_cast<win::WORD>(now.top)));
  if (sized)
    win::PostMessageA(xw->hwnd, win::WM_SIZE, fullscreen ? kSizeMaximized : kSizeRestored,
                      win::MAKELPARAM(static_cast<win::WORD>(ev.width), static_cast<win::WORD>(ev.height)));
}

void Desktop::OnClientMessage(const xcb_client_message_event_t& ev) {
  // Other protocol messages are ignored. The close is only posted: the X window stays until Sync
  // or Forget takes it away.
  if (ev.type != conn_->atoms().wmProtocols || ev.data.data32[0] != conn_->atoms().wmDeleteWindow) return;
  if (auto xw = FindX(ev.window)) win::PostMessageA(xw->hwnd, win::WM_CLOSE, 0, 0);
}

void Desktop::OnLost() {
  lost_ = true;
  std::fprintf(stderr, "The X display went away; the module closes.\n");
  // As a desktop that ends would: the main window is asked to close.
  win::HWND main = win::GetCloseSignalTarget();
  // If there is no main window or the post fails, each top-level window that has an X window is
  // asked instead; those messages go out after m_ is released.
  if (main && win::PostMessageA(main, win::WM_CLOSE, 0, 0)) return;
  std::vector<win::HWND> tops;
  {
    std::lock_guard lock(m_);
    for (auto& [h, xw] : byHwnd_) tops.push_back(h);
  }
  for (win::HWND h : tops) win::PostMessageA(h, win::WM_CLOSE, 0, 0);
}

}  // namespace display::x11
