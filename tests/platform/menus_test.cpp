// Popup menus: a click on an item that frees its own submenu, the tracking of pointer and keys
// through the menu's windows, and what disabled items and separators do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/menu_tracking.h"
#include "platform/vcl/menus.h"
#include "platform/win/modal_loop.h"
#include "platform/win/popup_windows.h"
#include "platform/win/window.h"

namespace {

// A menu item that says when it is freed.
class Watched : public vcl::TMenuItem {
 public:
  Watched(vcl::TComponent* owner, std::vector<std::string>* freed) : vcl::TMenuItem(owner), freed_(freed) {}
  ~Watched() override { freed_->push_back(Caption()); }

 private:
  std::vector<std::string>* freed_;
};

struct MenuFixture : ::testing::Test {
  void SetUp() override {
    menu = new vcl::TPopupMenu(&app);
    for (const char* caption : {"One", "-", "Two", "Off", "More"}) {
      auto* item = new Watched(menu, &freed);
      item->SetCaption(caption);
      menu->Items()->Add(item);
    }
    Item("Off")->SetEnabled(false);
    for (const char* caption : {"Inner A", "Inner B"}) {
      auto* item = new Watched(Item("More"), &freed);
      item->SetCaption(caption);
      Item("More")->Add(item);
    }
    for (int i = 0; i < menu->Items()->Count(); ++i) {
      vcl::TMenuItem* item = menu->Items()->Items(i);
      item->OnClick = [this](vcl::TObject* s) { clicked.push_back(static_cast<vcl::TMenuItem*>(s)->Caption()); };
    }
    for (int i = 0; i < Item("More")->Count(); ++i)
      Item("More")->Items(i)->OnClick = [this](vcl::TObject* s) {
        clicked.push_back(static_cast<vcl::TMenuItem*>(s)->Caption());
      };
  }
  void TearDown() override { win::SetDialogDriver({}); }
  vcl::TMenuItem* Item(const std::string& caption) {
    for (int i = 0; i < menu->Items()->Count(); ++i)
      if (menu->Items()->Items(i)->Caption() == caption) return menu->Items()->Items(i);
    return nullptr;
  }
  // Opens the menu at (x, y) and plays `user` once it is up.
  void Open(int x, int y, std::function<void(vcl::MenuTracker&)> user) {
    win::SetDialogDriver([&](win::HWND) { user(*vcl::MenuTracker::Active()); });
    menu->Popup(x, y);
  }
  // Sends a message at an item's middle to the window of the level that shows it.
  static void At(vcl::MenuTracker& t, vcl::TMenuItem* item, win::UINT msg) {
    win::RECT r;
    ASSERT_TRUE(t.ItemScreenRect(item, &r));
    for (const auto& level : t.Levels())
      for (auto* shown : level.items)
        if (shown == item)
          win::SendMessageA(level.window, msg, 0,
                            win::MAKELPARAM(static_cast<win::WORD>((r.left + r.right) / 2 - level.screen.left),
                                            static_cast<win::WORD>((r.top + r.bottom) / 2 - level.screen.top)));
  }
  static void Key(vcl::MenuTracker& t, win::WPARAM vk) { win::SendMessageA(t.Levels().back().window, win::WM_KEYDOWN, vk, 0); }

  // Declared first: the application frees the menu, whose items write here as they go.
  std::vector<std::string> freed, clicked;
  vcl::TApplication app;
  vcl::TPopupMenu* menu = nullptr;
};

TEST_F(MenuFixture, AnItemThatClearsItsOwnMenuInItsClickIsFreedAfterwards) {
  Item("Two")->OnClick = [this](vcl::TObject* s) {
    menu->Items()->Clear();
    // Still alive here: its caption reads (ASan reports a freed one).
    clicked.push_back(static_cast<vcl::TMenuItem*>(s)->Caption());
    EXPECT_TRUE(freed.empty());
  };
  Item("Two")->Click();
  EXPECT_EQ(clicked, std::vector<std::string>{"Two"});
  EXPECT_EQ(freed.size(), 7u);  // the five items and the two inner ones
  EXPECT_EQ(menu->Items()->Count(), 0);
  EXPECT_EQ(vcl::MenuDispatch::Pending(), 0u);
}

TEST_F(MenuFixture, TheMenuOpensAtThePointAndAReleaseOverAnItemChoosesIt) {
  win::RECT first{};
  Open(40, 30, [&](vcl::MenuTracker& t) {
    ASSERT_EQ(t.Levels().size(), 1u);
    win::GetWindowRect(t.Levels()[0].window, &first);
    EXPECT_EQ(win::GetClassName(t.Levels()[0].window), win::kMenuWindowClass);
    At(t, Item("Two"), win::WM_LBUTTONUP);
  });
  EXPECT_EQ(first.left, 40);
  EXPECT_EQ(first.top, 30);
  EXPECT_EQ(clicked, std::vector<std::string>{"Two"});
  EXPECT_EQ(vcl::MenuTracker::Active(), nullptr);
}

struct PointerCase {
  const char* name;
  std::vector<std::pair<std::string, win::UINT>> steps;  // item caption, message; "" for outside
  std::vector<std::string> clicked;
};
class MenuPointer : public MenuFixture, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(MenuPointer, ChoosesWhatAUserWouldGet) {
  Open(10, 10, [&](vcl::MenuTracker& t) {
    for (const auto& [caption, msg] : GetParam().steps) {
      if (caption.empty()) {
        win::SendMessageA(t.Levels()[0].window, msg, 0, win::MAKELPARAM(static_cast<win::WORD>(-30), 2));
        continue;
      }
      vcl::TMenuItem* item = Item(caption);
      if (!item) item = Item("More")->Items(caption == "Inner A" ? 0 : 1);
      At(t, item, msg);
    }
    if (vcl::MenuTracker::Active()) vcl::MenuTracker::Active()->Dismiss();
  });
  EXPECT_EQ(clicked, GetParam().clicked);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuPointer,
    ::testing::Values(PointerCase{"DisabledItemsAreNotChosen", {{"Off", win::WM_LBUTTONUP}}, {}},
                      PointerCase{"SeparatorsAreNotChosen", {{"-", win::WM_LBUTTONUP}}, {}},
                      PointerCase{"APressOutsideDismisses", {{"", win::WM_LBUTTONDOWN}, {"One", win::WM_LBUTTONUP}}, {}},
                      PointerCase{"ASubmenuOpensOnThePressAndItsItemIsChosen",
                                  {{"More", win::WM_LBUTTONDOWN}, {"More", win::WM_LBUTTONUP}, {"Inner B", win::WM_LBUTTONUP}},
                                  {"Inner B"}},
                      PointerCase{"HoveringOpensTheSubmenu", {{"More", win::WM_MOUSEMOVE}, {"Inner A", win::WM_RBUTTONUP}},
                                  {"Inner A"}}),
    [](const ::testing::TestParamInfo<PointerCase>& i) { return std::string(i.param.name); });

TEST_F(MenuFixture, KeysWalkPastSeparatorsAndDisabledItemsIntoSubmenus) {
  size_t levels = 0;
  win::RECT outer{}, inner{};
  Open(10, 10, [&](vcl::MenuTracker& t) {
    Key(t, 0x28);  // Down: One
    Key(t, 0x28);  // Down: Two (the separator is skipped)
    Key(t, 0x28);  // Down: More (Off is disabled)
    Key(t, 0x27);  // Right: opens More, its first item hot
    levels = t.Levels().size();
    win::GetWindowRect(t.Levels()[0].window, &outer);
    win::GetWindowRect(t.Levels().back().window, &inner);
    Key(t, 0x28);  // Down: Inner B
    Key(t, 13);    // Return
  });
  EXPECT_EQ(levels, 2u);
  EXPECT_GE(inner.left, outer.right - 6);  // beside its parent item, overlapping its edge a little
  EXPECT_LT(inner.left, outer.right);
  EXPECT_EQ(clicked, std::vector<std::string>{"Inner B"});
}

TEST_F(MenuFixture, WithNobodyToAnswerTheMenuClosesAtOnce) {
  menu->Popup(10, 10);
  EXPECT_TRUE(clicked.empty());
  for (win::HWND h : win::TopLevelWindows()) EXPECT_FALSE(win::IsMenuWindowClass(win::GetClassName(h)));
}

}  // namespace
