// The X11 backend installed as the window table's display: forms painted in their colours
// reach the server, a streaming thread presents without the main thread, the clipboard is
// read by another X client, and a server that goes away closes the module.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <fstream>

#include "platform/display/composite.h"
#include "platform/display/x11_display.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "platform/win/clipboard.h"
#include "platform/win/surface.h"
#include "support/temp_dir.h"
#include "tests/x11/x11_fixture.h"

namespace {

using x11test::Collect;
using x11test::Eventually;
using x11test::Only;
using x11test::Peer;
using x11test::Shell;

// Checks the installed X11 display from outside: a test works through the window table, the forms
// or the clipboard, and a second connection, xclip or the system's segment list shows what came of
// it. The fixture starts the display before each test and stops it afterwards. It runs no message
// loop of its own, so tests that need events dispatched call Pump. The clipboard tests sit blocked
// in Shell while xclip asks, so the answers must come without the test thread's help.
class X11Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (./test.sh starts one)";
    std::string error;
    ASSERT_TRUE(display::StartX11Display(nullptr, &error)) << error;
    ASSERT_TRUE(peer.Ok());
  }
  // Also runs after a skipped SetUp, and after the test that has already stopped the display
  // itself, so both calls must cope with no display running.
  void TearDown() override {
    win::EmptyClipboard();
    display::StopX11Display();
  }
  // Dispatches what arrives for `ms`, as a message loop would.
  static void Pump(int ms = 100) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      win::MSG m;
      while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&m);
      // Waiting in short slices gets the deadline looked at even when no message comes. Pump does
      // not return early once the queue is empty.
      win::WaitMessageFor(10);
    }
  }
  // The cast is unchecked, so this holds only while the X11 display is installed. The reference
  // stays good just as long as the installed backend lives, so don't keep it across
  // StopX11Display.
  static display::x11::Desktop& Desktop() {
    return std::static_pointer_cast<display::X11Display>(win::CurrentDisplayBackend())->desktop();
  }
  // Reads the whole window from its own corner. The result is empty when the server refuses the
  // read, for example before the window is viewable, so a comparison inside Eventually simply
  // fails and is tried again.
  std::vector<uint32_t> ServerPixels(win::HWND top) {
    win::RECT r;
    win::GetWindowRect(top, &r);
    return peer.Pixels(Desktop().XWindowOf(top), 0, 0, r.right - r.left, r.bottom - r.top);
  }
  // Connects while the fixture is constructed, before SetUp looks at DISPLAY. xcb_connect returns
  // an object even when it fails, so a skipped test can still destroy it.
  Peer peer;
};

class Form : public vcl::TForm {
 public:
  explicit Form(vcl::TComponent* owner) : vcl::TForm(owner) {}
  std::string ClassName() const override { return "TCapForm"; }
};

TEST_F(X11Backend, ScreenIsTheRootWindow) {
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(peer.Raw())).data;
  EXPECT_EQ(vcl::Screen().Width(), root->width_in_pixels);
  EXPECT_EQ(vcl::Screen().Height(), root->height_in_pixels);
}

TEST_F(X11Backend, ServerShowsTheFormsSurfacesAndAPanelTurningRed) {
  Form form(nullptr);
  form.SetBounds(20, 20, 240, 180);
  form.SetCaption("Video Capture Window");
  vcl::TPanel panel(&form);
  panel.SetParent(&form);
  panel.SetBounds(20, 10, 200, 160);
  panel.Handle();
  form.Show();
  win::HWND top = form.Handle();
  ASSERT_TRUE(Eventually([&] {
    // Painting is driven by messages to this thread, so each try has to pump before it compares.
    Pump(20);
    return ServerPixels(top) == display::Composite(top).pixels;
  }));
  // The panel's raised bevel: lit above, shadowed below, its face inside.
  display::Image shown = display::Composite(top);
  // The panel covers x 20 to 219 and y 10 to 169 of the form, so these points lie on its top row,
  // on its bottom row and well inside.
  EXPECT_EQ(shown.At(30, 10), 0xFFFFFFu);
  EXPECT_EQ(shown.At(30, 169), 0xA0A0A0u);
  EXPECT_EQ(shown.At(100, 80), 0xF0F0F0u);
  panel.SetColor(vcl::clRed);
  EXPECT_TRUE(Eventually([&] {
    Pump(20);
    // The panel's middle: 20 + 100 across and 10 + 80 down.
    return peer.Pixels(Desktop().XWindowOf(top), 120, 90, 1, 1) == std::vector<uint32_t>{0xFF0000};
  }));
  EXPECT_EQ(ServerPixels(top), display::Composite(top).pixels);
}

TEST_F(X11Backend, StreamingThreadPresentsWhileTheMainThreadWaits) {
  win::WindowDesc d;
  d.className = "TCapForm";
  d.rect = win::RECT{0, 0, 160, 120};
  d.style = win::WS_VISIBLE;
  win::HWND top = win::CreateWindowDesc(d);
  d.className = "VideoRenderer";
  d.parent = top;
  d.style = win::WS_CHILD | win::WS_VISIBLE;
  d.rect = win::RECT{16, 8, 144, 104};
  win::HWND video = win::CreateWindowDesc(d);
  // Shown and its first expose repainted, so no repaint from before the frames comes after them.
  ASSERT_TRUE(Eventually([&] {
    xcb_window_t x = Desktop().XWindowOf(top);
    auto* a = x ? xcb_get_window_attributes_reply(peer.Raw(), xcb_get_window_attributes(peer.Raw(), x), nullptr) : nullptr;
    bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }));
  Pump(100);
  std::atomic<bool> done{false};
  std::thread streaming([&] {
    for (uint32_t frame = 1; frame <= 5; ++frame) {
      {
        // The inner block ends the lock before SurfacePresented is called, so the frame is
        // complete and released by then.
        auto px = win::GetWindowSurface(video)->Lock();
        for (int y = 0; y < px.Height(); ++y) {
          auto* row = reinterpret_cast<uint32_t*>(px.Row(y));
          // No colour byte overflows into the next: frame 5 gives 0x50A0F0. The top byte stays
          // zero, as in what Peer::Pixels returns.
          std::fill(row, row + px.Width(), 0x102030u * frame);
        }
      }
      win::SurfacePresented(video);
    }
    done = true;
  });
  // The main thread pumps nothing meanwhile.
  streaming.join();
  ASSERT_TRUE(done);
  // Read once, without retrying: the fifth frame must have reached the server by the time the
  // thread has ended. The child's rectangle 16,8 to 144,104 makes the 128 x 96 area.
  auto pixels = peer.Pixels(Desktop().XWindowOf(top), 16, 8, 128, 96);
  EXPECT_EQ(pixels, std::vector<uint32_t>(128 * 96, 0x102030u * 5));
  win::DestroyWindow(top);
}

// Decodes to 0x00RRGGBB: BGRA bytes read as little-endian words put alpha on top, and the mask
// drops it. On failure the result is empty and w and h keep the caller's values.
std::vector<uint32_t> DecodePng(const std::string& bytes, int* w, int* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  img.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> px(img.width * img.height);
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  for (uint32_t& p : px) p &= 0xFFFFFF;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return px;
}

// A fixed seed gives the same pixels on every run. The shift leaves 24 bits, so the top byte is
// zero. Noise hardly compresses, which keeps the full HD PNG at several megabytes.
std::vector<uint32_t> Noise(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  uint32_t s = 12345;
  for (uint32_t& p : px) p = (s = s * 1103515245u + 12345u) >> 8;
  return px;
}

struct ClipCase {
  const char* name;
  int w, h;  // 1920 x 1080 goes out in INCR parts
};

class X11Clipboard : public X11Backend, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(X11Clipboard, AnotherClientReadsTheBitmapAsPngAndBmpAfterTheSourceIsFreed) {
  testsupport::TempDir dir;
  const int w = GetParam().w, h = GetParam().h;
  auto source = std::make_unique<std::vector<uint32_t>>(Noise(w, h));
  std::vector<uint32_t> expected = *source;
  for (uint32_t& p : expected) p &= 0xFFFFFF;
  ASSERT_TRUE(win::SetClipboardImage(w, h, source->data(), w * 4));
  // Freed before xclip asks, so the clipboard has to answer from pixels of its own.
  source.reset();
  std::string targets = Shell("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  int pw = 0, ph = 0;
  auto png = DecodePng(Shell("xclip -selection clipboard -t image/png -o"), &pw, &ph);
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  EXPECT_TRUE(png == expected) << "png pixels differ";
  Shell("xclip -selection clipboard -t image/bmp -o > " + dir.File("clip.bmp"));
  std::string rgb = Shell("convert " + dir.File("clip.bmp") + " -depth 8 rgb:- 2>/dev/null");
  // Three bytes a pixel; this must hold before the loop below indexes rgb.
  ASSERT_EQ(rgb.size(), expected.size() * 3);
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Plain char may be signed: without the cast a byte 0xF0 would widen to 0xFFFFFFF0 and spill
    // into the other colours.
    uint32_t p = static_cast<uint8_t>(rgb[i * 3]) << 16 | static_cast<uint8_t>(rgb[i * 3 + 1]) << 8 |
                 static_cast<uint8_t>(rgb[i * 3 + 2]);
    // Counting gives one failure at the end instead of up to 2,073,600 of them.
    differing += p != expected[i];
  }
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11Clipboard,
                         ::testing::Values(ClipCase{"Small", 64, 48}, ClipCase{"FullHd", 1920, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Backend, TextGoesOutAsUtf8AndAnotherCopyTakesTheSelection) {
  ASSERT_TRUE(win::SetClipboardText("Vídeo 1"));
  EXPECT_EQ(Shell("xclip -selection clipboard -t UTF8_STRING -o"), "Vídeo 1");
  EXPECT_EQ(Shell("xclip -selection clipboard -t TARGETS -o").find("image/png"), std::string::npos);
  // The first xclip takes the selection away from this process, and the sleep gives it time to do
  // so. With -loops 1 it serves the one paste that follows and exits.
  Shell("printf other | xclip -selection clipboard -i -loops 1 & sleep 0.2; xclip -selection clipboard -o; wait");
  // Ours again once the module copies anew.
  ASSERT_TRUE(win::SetClipboardText("again"));
  EXPECT_EQ(Shell("xclip -selection clipboard -t UTF8_STRING -o"), "again");
}

// Segments this process created that the system still holds.
int OurShmSegments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long key, id, perms, size, cpid;
    f >> key >> id >> perms >> size >> cpid;
    // Matching on the creator's pid counts segments left by earlier tests of this process too, but
    // not the server's own.
    if (cpid == getpid()) ++n;
  }
  return n;
}

TEST_F(X11Backend, FastResizesHugeAndEmptyWindowsLeaveNoSharedMemory) {
  win::WindowDesc d;
  d.className = "TCapForm";
  d.rect = win::RECT{0, 0, 100, 100};
  d.style = win::WS_VISIBLE;
  win::HWND top = win::CreateWindowDesc(d);
  const int sizes[][2] = {{0, 0}, {5000, 4000}, {1, 1}, {0, 50}, {1280, 1024}, {33000, 10}, {640, 480}};
  for (int i = 0; i < 140; ++i) {
    const int* s = sizes[i % 7];
    // The offsets vary the sizes from round to round. Step 0 gives 0 x 0, step 35 gives 9 x 0,
    // step 52 gives 0 x 52 and step 5 gives 33005 x 10, which is wider than a signed 16-bit
    // coordinate can reach.
    int w = s[0] + (i % 13), h = s[1] + (i % 5);
    win::SetWindowPos(top, nullptr, 0, 0, w, h, win::SWP_NOZORDER);
    {
      auto px = win::GetWindowSurface(top)->Lock();
      // An empty surface has nothing to fill, but it is still presented below.
      if (px.Width() > 0 && px.Height() > 0) std::memset(px.Bits(), i, static_cast<size_t>(px.Stride()) * px.Height());
    }
    win::SurfacePresented(top);
  }
  Pump(50);
  // One window is left, so at most its current segment may remain after 140 resizes.
  EXPECT_LE(OurShmSegments(), 1);
  win::DestroyWindow(top);
  // Stopped here rather than in TearDown so that the count can be seen to fall to zero.
  display::StopX11Display();
  EXPECT_TRUE(Eventually([] { return OurShmSegments() == 0; }));
}

}  // namespace
