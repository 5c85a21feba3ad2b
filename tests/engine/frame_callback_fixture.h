// A stand-in streaming side for the frame callback: DIB-section samples with the simulated
// camera's picture (its frame number drawn in), a memory DC, and the callback called as the
// grabber calls it, on the test's thread or a streaming thread of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/component_state.h"
#include "engine/frame_callback.h"
#include "engine/frame_progress.h"
#include "engine/grabber_loading.h"
#include "engine_fixture.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/uuids.h"
#include "platform/win/gdi.h"
#include "platform/win/gdi_objects.h"
#include "support/shell.h"

namespace enginetest {

struct Sample {
  win::HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  win::BITMAPINFOHEADER header;
  int width = 0, height = 0;
  devices::FrameDrawer drawer;
  Sample(int w, int h) : width(w), height(h) {
    win::BITMAPINFO info{};
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biBitCount = 24;
    bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    header = info.bmiHeader;
    header.biSizeImage = win::DibImageSize(header);
    drawer.Configure(w, h, dshow::MEDIASUBTYPE_RGB24);
  }
  ~Sample() { win::DeleteObject(bitmap); }
  void Draw(uint32_t number) { drawer.Draw(static_cast<uint8_t*>(bits), number); }
  lumicor::TSampleDib Dib() const {
    return {&header, nullptr, static_cast<const uint8_t*>(bits)};
  }
};

// Pixels of any bitmap handle, top row first, as 0x00BBGGRR.
inline uint32_t PixelOf(win::HBITMAP bitmap, int x, int y) {
  auto b = win::gdi::LookupAs<win::gdi::Bitmap>(bitmap, win::gdi::Kind::Bitmap);
  if (!b) return 0xFFFFFFFF;
  const uint8_t* p = b->view.Row(y) + x * (b->view.bpp / 8);
  return p[0] << 16 | p[1] << 8 | p[2];
}

inline int64_t FrameNumberIn(win::HBITMAP bitmap) {
  auto b = win::gdi::LookupAs<win::gdi::Bitmap>(bitmap, win::gdi::Kind::Bitmap);
  if (!b || b->view.bpp != 24) return -2;
  return devices::ReadFrameNumber(b->view.bits, b->view.width, b->view.height, dshow::MEDIASUBTYPE_RGB24);
}

using testsupport::Shell;

class FrameCallbackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    component = NewComponent();
    dc = win::CreateCompatibleDC(nullptr);
    // A running preview graph that holds the grabber.
    lc().GrabberBlock = &block;
    lc().Mode = lumicor::md_Previewing;
    lc().MediaState = 2;
  }
  void TearDown() override {
    lc().MediaState = 0;
    lc().GrabberBlock = nullptr;
    lc().Mode = lumicor::md_Idle;
    win::DeleteDC(dc);
    EngineTest::TearDown();
  }
  lumicor::TLC& lc() { return component->State(); }
  // One sample through the callback; the picture carries the number.
  void Frame(Sample& s, uint32_t number, int64_t start) {
    s.Draw(number);
    lumicor::FrameCallback(lc(), start, static_cast<int32_t>(s.header.biSizeImage), s.bitmap, dc, s.Dib());
  }
  lumicor::TLumicor* component = nullptr;
  win::HDC dc = nullptr;
  grabber::GrabberControlBlock block;
};

}  // namespace enginetest
