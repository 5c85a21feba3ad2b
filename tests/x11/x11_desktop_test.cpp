// Top-level windows on a real X server: what xwininfo lists, pixels the server holds, the
// covered screen of a maximised window, and keys, buttons, closing and moves coming back as
// window messages.
#include <gtest/gtest.h>

#include "tests/x11/x11_fixture.h"

namespace {

using x11test::Collect;
using x11test::Eventually;
using x11test::Only;
using x11test::Shell;
using x11test::X11Test;

// Exercises a Desktop directly, without installing it as the window table's display. Tests carry
// window changes to the server with Sync and pixels with Present, then look at the result through
// the peer or the X command-line tools. Input goes the other way: xdotool or the peer acts on the
// X window, and the resulting messages are gathered from the thread's queue by Collect and
// filtered by Only. Collect does not dispatch them, so no window procedure acts on them. The last
// test brings its own server and kills it.
std::vector<uint32_t> Pattern(int w, int h, uint32_t seed) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  // Colour depends on position and seed, so shifted rows or a child's pixels in the wrong place
  // show up. With seed 1 the pixel at 0,0 is 0x3779B1 and its right neighbour 0x3817E8. The top
  // byte is cleared to match Peer::Pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y * w + x] = (seed * 2654435761u + x * 40503u + y * 9973u * (x + 1)) & 0xFFFFFF;
  return px;
}

// Lower case without leading zeros, the way xwininfo prints a window id, so the result can be
// searched for in its output.
std::string Hex(xcb_window_t w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x", w);
  return buf;
}

TEST_F(X11Test, XwininfoListsCaptionClassAndGeometry) {
  win::HWND h = TopLevel("TCapForm", "Video Capture Window", win::RECT{40, 30, 360, 270});
  xcb_window_t x = Shown(h);
  ASSERT_NE(x, 0u);
  std::string tree = Shell("xwininfo -root -tree");
  // The size comes from the rectangle: 360 - 40 by 270 - 30. The class name stands twice because
  // WM_CLASS holds an instance and a class.
  EXPECT_NE(tree.find(Hex(x) + " \"Video Capture Window\": (\"TCapForm\" \"TCapForm\")  320x240+40+30"),
            std::string::npos)
      << tree;
  win::SetWindowTextA(h, "Recording");
  desktop->Sync(h);
  EXPECT_TRUE(Eventually([&] { return Shell("xwininfo -id " + Hex(x)).find("\"Recording\"") != std::string::npos; }));
  EXPECT_NE(Shell("xprop -id " + Hex(x) + " _NET_WM_NAME").find("\"Recording\""), std::string::npos);
  EXPECT_NE(Shell("xdotool search --class TCapForm"), "");
}

TEST_F(X11Test, HiddenWindowIsUnmappedAndAHiddenOneNeverAppears) {
  win::HWND h = TopLevel("TCapForm", "Shown", win::RECT{0, 0, 100, 100});
  win::HWND never = TopLevel("TSplash", "Never shown", win::RECT{0, 0, 50, 50}, false);
  xcb_window_t x = Shown(h);
  desktop->Sync(never);
  // A window that was never visible gets no X window at all, even after Sync.
  EXPECT_EQ(desktop->XWindowOf(never), 0u);
  win::ShowWindow(h, win::SW_HIDE);
  desktop->Sync(h);
  // Hiding only unmaps: the X window must still exist under the same id, or xwininfo would find
  // nothing to describe.
  EXPECT_TRUE(Eventually([&] { return Shell("xwininfo -id " + Hex(x)).find("IsUnMapped") != std::string::npos; }));
}

struct PresentCase {
  const char* name;
  bool shm;
};

class Presenting : public X11Test, public ::testing::WithParamInterface<PresentCase> {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // GTEST_SKIP returns only from the base SetUp, so without this check a skipped test would go
    // on to open a desktop.
    if (IsSkipped()) return;
    std::string error;
    // Replaces the desktop the base opened with one told whether to use shared memory. The old one
    // is released only once the new one is open.
    desktop = display::x11::Desktop::Open(nullptr, &error, GetParam().shm);
    ASSERT_TRUE(desktop) << error;
  }
};

TEST_P(Presenting, ServerHoldsThePixelsOfTheWindowAndOfAChildAtItsPlace) {
  const int w = 200, h = 150;
  win::HWND top = TopLevel("TCapForm", "Pixels", win::RECT{10, 10, 10 + w, 10 + h});
  win::HWND child = Child(top, win::RECT{30, 20, 130, 100});
  xcb_window_t x = Shown(top);
  // The shared memory case needs a server that offers it to this client; a fallback to plain
  // requests fails here.
  EXPECT_EQ(desktop->UsingShm(top), GetParam().shm);
  auto whole = Pattern(w, h, 1);
  ASSERT_TRUE(desktop->Present(top, reinterpret_cast<const uint8_t*>(whole.data()), w, h, w * 4));
  // Read once, without retrying, through another connection: Present must have brought the pixels
  // to the server before it returns.
  EXPECT_EQ(peer.Pixels(x, 0, 0, w, h), whole);
  auto inner = Pattern(100, 80, 2);
  ASSERT_TRUE(desktop->Present(child, reinterpret_cast<const uint8_t*>(inner.data()), 100, 80, 400));
  EXPECT_EQ(peer.Pixels(x, 30, 20, 100, 80), inner);
  // A piece of the top row, above the child's area, which starts at 30,20. It must still hold the
  // parent's pixels after the child's present.
  EXPECT_EQ(peer.Pixels(x, 0, 0, 30, 1), std::vector<uint32_t>(whole.begin(), whole.begin() + 30));
}

INSTANTIATE_TEST_SUITE_P(Ways, Presenting, ::testing::Values(PresentCase{"SharedMemory", true}, PresentCase{"PutImage", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Test, MaximisedOwnerlessWindowCoversTheScreenAndComesBack) {
  win::HWND h = TopLevel("TVideoRenderer", "ActiveMovie Window", win::RECT{50, 60, 370, 300});
  xcb_window_t x = Shown(h);
  win::ShowWindow(h, win::SW_SHOWMAXIMIZED);
  desktop->Sync(h);
  std::vector<int> screen{0, 0, desktop->ScreenWidth(), desktop->ScreenHeight()};
  // The server applies the change in its own time, so the geometry is polled. The order is x, y,
  // width, height.
  EXPECT_TRUE(Eventually([&] { return peer.Geometry(x) == screen; })) << ::testing::PrintToString(peer.Geometry(x));
  win::ShowWindow(h, win::SW_SHOWNORMAL);
  desktop->Sync(h);
  std::vector<int> before{50, 60, 320, 240};
  EXPECT_TRUE(Eventually([&] { return peer.Geometry(x) == before; })) << ::testing::PrintToString(peer.Geometry(x));
  win::RECT r;
  win::GetWindowRect(h, &r);
  // The window table must return to the old rectangle too, not just the X window: 50 + 320 = 370
  // and 60 + 240 = 300.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{50, 60, 370, 300}));
}

struct KeyCase {
  const char* name;
  const char* keys;  // xdotool key names
  // Message and virtual key code, in order of arrival.
  std::vector<std::pair<win::UINT, win::WPARAM>> expected;
};

class Keys : public X11Test, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, XtestKeysArriveAsKeyMessagesWithVirtualKeys) {
  win::HWND h = TopLevel("TCapForm", "Keys", win::RECT{0, 0, 200, 200});
  xcb_window_t x = Shown(h);
  // Keys sent through XTEST go to whichever window has the focus, so it is set first, and --sync
  // waits until it has arrived.
  Shell("xdotool windowfocus --sync " + std::to_string(x) + " key --clearmodifiers " + GetParam().keys);
  size_t want = GetParam().expected.size();
  // Stops at the expected number of key messages or at the time limit. Extra ones fetched in the
  // same round are kept and make the comparison below fail.
  auto got = Only(Collect([&](const auto& all) { return Only(all, {win::WM_KEYDOWN, win::WM_KEYUP, win::WM_SYSKEYDOWN, win::WM_SYSKEYUP}).size() >= want; }),
                  {win::WM_KEYDOWN, win::WM_KEYUP, win::WM_SYSKEYDOWN, win::WM_SYSKEYUP});
  std::vector<std::pair<win::UINT, win::WPARAM>> seen;
  for (const win::MSG& m : got) {
    EXPECT_EQ(m.hwnd, h);
    seen.emplace_back(m.message, m.wParam);
  }
  EXPECT_EQ(seen, GetParam().expected);
}

constexpr win::UINT D = win::WM_KEYDOWN, U = win::WM_KEYUP, SD = win::WM_SYSKEYDOWN, SU = win::WM_SYSKEYUP;
// In the last case Alt (0x12) is released before X. X goes down as a system key because Alt is
// held, but comes up as a plain key because Alt is already up.
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(KeyCase{"HomeEscapeSpace", "Home Escape space", {{D, 36}, {U, 36}, {D, 27}, {U, 27}, {D, 32}, {U, 32}}},
                      KeyCase{"EnterEndF1", "Return End F1", {{D, 13}, {U, 13}, {D, 35}, {U, 35}, {D, 112}, {U, 112}}},
                      KeyCase{"LetterAndDigit", "a 7", {{D, 'A'}, {U, 'A'}, {D, '7'}, {U, '7'}}},
                      KeyCase{"AltMakesSystemKeys", "alt+x", {{SD, 0x12}, {SD, 'X'}, {SU, 0x12}, {U, 'X'}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Test, ButtonsReachTheWindowUnderThePointerInItsClientCoordinates) {
  win::HWND top = TopLevel("TCapForm", "Mouse", win::RECT{0, 0, 300, 200});
  win::HWND child = Child(top, win::RECT{100, 50, 250, 150});
  xcb_window_t x = Shown(top);
  std::string id = std::to_string(x);
  // X numbers the buttons 1 left, 2 middle, 3 right. The left click comes last, so its release
  // marks the end of the sequence for Collect.
  Shell("xdotool mousemove --sync --window " + id + " 20 30 click 3 mousemove --sync --window " + id +
        " 110 70 click 2 click 1");
  auto got = Only(Collect([](const auto& all) { return Only(all, {win::WM_LBUTTONUP}).size() >= 1; }),
                  {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_RBUTTONDOWN, win::WM_RBUTTONUP, win::WM_MBUTTONDOWN,
                   win::WM_MBUTTONUP});
  // Has to be fatal: the loop below indexes got by the length of expected.
  ASSERT_EQ(got.size(), 6u);
  struct Seen {
    win::UINT msg;
    win::HWND hwnd;
    int x, y;
  };
  // The child starts at 100,50 in the parent, so the pointer at 110,70 is 10,20 in the child's own
  // coordinates.
  std::vector<Seen> expected{{win::WM_RBUTTONDOWN, top, 20, 30}, {win::WM_RBUTTONUP, top, 20, 30},
                             {win::WM_MBUTTONDOWN, child, 10, 20}, {win::WM_MBUTTONUP, child, 10, 20},
                             {win::WM_LBUTTONDOWN, child, 10, 20}, {win::WM_LBUTTONUP, child, 10, 20}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].message, expected[i].msg) << i;
    EXPECT_EQ(got[i].hwnd, expected[i].hwnd) << i;
    EXPECT_EQ(win::LOWORD(got[i].lParam), expected[i].x) << i;
    EXPECT_EQ(win::HIWORD(got[i].lParam), expected[i].y) << i;
  }
}

TEST_F(X11Test, QuickSecondClickIsADoubleClick) {
  win::HWND top = TopLevel("TCapForm", "Double", win::RECT{0, 0, 200, 200});
  xcb_window_t x = Shown(top);
  Shell("xdotool mousemove --sync --window " + std::to_string(x) + " 50 50 click --repeat 2 --delay 60 1");
  auto got = Only(Collect([](const auto& all) { return Only(all, {win::WM_LBUTTONUP}).size() >= 2; }),
                  {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_LBUTTONDBLCLK});
  std::vector<win::UINT> seen;
  for (auto& m : got) seen.push_back(m.message);
  // The second press comes as WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN, and each press still
  // has its own release.
  EXPECT_EQ(seen, (std::vector<win::UINT>{win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_LBUTTONDBLCLK, win::WM_LBUTTONUP}));
}

TEST_F(X11Test, DeleteWindowBecomesWmClose) {
  win::HWND h = TopLevel("TCapForm", "Close me", win::RECT{0, 0, 100, 100});
  xcb_window_t x = Shown(h);
  peer.SendDeleteWindow(x);
  auto got = Only(Collect([](const auto& all) { return !Only(all, {win::WM_CLOSE}).empty(); }), {win::WM_CLOSE});
  // One request gives exactly one WM_CLOSE. It stays undispatched, so the window lives on until
  // TearDown.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, h);
}

TEST_F(X11Test, MoveAndResizeFromOutsideReachTheTableAndTheOwner) {
  win::HWND h = TopLevel("TCapForm", "Configure", win::RECT{0, 0, 200, 100});
  xcb_window_t x = Shown(h);
  Shell("xdotool windowsize --sync " + std::to_string(x) + " 320 240 windowmove --sync " + std::to_string(x) + " 15 25");
  auto got = Collect([](const auto& all) {
    auto moves = Only(all, {win::WM_MOVE});
    // The resize is sent before the move, so once the move to x = 15 is in, the size messages
    // should be as well. Earlier moves may come first, hence the look at the last one.
    return !moves.empty() && win::LOWORD(moves.back().lParam) == 15;
  });
  auto sizes = Only(got, {win::WM_SIZE});
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(win::LOWORD(sizes.back().lParam), 320);
  EXPECT_EQ(win::HIWORD(sizes.back().lParam), 240);
  auto moves = Only(got, {win::WM_MOVE});
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(win::HIWORD(moves.back().lParam), 25);
  win::RECT r;
  win::GetWindowRect(h, &r);
  // The table's rectangle has followed without any dispatching: 15 + 320 = 335 and 25 + 240 = 265.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{15, 25, 335, 265}));
}

TEST_F(X11Test, ExposeAsksForAPaint) {
  win::HWND h = TopLevel("TCapForm", "Paint", win::RECT{0, 0, 100, 100});
  Shown(h);
  // Mapping the window is trigger enough, as the server then sends an expose. There may be
  // several, so only the first message is looked at.
  auto got = Only(Collect([](const auto& all) { return !Only(all, {win::WM_PAINT}).empty(); }), {win::WM_PAINT});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].hwnd, h);
}

}  // namespace

namespace {

// Uses no fixture: the server is the test's own, so this runs even without DISPLAY.
TEST(X11Lost, ServerGoingAwayAsksTheMainWindowToCloseAndNothingHangs) {
  x11test::PrivateXvfb server;
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  std::string error;
  std::unique_ptr<display::x11::Desktop> desktop;
  // A fresh server may still be setting up its sockets.
  Eventually([&] { return (desktop = display::x11::Desktop::Open(server.Name().c_str(), &error)) != nullptr; });
  ASSERT_TRUE(desktop) << error;
  win::WindowDesc d;
  d.className = "TCapForm";
  d.rect = win::RECT{0, 0, 320, 240};
  d.style = win::WS_VISIBLE;
  win::HWND main = win::CreateWindowDesc(d);
  // Names the window that is to receive WM_CLOSE when the server is lost.
  win::SetCloseSignalTarget(main);
  desktop->Sync(main);
  std::vector<uint32_t> frame(320 * 240, 0x336699);
  // Shows that the connection works before the server goes, so the failure further down comes from
  // the loss.
  ASSERT_TRUE(desktop->Present(main, reinterpret_cast<const uint8_t*>(frame.data()), 320, 240, 320 * 4));
  // Returns only when the server process has ended.
  server.Kill();
  auto got = Only(Collect([](const auto& all) { return !Only(all, {win::WM_CLOSE}).empty(); }), {win::WM_CLOSE});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, main);
  EXPECT_TRUE(desktop->Lost());
  // Whatever comes after fails at once.
  EXPECT_FALSE(desktop->Present(main, reinterpret_cast<const uint8_t*>(frame.data()), 320, 240, 320 * 4));
  win::SetWindowTextA(main, "after");
  // Sync, and the destructor after it, must return on the dead connection as well; a hang here
  // would stall the whole test program.
  desktop->Sync(main);
  desktop.reset();
  // Cleared before the window is destroyed, so that no later signal is aimed at a dead handle.
  win::SetCloseSignalTarget(nullptr);
  win::DestroyWindow(main);
}

}  // namespace
