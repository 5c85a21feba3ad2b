// Opening the X server, interning atoms once, probing MIT-SHM and the visual.
#include "platform/display/x11_connection.h"

#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>

namespace display::x11 {

// Connects to a display and gathers once the facts that callers later read without asking the
// server again. The constructor selects the screen, works out the request limit and the pixel
// layout, then interns the atoms and probes shared memory. It cannot return an error, so it leaves
// screen_ null when the screen is absent, and Open turns that into a null result with a message.
// After Open succeeds, screen_ is non-null, which Root relies on.
std::unique_ptr<Connection> Connection::Open(const char* name, std::string* error) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(name, &screen);
  // xcb_connect hands back an object even when it fails, so failure shows only here, and that
  // object still has to be released with xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    const char* shown = name ? name : std::getenv("DISPLAY");
    if (error) *error = std::string("cannot open X display \"") + (shown ? shown : "") + "\"";
    return nullptr;
  }
  std::unique_ptr<Connection> conn(new Connection(c, screen));
  if (!conn->screen_) {
    if (error) *error = "the X server has no screen";
    return nullptr;
  }
  return conn;
}

Connection::Connection(xcb_connection_t* c, int screen) : c_(c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // Walks to the numbered screen; when the list ends first, rem is 0 and the rest of the set-up is
  // skipped.
  for (int i = 0; it.rem && i < screen; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  screen_ = it.data;
  // The length comes in four-byte units: 65535 units make 262140 bytes.
  maxRequestBytes_ = static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4;
  const xcb_setup_t* setup = xcb_get_setup(c_);
  bgrx_ = screen_->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (bgrx_) {
    bool has32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == 24 && f.data->bits_per_pixel == 32) has32 = true;
    bgrx_ = has32;
  }
  InternAtoms();
  ProbeShm();
}

Connection::~Connection() { xcb_disconnect(c_); }

void Connection::InternAtoms() {
  struct Name {
    const char* text;
    xcb_atom_t Atoms::*field;
  };
  static const Name kNames[] = {
      {"WM_PROTOCOLS", &Atoms::wmProtocols},
      {"WM_DELETE_WINDOW", &Atoms::wmDeleteWindow},
      {"WM_STATE", &Atoms::wmState},
      {"_NET_WM_NAME", &Atoms::netWmName},
      {"_NET_WM_STATE", &Atoms::netWmState},
      {"_NET_WM_STATE_FULLSCREEN", &Atoms::netWmStateFullscreen},
      {"_NET_WM_STATE_MAXIMIZED_VERT", &Atoms::netWmStateMaxVert},
      {"_NET_WM_STATE_MAXIMIZED_HORZ", &Atoms::netWmStateMaxHorz},
      {"_NET_WM_STATE_ABOVE", &Atoms::netWmStateAbove},
      {"UTF8_STRING", &Atoms::utf8String},
      {"CLIPBOARD", &Atoms::clipboard},
      {"TARGETS", &Atoms::targets},
      {"INCR", &Atoms::incr},
      {"image/png", &Atoms::imagePng},
      {"image/bmp", &Atoms::imageBmp},
      {"TIMESTAMP", &Atoms::timestamp},
      {"_VCAP_WAKE", &Atoms::wake},
  };
  constexpr size_t n = sizeof kNames / sizeof kNames[0];
  xcb_intern_atom_cookie_t cookies[n];
  for (size_t i = 0; i < n; ++i)
    cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(kNames[i].text)), kNames[i].text);
  // Replies are collected only after all requests went out, so the seventeen names cost about one
  // round trip. A failed one leaves XCB_ATOM_NONE in its field.
  for (size_t i = 0; i < n; ++i) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookies[i], nullptr);
    atoms_.*(kNames[i].field) = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
  }
}

void Connection::ProbeShm() {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_shm_id);
  if (!ext || !ext->present) return;
  xcb_shm_query_version_reply_t* r = xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr);
  shm_ = r != nullptr;
  std::free(r);
}

}  // namespace display::x11
