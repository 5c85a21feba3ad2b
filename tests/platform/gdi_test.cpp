// Device contexts and DIB sections: the selection rules, deletion, GetObject of a DIB
// section, the pixel layout of each format in memory (row order, bit fields), sections
// shared through a mapping, refused headers, nearest-neighbour blits with clipping, and
// distinct DCs drawing on distinct threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/gdi.h"
#include "platform/win/gdi_objects.h"

namespace win {
namespace {

// Checks device contexts and bitmaps by drawing through the GDI calls and then looking at pixels,
// raw memory and return values. Tables of formats and refused headers feed the parameterised
// tests, while the DeviceContext tests walk through selection, shared mappings, scaling and
// threads. Most tests take a count of live objects at the start and compare it at the end, so each
// bitmap, pen, brush, mapping and DC has to be given back. A bitmap can be deleted only after its
// DC has let go of it, which sets the order of the clean-up.
struct Format {
  const char* name;
  WORD bpp;
  DWORD compression;
  DWORD masks[3];
  bool topDown;
  // Red as the bytes of one pixel in memory.
  std::vector<BYTE> red;
};

// Fills a header for the given format. A negative height asks for rows stored from the top down,
// and the three channel masks go where a BI_BITFIELDS header keeps them, directly after the header
// proper.
BITMAPINFO Info(const Format& f, LONG w, LONG h) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = f.topDown ? -h : h;
  info.bmiHeader.biBitCount = f.bpp;
  info.bmiHeader.biCompression = f.compression;
  std::memcpy(info.bmiColors, f.masks, sizeof f.masks);
  return info;
}

// Adds up all the kinds these tests create, so that comparing two totals reveals an object left
// behind or freed once too often.
long LiveObjects() {
  return gdi::LiveObjectCount(gdi::Kind::Bitmap) + gdi::LiveObjectCount(gdi::Kind::Pen) +
         gdi::LiveObjectCount(gdi::Kind::Brush) + gdi::LiveObjectCount(gdi::Kind::Mapping) + gdi::LiveDcCount();
}

class DibFormat : public ::testing::TestWithParam<Format> {};

TEST_P(DibFormat, PixelsLandWhereTheHeaderSaysAndReadBack) {
  const Format& f = GetParam();
  long before = LiveObjects();
  // An odd width makes row padding visible: at 24 bits five pixels take 15 bytes, and the row is
  // padded to 16.
  BITMAPINFO info = Info(f, 5, 3);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  ASSERT_NE(bits, nullptr);

  DIBSECTION ds;
  // GetObjectA returns the number of bytes it filled; the full DIBSECTION size shows that the
  // bitmap is known as a DIB section and not as a plain bitmap.
  ASSERT_EQ(GetObjectA(bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
  LONG stride = static_cast<LONG>(DibRowBytes(5, f.bpp));
  EXPECT_EQ(ds.dsBm.bmWidth, 5);
  EXPECT_EQ(ds.dsBm.bmHeight, 3);
  EXPECT_EQ(ds.dsBm.bmWidthBytes, stride);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, f.bpp);
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(stride * 3));
  EXPECT_EQ(ds.dsBmih.biCompression, f.compression);
  EXPECT_EQ(ds.dsBmih.biHeight, f.topDown ? -3 : 3);

  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(SelectObject(dc, bmp), nullptr);
  // Top row of the picture, second pixel: the first row in memory only when top-down.
  SetPixel(dc, 1, 0, RGB(255, 0, 0));
  // Finds the pixel in memory by hand. Bottom-up storage puts the top row last, so for 24 bits the
  // second pixel starts at 2 * 16 + 3 = 35 bytes.
  size_t row = f.topDown ? 0 : 2;
  const BYTE* p = static_cast<const BYTE*>(bits) + row * stride + f.bpp / 8;
  EXPECT_EQ(std::vector<BYTE>(p, p + f.bpp / 8), f.red);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));  // zero filled
  // Valid x runs from 0 to 4, so 5 is the first column outside.
  EXPECT_EQ(GetPixel(dc, 5, 0), CLR_INVALID);
  // 16 bits keep the top five (or six) bits of each channel; full scale reads back as 255.
  SetPixel(dc, 2, 2, RGB(0x87, 0xFF, 0x0F));
  COLORREF got = GetPixel(dc, 2, 2);
  // With five bits a channel, 0x87 keeps 0x80 and 0x0F keeps 0x08. The low three bits depend on
  // how the value is widened again, so they are masked off; full green must still come back as
  // 0xFF.
  if (f.bpp == 16) {
    EXPECT_EQ(GetRValue(got) & 0xF8, 0x80);
    EXPECT_EQ(GetGValue(got), 0xFF);
    EXPECT_EQ(GetBValue(got) & 0xF8, 0x08);
  } else {
    EXPECT_EQ(got, RGB(0x87, 0xFF, 0x0F));
  }
  // The bitmap is still selected here, so the DC has to go first or DeleteObject would refuse.
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_EQ(LiveObjects(), before);
}

// Red is listed in little-endian byte order: 0x7C00 in the 555 layout is 00 7C, and 0xF800 in 565
// is 00 F8. At 24 and 32 bits the bytes run blue, green, red. Fields555 spells out the masks that
// plain 16-bit BI_RGB implies, so it must give the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, DibFormat,
    ::testing::Values(Format{"Rgb555", 16, BI_RGB, {}, false, {0x00, 0x7C}},
                      Format{"Rgb555TopDown", 16, BI_RGB, {}, true, {0x00, 0x7C}},
                      Format{"Fields565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, false, {0x00, 0xF8}},
                      Format{"Fields565TopDown", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, true, {0x00, 0xF8}},
                      Format{"Fields555", 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, false, {0x00, 0x7C}},
                      Format{"Rgb24", 24, BI_RGB, {}, false, {0x00, 0x00, 0xFF}},
                      Format{"Rgb24TopDown", 24, BI_RGB, {}, true, {0x00, 0x00, 0xFF}},
                      Format{"Rgb32", 32, BI_RGB, {}, false, {0x00, 0x00, 0xFF, 0x00}},
                      Format{"Fields32", 32, BI_BITFIELDS, {0xFF0000, 0x00FF00, 0x0000FF}, true, {0x00, 0x00, 0xFF, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// A header that CreateDIBSection has to turn down; the fields are copied unchanged into the
// BITMAPINFO.
struct Refused {
  const char* name;
  LONG width;
  LONG height;
  WORD bpp;
  DWORD compression;
  DWORD masks[3];
};

class RefusedHeader : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedHeader, MakesNoBitmap) {
  const Refused& r = GetParam();
  long before = LiveObjects();
  BITMAPINFO info;
  info.bmiHeader.biWidth = r.width;
  info.bmiHeader.biHeight = r.height;
  info.bmiHeader.biBitCount = r.bpp;
  info.bmiHeader.biCompression = r.compression;
  std::memcpy(info.bmiColors, r.masks, sizeof r.masks);
  // Starts as a non-null value so that the check below can tell whether the failed call cleared
  // it.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(LiveObjects(), before);
}

// Each row breaks one rule. The overlapping masks share bit 0x0800 between red and green. Huge
// would take 30000 * 30000 * 4 = 3,600,000,000 bytes, more than a signed 32-bit size can hold.
INSTANTIATE_TEST_SUITE_P(Headers, RefusedHeader,
                         ::testing::Values(Refused{"ZeroWidth", 0, 10, 24, BI_RGB, {}},
                                           Refused{"ZeroHeight", 10, 0, 24, BI_RGB, {}},
                                           Refused{"NegativeWidth", -4, 10, 32, BI_RGB, {}},
                                           Refused{"Palette8", 10, 10, 8, BI_RGB, {}},
                                           Refused{"FieldsOn24", 10, 10, 24, BI_BITFIELDS, {0xF800, 0x07E0, 0x1F}},
                                           Refused{"OverlappingMasks", 10, 10, 16, BI_BITFIELDS, {0xF800, 0x0FE0, 0x1F}},
                                           Refused{"MissingMask", 10, 10, 16, BI_BITFIELDS, {0xF800, 0, 0x1F}},
                                           Refused{"Huge", 30000, 30000, 32, BI_RGB, {}},
                                           Refused{"Compressed", 10, 10, 24, 1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceContext, SelectionRulesAndDeletion) {
  long before = LiveObjects();
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 8, 8);
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  // The bitmap that was in the DC is kept because selecting it again is the way to release bmp
  // later on.
  HGDIOBJ initial = SelectObject(a, bmp);
  ASSERT_NE(initial, nullptr);  // a new memory DC holds a 1x1 stock bitmap
  EXPECT_EQ(GetObjectType(initial), OBJ_BITMAP);
  EXPECT_EQ(SelectObject(b, bmp), nullptr) << "a bitmap is selected in one DC at a time";
  EXPECT_FALSE(DeleteObject(bmp)) << "a selected bitmap is not deleted";
  // SelectObject returns what was selected before, which here is the same bitmap.
  EXPECT_EQ(SelectObject(a, bmp), bmp);  // again into the same DC: fine
  EXPECT_EQ(SelectObject(a, initial), bmp);
  EXPECT_NE(SelectObject(b, bmp), nullptr);  // free again, so b may take it

  // The screen DC follows other rules: it takes no bitmap and is given back with ReleaseDC, which
  // succeeds once and then returns 0.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(SelectObject(screen, bmp), nullptr) << "the screen DC keeps its surface";
  EXPECT_FALSE(DeleteDC(screen));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 0);

  // A pen deleted while selected stays usable by that DC until it lets go of it.
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  HGDIOBJ oldPen = SelectObject(b, pen);
  EXPECT_EQ(GetObjectType(oldPen), OBJ_PEN);
  // Deletion reports success at once and the handle stops being valid, though the DC goes on
  // drawing with the pen.
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(GetObjectType(pen), 0u);
  // With no brush the rectangle is outline only, so the green at (0, 0) can come only from the
  // deleted pen.
  SelectObject(b, GetStockObject(NULL_BRUSH));
  Rectangle(b, 0, 0, 8, 8);
  EXPECT_EQ(GetPixel(b, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(SelectObject(b, pen), nullptr) << "a deleted handle is gone";
  // Deleting a stock object reports success but changes nothing, as the next check shows.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN) << "stock objects stay";

  EXPECT_TRUE(DeleteDC(a));
  EXPECT_FALSE(DeleteDC(a));
  EXPECT_EQ(SelectObject(a, bmp), nullptr) << "a deleted DC's handle is refused";
  EXPECT_EQ(SetBkMode(a, OPAQUE), 0);
  // Bitmap bmp is still selected in b, so b must be deleted before it.
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_EQ(LiveObjects(), before);
}

// One mapping of 128 bytes holds two images of 64. Two sections view the first image and a third
// views the second, so writes must show up in exactly the sections that cover the same bytes.
TEST(DeviceContext, SectionsOverOneMappingShareTheirPixelsAndOutliveItsHandle) {
  long before = LiveObjects();
  BITMAPINFO info = Info(Format{"", 32, BI_RGB, {}, true, {}}, 4, 4);
  DWORD image = 4 * 4 * 4;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, image * 2, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* first = nullptr;
  void* again = nullptr;
  void* second = nullptr;
  HBITMAP a = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &first, mapping, 0);
  HBITMAP a2 = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &again, mapping, 0);
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &second, mapping, image);
  ASSERT_TRUE(a && a2 && b);
  // Offset 68 is a multiple of four, but 68 + 64 = 132 runs past the 128 bytes, so the length is
  // the reason for refusal.
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, mapping, image + 4), nullptr)
      << "a view past the mapping's end";
  // Here the view would fit, since 2 + 64 is 66; it is refused because the offset is not a
  // multiple of four.
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, mapping, 2), nullptr);
  DIBSECTION ds;
  GetObjectA(b, sizeof ds, &ds);
  EXPECT_EQ(ds.dshSection, mapping);
  EXPECT_EQ(ds.dsOffset, image);
  // Closed before the memory is touched: the sections must keep the pixels alive without the
  // handle.
  EXPECT_TRUE(CloseHandle(mapping));
  static_cast<BYTE*>(first)[0] = 0x5A;
  EXPECT_EQ(static_cast<BYTE*>(again)[0], 0x5A) << "two views of one mapping";
  EXPECT_EQ(static_cast<BYTE*>(second)[0], 0x00);
  for (HBITMAP h : {a, a2, b}) EXPECT_TRUE(DeleteObject(h));
  EXPECT_FALSE(CloseHandle(mapping));
  // The mapping is in the total too, so this also shows that the last section to go lets its
  // memory go.
  EXPECT_EQ(LiveObjects(), before);
}

TEST(DeviceContext, StretchBltScalesByNearestNeighbourAndClips) {
  // A 4x2 source of distinct colours (32 bits) into a 565 target at twice the size.
  HBITMAP srcBmp = CreateCompatibleBitmap(nullptr, 4, 2);
  BITMAPINFO info = Info(Format{"", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, false, {}}, 10, 6);
  HBITMAP dstBmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  SelectObject(src, srcBmp);
  SelectObject(dst, dstBmp);
  // Gives each source pixel its own colour, using red steps of 64 and green of 0 or 255, which
  // remain distinct after the loss of low bits in the 565 target.
  auto colour = [](int x, int y) { return RGB(static_cast<BYTE>(x * 64), static_cast<BYTE>(y * 255), 0xF8); };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src, x, y, colour(x, y));
  // Twice the size at offset (1, 1) leaves a border one pixel wide that must stay black.
  ASSERT_TRUE(StretchBlt(dst, 1, 1, 8, 4, src, 0, 0, 4, 2, SRCCOPY));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      bool inside = x >= 1 && x < 9 && y >= 1 && y < 5;
      // Undoes the scaling: target x = 5 came from source column (5 - 1) / 2 = 2.
      COLORREF want = inside ? colour((x - 1) / 2, (y - 1) / 2) : RGB(0, 0, 0);
      COLORREF got = GetPixel(dst, x, y);
      // Red and blue keep five bits in the target and green six, hence the masks F8 and FC.
      EXPECT_EQ(GetRValue(got) & 0xF8, GetRValue(want) & 0xF8) << x << "," << y;
      EXPECT_EQ(GetGValue(got) & 0xFC, GetGValue(want) & 0xFC) << x << "," << y;
      EXPECT_EQ(GetBValue(got) & 0xF8, GetBValue(want) & 0xF8) << x << "," << y;
    }
  // Half outside on every side: only the part inside is written (ASan sees the rest).
  ASSERT_TRUE(StretchBlt(dst, -20, -20, 60, 60, src, 0, 0, 4, 2, SRCCOPY));
  // Target (0, 0) lies 20 pixels into a 60 pixel square: 20 * 4 / 60 gives column 1 and 20 * 2 /
  // 60 gives row 0.
  EXPECT_EQ(GetPixel(dst, 0, 0) & 0xF8F8F8, colour(1, 0) & 0xF8F8F8);
  // WHITENESS needs no source, so a null source DC is accepted here, while the SRCCOPY below must
  // fail with one.
  ASSERT_TRUE(BitBlt(dst, 0, 0, 10, 6, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(GetPixel(dst, 9, 5), RGB(255, 255, 255));
  EXPECT_FALSE(StretchBlt(dst, 0, 0, 4, 4, nullptr, 0, 0, 4, 4, SRCCOPY));
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(srcBmp);
  DeleteObject(dstBmp);
}

// Each thread draws with a DC, brush and bitmap of its own; what they share is the library's
// bookkeeping of handles, which the repeated creating and deleting puts under load.
TEST(DeviceContext, DistinctContextsDrawOnDistinctThreadsAtOnce) {
  long before = LiveObjects();
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      // The red values 40, 80, 120 and 160 differ by thread, so a pixel drawn by another thread
      // would be noticed.
      COLORREF mine = RGB(static_cast<BYTE>(40 * (t + 1)), 0, 0);
      HBITMAP bmp = CreateCompatibleBitmap(nullptr, 32, 32);
      for (int i = 0; i < 300; ++i) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bmp);
        HBRUSH brush = CreateSolidBrush(mine);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        SelectObject(dc, GetStockObject(NULL_PEN));
        // The right and bottom edges are exclusive and a null pen fills one pixel less, so 33
        // covers 0 to 31 and (31, 31) is the last pixel filled.
        Rectangle(dc, 0, 0, 33, 33);
        if (GetPixel(dc, 31, 31) != mine) wrong.fetch_add(1);
        // The brush and the bitmap are taken out of the DC before it is deleted; the bitmap is
        // needed again in the next round, where a new DC must be able to select it.
        SelectObject(dc, oldBrush);
        SelectObject(dc, old);
        DeleteObject(brush);
        DeleteDC(dc);
      }
      DeleteObject(bmp);
    });
  // Joining comes before both checks, since the threads write to wrong by reference and still hold
  // live objects until they end.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LiveObjects(), before);
}

}  // namespace
}  // namespace win
