// An open popup menu: one window per open level (the menu and its open submenus), drawn by
// us, and the loop that tracks the pointer and the keys until an item is chosen or the menu
// is dismissed. Tests find the open menu here and click its items as a user would.
#pragma once
#include <memory>
#include <vector>

#include "platform/vcl/menus.h"
#include "platform/win/types.h"

namespace vcl {

class MenuTracker {
 public:
  struct Level {
    TMenuItem* menu = nullptr;
    win::HWND window = nullptr;
    win::RECT screen{};  // the window on the screen
    std::vector<TMenuItem*> items;
    std::vector<win::RECT> rects;  // each item in the window's client area
    int hot = -1;
  };

  MenuTracker(TMenuItem* root, int x, int y);
  ~MenuTracker();
  MenuTracker(const MenuTracker&) = delete;
  MenuTracker& operator=(const MenuTracker&) = delete;

  // Runs the loop; the chosen item, null when the menu was dismissed.
  TMenuItem* Run();
  // The menu open now (innermost when menus nest); null when none.
  static MenuTracker* Active();
  const std::vector<Level>& Levels() const { return levels_; }
  // Where an item of an open level is on the screen; false when it is not shown.
  bool ItemScreenRect(const TMenuItem* item, win::RECT* rect) const;
  void Dismiss() { done_ = true; }

 private:
  win::LRESULT WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l);
  void OpenLevel(TMenuItem* menu, int x, int y, const win::RECT* beside);
  void CloseLevelsAfter(size_t keep);
  void Layout(Level& level, int x, int y, const win::RECT* beside);
  void Paint(Level& level);
  void Refresh();
  bool HitTest(int sx, int sy, size_t* level, int* index) const;
  void OnPointer(win::HWND from, win::UINT msg, win::LPARAM l);
  void OnKey(win::WPARAM key);
  void Activate(size_t level, int index, bool fromKey);
  void SetHot(size_t level, int index);
  void MoveHot(int step);

  std::vector<Level> levels_;
  TMenuItem* chosen_ = nullptr;
  bool done_ = false;
  uint64_t seenChanges_ = 0;
  MenuTracker* outer_ = nullptr;
};

// The screen position of a window's client point.
win::POINT ClientToScreenPoint(win::HWND hwnd, int x, int y);

}  // namespace vcl
