// The controls of dialogs, frames and property pages: labels, push buttons, check boxes,
// list boxes, track bars and tab strips, painted into their own windows. A control tells its
// parent of a user's change with WM_COMMAND (id, code) or, for a track bar, WM_HSCROLL.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace win {

enum class ControlKind { Label, Button, CheckBox, ListBox, TrackBar, TabStrip };

// A child control of `parent`, shown, with its id and text.
HWND CreateDialogControl(HWND parent, ControlKind kind, int id, const std::string& text, const RECT& rect);
int GetDlgCtrlID(HWND control);
// The child (or deeper descendant) of `dialog` with that id; null when none.
HWND GetDlgItem(HWND dialog, int id);
// The first visible descendant of `dialog` of that kind whose text is `text` (tests and
// drivers find controls as a user reads them).
HWND FindControl(HWND dialog, ControlKind kind, const std::string& text);

// Notification codes (HIWORD of WM_COMMAND's wParam).
constexpr WORD BN_CLICKED = 0;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD TCN_SELCHANGE = 2;
constexpr UINT WM_HSCROLL = 0x0114;

// Buttons and check boxes.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
// List boxes and tab strips (items and the current one; -1: none).
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
// Track bars: a position in a range, both signed.
constexpr UINT TBM_GETPOS = 0x0400;
constexpr UINT TBM_SETPOS = 0x0405;
constexpr UINT TBM_SETRANGEMIN = 0x0407;
constexpr UINT TBM_SETRANGEMAX = 0x0408;
constexpr UINT TBM_GETRANGEMIN = 0x0401;
constexpr UINT TBM_GETRANGEMAX = 0x0402;

// The text of an item of a list box or tab strip; empty outside the items.
std::string GetControlItem(HWND control, int index);

// What a user does, as a driver does it: a click on a button, the choice of an item, a
// track bar moved to a position. Each tells the parent as a user's action would.
void ClickButton(HWND button);
void ChooseItem(HWND list, int index);
void MoveTrackBar(HWND bar, LONG position);

}  // namespace win
