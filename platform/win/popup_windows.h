// Windows that float above the desktop for a short while: the windows of an open popup menu.
// A display backend shows them without decoration and sends them every pointer and key event
// while they are up (a grab), so a click outside reaches the menu and closes it.
#pragma once
#include <string_view>

namespace win {

inline constexpr char kMenuWindowClass[] = "#32768";
inline bool IsMenuWindowClass(std::string_view className) { return className == kMenuWindowClass; }

}  // namespace win
