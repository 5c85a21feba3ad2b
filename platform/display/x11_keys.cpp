// Key and button translation tables.
#include "platform/display/x11_keys.h"

#include <X11/keysym.h>
#include <xcb/xproto.h>

namespace display::x11 {
namespace {

// Translates X input into the numbers of window messages, keeping no state and touching no window.
// A key takes two steps: VirtualKey maps its keysym to a key number, and KeyMessage combines that
// number with the modifier mask into a message and its packed key data. A button takes one step
// through ButtonMessage, which packs the held keys and the position. Input with no counterpart
// ends as 0 or as an empty WindowMessage.
struct KeyPair {
  uint32_t keysym;
  win::WORD vk;
};

// Windows virtual-key numbers of the keys outside the letter and digit ranges.
constexpr KeyPair kKeys[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09},       {XK_Return, 13},      {XK_KP_Enter, 13},
    {XK_Pause, 0x13},     {XK_Escape, 27},      {XK_space, 32},       {XK_KP_Space, 32},
    {XK_Prior, 0x21},     {XK_Next, 0x22},      {XK_End, 35},         {XK_Home, 36},
    {XK_Left, 0x25},      {XK_Up, 0x26},        {XK_Right, 0x27},     {XK_Down, 0x28},
    {XK_KP_Prior, 0x21},  {XK_KP_Next, 0x22},   {XK_KP_End, 35},      {XK_KP_Home, 36},
    {XK_KP_Left, 0x25},   {XK_KP_Up, 0x26},     {XK_KP_Right, 0x27},  {XK_KP_Down, 0x28},
    {XK_Print, 0x2C},     {XK_Insert, 0x2D},    {XK_Delete, 0x2E},    {XK_KP_Insert, 0x2D},
    {XK_KP_Delete, 0x2E}, {XK_Shift_L, 0x10},   {XK_Shift_R, 0x10},   {XK_Control_L, 0x11},
    {XK_Control_R, 0x11}, {XK_Alt_L, 0x12},     {XK_Alt_R, 0x12},     {XK_Meta_L, 0x12},
    {XK_Meta_R, 0x12},    {XK_Caps_Lock, 0x14}, {XK_Menu, 0x5D},      {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},    {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E}, {XK_KP_Divide, 0x6F},
};

bool IsAltKey(win::WORD vk) { return vk == 0x12; }

// Going through int16_t keeps the sign of a position left of or above the client area: x = -5 is
// stored as 0xFFFB, which reads back as -5 when the word is taken as signed.
win::LPARAM Lo16Hi16(int x, int y) {
  return win::MAKELPARAM(static_cast<win::WORD>(static_cast<int16_t>(x)), static_cast<win::WORD>(static_cast<int16_t>(y)));
}

// X numbers the middle button 2 and the right button 3, while the MK_ bits put right before
// middle, so the mask is mapped bit by bit instead of shifted.
win::WPARAM MouseKeys(uint16_t state) {
  win::WPARAM keys = 0;
  if (state & XCB_KEY_BUT_MASK_BUTTON_1) keys |= 0x0001;  // MK_LBUTTON
  if (state & XCB_KEY_BUT_MASK_BUTTON_3) keys |= 0x0002;  // MK_RBUTTON
  if (state & XCB_KEY_BUT_MASK_SHIFT) keys |= 0x0004;
  if (state & XCB_KEY_BUT_MASK_CONTROL) keys |= 0x0008;
  if (state & XCB_KEY_BUT_MASK_BUTTON_2) keys |= 0x0010;  // MK_MBUTTON
  return keys;
}

}  // namespace

// Letters of both cases share the capital's number, so XK_a and XK_A both give 0x41. Keypad digits
// and function keys are offsets from a base: XK_KP_5 gives 0x65, XK_F5 gives 116. The table is
// searched only after these ranges fail.
win::WORD VirtualKey(uint32_t keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<win::WORD>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<win::WORD>(keysym);
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<win::WORD>(keysym);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<win::WORD>(0x60 + (keysym - XK_KP_0));
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<win::WORD>(112 + (keysym - XK_F1));
  for (const KeyPair& k : kKeys)
    if (k.keysym == keysym) return k.vk;
  return 0;
}

WindowMessage KeyMessage(bool press, win::WORD vk, uint16_t state, uint8_t scanCode, bool repeat) {
  if (vk == 0) return {};
  // The mask of an X event holds the modifiers from before it, so the press of Alt itself does not
  // show there and is recognised by its key number.
  bool alt = (state & XCB_MOD_MASK_1) != 0 || IsAltKey(vk);
  // Key data as a window procedure reads it: repeat count, scan code, context (Alt),
  // previous state, transition.
  uint32_t data = 1u | (static_cast<uint32_t>(scanCode) << 16);
  if (alt) data |= 1u << 29;
  // A release also counts as previously down. With scan code 38 and no Alt, a first press gives
  // 0x00260001, a repeat 0x40260001 and the release 0xC0260001.
  if (!press || repeat) data |= 1u << 30;
  if (!press) data |= 1u << 31;
  win::UINT message = press ? (alt ? win::WM_SYSKEYDOWN : win::WM_KEYDOWN) : (alt ? win::WM_SYSKEYUP : win::WM_KEYUP);
  return WindowMessage{message, vk, static_cast<win::LPARAM>(data)};
}

WindowMessage ButtonMessage(bool press, uint8_t button, uint16_t state, int x, int y, bool doubleClick) {
  win::UINT message = 0;
  switch (button) {
    case 1: message = press ? (doubleClick ? win::WM_LBUTTONDBLCLK : win::WM_LBUTTONDOWN) : win::WM_LBUTTONUP; break;
    case 2: message = press ? (doubleClick ? 0x0209u : win::WM_MBUTTONDOWN) : win::WM_MBUTTONUP; break;
    case 3: message = press ? (doubleClick ? 0x0206u : win::WM_RBUTTONDOWN) : win::WM_RBUTTONUP; break;
    default: return {};  // wheel and extra buttons have no message here
  }
  // The state of the event is before it; the message tells the buttons after it.
  uint16_t after = state;
  // Only buttons 1 to 3 get past the switch, so the shift stays within the three button bits. A
  // left press with an empty mask sets 0x100 and reports MK_LBUTTON; its release clears that bit
  // again.
  uint16_t bit = static_cast<uint16_t>(XCB_KEY_BUT_MASK_BUTTON_1 << (button - 1));
  after = press ? static_cast<uint16_t>(after | bit) : static_cast<uint16_t>(after & ~bit);
  return WindowMessage{message, MouseKeys(after), Lo16Hi16(x, y)};
}

}  // namespace display::x11
