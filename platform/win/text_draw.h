// Text drawing of the GDI layer: DrawText's layout (lines, word wrap, alignment, the "&"
// prefix, clipping) and monochrome glyphs written into a pixel view, so text pixels are exactly
// the text colour. Geometry is computed in 64 bits and clipped to the bitmap before any pixel
// is touched, so no rectangle makes it overflow or loop long.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/pixel_view.h"
#include "platform/win/types.h"

namespace win {

constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;

struct TextPaint {
  uint32_t textColor = 0x000000;  // 0x00BBGGRR
  uint32_t bkColor = 0xFFFFFF;
  bool opaque = false;            // fill each line's cell with bkColor
};

// Lays the text out in rect and draws it into the picture (nothing when it is not Valid);
// DT_CALCRECT only measures: rect's right and bottom become the text's extent. Returns the
// height of the text. text is UTF-8; stray bytes stand for themselves (Latin-1).
int32_t DrawTextOnPixels(const PixelView& picture, const FontFace& face, const TextPaint& paint,
                         std::string_view text, RECT& rect, UINT format);

// Width and height of one line of text (the "&" prefix is not applied).
void MeasureText(const FontFace& face, std::string_view text, int32_t* width, int32_t* height);

// Writes one colour into a pixel of any of the view's formats (16-bit by truncation).
void PutPixel(const PixelView& picture, int32_t x, int32_t y, uint32_t color);
// Fills a rectangle clipped to the picture; coordinates in 64 bits.
void FillRectClipped(const PixelView& picture, int64_t left, int64_t top, int64_t right, int64_t bottom,
                     uint32_t color);

// ---- the GDI calls: fonts as handles and text drawn on a device context ----------------------

// A font handle whose face is resolved now (on the calling thread); null for no font.
HFONT CreateFontIndirectA(const LOGFONTA* font);
// The face behind a font handle; null for a handle that is no font.
std::shared_ptr<const FontFace> FontFaceOf(HFONT font);
// The face used when a DC has no font selected: "MS Sans Serif" at its default size.
std::shared_ptr<const FontFace> DefaultFontFace();

// DrawText on the bitmap selected into dc with its font, text colour and background mode and
// colour. count -1 means up to the terminating zero. The height of the text; 0 on failure.
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int count, SIZE* size);

}  // namespace win
