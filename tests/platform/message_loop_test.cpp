// The pump: posted messages, timers, synchronised calls, nested pumps, hooks and signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/thread.h"
#include "platform/vcl/timer.h"
#include "platform/win/clock.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

using namespace win;

namespace {

// The window procedures capture this, so a Recorder must stay where it was built. Its destructor
// destroys the windows while events and onMessage still exist, since members go only after the
// destructor body.
struct Recorder {
  std::vector<std::string> events;
  std::vector<HWND> windows;
  ~Recorder() {
    for (HWND h : windows) DestroyWindow(h);
  }
  HWND Make(const std::string& cls) {
    WindowDesc d;
    d.className = cls;
    d.proc = [this](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
      // Kept as offset:wParam, so WM_USER + 2 with 5 reads "2:5". It is noted before onMessage
      // runs, which puts a message ahead of whatever its handler pumps. Lower messages, such as
      // WM_CLOSE, reach onMessage only.
      if (m >= WM_USER) events.push_back(std::to_string(m - WM_USER) + ":" + std::to_string(w));
      if (onMessage) onMessage(h, m, w);
      return 0;
    };
    windows.push_back(CreateWindowDesc(d));
    return windows.back();
  }
  std::function<void(HWND, UINT, WPARAM)> onMessage;
};

class MessageLoop : public ::testing::Test {
 protected:
  // On the stepped clock, time stands still until a test advances it or sleeps with win's Sleep,
  // so the timer checks can be exact. Waits for real threads use std::this_thread::sleep_for
  // instead.
  void SetUp() override { clock::UseStepped(); }
  void TearDown() override { clock::UseReal(); }
  vcl::TApplication app;
};

TEST_F(MessageLoop, NestedProcessMessagesRunsLaterPostsInOrder) {
  Recorder r;
  HWND w = r.Make("Test");
  r.onMessage = [&](HWND h, UINT m, WPARAM wp) {
    if (m == WM_USER + 1 && wp == 1) {
      // Queued behind 2, so the nested pump handles 2 first and then 3, and only then does handler
      // 1 go on.
      PostMessageA(h, WM_USER + 1, 3, 0);
      app.ProcessMessages();  // runs 2 (already queued) and 3, inside handler 1
      r.events.push_back("nested done");
    }
  };
  PostMessageA(w, WM_USER + 1, 1, 0);
  PostMessageA(w, WM_USER + 1, 2, 0);
  app.ProcessMessages();
  EXPECT_EQ(r.events, (std::vector<std::string>{"1:1", "1:2", "1:3", "nested done"}));
}

TEST_F(MessageLoop, OnMessageHandledStopsDispatchAndHooksSeeBroadcast) {
  Recorder r;
  HWND w = r.Make("Test");
  // Handled messages never reach the window: 7 is absent from the events below, while 8 arrives.
  app.OnMessage = [](MSG& m, bool& handled) { handled = m.message == WM_USER + 7; };
  std::vector<UINT> hooked;
  int id = app.HookMainWindow([&](vcl::TMessage& m) {
    hooked.push_back(m.Msg);
    return m.Msg == WM_DEVICECHANGE;
  });
  PostMessageA(w, WM_USER + 7, 0, 0);
  PostMessageA(w, WM_USER + 8, 0, 0);
  PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, 0, 0);
  app.ProcessMessages();
  EXPECT_EQ(r.events, (std::vector<std::string>{"8:0"}));
  // The posts to the window itself do not show up in the hook, only the broadcast does.
  EXPECT_EQ(hooked, (std::vector<UINT>{WM_DEVICECHANGE}));
  app.UnhookMainWindow(id);
  PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, 0, 0);
  app.ProcessMessages();
  EXPECT_EQ(hooked.size(), 1u);
}

class CountingThread : public vcl::TThread {
 public:
  CountingThread() : vcl::TThread(true) {}
  // Needs no lock: it is filled on the main thread while the worker waits in Synchronize, and read
  // after WaitFor. calls is atomic because the main thread polls it while the worker runs.
  std::vector<std::thread::id> ranOn;
  std::atomic<int> calls{0};

 protected:
  void Execute() override {
    while (!Terminated() && calls < 3) {
      // Counts only calls that were really run; a dropped one returns false.
      if (Synchronize([this] { ranOn.push_back(std::this_thread::get_id()); }))
        ++calls;
    }
  }
};

TEST_F(MessageLoop, SynchronisedCallsRunOnTheMainThreadInsideANestedPump) {
  Recorder r;
  HWND w = r.Make("Test");
  CountingThread t;
  r.onMessage = [&](HWND, UINT m, WPARAM) {
    if (m != WM_USER) return;
    // A handler that pumps until the worker is done: its calls run here.
    for (int i = 0; i < 500 && t.calls < 3; ++i) {
      app.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  // Posted before the thread starts, so the worker's calls are served by the pump inside the
  // handler. That loop gives up after 500 rounds of 2 ms, about a second, rather than hang.
  PostMessageA(w, WM_USER, 0, 0);
  t.Start();
  app.ProcessMessages();
  t.WaitFor();
  ASSERT_EQ(t.calls.load(), 3);
  for (auto id : t.ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MessageLoop, TerminatedThreadGivesUpAWaitingSynchronize) {
  class Waiter : public vcl::TThread {
   public:
    Waiter() : vcl::TThread(true) {}
    // -1 until Execute ends, then 1 if the call ran or 0 if it was dropped.
    std::atomic<int> result{-1};

   protected:
    void Execute() override { result = Synchronize([] {}) ? 1 : 0; }
  } t;
  t.Start();
  // Real time for the worker to get into Synchronize before it is terminated.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  t.Terminate();  // the main thread never pumps, so the call can only be dropped
  t.WaitFor();
  EXPECT_EQ(t.result.load(), 0);
  EXPECT_EQ(RunPendingCalls(), 1);  // the dropped call is a no-op when it finally runs
}

TEST_F(MessageLoop, TimerTicksOnlyThroughThePumpAndReEnableKeepsTheInterval) {
  vcl::TTimer timer(nullptr);
  timer.SetEnabled(false);
  timer.SetInterval(1000);
  int ticks = 0;
  timer.OnTimer = [&](vcl::TObject*) {
    ++ticks;
    app.ProcessMessages();  // a nested pump never re-enters the same timer
  };
  timer.SetEnabled(true);
  clock::Advance(600);
  // At 600 + 500 = 1100 ms the timer is due. Had this call restarted the interval, only 500 ms
  // would have passed and the first pump would give no tick.
  timer.SetEnabled(true);  // already running: the interval is not restarted
  clock::Advance(500);
  EXPECT_EQ(ticks, 0);  // due, but nobody pumped
  app.ProcessMessages();
  EXPECT_EQ(ticks, 1);
  // Two whole intervals fit into 2500 ms, yet the count goes up by just one.
  clock::Advance(2500);
  app.ProcessMessages();
  EXPECT_EQ(ticks, 2);  // one WM_TIMER however late the pump is
  timer.SetEnabled(false);
  timer.SetEnabled(true);  // restarted: a full interval again
  // Turning the timer off and on drops the time already run, so 999 ms is too early and one more
  // millisecond is enough.
  clock::Advance(999);
  app.ProcessMessages();
  EXPECT_EQ(ticks, 2);
  clock::Advance(1);
  app.ProcessMessages();
  EXPECT_EQ(ticks, 3);
}

TEST_F(MessageLoop, TickCountAndSleepFollowTheSteppedClock) {
  DWORD t0 = GetTickCount();
  EXPECT_NE(t0, 0u);
  Sleep(250);  // the main thread drives a stepped clock
  EXPECT_EQ(GetTickCount() - t0, 250u);
  clock::SetTickOffset(0xFFFFFFFFu - t0 + 1 - 100);  // 100 ms before the wrap
  DWORD before = GetTickCount();
  clock::Advance(300);
  // Unsigned 32-bit subtraction works modulo 2^32, so elapsed time stays right even when the count
  // wraps between two readings.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 300u);
  clock::SetTickOffset(0);
}

TEST_F(MessageLoop, SendMessageFromAnotherThreadRunsOnTheOwner) {
  Recorder r;
  HWND w = r.Make("Test");
  std::thread::id ranOn;
  r.onMessage = [&](HWND, UINT, WPARAM) { ranOn = std::this_thread::get_id(); };
  // SendMessageA blocks the worker until the window's owner has handled the message, so the main
  // thread has to pump before it can join.
  std::thread worker([&] { SendMessageA(w, WM_USER + 2, 5, 0); });
  for (int i = 0; i < 1000 && r.events.empty(); ++i) {
    app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(r.events, (std::vector<std::string>{"2:5"}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MessageLoop, WindowTableFindsByClassAndDropsDestroyedWindows) {
  Recorder r;
  HWND a = r.Make("TMainForm");
  HWND b = r.Make("TMainForm");
  SetWindowTextA(a, "first");
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), b);  // newest on top
  BringWindowToTop(a);
  // Class names match whatever their case, and raising a puts it ahead of the newer b.
  EXPECT_EQ(FindWindowA("tmainform", nullptr), a);
  EXPECT_EQ(FindWindowA("TMainForm", "first"), a);
  // Still queued when its window is destroyed, so the pump must drop it; a later post to the dead
  // handle fails at once.
  PostMessageA(a, WM_USER + 3, 0, 0);
  DestroyWindow(a);
  app.ProcessMessages();
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(PostMessageA(a, WM_USER, 0, 0));
  EXPECT_EQ(FindWindowA("TMainForm", nullptr), b);
}

TEST_F(MessageLoop, MessageBoxIsTracedAndAnsweredWithItsDefaultButton) {
  // Empties the record so that the count of 2 below covers this test alone. With win's names
  // pulled in, a bare testing would be ambiguous between gtest's namespace and win's, so both are
  // qualified.
  win::testing::ClearMessageBoxes();
  ::testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "No Video Device Detected in Your System.", "Information",
                           MB_OK | MB_ICONINFORMATION);
  // The second button of a Yes/No box is No, hence IDNO.
  int second = MessageBoxA(nullptr, "Save?", "Question", MB_YESNO | MB_DEFBUTTON2);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(second, IDNO);
  EXPECT_NE(err.find("Information: No Video Device Detected in Your System.\n"), std::string::npos);
  ASSERT_EQ(win::testing::MessageBoxes().size(), 2u);
  EXPECT_EQ(win::testing::MessageBoxes()[0].caption, "Information");
}

TEST_F(MessageLoop, TerminationSignalClosesTheMainWindow) {
  Recorder r;
  HWND w = r.Make("TCapForm");
  bool closed = false;
  // The |= keeps closed true when other messages follow WM_CLOSE.
  r.onMessage = [&](HWND, UINT m, WPARAM) { closed |= m == WM_CLOSE; };
  // Must come before kill, as the default action of SIGTERM would end the test process.
  InstallCloseSignals();
  SetCloseSignalTarget(w);
  kill(getpid(), SIGTERM);
  for (int i = 0; i < 200 && !closed; ++i) {
    app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopCloseSignals();
  EXPECT_TRUE(closed);
}

}  // namespace

namespace {

// A form whose creation lets messages run, as a form's OnCreate does while it starts a
// preview; a parent's close arriving then must still end the program.
class ClosedWhileCreated : public vcl::TForm {
 public:
  explicit ClosedWhileCreated(vcl::TComponent* owner) : vcl::TForm(owner) {
    // Posted and pumped inside the constructor, so the close is handled before CreateForm has
    // returned.
    PostMessageA(Handle(), WM_CLOSE, 0, 0);
    vcl::Application->ProcessMessages();
  }
};

// A second form made during the main form's creation is not the main form.
class MakesAHelperForm : public vcl::TForm {
 public:
  explicit MakesAHelperForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    // Owned by this form and freed with it, so the test deletes only the main form.
    helper = new vcl::TForm(this);
    PostMessageA(helper->Handle(), WM_CLOSE, 0, 0);
    vcl::Application->ProcessMessages();
  }
  vcl::TForm* helper = nullptr;
};

}  // namespace

TEST_F(MessageLoop, TheMainFormClosedDuringItsCreationEndsTheApplication) {
  ClosedWhileCreated* form = nullptr;
  app.CreateForm(form);
  EXPECT_EQ(app.MainForm(), form);
  EXPECT_TRUE(app.Terminated());
  // Relies on the termination already recorded; otherwise the loop would wait for messages that
  // nobody sends.
  app.Run();  // returns at once
  delete form;
}

TEST_F(MessageLoop, AnotherFormClosedDuringTheMainFormsCreationOnlyHides) {
  MakesAHelperForm* form = nullptr;
  app.CreateForm(form);
  EXPECT_FALSE(app.Terminated());
  // The helper is still there to be asked: closing it made it invisible and did not free it.
  EXPECT_FALSE(form->helper->Visible());
  EXPECT_EQ(app.MainForm(), form);
  delete form;
}
