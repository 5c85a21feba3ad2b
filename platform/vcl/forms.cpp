// Forms, the application object and its message loop, the screen.
#include "platform/vcl/forms.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/vcl/application_hooks.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/form_streaming.h"
#include "platform/vcl/pictures.h"
#include "platform/vcl/small_controls.h"
#include "platform/win/clock.h"
#include "platform/win/desktop.h"
#include "platform/win/modal_loop.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"
#include "platform/win/window_station.h"

namespace vcl {

// Runs forms from loading to closing and drives the application's message loop. A form is filled
// by ReadResource, shown by Show or ShowModal, and leaves through Close, which decides between
// refusing, ending a modal loop, ending the application, hiding and freeing. TApplication pumps
// messages until WM_QUIT sets terminated_, offering them to OnMessage and its own window's
// messages to hooks. Exceptions caught in message hooks and in form destruction end up in its
// HandleException, which the constructor installs as the process-wide handler and the destructor
// removes.
TApplication* Application = nullptr;

// ---- exception routing -------------------------------------------------------------------

namespace {
std::function<void(std::exception_ptr)>& ExceptionHandler() {
  // The function object is allocated once and never deleted, so code that runs during static
  // destruction still finds a live handler.
  static auto* handler = new std::function<void(std::exception_ptr)>;
  return *handler;
}
std::function<void(int)>& HaltHandler() {
  static auto* handler = new std::function<void(int)>;
  return *handler;
}
// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// since rethrowing a null one is undefined.
std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}
}  // namespace

// An empty function removes the handler, and errors then go to stderr.
void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  ExceptionHandler() = std::move(handler);
}

void HandleApplicationException(std::exception_ptr error) {
  if (ExceptionHandler()) return ExceptionHandler()(error);
  std::fprintf(stderr, "Unhandled exception: %s\n", MessageOf(error).c_str());
}

void SetHaltHandler(std::function<void(int)> handler) { HaltHandler() = std::move(handler); }

// The process ends even if the handler returns. std::exit runs static destructors but does not
// unwind the stack, so local objects of the callers are not destroyed.
void Halt(int exitCode) {
  if (HaltHandler()) HaltHandler()(exitCode);
  std::fflush(nullptr);
  std::exit(exitCode);
}

// ---- screen ------------------------------------------------------------------------------

void TScreen::SetCursor(int cursor) {
  cursor_ = cursor;
  // Each call is recorded, even when the cursor does not change.
  history_.push_back(cursor);
}

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

// ---- forms -------------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // The first form constructed while creatingMainForm_ is set claims the place. Forms created
  // later, for instance inside that form's own constructor, find it taken and do not replace it.
  if (Application && Application->creatingMainForm_ && !Application->comingMainForm_)
    Application->comingMainForm_ = this;
  SetVisible(false);
  // The inherited handler is not called: default WM_CLOSE processing would destroy the window,
  // whereas Close may refuse, hide or only end a modal loop.
  SetMessageHandler(win::WM_CLOSE, [this](TMessage&, const std::function<void()>&) { Close(); });
  SetMessageHandler(win::WM_KEYDOWN, [this](TMessage& m, const std::function<void()>& inherited) {
    if (!PressDialogKey(*this, m.WParam)) inherited();
  });
}

TForm::~TForm() {
  if (OnDestroy && !HasState(csDesigning)) {
    // An exception leaving a destructor would terminate the process, so a failing OnDestroy is
    // reported here instead.
    try {
      OnDestroy(this);
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
  }
  // Run made this form's window the target of close signals, so the target must be cleared before
  // the window goes away.
  if (Application && Application->MainForm() == this) win::SetCloseSignalTarget(nullptr);
}

void TForm::DefineProperties(PropList& list) {
  TWinControl::DefineProperties(list);
  // The cast is unchecked, so these accessors may be called only with a TForm.
  auto self = [](TPersistent* o) { return static_cast<TForm*>(o); };
  list.Add(BoolProp(
      "AutoSize", [self](TPersistent* o) { return self(o)->autoSize_; },
      [self](TPersistent* o, bool v) { self(o)->autoSize_ = v; }, false));
  list.Add(EnumProp(
      "BiDiMode", {"bdLeftToRight", "bdRightToLeft", "bdRightToLeftNoAlign", "bdRightToLeftReadingOnly"},
      [self](TPersistent* o) { return self(o)->biDiMode_; },
      [self](TPersistent* o, int64_t v) { self(o)->biDiMode_ = static_cast<int>(v); }, 0));
  PropInfo icons;
  icons.name = "BorderIcons";
  icons.kind = PropKind::Set;
  icons.names = {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"};
  icons.getInt = [self](TPersistent* o) { return static_cast<int64_t>(self(o)->borderIcons_); };
  icons.setInt = [self](TPersistent* o, int64_t v) { self(o)->borderIcons_ = static_cast<uint32_t>(v); };
  // Names map to bits by position, so 7 is 1 + 2 + 4: biSystemMenu, biMinimize and biMaximize,
  // without biHelp. A form with exactly these leaves the property out when written.
  icons.defaultInt = 7;
  list.Add(std::move(icons));
  list.Add(EnumProp(
      "BorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
      [self](TPersistent* o) { return self(o)->BorderStyle(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetBorderStyle(static_cast<TBorderStyle>(v)); }, bsSizeable));
  // The client size is the same value as Height and Width, with no allowance for a frame.
  list.Add(IntegerProp(
      "ClientHeight", [self](TPersistent* o) { return self(o)->Height(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetHeight(static_cast<int>(v)); }));
  list.Add(IntegerProp(
      "ClientWidth", [self](TPersistent* o) { return self(o)->Width(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetWidth(static_cast<int>(v)); }));
  list.Add(EnumProp(
      "FormStyle", {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"},
      [self](TPersistent* o) { return self(o)->FormStyle(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetFormStyle(static_cast<TFormStyle>(v)); }, fsNormal));
  PropInfo icon;
  // The dotted name is one property, found whole by the form reader before it tries to walk the
  // path, so no Icon object property is needed.
  icon.name = "Icon.Data";
  icon.kind = PropKind::Binary;
  icon.getBytes = [self](TPersistent* o) { return SaveBitmapData(*self(o)->Icon()); };
  icon.setBytes = [self](TPersistent* o, const std::vector<uint8_t>& b) { LoadBitmapData(*self(o)->Icon(), b); };
  list.Add(std::move(icon));
  list.Add(BoolProp(
      "KeyPreview", [self](TPersistent* o) { return self(o)->keyPreview_; },
      [self](TPersistent* o, bool v) { self(o)->keyPreview_ = v; }, false));
  list.Add(BoolProp(
      "Scaled", [self](TPersistent* o) { return self(o)->scaled_; },
      [self](TPersistent* o, bool v) { self(o)->scaled_ = v; }, true));
  list.Add(EnumProp(
      "Position", {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter", "poDesktopCenter"},
      [self](TPersistent* o) { return self(o)->Position(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetPosition(static_cast<TPosition>(v)); }, poDesigned));
  list.Add(StringProp(
      "HelpFile", [self](TPersistent* o) { return self(o)->HelpFile(); },
      [self](TPersistent* o, const std::string& v) { self(o)->SetHelpFile(v); }));
  // Each setter passes the other dimension's current value along, so the two can be read in either
  // order: width 300 and then height 200 gives 300 by 200.
  list.Add(IntegerProp(
      "Constraints.MinWidth", [self](TPersistent* o) { return self(o)->MinWidth(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetMinSize(static_cast<int>(v), self(o)->MinHeight()); }, 0));
  list.Add(IntegerProp(
      "Constraints.MinHeight", [self](TPersistent* o) { return self(o)->MinHeight(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetMinSize(self(o)->MinWidth(), static_cast<int>(v)); }, 0));
  list.Add(EventProp<TNotifyEvent>("OnCreate", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnCreate; }));
  list.Add(
      EventProp<TNotifyEvent>("OnDestroy", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnDestroy; }));
  list.Add(EventProp<TNotifyEvent>("OnShow", [self](TPersistent* o) -> TNotifyEvent& { return self(o)->OnShow; }));
  list.Add(EventProp<TCloseEvent>("OnClose", [self](TPersistent* o) -> TCloseEvent& { return self(o)->OnClose; }));
}

void TForm::ReadResource(const std::string& formText, const std::string& sourceName) {
  FormNode node = ParseForm(formText, sourceName);
  ReadComponentTree(this, node, sourceName);
  // OnCreate is itself bound while the tree is read, and it runs after all components are loaded
  // and references resolved, so the handler can use them.
  if (OnCreate) OnCreate(this);
}

void TForm::Show() {
  SetVisible(true);
  // A shown form's controls have their windows: they paint and take the mouse.
  AllocateHandles(*this);
  win::ShowWindow(Handle(), win::SW_SHOW);
  // OnShow fires on every call, also when the form is already visible.
  if (OnShow) OnShow(this);
}

void TForm::Hide() { SetVisible(false); }

void TForm::SetFormStyle(TFormStyle v) {
  formStyle_ = v;
  // Without a window only the value is stored, which is why ShowModal applies fsStayOnTop again
  // once the handles exist. The flags make the zero position and size ignored.
  if (HandleAllocated())
    win::SetWindowPos(Handle(), v == fsStayOnTop ? win::HWND_TOPMOST : win::HWND_NOTOPMOST, 0, 0, 0, 0,
                      win::SWP_NOMOVE | win::SWP_NOSIZE);
}

void TForm::ApplyPosition() {
  if (position_ != poScreenCenter && position_ != poDesktopCenter) return;
  win::SIZE screen = win::GetScreenSize();
  // A 400 by 300 form on a 1920 by 1080 screen goes to 760, 390. A form larger than the screen
  // gets a negative origin and overhangs equally on both sides.
  SetBounds((screen.cx - Width()) / 2, (screen.cy - Height()) / 2, Width(), Height());
}

void TForm::Update() {
  AllocateHandles(*this);
  PaintNow(*this);
}

// Shows the form and blocks until modalResult_ is set or the application terminates. The result is
// never mrNone: ending without an answer counts as mrCancel. The form is hidden, not freed, so the
// caller can still read its controls.
int TForm::ShowModal() {
  modalResult_ = mrNone;
  AllocateHandles(*this);
  if (formStyle_ == fsStayOnTop) SetFormStyle(fsStayOnTop);
  ApplyPosition();
  Show();
  Update();
  bool answered = win::DriveDialog(Handle());
  // With the result already set, the loop condition below holds from the start.
  if (!answered) modalResult_ = mrCancel;
  // While this is set, Close ends the loop by setting a result and leaves the hiding to ShowModal.
  modal_ = true;
  win::RunModalLoop(Handle(), [this] { return modalResult_ != mrNone || (Application && Application->Terminated()); });
  modal_ = false;
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  Hide();
  return modalResult_;
}

// Enter presses the default button of the form, Escape its cancel button.
bool PressDialogKey(TWinControl& form, win::WPARAM key) {
  if (key != 13 && key != 27) return false;
  // The search is depth first in control order, and the first matching button wins. A false result
  // lets the form pass the key on to its inherited handler.
  for (int i = 0; i < form.ControlCount(); ++i) {
    if (auto* button = dynamic_cast<TButton*>(form.Controls(i))) {
      if ((key == 13 && button->Default()) || (key == 27 && button->Cancel())) {
        button->Click();
        return true;
      }
    }
    if (auto* inner = dynamic_cast<TWinControl*>(form.Controls(i)))
      if (PressDialogKey(*inner, key)) return true;
  }
  return false;
}

void TForm::Close() {
  if (closing_) return;
  const bool main = Application && Application->MainForm() == this;
  // This is the default when OnClose is absent or leaves the action alone. The handler gets it by
  // reference and can change it, with caNone refusing the close.
  TCloseAction action = main ? caFree : caHide;
  // Set before OnClose: a close message handled while OnClose pumps must not run it again.
  closing_ = true;
  try {
    if (OnClose) OnClose(this, action);
  } catch (...) {
    // Without this reset, one failing OnClose would leave the form unable to close again.
    closing_ = false;
    throw;
  }
  if (action == caNone) {
    closing_ = false;
    return;
  }
  if (modal_) {
    // A modal form closes by ending its loop.
    closing_ = false;
    modalResult_ = mrCancel;
    return;
  }
  if (main) {
    // Any action other than caNone ends the application here, caHide included. closing_ stays
    // true, so further close requests do nothing while the quit message is on its way.
    Application->Terminate();
    return;
  }
  closing_ = false;
  if (action == caHide) {
    Hide();
  } else if (action == caFree) {
    Hide();
    // Close may be running inside this form's own WM_CLOSE handler, so the form is handed over for
    // later freeing rather than deleted under the running code.
    FreeAfterDispatch(this);
  }
}

// ---- application -------------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) {
  Application = this;
  win::SetMainThread();
  win::WindowDesc desc;
  desc.className = "TApplication";
  // The window procedure, exception handler and message hook all capture this, so the destructor
  // has to detach them.
  desc.proc = [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM l) { return AppWndProc(msg, w, l); };
  handle_ = win::CreateWindowDesc(desc);
  SetApplicationExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
  // Every loop of the thread, modal ones included, shows its messages to OnMessage.
  win::SetThreadMessageHook([this](win::MSG& msg) { return OfferMessage(msg); });
}

TApplication::~TApplication() {
  // Forms and components are freed while the application object still exists.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  win::SetThreadMessageHook({});
  win::StopDesktop();
  SetApplicationExceptionHandler({});
  win::DestroyWindow(handle_);
  // The global is cleared only if it still points to this object, so a newer application object is
  // not lost.
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  win::InstallCloseSignals();
  win::StartWindowStation();
  win::StartDesktop();
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  win::SetWindowTextA(handle_, title.c_str());
}

std::string TApplication::ExeName() const {
  char buf[4096];
  // readlink does not terminate the buffer, so the length comes from its result. A path over 4095
  // bytes is cut, and a failure gives an empty string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

win::LRESULT TApplication::AppWndProc(win::UINT msg, win::WPARAM w, win::LPARAM l) {
  TMessage m{msg, w, l, 0};
  // Hooks run in the order they were added, and the first to return true ends the search with its
  // Result. If one throws, the error is reported, the remaining hooks are skipped and default
  // processing still runs.
  try {
    // Copy: a hook may unhook itself or add another while it runs.
    auto hooks = hooks_;
    for (auto& [id, hook] : hooks)
      if (hook(m)) return m.Result;
  } catch (...) {
    HandleException(std::current_exception());
  }
  return win::DefWindowProc(handle_, msg, w, l);
}

int TApplication::HookMainWindow(TWindowHook hook) {
  // Ids only count up, so removing one hook does not change the id that another caller holds.
  // Unhooking an unknown id does nothing.
  int id = nextHook_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void TApplication::UnhookMainWindow(int id) {
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

bool TApplication::ProcessMessage() {
  win::MSG msg;
  if (!win::PumpOneMessage(&msg)) return false;
  // The quit message counts as processed, so callers must check terminated_ rather than the return
  // value to see that the loop should end.
  if (msg.message == win::WM_QUIT) terminated_ = true;
  return true;
}

bool TApplication::OfferMessage(win::MSG& msg) {
  bool handled = false;
  try {
    if (OnMessage) OnMessage(msg, handled);
  } catch (...) {
    HandleException(std::current_exception());
    // A message whose handler failed is reported as handled, as its processing may be half done.
    handled = true;
  }
  return handled;
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::HandleMessage() {
  // Waiting when the queue is empty keeps Run from spinning. The wait is bounded, so terminated_
  // is tested again even if no message arrives.
  if (!ProcessMessage()) win::WaitMessageFor(1000);
}

void TApplication::Run() {
  if (terminated_) return;
  if (mainForm_) {
    // The target is set before Show, so a close signal during showing already has a window to go
    // to. Without a main form the loop still runs until WM_QUIT.
    win::SetCloseSignalTarget(mainForm_->Handle());
    mainForm_->Show();
  }
  while (!terminated_) HandleMessage();
}

void TApplication::Terminate() {
  // This only posts the quit message. terminated_ changes when ProcessMessage pulls it from the
  // queue, so code after the call keeps running until then.
  if (!terminated_) win::PostQuitMessage(0);
}

void TApplication::HandleException(std::exception_ptr error) {
  if (OnException) {
    try {
      // OnException takes a std::exception, so the error is rethrown to obtain one. Anything of
      // another type falls through to the message box as "Unknown exception".
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      OnException(this, e);
      return;
    } catch (...) {
    }
  }
  std::string text = MessageOf(error);
  // The box gets no owner when the main form is absent or has no window yet, so an error during
  // startup can still be shown.
  win::MessageBoxA(mainForm_ && mainForm_->HandleAllocated() ? mainForm_->Handle() : nullptr, text.c_str(),
                   title_.c_str(), win::MB_OK | win::MB_ICONERROR);
}

}  // namespace vcl
