// Windows, their table, message queues (one per thread), the pump primitives and timers.
// Every window belongs to the thread that created it; posting from any thread is safe.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/display_backend.h"
#include "platform/win/types.h"

namespace win {

struct WindowDesc {
  std::string className;
  std::string caption;
  DWORD style = 0;
  RECT rect;
  HWND parent = nullptr;
  HWND owner = nullptr;
  WNDPROC proc;  // empty: DefWindowProc
};

HWND CreateWindowDesc(const WindowDesc& desc);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// True when the window lives in this process's table.
bool IsLocalWindow(HWND hwnd);
void SetWindowProc(HWND hwnd, WNDPROC proc);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

HWND GetParent(HWND hwnd);
HWND SetParent(HWND hwnd, HWND parent);
HWND GetOwner(HWND hwnd);
int GetWindowTextA(HWND hwnd, char* buf, int maxCount);
std::string GetWindowText(HWND hwnd);
BOOL SetWindowTextA(HWND hwnd, const char* text);
std::string GetClassName(HWND hwnd);
DWORD GetWindowStyle(HWND hwnd);
void SetWindowStyle(HWND hwnd, DWORD style);
BOOL ShowWindow(HWND hwnd, int cmd);
int GetShowState(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool IsTopmost(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND, LPARAM)>& proc, LPARAM lParam);
std::vector<HWND> TopLevelWindows();
HWND FindWindowA(const char* className, const char* caption);
// Another process's window is raised by that process: the request goes over the window station.
BOOL BringWindowToTop(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);

// Queues and the pump.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(hwnd, msg, wParam, lParam);
}
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, msg, wParam, lParam);
}
void PostQuitMessage(int exitCode);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// Blocks until a message arrives; returns 0 for WM_QUIT.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Blocks at most timeoutMs of platform time for a message, a call or a due timer.
void WaitMessageFor(DWORD timeoutMs);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Number of posted messages waiting in the calling thread's queue.
size_t PendingMessageCount();

// The one loop primitive every message loop of a thread goes through (the application's own,
// modal forms, dialogs, menu tracking): takes the next message, offers it to the thread's message
// hook and, unless the hook handled it, translates and dispatches it. WM_QUIT is only taken.
// False when nothing was waiting; *taken holds what was retrieved.
bool PumpOneMessage(MSG* taken);
// True: the message is handled, neither translated nor dispatched. One hook per thread.
using MessageHook = std::function<bool(MSG& msg)>;
void SetThreadMessageHook(MessageHook hook);
// Work that must wait until no handler of the calling thread runs any more (freeing a window or a
// menu item from inside its own handler): runs when the outermost dispatch returns, at once
// outside any dispatch.
void RunAfterOutermostDispatch(std::function<void()> work);
// How many dispatches of the calling thread are under way.
int DispatchDepth();

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, uintptr_t id);

// A call handed to another thread's pump (synchronised calls of worker threads).
// The pump of the target thread runs it the next time it retrieves or peeks messages.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  virtual void Run() = 0;
};
void SetMainThread();
bool IsMainThread();
// Hands a call to the main thread's pump. False when no main thread is set.
bool QueueMainThreadCall(std::shared_ptr<PendingCall> call);
// Runs the calls queued for the calling thread; returns how many ran.
int RunPendingCalls();

// Messages arriving from other processes are posted by a listener that calls this.
// Posting to another process's window goes through the poster installed here.
void SetExternalPoster(std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> poster);
void DeliverExternalMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Another process asked to raise one of our windows: the window's own thread does it.
void DeliverExternalRaise(HWND hwnd);
// Raising another process's window goes through the raiser installed here.
void SetExternalRaiser(std::function<BOOL(HWND)> raiser);
// FindWindowA asks the finder installed here when no window of this process matches.
void SetExternalFinder(std::function<HWND(const char* className, const char* caption)> finder);
// Observers hear of every change of a window (WindowChange, in display_backend.h): the window
// station lists top-level windows for other processes, tests watch windows. They run on the
// calling thread, with no lock of the window table held, after the display backend.
using WindowObserver = std::function<void(HWND, WindowChange)>;
// The window station's slot; an empty function clears it.
void SetWindowObserver(WindowObserver observer);
// Further observers; the token removes one again.
int AddWindowObserver(WindowObserver observer);
void RemoveWindowObserver(int token);
// The screen's size as the display backend reports it.
SIZE GetScreenSize();

// SIGINT and SIGTERM post WM_CLOSE to the target window. Call before other threads start.
void InstallCloseSignals();
void SetCloseSignalTarget(HWND hwnd);
// The window a close request goes to (also when the desktop goes away); null when none.
HWND GetCloseSignalTarget();
void StopCloseSignals();

}  // namespace win
