// The main window built in this process, as the program builds it: its own folder and platform
// home, the built-in devices, a stepped clock, and a way to open the popup menu and click its
// items as a user does (through the menu's windows).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainCap.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/unit_lifecycle.h"
#include "platform/devices/catalogue.h"
#include "platform/vcl/menu_tracking.h"
#include "platform/win/clock.h"
#include "platform/win/home.h"
#include "platform/win/modal_loop.h"
#include "platform/win/popup_windows.h"
#include "platform/win/registry.h"
#include "platform/win/window.h"
#include "support/temp_dir.h"

namespace apptest {

class CapFormTest : public ::testing::Test {
 public:
  void SetUp() override {
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
    win::clock::UseStepped();
    win::clock::SetDriverThread();
    devices::ReplaceCatalogue(devices::BuiltInCatalogue());
    app.ProcessMessages();
    lumicor::testing::ResetProcessLog();
    lumicor::testing::ResetBusyCount();
    lumicor::testing::AllowFinalizationAgain();
    vcl::Screen().ClearHistory();
  }
  void TearDown() override {
    win::SetDialogDriver({});
    delete form;
    form = nullptr;
    lumicor::FinalizeLumicorUnit();
    win::clock::UseReal();
  }
  // Starts the window as the parent does (launch token: no splash), or with other arguments.
  void Create(std::vector<std::string> args = {"79153"}) {
    std::vector<char*> argv{const_cast<char*>("WDMVistamod")};
    for (auto& a : args) argv.push_back(a.data());
    capapp::SetProgramArguments(static_cast<int>(argv.size()), argv.data());
    app.CreateForm(form);
    app.ProcessMessages();
  }
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(dir.File("home/windows"));
    testsupport::WriteFile(dir.File("home/windows/Vistamod_WDM.ini"), text);
  }
  std::string Ini() const { return testsupport::ReadFile(dir.File("home/windows/Vistamod_WDM.ini")); }
  // The value of one entry of the settings file, "" when it is not there.
  std::string IniValue(const std::string& section, const std::string& key) const {
    std::string text = Ini(), header = "[" + section + "]";
    size_t at = text.find(header);
    if (at == std::string::npos) return "";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t k = body.find("\n" + key + "=");
    if (k == std::string::npos) return "";
    size_t v = k + key.size() + 2, e = body.find_first_of("\r\n", v);
    return body.substr(v, e == std::string::npos ? std::string::npos : e - v);
  }

  // The item reached by captions from the menu's top.
  static vcl::TMenuItem* Find(vcl::TMenuItem* menu, const std::vector<std::string>& path) {
    for (const auto& caption : path) {
      vcl::TMenuItem* next = nullptr;
      for (int i = 0; menu && i < menu->Count(); ++i)
        if (menu->Items(i)->Caption() == caption) next = menu->Items(i);
      menu = next;
    }
    return menu;
  }
  vcl::TMenuItem* Item(const std::vector<std::string>& path) { return Find(form->PopVideoMenu->Items(), path); }

  // Presses and releases the left button over an item of the open menu.
  static bool ClickOpenItem(const std::string& caption) {
    vcl::MenuTracker* t = vcl::MenuTracker::Active();
    if (!t || t->Levels().empty()) return false;
    const auto& level = t->Levels().back();
    for (vcl::TMenuItem* item : level.items) {
      if (item->Caption() != caption) continue;
      win::RECT r;
      if (!t->ItemScreenRect(item, &r)) return false;
      win::LPARAM at = win::MAKELPARAM(static_cast<win::WORD>((r.left + r.right) / 2 - level.screen.left),
                                       static_cast<win::WORD>((r.top + r.bottom) / 2 - level.screen.top));
      win::HWND w = level.window;
      win::SendMessageA(w, win::WM_LBUTTONDOWN, 1, at);
      if (vcl::MenuTracker::Active() == t && win::IsWindow(w)) win::SendMessageA(w, win::WM_LBUTTONUP, 0, at);
      return true;
    }
    return false;
  }
  // Opens the popup menu with a right click on the video and clicks through the captions.
  // Other modal windows the click opens go to `onDialog`.
  bool ClickMenu(const std::vector<std::string>& path, std::function<void(win::HWND)> onDialog = {}) {
    bool found = true;
    win::SetDialogDriver([&](win::HWND h) {
      if (!win::IsMenuWindowClass(win::GetClassName(h))) {
        if (onDialog) onDialog(h);
        return;
      }
      for (const auto& caption : path) found = found && ClickOpenItem(caption);
      if (!found) vcl::MenuTracker::Active()->Dismiss();
    });
    RightClickVideo(20, 20);
    win::SetDialogDriver({});
    return found;
  }
  // A right click in the video's client area, as the window's input delivers it.
  void RightClickVideo(int x, int y) {
    win::HWND video = form->DxGrabber->Handle();
    win::PostMessageA(video, win::WM_RBUTTONDOWN, 2, win::MAKELPARAM(static_cast<win::WORD>(x), static_cast<win::WORD>(y)));
    win::PostMessageA(video, win::WM_RBUTTONUP, 0, win::MAKELPARAM(static_cast<win::WORD>(x), static_cast<win::WORD>(y)));
    app.ProcessMessages();
  }

  testsupport::TempDir dir;
  vcl::TApplication app;
  capapp::TCapForm* form = nullptr;
};

}  // namespace apptest
