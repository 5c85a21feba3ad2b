// Tray icons on an X desktop by the freedesktop system tray protocol: an icon window of ours,
// docked (XEmbed) with the owner of the screen's tray selection, which reparents and maps it.
#pragma once
#include <xcb/xcb.h>

#include <map>
#include <mutex>

#include "platform/display/x11_connection.h"
#include "platform/win/tray.h"

namespace display::x11 {

class TrayIcons {
 public:
  explicit TrayIcons(Connection& conn);
  ~TrayIcons();
  TrayIcons(const TrayIcons&) = delete;
  TrayIcons& operator=(const TrayIcons&) = delete;

  // Main thread. False when the screen has no tray.
  bool Add(int id, const win::TrayIconData& icon);
  void Remove(int id);
  // Event thread: true when the event was an icon's.
  bool HandleEvent(const xcb_generic_event_t* ev);

 private:
  struct Icon {
    xcb_window_t xid = 0;
    xcb_gcontext_t gc = 0;
    win::TrayIconData data;
  };
  xcb_atom_t Intern(const char* name);
  void Draw(const Icon& icon);
  Connection& conn_;
  xcb_atom_t traySelection_, opcode_, xembedInfo_;
  std::mutex m_;
  std::map<int, Icon> icons_;
};

}  // namespace display::x11
