// The X11 desktop: each shown top-level window of the table becomes an X window (caption,
// class, geometry, state), its pixels are put there, and X input comes back as window messages
// posted to the owning thread's queue by an event thread of our own.
#pragma once
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/display/x11_clipboard.h"
#include "platform/display/x11_connection.h"
#include "platform/display/x11_image.h"
#include "platform/display/x11_tray.h"
#include "platform/win/types.h"

namespace display::x11 {

class Desktop {
 public:
  // Connects to `name` (null: $DISPLAY); null with `*error` set when no server answers.
  static std::unique_ptr<Desktop> Open(const char* name, std::string* error, bool allowShm = true);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Makes the X window of a top-level window follow the table: created when first shown,
  // then caption, class, geometry, visibility and state (maximised, topmost). Main thread.
  void Sync(win::HWND top);
  // The window left the table or became a child: its X window goes.
  void Forget(win::HWND top);
  // Stacks the X window of `top` above its siblings.
  void Raise(win::HWND top);
  // Puts `w` x `h` BGRx pixels of `window` (a top-level window or a child, drawn at its place
  // inside its top-level window) on the screen. Any thread; waits only for the X server.
  bool Present(win::HWND window, const uint8_t* pixels, int w, int h, size_t strideBytes);

  // Called on the event thread when part of a top-level window was uncovered.
  void SetExposeHandler(std::function<void(win::HWND top)> handler);

  // The root window's pixels in `rect` (clipped parts stay as they are); false when the
  // server does not give them.
  bool ReadScreen(const win::RECT& rect, uint8_t* out, size_t stride);
  int ScreenWidth() const;
  int ScreenHeight() const;
  // The X window shown for `top`, 0 when none (tests).
  xcb_window_t XWindowOf(win::HWND top) const;
  bool Lost() const { return lost_.load(); }
  bool UsingShm(win::HWND top) const;
  Connection& connection() { return *conn_; }
  SelectionOwner& clipboard() { return *clipboard_; }
  TrayIcons& tray() { return *tray_; }

 private:
  struct XWin;
  Desktop(std::unique_ptr<Connection> conn, bool allowShm);
  std::shared_ptr<XWin> Find(win::HWND top) const;
  std::shared_ptr<XWin> FindX(xcb_window_t xid) const;
  std::shared_ptr<XWin> Create(win::HWND top, const win::RECT& rect);
  void SetNames(const XWin& xw, const std::string& caption, const std::string& className);
  void SetState(XWin& xw, bool fullscreen, bool above);
  void EventLoop();
  void Dispatch(const xcb_generic_event_t* ev);
  void OnKey(const xcb_key_press_event_t& ev, bool press);
  void OnButton(const xcb_button_press_event_t& ev, bool press);
  void OnConfigure(const xcb_configure_notify_event_t& ev);
  void OnClientMessage(const xcb_client_message_event_t& ev);
  void OnLost();
  void GrabForMenus();

  std::unique_ptr<Connection> conn_;
  bool allowShm_;
  std::unique_ptr<SelectionOwner> clipboard_;
  std::unique_ptr<TrayIcons> tray_;
  std::recursive_mutex syncing_;  // one Sync or Forget at a time (main and event thread)
  mutable std::mutex m_;
  std::unordered_map<win::HWND, std::shared_ptr<XWin>> byHwnd_;
  std::unordered_map<xcb_window_t, std::shared_ptr<XWin>> byXid_;
  std::mutex exposeMutex_;
  std::function<void(win::HWND)> onExpose_;
  uint64_t mapCount_ = 0;  // under syncing_
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::thread events_;
};

}  // namespace display::x11
