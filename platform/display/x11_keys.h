// Keys and buttons: X keysyms become the virtual-key numbers, key and button events the
// window messages (WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP with Alt, WM_xBUTTONDOWN/UP/DBLCLK).
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace display::x11 {

// 0 for a keysym that has no virtual key.
win::WORD VirtualKey(uint32_t keysym);

struct WindowMessage {
  win::UINT message = 0;  // 0: nothing to post
  win::WPARAM wParam = 0;
  win::LPARAM lParam = 0;
};

// `state` is the X modifier mask of the event; `scanCode` the hardware key code.
WindowMessage KeyMessage(bool press, win::WORD vk, uint16_t state, uint8_t scanCode, bool repeat);
// `x`, `y` are client coordinates; a double press of the left button is a WM_LBUTTONDBLCLK.
WindowMessage ButtonMessage(bool press, uint8_t button, uint16_t state, int x, int y, bool doubleClick);

}  // namespace display::x11
