// Window table, per-thread message queues, the pump primitives, timers and close signals.
#include "platform/win/window.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/win/clock.h"
#include "platform/win/surface.h"

namespace win {
namespace {

// Keeps this process's windows in one table under gWinMutex and gives each thread a Queue with its
// own mutex for posted messages, handed calls, timers and due paints. A window holds the queue of
// the thread that created it, so posts, timers and sends from elsewhere land there and are served
// when that thread peeks. Window changes are written to the record under the lock and announced
// through Notify after it is released. Close signals are caught by a watcher thread and become
// WM_CLOSE for a chosen window.
struct Timer {
  HWND hwnd = nullptr;
  uintptr_t id = 0;
  int64_t intervalNs = 0;
  int64_t dueNs = 0;
  TIMERPROC proc;
};

// m guards the containers and the quit state; cv wakes the owning thread in WaitMessageFor.
// Windows share ownership of it, so a queue can outlive its thread and posting to such a window
// still has a valid target.
struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<PendingCall>> calls;
  std::vector<Timer> timers;
  std::vector<HWND> paints;  // windows with a WM_PAINT due, at most once each
  bool quit = false;
  int quitCode = 0;
};

// className, owner, queue and surface are set before the record enters the table and not replaced
// later, so they are read without a lock. The fields that change are written under gWinMutex.
struct WindowRecord {
  std::string className;
  std::string caption;
  DWORD style = 0;
  RECT rect;
  HWND parent = nullptr;
  HWND owner = nullptr;
  bool visible = false;
  bool topmost = false;
  int showState = SW_HIDE;
  RECT normalRect;  // where a maximised window goes back to
  WNDPROC proc;
  std::shared_ptr<Queue> queue;
  std::vector<HWND> children;
  std::shared_ptr<Surface> surface = std::make_shared<Surface>();
};

std::mutex gWinMutex;
// The caller holds gWinMutex. The table is never freed, so code that runs during static
// destruction can still look windows up.
std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>>& Windows() {
  static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>>;
  return *table;
}
std::vector<HWND>& ZOrder() {  // top-level windows, topmost first
  static auto* z = new std::vector<HWND>;
  return *z;
}
// The lower half of a handle. It starts at 1 and is atomic because handles are made before
// gWinMutex is taken.
std::atomic<uint32_t> gNextWindow{1};
std::atomic<HWND> gForeground{nullptr};

std::mutex gMainMutex;
std::shared_ptr<Queue> gMainQueue;

thread_local std::shared_ptr<Queue> tQueue;

// Creates the thread's queue on first use. Some callers ignore the result and call it just so that
// tQueue is set before they copy it.
Queue& ThisQueue() {
  if (!tQueue) tQueue = std::make_shared<Queue>();
  return *tQueue;
}

// Returns shared ownership, so the record stays valid even if the window is destroyed meanwhile.
// It takes gWinMutex, which is not recursive, so it must not be called with that lock held.
std::shared_ptr<WindowRecord> Find(HWND hwnd) {
  std::lock_guard lock(gWinMutex);
  auto it = Windows().find(reinterpret_cast<uintptr_t>(hwnd));
  return it == Windows().end() ? nullptr : it->second;
}

// A null hwnd accepts all windows, and 0, 0 accepts all messages; otherwise the range is
// inclusive, so WM_KEYDOWN to WM_SYSKEYUP lets WM_CHAR through.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

DWORD MessageTime() { return GetTickCount(); }

void PushMessage(Queue& q, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  {
    std::lock_guard lock(q.m);
    q.posted.push_back(MSG{hwnd, msg, w, l, MessageTime(), {}});
  }
  // Notified after unlocking, so the woken thread does not at once block on the mutex.
  q.cv.notify_all();
}

// Builds WM_TIMER for the first due timer matching the filter.
bool TakeDueTimer(Queue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  // The filter is checked first, since every message made here is a WM_TIMER. The caller holds
  // q.m, as for the other helpers that take a Queue and do not lock.
  if (!(lo == 0 && hi == 0) && !(WM_TIMER >= lo && WM_TIMER <= hi)) return false;
  int64_t now = clock::NowNs();
  for (Timer& t : q.timers) {
    if (hwnd && t.hwnd != hwnd) continue;
    if (t.dueNs > now) continue;
    *out = MSG{t.hwnd, WM_TIMER, t.id, t.proc ? 1 : 0, MessageTime(), {}};
    // Counted from now, not from the missed due time: a 10 ms timer due at 100 and taken at 135 is
    // next due at 145, so a late pump gets one tick instead of a burst.
    if (remove) t.dueNs = now + t.intervalNs;
    return true;
  }
  return false;
}

// INT64_MAX when there are no timers, so a minimum with the caller's deadline leaves the deadline.
int64_t NextTimerDue(Queue& q) {
  int64_t due = INT64_MAX;
  for (const Timer& t : q.timers) due = std::min(due, t.dueNs);
  return due;
}

// Timers are left out because they become work only with time; WaitMessageFor covers them through
// NextTimerDue.
bool HasWork(Queue& q) { return !q.posted.empty() || !q.calls.empty() || !q.paints.empty() || q.quit; }

// WM_PAINT of the first window with one due, once the posted messages are through.
bool TakePaint(Queue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  if (!(lo == 0 && hi == 0) && !(WM_PAINT >= lo && WM_PAINT <= hi)) return false;
  for (auto it = q.paints.begin(); it != q.paints.end(); ++it) {
    if (hwnd && *it != hwnd) continue;
    *out = MSG{*it, WM_PAINT, 0, 0, GetTickCount(), {}};
    // The erase ends the use of the iterator, and the function returns right after it.
    if (remove) q.paints.erase(it);
    return true;
  }
  return false;
}

// What reaches beyond this process: installed by the window station, called without the
// window table locked.
struct ExternalHooks {
  std::mutex m;
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> poster;
  std::function<HWND(const char*, const char*)> finder;
  std::function<BOOL(HWND)> raiser;
  WindowObserver observer;
  // Replaced, never changed in place, so a notification copies one pointer (frames are
  // presented on streaming threads, which must not allocate).
  std::shared_ptr<const std::vector<std::pair<int, WindowObserver>>> more =
      std::make_shared<std::vector<std::pair<int, WindowObserver>>>();
  int nextToken = 1;
};
// Never freed, for the same reason as the window table. The functions are copied out under m and
// called after it is released, so a hook may install or remove hooks.
ExternalHooks& Hooks() {
  static auto* hooks = new ExternalHooks;
  return *hooks;
}

// Tells the display backend first, then the single observer, then the added ones in order of
// registration. Must be called without gWinMutex, since receivers commonly need to query the
// window.
void Notify(HWND hwnd, WindowChange change) {
  CurrentDisplayBackend()->WindowChanged(hwnd, change);
  std::shared_ptr<const std::vector<std::pair<int, WindowObserver>>> more;
  bool hasObserver;
  {
    std::lock_guard lock(Hooks().m);
    // Looking before copying matters because copying a std::function can allocate, which is to be
    // avoided when frames are presented.
    hasObserver = static_cast<bool>(Hooks().observer);
    more = Hooks().more;
  }
  if (hasObserver) {
    WindowObserver observer;
    {
      std::lock_guard lock(Hooks().m);
      observer = Hooks().observer;
    }
    // Tested again, as the observer may have been cleared between the two locks.
    if (observer) observer(hwnd, change);
  }
  // Walks the list as it was when the notification began: an observer added meanwhile waits for
  // the next change, and one removed meanwhile can still get this one.
  for (auto& [token, o] : *more) o(hwnd, change);
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The changes between two snapshots of a window, in the order a backend applies them.
void NotifyDifferences(HWND hwnd, const RECT& oldRect, bool wasVisible, const RECT& newRect, bool visible) {
  // Position means the top left corner. Shifting both edges by 10 reports Moved alone, while
  // dragging only the left edge reports Moved and then Resized.
  if (oldRect.left != newRect.left || oldRect.top != newRect.top) Notify(hwnd, WindowChange::Moved);
  if (Width(oldRect) != Width(newRect) || Height(oldRect) != Height(newRect)) Notify(hwnd, WindowChange::Resized);
  if (wasVisible != visible) Notify(hwnd, visible ? WindowChange::Shown : WindowChange::Hidden);
}

void DestroyRecursive(HWND hwnd);
void ApplyWindowPos(WindowRecord& r, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

}  // namespace

// ---- windows -------------------------------------------------------------------------

HWND CreateWindowDesc(const WindowDesc& desc) {
  auto rec = std::make_shared<WindowRecord>();
  rec->className = desc.className;
  rec->caption = desc.caption;
  rec->style = desc.style;
  rec->rect = desc.rect;
  rec->parent = desc.parent;
  rec->owner = desc.owner;
  rec->proc = desc.proc;
  rec->visible = (desc.style & WS_VISIBLE) != 0;
  rec->showState = rec->visible ? SW_SHOWNORMAL : SW_HIDE;
  rec->surface->SetSize(Width(desc.rect), Height(desc.rect));
  // Makes sure tQueue exists; the window belongs to the creating thread from here on.
  ThisQueue();
  rec->queue = tQueue;
  // Process id in the upper 32 bits, counter in the lower: process 0x4D2 with counter 5 gives
  // 0x000004D200000005. PostMessageA and BringWindowToTop read the id back to tell foreign handles
  // from dead local ones.
  uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32) | gNextWindow++;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  {
    std::lock_guard lock(gWinMutex);
    if (desc.parent) {
      auto p = Windows().find(reinterpret_cast<uintptr_t>(desc.parent));
      // An unknown parent refuses the window before anything has been entered, so there is nothing
      // to undo.
      if (p == Windows().end()) return nullptr;
      p->second->children.push_back(hwnd);
    } else {
      ZOrder().insert(ZOrder().begin(), hwnd);
    }
    Windows()[reinterpret_cast<uintptr_t>(hwnd)] = rec;
  }
  Notify(hwnd, WindowChange::Created);
  return hwnd;
}

namespace {
// Takes the subtree down from the leaves up. Each window gets WM_DESTROY while its handle still
// resolves, then loses its timers and paint, then its table entry, and is announced last.
void DestroyRecursive(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return;
  std::vector<HWND> children;
  {
    std::lock_guard lock(gWinMutex);
    // Copied because each destroyed child erases itself from rec->children.
    children = rec->children;
  }
  for (HWND child : children) DestroyRecursive(child);
  if (rec->proc) rec->proc(hwnd, WM_DESTROY, 0, 0);
  {
    // Cleared after the procedure has run, so timers or paints it requested while handling
    // WM_DESTROY go as well. Posted messages stay queued and are dropped by DispatchUncounted,
    // which no longer finds the window.
    std::lock_guard lock(rec->queue->m);
    auto& timers = rec->queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    std::erase(rec->queue->paints, hwnd);
  }
  {
    std::lock_guard lock(gWinMutex);
    if (rec->parent) {
      auto p = Windows().find(reinterpret_cast<uintptr_t>(rec->parent));
      if (p != Windows().end()) std::erase(p->second->children, hwnd);
    }
    std::erase(ZOrder(), hwnd);
    Windows().erase(reinterpret_cast<uintptr_t>(hwnd));
    HWND expected = hwnd;
    // Clears the foreground only if it is still this window; another window that took over keeps
    // it.
    gForeground.compare_exchange_strong(expected, nullptr);
  }
  Notify(hwnd, WindowChange::Destroyed);
}
}  // namespace

BOOL DestroyWindow(HWND hwnd) {
  if (!Find(hwnd)) return FALSE;
  DestroyRecursive(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

bool IsLocalWindow(HWND hwnd) {
  // The process id is compared first, so a handle of another process fails without a table lookup.
  return (reinterpret_cast<uintptr_t>(hwnd) >> 32) == static_cast<uint32_t>(getpid()) && Find(hwnd);
}

// The dispatch and same-thread send paths copy the procedure under the lock before calling it, so
// a message being handled finishes in the old one and the next uses the new.
void SetWindowProc(HWND hwnd, WNDPROC proc) {
  if (auto rec = Find(hwnd)) {
    std::lock_guard lock(gWinMutex);
    rec->proc = std::move(proc);
  }
}

// WM_CLOSE destroys the window; a procedure that wants to ask first must handle the message itself
// and not pass it on here.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

HWND GetParent(HWND hwnd) {
  auto rec = Find(hwnd);
  return rec ? rec->parent : nullptr;
}

// Moves the window from its old list of siblings, or from the top-level order, into the new one.
// The result is the old parent, null both for a former top-level window and for an unknown handle.
HWND SetParent(HWND hwnd, HWND parent) {
  auto rec = Find(hwnd);
  if (!rec) return nullptr;
  HWND old = nullptr;
  {
    std::lock_guard lock(gWinMutex);
    old = rec->parent;
    if (old) {
      auto p = Windows().find(reinterpret_cast<uintptr_t>(old));
      if (p != Windows().end()) std::erase(p->second->children, hwnd);
    } else {
      std::erase(ZOrder(), hwnd);
    }
    rec->parent = parent;
    // A null parent and an unknown one both come out as end(), and in either case the window
    // becomes top-level at the front of the order.
    auto np = parent ? Windows().find(reinterpret_cast<uintptr_t>(parent)) : Windows().end();
    if (np != Windows().end()) {
      np->second->children.push_back(hwnd);
    } else {
      rec->parent = nullptr;
      ZOrder().insert(ZOrder().begin(), hwnd);
    }
  }
  Notify(hwnd, WindowChange::Reparented);
  return old;
}

HWND GetOwner(HWND hwnd) {
  auto rec = Find(hwnd);
  return rec ? rec->owner : nullptr;
}

std::string GetWindowText(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return {};
  std::lock_guard lock(gWinMutex);
  return rec->caption;
}

int GetWindowTextA(HWND hwnd, char* buf, int maxCount) {
  if (!buf || maxCount <= 0) return 0;
  std::string text = GetWindowText(hwnd);
  // Keeps one byte for the terminator: "Window" with maxCount 5 copies "Wind" and returns 4.
  size_t n = std::min(text.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  {
    std::lock_guard lock(gWinMutex);
    rec->caption = text ? text : "";
  }
  Notify(hwnd, WindowChange::Renamed);
  return TRUE;
}

std::string GetClassName(HWND hwnd) {
  auto rec = Find(hwnd);
  return rec ? rec->className : std::string();
}

DWORD GetWindowStyle(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return 0;
  std::lock_guard lock(gWinMutex);
  return rec->style;
}

void SetWindowStyle(HWND hwnd, DWORD style) {
  auto rec = Find(hwnd);
  if (!rec) return;
  {
    std::lock_guard lock(gWinMutex);
    // An unchanged style returns without a notification, so repeated calls cause no work in the
    // backend.
    if (rec->style == style) return;
    rec->style = style;
  }
  Notify(hwnd, WindowChange::Restyled);
}

// Returns whether the window was visible before, not whether the call worked. Old and new state
// are captured under one lock and compared after it, so the notifications run unlocked.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  RECT oldRect, newRect;
  BOOL wasVisible;
  int oldState;
  {
    std::lock_guard lock(gWinMutex);
    wasVisible = rec->visible;
    oldRect = rec->rect;
    oldState = rec->showState;
    rec->visible = cmd != SW_HIDE;
    rec->showState = cmd;
    bool covers = !rec->parent && !rec->owner;
    // A window with neither parent nor owner covers the screen when maximised, and goes back
    // where it was when shown normally again.
    if (cmd == SW_MAXIMIZE && covers) {
      // Saved only when coming from another state; otherwise a second SW_MAXIMIZE would replace
      // the normal position with the screen's.
      if (oldState != SW_MAXIMIZE) rec->normalRect = rec->rect;
      SIZE screen = CurrentDisplayBackend()->ScreenSize();
      rec->rect = RECT{0, 0, screen.cx, screen.cy};
    } else if (oldState == SW_MAXIMIZE && cmd != SW_HIDE && covers) {
      rec->rect = rec->normalRect;
    }
    newRect = rec->rect;
  }
  // The surface gets its new size before the notifications, so a receiver that locks the pixels
  // already finds them resized.
  rec->surface->SetSize(Width(newRect), Height(newRect));
  NotifyDifferences(hwnd, oldRect, wasVisible != 0, newRect, cmd != SW_HIDE);
  // The maximised state is part of the style a backend presents.
  if ((oldState == SW_MAXIMIZE) != (cmd == SW_MAXIMIZE)) Notify(hwnd, WindowChange::Restyled);
  return wasVisible;
}

int GetShowState(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return SW_HIDE;
  std::lock_guard lock(gWinMutex);
  return rec->showState;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(gWinMutex);
  // Visible only while every ancestor is.
  for (HWND h = hwnd; h;) {
    auto it = Windows().find(reinterpret_cast<uintptr_t>(h));
    if (it == Windows().end() || !it->second->visible) return FALSE;
    h = it->second->parent;
  }
  return hwnd ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
  // The repaint argument is not used, and SWP_NOZORDER makes the null insertAfter irrelevant.
  return SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER);
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  RECT oldRect, newRect;
  bool wasVisible, visible;
  {
    std::lock_guard lock(gWinMutex);
    oldRect = rec->rect;
    wasVisible = rec->visible;
    ApplyWindowPos(*rec, insertAfter, x, y, cx, cy, flags);
    newRect = rec->rect;
    visible = rec->visible;
  }
  rec->surface->SetSize(Width(newRect), Height(newRect));
  NotifyDifferences(hwnd, oldRect, wasVisible, newRect, visible);
  return TRUE;
}

namespace {
// Runs with gWinMutex held by SetWindowPos. Moving comes before sizing because the size is
// measured from the new corner: {10, 10, 110, 60} moved to 0, 0 is {0, 0, 100, 50}, and sizing to
// 200 by 80 then gives {0, 0, 200, 80}.
void ApplyWindowPos(WindowRecord& r, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WindowRecord* rec = &r;
  if (!(flags & SWP_NOMOVE)) {
    LONG w = rec->rect.right - rec->rect.left, h = rec->rect.bottom - rec->rect.top;
    rec->rect = RECT{x, y, x + w, y + h};
  }
  if (!(flags & SWP_NOSIZE)) {
    rec->rect.right = rec->rect.left + cx;
    rec->rect.bottom = rec->rect.top + cy;
  }
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) rec->topmost = true;
    if (insertAfter == HWND_NOTOPMOST) rec->topmost = false;
  }
  if (flags & SWP_SHOWWINDOW) {
    rec->visible = true;
    // A maximised window keeps its state when shown; only the hidden state turns into the normal
    // one.
    if (rec->showState == SW_HIDE) rec->showState = SW_SHOWNORMAL;
  }
  if (flags & SWP_HIDEWINDOW) rec->visible = false;
}
}  // namespace

bool IsTopmost(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return false;
  std::lock_guard lock(gWinMutex);
  return rec->topmost;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto rec = Find(hwnd);
  if (!rec || !rect) return FALSE;
  std::lock_guard lock(gWinMutex);
  *rect = rec->rect;
  return TRUE;
}

// The client area is the whole window rectangle shifted to the origin, with no frame taken off.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

// Goes depth first, each child before its own children, and FALSE from proc ends the entire walk.
// It iterates over a copy without the lock, so proc may create and destroy windows.
BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND, LPARAM)>& proc, LPARAM lParam) {
  std::vector<HWND> children;
  if (auto rec = Find(parent)) {
    std::lock_guard lock(gWinMutex);
    children = rec->children;
  }
  for (HWND child : children) {
    // An earlier callback may have destroyed this child since the list was copied.
    if (!IsWindow(child)) continue;
    if (!proc(child, lParam)) return FALSE;
    if (!EnumChildWindows(child, proc, lParam)) return FALSE;
  }
  return TRUE;
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard lock(gWinMutex);
  return ZOrder();
}

// A null class name or caption matches any window. Class names ignore case while captions must
// match exactly, and the frontmost local match wins; the external finder is asked only when there
// is none.
HWND FindWindowA(const char* className, const char* caption) {
  {
    std::lock_guard lock(gWinMutex);
    for (HWND hwnd : ZOrder()) {
      auto& rec = Windows()[reinterpret_cast<uintptr_t>(hwnd)];
      if (className && strcasecmp(rec->className.c_str(), className) != 0) continue;
      if (caption && rec->caption != caption) continue;
      return hwnd;
    }
  }
  std::function<HWND(const char*, const char*)> finder;
  {
    std::lock_guard lock(Hooks().m);
    finder = Hooks().finder;
  }
  return finder ? finder(className, caption) : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) {
    std::function<BOOL(HWND)> raiser;
    {
      std::lock_guard lock(Hooks().m);
      raiser = Hooks().raiser;
    }
    // A handle without a record is either a window of another process, which goes to the raiser,
    // or a dead one of this process, which fails.
    uint32_t pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
    return raiser && hwnd && pid != static_cast<uint32_t>(getpid()) ? raiser(hwnd) : FALSE;
  }
  {
    std::lock_guard lock(gWinMutex);
    // Child windows are not in the top-level order, so there is nothing to move.
    if (rec->parent) return TRUE;
    std::erase(ZOrder(), hwnd);
    ZOrder().insert(ZOrder().begin(), hwnd);
  }
  Notify(hwnd, WindowChange::Raised);
  return TRUE;
}

// Climbs to the top-level ancestor, which is what gets raised and remembered. A handle of another
// process has no local parent and fails the IsWindow test.
BOOL SetForegroundWindow(HWND hwnd) {
  HWND top = hwnd;
  while (HWND p = GetParent(top)) top = p;
  if (!IsWindow(top)) return FALSE;
  BringWindowToTop(top);
  gForeground = top;
  return TRUE;
}

HWND GetForegroundWindow() { return gForeground.load(); }

// The rectangle is ignored: a paint always concerns the whole window.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  {
    // One WM_PAINT at most waits per window, however often it is invalidated.
    std::lock_guard lock(rec->queue->m);
    auto& paints = rec->queue->paints;
    if (std::find(paints.begin(), paints.end(), hwnd) != paints.end()) return TRUE;
    paints.push_back(hwnd);
  }
  rec->queue->cv.notify_all();
  return TRUE;
}

// Paints now instead of at the next idle peek, but only if a paint is due. The entry is removed
// first so that the pump does not paint the same change again.
BOOL UpdateWindow(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  {
    std::lock_guard lock(rec->queue->m);
    auto& paints = rec->queue->paints;
    auto it = std::find(paints.begin(), paints.end(), hwnd);
    if (it == paints.end()) return TRUE;
    paints.erase(it);
  }
  // Sent after the queue is unlocked, because the handler may invalidate the window and so take
  // the same mutex.
  SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

std::shared_ptr<Surface> GetWindowSurface(HWND hwnd) {
  auto rec = Find(hwnd);
  return rec ? rec->surface : nullptr;
}

void SurfacePresented(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return;
  // The generation goes up before the observers hear of it, so one that compares generations sees
  // the new value.
  rec->surface->MarkPresented();
  Notify(hwnd, WindowChange::Presented);
}

bool GetWindowInfo(HWND hwnd, WindowInfo* info) {
  auto rec = Find(hwnd);
  if (!rec || !info) return false;
  // One lock around all the fields gives a consistent snapshot, which separate getter calls would
  // not.
  std::lock_guard lock(gWinMutex);
  *info = WindowInfo{rec->className, rec->caption, rec->style,   rec->rect,   rec->parent,
                     rec->owner,     rec->visible, rec->showState, rec->topmost};
  return true;
}

SIZE GetScreenSize() { return CurrentDisplayBackend()->ScreenSize(); }

// ---- queues --------------------------------------------------------------------------

void SetExternalPoster(std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> poster) {
  std::lock_guard lock(Hooks().m);
  Hooks().poster = std::move(poster);
}

void SetExternalFinder(std::function<HWND(const char*, const char*)> finder) {
  std::lock_guard lock(Hooks().m);
  Hooks().finder = std::move(finder);
}

void SetWindowObserver(WindowObserver observer) {
  std::lock_guard lock(Hooks().m);
  Hooks().observer = std::move(observer);
}

int AddWindowObserver(WindowObserver observer) {
  std::lock_guard lock(Hooks().m);
  int token = Hooks().nextToken++;
  // Changes a copy and swaps the pointer, leaving a list that a running Notify holds untouched.
  // Tokens count up and are not reused, so a stale one removes nobody else's observer.
  auto more = std::make_shared<std::vector<std::pair<int, WindowObserver>>>(*Hooks().more);
  more->emplace_back(token, std::move(observer));
  Hooks().more = std::move(more);
  return token;
}

void RemoveWindowObserver(int token) {
  std::lock_guard lock(Hooks().m);
  auto more = std::make_shared<std::vector<std::pair<int, WindowObserver>>>(*Hooks().more);
  std::erase_if(*more, [&](const auto& entry) { return entry.first == token; });
  Hooks().more = std::move(more);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A broadcast reaches this process's top-level windows only and reports success even if there
  // are none.
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : TopLevelWindows()) PostMessageA(top, msg, wParam, lParam);
    return TRUE;
  }
  if (auto rec = Find(hwnd)) {
    PushMessage(*rec->queue, hwnd, msg, wParam, lParam);
    return TRUE;
  }
  uint32_t pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
  // Null, and a handle carrying this process's id but no record, fail here; only foreign handles
  // reach the poster.
  if (!hwnd || pid == static_cast<uint32_t>(getpid())) return FALSE;
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> poster;
  {
    std::lock_guard lock(Hooks().m);
    poster = Hooks().poster;
  }
  return poster ? poster(hwnd, msg, wParam, lParam) : FALSE;
}

void DeliverExternalMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages for a window that has since gone are dropped without a report.
  if (auto rec = Find(hwnd)) PushMessage(*rec->queue, hwnd, msg, wParam, lParam);
}

namespace {
class RaiseCall : public PendingCall {
 public:
  explicit RaiseCall(HWND hwnd) : hwnd_(hwnd) {}
  void Run() override { BringWindowToTop(hwnd_); }

 private:
  HWND hwnd_;
};
}  // namespace

// Queued as a call so that the raise and its notifications run on the window's own thread, not on
// the thread that received the request.
void DeliverExternalRaise(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) return;
  {
    std::lock_guard lock(rec->queue->m);
    rec->queue->calls.push_back(std::make_shared<RaiseCall>(hwnd));
  }
  rec->queue->cv.notify_all();
}

void SetExternalRaiser(std::function<BOOL(HWND)> raiser) {
  std::lock_guard lock(Hooks().m);
  Hooks().raiser = std::move(raiser);
}

namespace {
// A message sent across threads. The sender waits on cv_ while the owner runs Run() from its peek;
// m_ guards only the result and the done flag, so the procedure itself runs unlocked.
class SentMessage : public PendingCall {
 public:
  SentMessage(HWND h, UINT m, WPARAM w, LPARAM l) : hwnd_(h), msg_(m), w_(w), l_(l) {}
  void Run() override {
    LRESULT r = 0;
    // If the window vanished while the call was queued, the result is 0, but done_ is still set so
    // the sender is released.
    if (auto rec = Find(hwnd_)) {
      WNDPROC proc = rec->proc;
      r = proc ? proc(hwnd_, msg_, w_, l_) : DefWindowProc(hwnd_, msg_, w_, l_);
    }
    std::lock_guard lock(m_);
    result_ = r;
    done_ = true;
    cv_.notify_all();
  }
  bool Wait(LRESULT* result) {
    std::unique_lock lock(m_);
    // Gives up after ten seconds. The queue shares ownership of this object, so a Run() that comes
    // later still writes to live memory.
    bool ok = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    if (ok) *result = result_;
    return ok;
  }

 private:
  HWND hwnd_;
  UINT msg_;
  WPARAM w_;
  LPARAM l_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  LRESULT result_ = 0;
};
}  // namespace

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto rec = Find(hwnd);
  if (!rec) return 0;
  // On the owning thread the procedure is called directly; a queued call would wait for a peek
  // that this thread cannot make while it waits.
  if (rec->queue == tQueue) {
    WNDPROC proc;
    {
      std::lock_guard lock(gWinMutex);
      proc = rec->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
  }
  auto call = std::make_shared<SentMessage>(hwnd, msg, wParam, lParam);
  {
    std::lock_guard lock(rec->queue->m);
    rec->queue->calls.push_back(call);
  }
  rec->queue->cv.notify_all();
  LRESULT result = 0;
  // On a time-out result keeps its 0, which a caller cannot tell from a procedure that returned 0.
  call->Wait(&result);
  return result;
}

void PostQuitMessage(int exitCode) {
  Queue& q = ThisQueue();
  {
    std::lock_guard lock(q.m);
    // A flag rather than a queued message, so PeekMessageA hands out WM_QUIT only after the
    // matching posted messages.
    q.quit = true;
    q.quitCode = exitCode;
  }
  q.cv.notify_all();
}

int RunPendingCalls() {
  Queue& q = ThisQueue();
  // Every peek comes here: with nothing pending it allocates nothing. The calls are moved out
  // first, since one of them may pump and so come back here.
  std::vector<std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(q.m);
    if (q.calls.empty()) return 0;
    calls.assign(std::make_move_iterator(q.calls.begin()), std::make_move_iterator(q.calls.end()));
    q.calls.clear();
  }
  // Run without q.m, since the calls may post, set timers or pump on this same queue.
  for (auto& c : calls) c->Run();
  return static_cast<int>(calls.size());
}

// Serves in a fixed order: handed calls, posted messages, quit, paints, then timers. Paints and
// timers thus wait until no matching message is posted.
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT removeMsg) {
  // Must come before the lock: it takes q.m itself, and the mutex is not recursive.
  RunPendingCalls();
  Queue& q = ThisQueue();
  std::lock_guard lock(q.m);
  bool remove = (removeMsg & PM_REMOVE) != 0;
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, hwnd, lo, hi)) continue;
    *msg = *it;
    if (remove) q.posted.erase(it);
    return TRUE;
  }
  // Quit is held back only by a window filter; the message range does not affect it. Peeking
  // without removal leaves the flag set for the next call.
  if (q.quit && !hwnd) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, MessageTime(), {}};
    if (remove) q.quit = false;
    return TRUE;
  }
  if (TakePaint(q, msg, hwnd, lo, hi, remove)) return TRUE;
  return TakeDueTimer(q, msg, hwnd, lo, hi, remove) ? TRUE : FALSE;
}

// Returns without saying why: work arrived, a timer came due or the time ran out. The caller peeks
// again to find out.
void WaitMessageFor(DWORD timeoutMs) {
  Queue& q = ThisQueue();
  int64_t deadline = clock::NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  std::unique_lock lock(q.m);
  for (;;) {
    if (HasWork(q)) return;
    int64_t now = clock::NowNs();
    int64_t until = std::min(deadline, NextTimerDue(q));
    if (now >= until) return;
    if (clock::IsStepped() && clock::IsDriverThread()) {
      // An idle pump moves a stepped clock to its next deadline, in small steps so that
      // streaming threads paced by the clock get to post their messages.
      int64_t step = std::min<int64_t>(until - now, 20000000);
      // The queue is released while the clock moves, so that threads woken by it can post here.
      lock.unlock();
      // Advance counts in milliseconds. A remainder of 0.4 ms would divide down to 0 and never
      // reach the deadline, so at least 1 is used; a remainder of 50 ms is covered in steps of 20,
      // 20 and 10.
      clock::Advance(std::max<int64_t>(1, step / 1000000));
      std::this_thread::yield();
      lock.lock();
      continue;
    }
    // Idle: sleep until a message, a handed call or the first timer's due time (posting,
    // handing a call and SetTimer all notify the queue).
    int64_t realWait = static_cast<int64_t>(timeoutMs) * 1000000;
    if (clock::IsStepped())
      realWait = std::min<int64_t>(realWait, 20000000);  // another thread may step the clock to a timer
    else
      realWait = std::max<int64_t>(100000, std::min<int64_t>(realWait, static_cast<int64_t>(static_cast<double>(until - now) / clock::Scale())));
    q.cv.wait_for(lock, std::chrono::nanoseconds(realWait), [&] { return HasWork(q); });
  }
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  for (;;) {
    if (PeekMessageA(msg, hwnd, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // The limit only bounds one sleep; the loop goes on until a matching message turns up.
    WaitMessageFor(1000);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

namespace {
// Counts nested dispatches on this thread: a handler that pumps its own loop raises it to 2.
thread_local int tDispatchDepth = 0;
// Plain pointers, made on first use and never freed: a thread-local object with a destructor
// would be gone before static objects that still clear the hook at exit.
thread_local std::vector<std::function<void()>>* tAfterDispatch = nullptr;
thread_local MessageHook* tMessageHook = nullptr;

// Counts a running dispatch; the outermost one to end runs the work left for it.
class DispatchScope {
 public:
  DispatchScope() { ++tDispatchDepth; }
  ~DispatchScope() {
    if (--tDispatchDepth > 0 || !tAfterDispatch) return;
    // Work may free more and so queue more: run until none is left.
    while (tAfterDispatch && !tAfterDispatch->empty()) {
      std::vector<std::function<void()>> work;
      // Swapped out before running, because work may append to the list and so invalidate
      // iterators into it.
      work.swap(*tAfterDispatch);
      for (auto& w : work) w();
    }
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};

LRESULT DispatchUncounted(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  // TakeDueTimer sets lParam to 1 when the timer has a procedure; without one, WM_TIMER goes to
  // the window procedure like any other message.
  if (msg->message == WM_TIMER && msg->lParam) {
    TIMERPROC proc;
    Queue& q = ThisQueue();
    {
      std::lock_guard lock(q.m);
      for (const Timer& t : q.timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam) proc = t.proc;
    }
    // Called on a copy and without the lock, so it may reset or kill its own timer. If the timer
    // was killed after the peek, proc is empty and nothing runs.
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  auto rec = Find(msg->hwnd);
  // The window may have been destroyed between the peek and the dispatch.
  if (!rec) return 0;
  WNDPROC proc;
  {
    std::lock_guard lock(gWinMutex);
    proc = rec->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
              : DefWindowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
}  // namespace

LRESULT DispatchMessageA(const MSG* msg) {
  DispatchScope scope;
  return DispatchUncounted(msg);
}

bool PumpOneMessage(MSG* taken) {
  MSG local;
  MSG* msg = taken ? taken : &local;
  if (!PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE)) return false;
  // WM_QUIT is removed but not dispatched and still counts as a message; a caller sees it only by
  // passing taken.
  if (msg->message == WM_QUIT) return true;
  // Opened before the hook is called, so work deferred by the hook also waits until this message
  // is done.
  DispatchScope scope;
  // Copied: the hook may replace itself while it runs.
  MessageHook hook = tMessageHook ? *tMessageHook : MessageHook();
  if (hook && hook(*msg)) return true;
  TranslateMessage(msg);
  DispatchUncounted(msg);
  return true;
}

void SetThreadMessageHook(MessageHook hook) {
  if (!tMessageHook) {
    // Clearing a hook that was never set allocates nothing, which keeps late calls at exit
    // harmless.
    if (!hook) return;
    tMessageHook = new MessageHook;
  }
  *tMessageHook = std::move(hook);
}

// For work that must not happen under a running handler, such as freeing an object the handler
// still uses. Outside a dispatch it runs at once.
void RunAfterOutermostDispatch(std::function<void()> work) {
  if (tDispatchDepth == 0) return work();
  if (!tAfterDispatch) tAfterDispatch = new std::vector<std::function<void()>>;
  tAfterDispatch->push_back(std::move(work));
}

int DispatchDepth() { return tDispatchDepth; }

size_t PendingMessageCount() {
  Queue& q = ThisQueue();
  std::lock_guard lock(q.m);
  return q.posted.size();
}

// The timer goes into the window's queue, so it fires on the window's thread whichever thread sets
// it. Returns id, or 0 for an unknown window.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc) {
  auto rec = Find(hwnd);
  if (!rec) return 0;
  Queue& q = *rec->queue;
  std::lock_guard lock(q.m);
  // At least 1 ms, so an elapse of 0 gives 1000000 ns and not a timer that is due at every peek.
  int64_t interval = static_cast<int64_t>(std::max<UINT>(elapseMs, 1)) * 1000000;
  for (Timer& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id) {
      // The same window and id restart the existing timer with the new interval and procedure
      // instead of adding a second one.
      t.intervalNs = interval;
      t.dueNs = clock::NowNs() + interval;
      t.proc = std::move(proc);
      return id;
    }
  }
  q.timers.push_back(Timer{hwnd, id, interval, clock::NowNs() + interval, std::move(proc)});
  q.cv.notify_all();
  return id;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  auto rec = Find(hwnd);
  if (!rec) return FALSE;
  Queue& q = *rec->queue;
  std::lock_guard lock(q.m);
  auto before = q.timers.size();
  std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return q.timers.size() != before ? TRUE : FALSE;
}

// ---- main thread and synchronised calls ------------------------------------------------

void SetMainThread() {
  // Creates the queue first, so that gMainQueue is not set to null. The calling thread also
  // becomes the one whose idle waits move a stepped clock.
  ThisQueue();
  std::lock_guard lock(gMainMutex);
  gMainQueue = tQueue;
  clock::SetDriverThread();
}

bool IsMainThread() {
  std::lock_guard lock(gMainMutex);
  // Threads are told apart by their queues. The null test keeps a thread without a queue from
  // matching while no main thread is set.
  return gMainQueue && gMainQueue == tQueue;
}

// False only while no main thread is set. True means queued, not run: the call happens at the main
// thread's next peek.
bool QueueMainThreadCall(std::shared_ptr<PendingCall> call) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lock(gMainMutex);
    q = gMainQueue;
  }
  if (!q) return false;
  {
    std::lock_guard lock(q->m);
    q->calls.push_back(std::move(call));
  }
  q->cv.notify_all();
  return true;
}

// ---- close signals ---------------------------------------------------------------------

namespace {
// SIGINT, SIGTERM and SIGHUP all end in the clean close: WM_CLOSE to the target window. One that
// arrives before there is a target (during start-up) is kept and posted when the target is set.
struct SignalWatcher {
  std::atomic<bool> stop{false};
  std::mutex m;
  HWND target = nullptr;
  bool pending = false;
  std::thread thread;
  // Joins the thread, since destroying a std::thread that is still joinable ends the process.
  ~SignalWatcher() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  void Arrived() {
    std::lock_guard lock(m);
    // Remembered also when the post fails, for instance because the target is already destroyed,
    // so the request passes to the next target.
    if (!target || !PostMessageA(target, WM_CLOSE, 0, 0)) pending = true;
  }
  void SetTarget(HWND hwnd) {
    std::lock_guard lock(m);
    target = hwnd;
    // pending is cleared only once a post succeeds. The mutex is shared with Arrived(), so a
    // signal during the change is seen by one side or the other.
    if (target && pending && PostMessageA(target, WM_CLOSE, 0, 0)) pending = false;
  }
};
SignalWatcher& Watcher() {
  static SignalWatcher watcher;
  return watcher;
}
}  // namespace

void InstallCloseSignals() {
  SignalWatcher& w = Watcher();
  // A second call while the thread is running does nothing; after Stop() the thread has been
  // joined and can be started again.
  if (w.thread.joinable()) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // sigtimedwait needs these signals blocked in all threads, and new threads inherit the mask, so
  // this has to run before other threads are started.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  w.stop = false;
  w.thread = std::thread([set, &w] {
    while (!w.stop) {
      // The time-out only lets Stop() be seen; signals themselves end the wait at once.
      timespec ts{0, 250000000};
      if (sigtimedwait(&set, nullptr, &ts) > 0) w.Arrived();
    }
  });
}

void SetCloseSignalTarget(HWND hwnd) { Watcher().SetTarget(hwnd); }

HWND GetCloseSignalTarget() {
  SignalWatcher& w = Watcher();
  std::lock_guard lock(w.m);
  return w.target;
}

void StopCloseSignals() { Watcher().Stop(); }

}  // namespace win
