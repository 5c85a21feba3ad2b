// The drawing calls of the window layer: device contexts, bitmaps and DIB sections, pens,
// brushes, blits, shapes, file mappings that back DIB sections. Handles index a table
// shared by every thread; distinct DCs may be used on distinct threads at once.
// Coordinates are DC pixels with y = 0 at the top of the picture, whatever the row order.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace win {

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
// The typed handles are the same values seen through their own type.
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
struct HDC__;
using HDC = HDC__*;
// A file mapping (the memory behind DIB sections shared between buffers and views).
struct HMAPPING__;
using HANDLE = HMAPPING__*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

using COLORREF = DWORD;  // 0x00BBGGRR
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;  // positive: bottom-up rows
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};

// The header, then (for BI_BITFIELDS) the red, green and blue masks as three DWORDs.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[3];
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3] = {};
  HANDLE dshSection = nullptr;
  DWORD dsOffset = 0;
};

// Bytes per row of a DIB (rows padded to 4 bytes); the image size of a header (biSizeImage
// when set, else computed; 0 for a header that describes no image or an absurd one).
DWORD DibRowBytes(LONG width, WORD bitCount);
DWORD DibImageSize(const BITMAPINFOHEADER& bmi);

// ---- device contexts -----------------------------------------------------------------

// GetDC(nullptr) is the screen: a 32-bit surface of the screen's size.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);
// Deselects what the DC holds; FALSE for a screen DC or an unknown handle.
BOOL DeleteDC(HDC dc);

// One slot each for a bitmap (memory DCs only), pen, brush and font; returns the previous
// object, or null: unknown handle, or a bitmap already selected in another DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_DC = 3;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
constexpr UINT OBJ_MEMDC = 10;
// OBJ_* of a handle, 0 when it is not a live object.
DWORD GetObjectType(HGDIOBJ object);
// A selected pen, brush or font goes when the DC lets go of it; a selected bitmap is not
// deleted (FALSE). Stock objects are never deleted (TRUE).
BOOL DeleteObject(HGDIOBJ object);
// BITMAP (or DIBSECTION when size allows, for a DIB section), LOGPEN, LOGBRUSH: bytes written.
int GetObjectA(HGDIOBJ object, int size, void* out);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);  // previous mode, 0 on failure
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);  // previous, CLR_INVALID on failure
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);

// ---- bitmaps -------------------------------------------------------------------------

constexpr UINT DIB_RGB_COLORS = 0;
// 16 (BI_RGB is 555; BI_BITFIELDS with masks), 24 or 32 bits. Without a section the bits
// are heap memory of this process; with one, a view of that mapping from offset (a
// multiple of 4). *bits receives the first pixel byte.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A 32-bit top-down DIB section of that size, zero filled.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Anonymous shared memory of the given size (the page file's stand-in): CreateFileMappingA
// with INVALID_HANDLE_VALUE and PAGE_READWRITE only. Null on failure.
constexpr DWORD PAGE_READWRITE = 0x04;
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          const char* name);
// Closes a mapping; views made from it (DIB sections) stay valid until they go.
BOOL CloseHandle(HANDLE handle);

// ---- pens and brushes ----------------------------------------------------------------

constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;
struct LOGPEN {
  UINT lopnStyle = PS_SOLID;
  POINT lopnWidth;  // x is the width
  COLORREF lopnColor = 0;
};
HPEN CreatePen(int style, int width, COLORREF color);

constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr UINT BS_HATCHED = 2;
constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;
struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  uintptr_t lbHatch = 0;
};
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// ---- drawing -------------------------------------------------------------------------

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// Nearest-neighbour scaling; both rectangles are clipped to their bitmaps. SRCCOPY,
// BLACKNESS and WHITENESS.
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);  // the colour set, CLR_INVALID outside
COLORREF GetPixel(HDC dc, int x, int y);                  // CLR_INVALID outside the bitmap
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Outline with the selected pen, interior with the selected brush; right and bottom are
// exclusive. A null pen fills one pixel less to the right and bottom.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);

}  // namespace win
