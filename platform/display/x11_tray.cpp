// Docking tray icons with the system tray and drawing them.
#include "platform/display/x11_tray.h"

#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/window.h"

namespace display::x11 {
namespace {
// Shows tray icons as small X windows of our own that are handed to whichever client owns the tray
// selection. Add builds the window with its hints and graphics context, asks the tray to dock it
// and records it in the icon map; Remove undoes this. Pixels are drawn only when an expose event
// reaches HandleEvent, which also turns clicks into messages posted to the icon's owner. The map
// is shared by the main and event threads under one mutex, and server calls are skipped once the
// connection is broken.
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kXembedMapped = 1;
}  // namespace

// Each atom costs a round trip to the server, so they are fetched once here and kept. The
// connection is held by reference and must outlive this object, whose destructor still sends
// requests on it.
TrayIcons::TrayIcons(Connection& conn) : conn_(conn) {
  traySelection_ = Intern("_NET_SYSTEM_TRAY_S0");
  opcode_ = Intern("_NET_SYSTEM_TRAY_OPCODE");
  xembedInfo_ = Intern("_XEMBED_INFO");
}

TrayIcons::~TrayIcons() {
  std::lock_guard lock(m_);
  for (auto& [id, icon] : icons_) {
    if (conn_.Broken()) break;
    xcb_free_gc(conn_.Raw(), icon.gc);
    xcb_destroy_window(conn_.Raw(), icon.xid);
  }
  if (!conn_.Broken()) xcb_flush(conn_.Raw());
}

// A failed request gives no reply, and the atom is then XCB_ATOM_NONE. The reply is allocated by
// xcb and has to be freed by us.
xcb_atom_t TrayIcons::Intern(const char* name) {
  auto* r = xcb_intern_atom_reply(conn_.Raw(),
                                  xcb_intern_atom(conn_.Raw(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

bool TrayIcons::Add(int id, const win::TrayIconData& data) {
  if (conn_.Broken() || data.width <= 0 || data.height <= 0) return false;
  // An id that is added again replaces its old icon. Remove takes the mutex itself, and the mutex
  // is not recursive, so this call has to come before the lock further down. It also runs before
  // the tray is looked up, so the old icon is gone even when Add then returns false.
  Remove(id);
  xcb_connection_t* c = conn_.Raw();
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, traySelection_), nullptr);
  xcb_window_t tray = owner ? owner->owner : XCB_NONE;
  std::free(owner);
  if (tray == XCB_NONE) return false;
  Icon icon;
  icon.data = data;
  icon.xid = xcb_generate_id(c);
  // The values must follow the order of the mask bits: the background pixel first, then the event
  // mask.
  uint32_t values[] = {0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                              XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, icon.xid, conn_.Root(), 0, 0, static_cast<uint16_t>(data.width),
                    static_cast<uint16_t>(data.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, conn_.Screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // The property is two zero-terminated strings, instance and class. The zeros are appended as
  // characters because a literal would be cut at the first one; the size of 20 bytes counts both.
  std::string wmClass = std::string("TTrayIcon") + '\0' + "TTrayIcon" + '\0';
  xcb_icccm_set_wm_class(c, icon.xid, static_cast<uint32_t>(wmClass.size()), wmClass.data());
  // The tray sizes its socket from what the icon asks for.
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_min_size(&hints, data.width, data.height);
  xcb_icccm_size_hints_set_base_size(&hints, data.width, data.height);
  xcb_icccm_size_hints_set_size(&hints, 1, data.width, data.height);
  xcb_icccm_set_wm_normal_hints(c, icon.xid, &hints);
  uint32_t info[] = {0, kXembedMapped};  // version, flags: the tray maps it
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, icon.xid, xembedInfo_, xembedInfo_, 32, 2, info);
  icon.gc = xcb_generate_id(c);
  uint32_t gcValues[] = {0};
  xcb_create_gc(c, icon.gc, icon.xid, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = tray;
  ev.type = opcode_;
  ev.data.data32[0] = XCB_CURRENT_TIME;
  ev.data.data32[1] = kRequestDock;
  ev.data.data32[2] = icon.xid;
  // With an empty event mask the server delivers the message to the client that created the tray
  // window, whatever events that client selected.
  xcb_send_event(c, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  std::lock_guard lock(m_);
  icons_[id] = std::move(icon);
  return true;
}

void TrayIcons::Remove(int id) {
  std::lock_guard lock(m_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return;
  if (!conn_.Broken()) {
    xcb_free_gc(conn_.Raw(), it->second.gc);
    xcb_destroy_window(conn_.Raw(), it->second.xid);
    // xcb only queues requests, so without the flush the icon could stay on the screen until
    // something else is sent.
    xcb_flush(conn_.Raw());
  }
  icons_.erase(it);
}

// HandleEvent calls this with the mutex held, so it must not lock it. The length sent comes from
// the pixel count, which has to equal width times height: a 16 x 16 icon sends 1024 bytes.
void TrayIcons::Draw(const Icon& icon) {
  const auto& d = icon.data;
  std::vector<uint32_t> bgrx(d.pixels.size());
  for (size_t i = 0; i < d.pixels.size(); ++i) bgrx[i] = d.pixels[i];  // 0x00RRGGBB is BGRx in memory
  xcb_put_image(conn_.Raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, icon.xid, icon.gc, static_cast<uint16_t>(d.width),
                static_cast<uint16_t>(d.height), 0, 0, 0, 24, static_cast<uint32_t>(bgrx.size() * 4),
                reinterpret_cast<const uint8_t*>(bgrx.data()));
  xcb_flush(conn_.Raw());
}

bool TrayIcons::HandleEvent(const xcb_generic_event_t* ev) {
  // The top bit marks events sent by another client; masking it lets a sent expose, 0x8C, count as
  // the plain 0x0C.
  uint8_t type = ev->response_type & 0x7F;
  xcb_window_t target = 0;
  if (type == XCB_EXPOSE) target = reinterpret_cast<const xcb_expose_event_t*>(ev)->window;
  else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE)
    target = reinterpret_cast<const xcb_button_press_event_t*>(ev)->event;
  else
    return false;
  std::lock_guard lock(m_);
  for (auto& [id, icon] : icons_) {
    if (icon.xid != target) continue;
    if (type == XCB_EXPOSE) {
      Draw(icon);
      return true;
    }
    auto& b = *reinterpret_cast<const xcb_button_press_event_t*>(ev);
    bool press = type == XCB_BUTTON_PRESS;
    win::UINT mouse = b.detail == 1 ? (press ? win::WM_LBUTTONDOWN : win::WM_LBUTTONUP)
                      : b.detail == 3 ? (press ? win::WM_RBUTTONDOWN : win::WM_RBUTTONUP)
                                      : 0;
    // Other buttons leave 0 here: nothing is posted, but the event is still reported as handled
    // because it hit an icon. The owner gets the root position in wParam, so a click at (100, 20)
    // gives 0x00140064, and the mouse message in lParam.
    if (mouse)
      win::PostMessageA(icon.data.owner, icon.data.callbackMessage,
                        static_cast<win::WPARAM>(win::MAKELPARAM(static_cast<win::WORD>(b.root_x), static_cast<win::WORD>(b.root_y))),
                        static_cast<win::LPARAM>(mouse));
    return true;
  }
  return false;
}

}  // namespace display::x11
