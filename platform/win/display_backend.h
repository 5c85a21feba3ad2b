// What presents windows: the window table tells its backend of every change of a window and
// of new pixels in its surface; the backend tells the size of the screen. The headless
// backend keeps everything in memory; an X11 backend shows the same windows on a desktop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/types.h"

namespace win {

// What changed about a window. Created comes after the window is in the table, Destroyed
// after it has left it (its handle no longer answers).
enum class WindowChange { Created, Renamed, Reparented, Destroyed, Moved, Resized, Shown, Hidden, Restyled, Presented, Raised };

// A snapshot of a window, as a backend needs it to present the window.
struct WindowInfo {
  std::string className;
  std::string caption;
  DWORD style = 0;
  RECT rect;  // in the parent's client area; the screen for a top-level window
  HWND parent = nullptr;
  HWND owner = nullptr;
  bool visible = false;  // its own flag; IsWindowVisible also asks the ancestors
  int showState = 0;
  bool topmost = false;
};
// False for a handle that is no local window.
bool GetWindowInfo(HWND hwnd, WindowInfo* info);

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual SIZE ScreenSize() = 0;
  // Runs on the thread that changed the window (Presented: any thread, often a streaming
  // one), with no lock of the window table held; it must not block on the main thread.
  virtual void WindowChanged(HWND hwnd, WindowChange change) = 0;
  // What the screen shows in `rect`, as 32-bit BGRx rows top first into `out` (`rect`'s size,
  // `stride` bytes a row). False where the screen cannot be read (headless: there is none).
  virtual bool ReadScreen(const RECT& rect, uint8_t* out, size_t stride) { return false; }
};

// The backend in use; the headless one until another is installed. Never null.
std::shared_ptr<DisplayBackend> CurrentDisplayBackend();
// Installs a backend (null: back to the default).
void SetDisplayBackend(std::shared_ptr<DisplayBackend> backend);
// The default backend registers itself here when the library loads.
void SetDefaultDisplayBackend(std::shared_ptr<DisplayBackend> backend);

}  // namespace win
