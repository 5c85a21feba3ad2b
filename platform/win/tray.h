// Icons in the desktop's notification area (the system tray). A display backend that has a
// tray installs the host; without one no icon shows and nothing else changes. Clicks come back
// to the owner window as its callback message: lParam the mouse message (WM_RBUTTONUP, ...),
// wParam the screen point (x in the low word, y in the high word).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win/types.h"

namespace win {

struct TrayIconData {
  HWND owner = nullptr;
  UINT callbackMessage = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // False when no tray takes the icon.
  virtual bool Add(int id, const TrayIconData& icon) = 0;
  virtual void Remove(int id) = 0;
};

void SetTrayHost(std::shared_ptr<TrayHost> host);
bool AddTrayIcon(int id, const TrayIconData& icon);
void RemoveTrayIcon(int id);

}  // namespace win
