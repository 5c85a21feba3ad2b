// What the X11 tests share: the server from $DISPLAY (skipped without one), a connection of the
// test's own to read pixels and send events as another client would, shell tools' output, and
// the messages that reach the test thread's queue.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/x11_desktop.h"
#include "platform/win/window.h"
#include "support/shell.h"

namespace x11test {

using testsupport::Shell;

// Another X client: reads the screen and sends events the way a window manager or xdotool would.
class Peer {
 public:
  Peer() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Peer() { xcb_disconnect(c_); }
  bool Ok() const { return !xcb_connection_has_error(c_); }
  xcb_connection_t* Raw() const { return c_; }
  // Pixels of the window as the server has them, 0x00RRGGBB.
  std::vector<uint32_t> Pixels(xcb_window_t w, int x, int y, int width, int height) const {
    std::vector<uint32_t> out;
    auto* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (!r) return out;
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    out.assign(data, data + static_cast<size_t>(width) * height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    std::free(r);
    return out;
  }
  xcb_atom_t Atom(const char* name) const {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  // What a window manager's close button sends.
  void SendDeleteWindow(xcb_window_t w) const {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = Atom("WM_PROTOCOLS");
    ev.data.data32[0] = Atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }
  // Geometry in root coordinates.
  bool Geometry(xcb_window_t w, int* x, int* y, int* width, int* height) const {
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, Root(), 0, 0), nullptr);
    bool ok = g && t;
    if (ok) {
      *x = t->dst_x;
      *y = t->dst_y;
      *width = g->width;
      *height = g->height;
    }
    std::free(g);
    std::free(t);
    return ok;
  }
  std::vector<int> Geometry(xcb_window_t w) const {
    int x = 0, y = 0, width = 0, height = 0;
    if (!Geometry(w, &x, &y, &width, &height)) return {};
    return {x, y, width, height};
  }
  xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  void Sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
};

// Messages retrieved from the test thread's queue until `until` holds or `ms` pass.
inline std::vector<win::MSG> Collect(const std::function<bool(const std::vector<win::MSG>&)>& until, int ms = 3000) {
  std::vector<win::MSG> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    win::MSG m;
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) got.push_back(m);
    if (until(got)) break;
    win::WaitMessageFor(20);
  }
  return got;
}

inline std::vector<win::MSG> Only(const std::vector<win::MSG>& all, std::initializer_list<win::UINT> numbers) {
  std::vector<win::MSG> out;
  for (const win::MSG& m : all)
    for (win::UINT n : numbers)
      if (m.message == n) out.push_back(m);
  return out;
}

// Polls `what` until it holds or `ms` pass: another client's requests reach the server in
// their own time.
inline bool Eventually(const std::function<bool()>& what, int ms = 2000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!what()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An X server of the test's own, for tests that kill it.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    // A display number no server holds (no lock file), started and waited for.
    int n = 300 + getpid() % 300;
    while (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) ++n;
    std::string display = ":" + std::to_string(n);
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    bool up = Eventually([&] {
      xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
      bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      return ok;
    }, 5000);
    if (up) name_ = display;
  }
  ~PrivateXvfb() { Kill(); }
  const std::string& Name() const { return name_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (./test.sh starts one)";
    std::string error;
    desktop = display::x11::Desktop::Open(nullptr, &error);
    ASSERT_TRUE(desktop) << error;
    ASSERT_TRUE(peer.Ok());
  }
  void TearDown() override {
    for (win::HWND h : windows) win::DestroyWindow(h);
    desktop.reset();
    win::MSG m;
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    }
  }
  win::HWND TopLevel(const std::string& cls, const std::string& caption, win::RECT rect, bool visible = true) {
    win::WindowDesc d;
    d.className = cls;
    d.caption = caption;
    d.rect = rect;
    d.style = visible ? win::WS_VISIBLE : 0;
    win::HWND h = win::CreateWindowDesc(d);
    windows.push_back(h);
    return h;
  }
  win::HWND Child(win::HWND parent, win::RECT rect) {
    win::WindowDesc d;
    d.className = "TChild";
    d.rect = rect;
    d.parent = parent;
    d.style = win::WS_CHILD | win::WS_VISIBLE;
    return win::CreateWindowDesc(d);
  }
  // Shows the window's X window and waits until the server has mapped it.
  xcb_window_t Shown(win::HWND h) {
    desktop->Sync(h);
    xcb_window_t x = desktop->XWindowOf(h);
    for (int i = 0; i < 100; ++i) {
      auto* a = xcb_get_window_attributes_reply(peer.Raw(), xcb_get_window_attributes(peer.Raw(), x), nullptr);
      bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return x;
  }

  std::unique_ptr<display::x11::Desktop> desktop;
  Peer peer;
  std::vector<win::HWND> windows;
};

}  // namespace x11test
