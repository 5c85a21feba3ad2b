// The window table as a display sees it: visibility through ancestors, maximising, one
// coalesced WM_PAINT, observers, the screen size, surfaces composed and saved as images.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/composite.h"
#include "platform/display/headless.h"
#include "platform/vcl/forms.h"
#include "platform/win/surface.h"
#include "platform/win/window.h"
#include "support/temp_dir.h"

using namespace win;

namespace {

// Makes test windows and owns them. They are destroyed newest first, so children go before their
// parents, and while log and onMessage still exist, because the window procedures use both through
// this.
struct Windows {
  std::vector<HWND> made;
  std::vector<std::string> log;
  ~Windows() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) DestroyWindow(*it);
  }
  HWND Make(HWND parent, RECT rect, DWORD style = WS_VISIBLE, HWND owner = nullptr) {
    WindowDesc d;
    d.className = "Test";
    d.parent = parent;
    d.owner = owner;
    d.rect = rect;
    // A window with a parent becomes a child window by itself. An owner does not have that effect:
    // an owned window stays top-level.
    d.style = style | (parent ? WS_CHILD : 0);
    d.proc = [this](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
      if (m == WM_PAINT) log.push_back("paint");
      if (m >= WM_USER) log.push_back("user" + std::to_string(m - WM_USER));
      // Runs after the log entry is written, so a test's own handler can react to a message that
      // is already recorded.
      if (onMessage) onMessage(h, m, w);
      return 0;
    };
    made.push_back(CreateWindowDesc(d));
    return made.back();
  }
  void Pump() {
    MSG m;
    // Limited to 100 messages, so a window that keeps asking to be painted fails its test instead
    // of hanging it.
    for (int i = 0; i < 100 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageA(&m);
  }
  std::function<void(HWND, UINT, WPARAM)> onMessage;
};

// The value is stored low byte first, as blue, green, red and an unused byte: 0x00FF0000 becomes
// 00 00 FF 00, which is red.
void Fill(HWND hwnd, uint32_t bgrx) {
  auto px = GetWindowSurface(hwnd)->Lock();
  for (int y = 0; y < px.Height(); ++y)
    for (int x = 0; x < px.Width(); ++x) std::memcpy(px.Row(y) + x * 4, &bgrx, 4);
}

struct VisibilityCase {
  bool grandparent, parent, child, expected;
};
class Visibility : public ::testing::TestWithParam<VisibilityCase> {};

// A window counts as visible only if it and all its ancestors are. After the all-visible case,
// each case hides exactly one level of the three.
TEST_P(Visibility, CountsEveryAncestor) {
  const auto& c = GetParam();
  Windows w;
  HWND top = w.Make(nullptr, {0, 0, 100, 100}, c.grandparent ? WS_VISIBLE : 0);
  HWND mid = w.Make(top, {0, 0, 50, 50}, c.parent ? WS_VISIBLE : 0);
  HWND leaf = w.Make(mid, {0, 0, 10, 10}, c.child ? WS_VISIBLE : 0);
  EXPECT_EQ(IsWindowVisible(leaf) != 0, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Tree, Visibility,
                         ::testing::Values(VisibilityCase{true, true, true, true},
                                           VisibilityCase{true, true, false, false},
                                           VisibilityCase{true, false, true, false},
                                           VisibilityCase{false, true, true, false}));

TEST(WindowTable, MaximisingAWindowWithoutOwnerCoversTheScreen) {
  // The screen size is shared by the whole process, which is why the test sets a full-size screen
  // again at its end.
  display::Headless().SetScreenSize(SIZE{800, 600});
  Windows w;
  HWND top = w.Make(nullptr, {10, 10, 110, 90}, 0);
  HWND owner = w.Make(nullptr, {0, 0, 50, 50});
  HWND owned = w.Make(nullptr, {5, 5, 55, 45}, 0, owner);
  HWND child = w.Make(owner, {1, 2, 21, 12}, 0);
  // Only the window with neither owner nor parent may grow to the screen; the other two have to
  // keep their rectangles.
  for (HWND h : {top, owned, child}) ShowWindow(h, SW_MAXIMIZE);
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 800, 600}));
  GetWindowRect(owned, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 5, 55, 45}));
  GetWindowRect(child, &r);
  // The child's rectangle reads the same in screen coordinates because its parent sits at 0, 0.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{1, 2, 21, 12}));
  EXPECT_EQ(GetWindowSurface(top)->Lock().Width(), 800);
  EXPECT_EQ(vcl::Screen().Width(), 800);
  EXPECT_EQ(vcl::Screen().Height(), 600);
  display::Headless().SetScreenSize(SIZE{1920, 1080});
}

TEST(WindowTable, InvalidationsCoalesceIntoOnePaintAfterThePostedMessages) {
  Windows w;
  HWND a = w.Make(nullptr, {0, 0, 10, 10});
  PostMessageA(a, WM_USER + 1, 0, 0);
  // Invalidated before the second message is posted, yet the paint comes last and only once: it
  // waits until the posted messages are done.
  for (int i = 0; i < 3; ++i) InvalidateRect(a, nullptr, TRUE);
  PostMessageA(a, WM_USER + 2, 0, 0);
  w.Pump();
  EXPECT_EQ(w.log, (std::vector<std::string>{"user1", "user2", "paint"}));
}

TEST(WindowTable, APaintHandlerThatInvalidatesGetsOneMorePaintNotAFlood) {
  Windows w;
  HWND a = w.Make(nullptr, {0, 0, 10, 10});
  int paints = 0;
  w.onMessage = [&](HWND h, UINT m, WPARAM) {
    // The count goes up only for WM_PAINT, and only the first paint invalidates. Its two calls
    // merge into one more paint, which invalidates nothing, so the total is 2 and the queue ends
    // up empty.
    if (m == WM_PAINT && ++paints == 1) {
      InvalidateRect(h, nullptr, TRUE);
      InvalidateRect(h, nullptr, TRUE);
    }
  };
  InvalidateRect(a, nullptr, TRUE);
  w.Pump();
  EXPECT_EQ(paints, 2);
  EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST(WindowTable, UpdateWindowPaintsAtOnceAndOnlyWhenDue) {
  Windows w;
  HWND a = w.Make(nullptr, {0, 0, 10, 10});
  // Nothing has been invalidated yet, so this must not paint.
  UpdateWindow(a);
  EXPECT_TRUE(w.log.empty());
  InvalidateRect(a, nullptr, TRUE);
  UpdateWindow(a);
  // Must add nothing to the log: the paint that was due has been used up by UpdateWindow.
  w.Pump();
  EXPECT_EQ(w.log, (std::vector<std::string>{"paint"}));
}

TEST(WindowTable, EveryObserverHearsTheChangesInOrderUntilRemoved) {
  Windows w;
  HWND a = w.Make(nullptr, {0, 0, 10, 10}, 0);
  std::vector<std::string> first, second;
  auto name = [](WindowChange c) {
    // Indexed by the enumeration's value, so the names have to stay in the order of WindowChange.
    const char* names[] = {"created", "renamed", "reparented", "destroyed", "moved",
                           "resized", "shown",   "hidden",     "restyled",  "presented"};
    return std::string(names[static_cast<int>(c)]);
  };
  int t1 = AddWindowObserver([&](HWND h, WindowChange c) { if (h == a) first.push_back(name(c)); });
  int t2 = AddWindowObserver([&](HWND h, WindowChange c) { if (h == a) second.push_back(name(c)); });
  // One call that changes position, width and visibility is reported as three changes: moved,
  // resized, shown.
  SetWindowPos(a, nullptr, 5, 5, 20, 10, SWP_NOZORDER | SWP_SHOWWINDOW);
  SetWindowTextA(a, "x");
  SetWindowStyle(a, WS_POPUP);
  SurfacePresented(a);
  // Removed just before the window is hidden, so the second list must end without "hidden" while
  // the first still gets it.
  RemoveWindowObserver(t2);
  ShowWindow(a, SW_HIDE);
  // Must come before the end of the test: the windows are destroyed after the two lists are gone,
  // and an observer still registered would write into them.
  RemoveWindowObserver(t1);
  EXPECT_EQ(first, (std::vector<std::string>{"moved", "resized", "shown", "renamed", "restyled", "presented", "hidden"}));
  EXPECT_EQ(second, (std::vector<std::string>{"moved", "resized", "shown", "renamed", "restyled", "presented"}));
}

TEST(WindowTable, ASurfaceTakesTheWindowSizeAtItsNextLock) {
  Windows w;
  HWND a = w.Make(nullptr, {0, 0, 4, 3});
  Fill(a, 0x00112233);
  // The surface keeps its old size until the next lock. Fill had left 0x33 in the first byte of
  // row 1, so the 0 found there shows that the old picture is not carried over.
  MoveWindow(a, 0, 0, 6, 2, TRUE);
  auto px = GetWindowSurface(a)->Lock();
  EXPECT_EQ(px.Width(), 6);
  EXPECT_EQ(px.Height(), 2);
  EXPECT_EQ(px.Row(1)[0], 0);  // new pixels start black
}

// A parent with a visible child (clipped at the parent's edge) and a hidden one.
struct Scene {
  Windows w;
  HWND top, child, hidden;
  Scene() {
    top = w.Make(nullptr, {0, 0, 40, 30});
    // Given in the parent's coordinates. The parent is 40 wide, so of columns 30 to 49 only 30 to
    // 39 can show, in rows 10 to 19.
    child = w.Make(top, {30, 10, 50, 20});
    hidden = w.Make(top, {0, 0, 10, 10}, 0);
    Fill(top, 0x00FF0000);     // red
    Fill(child, 0x0000FF00);   // green
    Fill(hidden, 0x000000FF);  // blue
  }
};

TEST(Composite, DrawsVisibleChildrenOverTheParentClippedToIt) {
  Scene s;
  display::Image img = display::Composite(s.top);
  ASSERT_EQ(img.width, 40);
  ASSERT_EQ(img.height, 30);
  EXPECT_EQ(img.At(0, 0), 0xFF0000u);   // the hidden child is not drawn
  // Probes around the child's visible part: a point inside it, its last visible corner, the column
  // just left of it and a row below it.
  EXPECT_EQ(img.At(35, 15), 0x00FF00u);
  EXPECT_EQ(img.At(39, 19), 0x00FF00u);
  EXPECT_EQ(img.At(29, 15), 0xFF0000u);
  EXPECT_EQ(img.At(35, 25), 0xFF0000u);
}

// What ImageMagick reads at a pixel, as "r,g,b".
std::string MagickPixel(const std::string& file, int x, int y) {
  // The channels come as fractions from 0 to 1 and are scaled to 0 to 255.
  std::string cmd = "convert '" + file + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)],%[fx:int(255*p{" +
                    std::to_string(x) + "," + std::to_string(y) + "}.b)]' info: 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  char buf[64] = {};
  // If the program is missing or fails, the result is empty, which matches no expected colour, so
  // the test fails and does not pass unnoticed.
  if (!p || !fgets(buf, sizeof buf, p.get())) return {};
  return buf;
}

// An independent reader catches errors that saving and loading with the same code would hide. Red
// at 0, 0 would come back as blue if the channels were swapped.
TEST(Composite, SavedImagesReadBackInAnotherReader) {
  testsupport::TempDir dir;
  Scene s;
  display::Image img = display::Composite(s.top);
  ASSERT_TRUE(display::SaveBmp(img, dir.File("w.bmp")));
  ASSERT_TRUE(display::SavePng(img, dir.File("w.png")));
  for (const char* name : {"w.bmp", "w.png"}) {
    EXPECT_EQ(MagickPixel(dir.File(name), 0, 0), "255,0,0") << name;
    EXPECT_EQ(MagickPixel(dir.File(name), 35, 15), "0,255,0") << name;
  }
  png_image png;
  // libpng's simplified interface requires the structure to be cleared and its version set before
  // the first call. Only the header is read here, and png_image_free gives up the reader that was
  // opened.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, dir.File("w.png").c_str()));
  EXPECT_EQ(png.width, 40u);
  EXPECT_EQ(png.height, 30u);
  png_image_free(&png);
  // The folder does not exist, so saving has to report failure.
  EXPECT_FALSE(display::SaveBmp(img, dir.File("missing/w.bmp")));
}

}  // namespace
