// One connection to an X server: the screen, the atoms the backend speaks, and whether the
// server offers shared-memory images.
#pragma once
#include <xcb/xcb.h>

#include <cstddef>
#include <memory>
#include <string>

namespace display::x11 {

struct Atoms {
  xcb_atom_t wmProtocols, wmDeleteWindow, wmState, netWmName, netWmState, netWmStateFullscreen,
      netWmStateMaxVert, netWmStateMaxHorz, netWmStateAbove, utf8String, clipboard, targets, incr,
      imagePng, imageBmp, timestamp, wake;
};

class Connection {
 public:
  // Opens `name` (null: $DISPLAY); null with `*error` set when no server answers.
  static std::unique_ptr<Connection> Open(const char* name, std::string* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* Raw() const { return c_; }
  xcb_screen_t* Screen() const { return screen_; }
  xcb_window_t Root() const { return screen_->root; }
  const Atoms& atoms() const { return atoms_; }
  bool HasShm() const { return shm_; }
  // Largest request, in bytes, that the server takes.
  size_t MaxRequestBytes() const { return maxRequestBytes_; }
  bool Broken() const { return xcb_connection_has_error(c_) != 0; }
  // A 24-bit TrueColor visual with the BGRx byte order of our surfaces.
  bool BgrxVisual() const { return bgrx_; }

 private:
  explicit Connection(xcb_connection_t* c, int screen);
  void InternAtoms();
  void ProbeShm();
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  Atoms atoms_{};
  bool shm_ = false;
  bool bgrx_ = false;
  size_t maxRequestBytes_ = 0;
};

}  // namespace display::x11
