// Forms, the application object with its message loop and hooks, and the screen.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/win/types.h"
#include "platform/win/window.h"

namespace vcl {

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }
  void DefineProperties(PropList& list) override;

  // Reads the form's resource text: its properties, its components and their handlers;
  // Loaded runs on every component once all are read, then OnCreate.
  void ReadResource(const std::string& formText, const std::string& sourceName);
  void Show();
  void Hide();
  void Close();
  enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter };
  TPosition Position() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }
  const std::string& HelpFile() const { return helpFile_; }
  void SetHelpFile(const std::string& f) { helpFile_ = f; }
  int MinWidth() const { return minWidth_; }
  int MinHeight() const { return minHeight_; }
  void SetMinSize(int w, int h) {
    minWidth_ = w;
    minHeight_ = h;
  }
  // True from the start of Close (before OnClose runs) until it is cancelled or the form goes.
  bool Closing() const { return closing_; }

  // Shows the form and runs the modal loop until ModalResult is set (a button with a modal
  // result, Close: mrCancel); hides it again and returns the result. With nobody to answer it
  // (a display without a person, no test driving it) it ends at once as cancelled.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int v) { modalResult_ = v; }
  // Paints the form and its controls now.
  void Update();
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v) { borderStyle_ = v; }
  enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle v);
  // The form's picture on the desktop (tray, task bar).
  TBitmap* Icon() { return icon_.get(); }
  // Places the form as Position asks (centred on the screen or the desktop).
  void ApplyPosition();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TCloseEvent OnClose;

 protected:
  win::HWND ParentWindow() override { return nullptr; }

 private:
  bool closing_ = false;
  bool modal_ = false;
  int modalResult_ = 0;
  TBorderStyle borderStyle_ = bsSizeable;
  TFormStyle formStyle_ = fsNormal;
  std::unique_ptr<TBitmap> icon_ = std::make_unique<TBitmap>();
  // Stored as the form file gives them; nothing here acts on them.
  uint32_t borderIcons_ = 7;
  bool autoSize_ = false, scaled_ = true, keyPreview_ = false;
  int biDiMode_ = 0;
  TPosition position_ = poDesigned;
  std::string helpFile_;
  int minWidth_ = 0;
  int minHeight_ = 0;
};

// Enter presses the form's default button, Escape its cancel button; false when none.
bool PressDialogKey(TWinControl& form, win::WPARAM key);

using TMessageEvent = std::function<void(win::MSG& Msg, bool& Handled)>;
using TWindowHook = std::function<bool(TMessage& Message)>;
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  void Initialize();
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  // The first form created becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    const bool first = !mainForm_ && !creatingMainForm_;
    if (first) creatingMainForm_ = true;
    T* form = nullptr;
    try {
      form = new T(this);
    } catch (...) {
      if (first) EndMainFormCreation();
      throw;
    }
    if (first) EndMainFormCreation();
    reference = form;
    if (!mainForm_) mainForm_ = form;
  }
  // While the first form is being created it is the main form already: closing it during its
  // OnCreate (which may let messages run) ends the application.
  TForm* MainForm() const { return mainForm_ ? mainForm_ : comingMainForm_; }
  void Run();
  void ProcessMessages();
  bool ProcessMessage();
  void HandleMessage();
  void Terminate();
  bool Terminated() const { return terminated_; }
  win::HWND Handle() const { return handle_; }
  std::string ExeName() const;

  // Hooks on the application window; a hook returning true consumes the message.
  int HookMainWindow(TWindowHook hook);
  void UnhookMainWindow(int id);
  void HandleException(std::exception_ptr error);

  TMessageEvent OnMessage;
  TExceptionEvent OnException;

 private:
  win::LRESULT AppWndProc(win::UINT msg, win::WPARAM w, win::LPARAM l);
  // The thread's message hook: OnMessage, with what it raises handled here.
  bool OfferMessage(win::MSG& msg);
  std::string title_;
  win::HWND handle_ = nullptr;
  friend class TForm;
  void EndMainFormCreation() {
    creatingMainForm_ = false;
    comingMainForm_ = nullptr;
  }
  TForm* mainForm_ = nullptr;
  bool creatingMainForm_ = false;
  TForm* comingMainForm_ = nullptr;  // the first form constructed while creatingMainForm_
  bool terminated_ = false;
  int nextHook_ = 1;
  std::vector<std::pair<int, TWindowHook>> hooks_;
};

// The process-wide application object; null until one is created.
extern TApplication* Application;

constexpr int crDefault = 0;
constexpr int crHourGlass = -11;
constexpr int crAppStart = -19;

class TScreen {
 public:
  int Cursor() const { return cursor_; }
  void SetCursor(int cursor);
  // Every cursor assigned, in order (tests read it).
  const std::vector<int>& CursorHistory() const { return history_; }
  void ClearHistory() { history_.clear(); }
  // The desktop's size as the display backend reports it.
  int Width() const { return win::GetScreenSize().cx; }
  int Height() const { return win::GetScreenSize().cy; }

 private:
  int cursor_ = crDefault;
  std::vector<int> history_;
};

TScreen& Screen();

// Ends the process at once (tests may replace it).
[[noreturn]] void Halt(int exitCode);
void SetHaltHandler(std::function<void(int)> handler);

}  // namespace vcl
