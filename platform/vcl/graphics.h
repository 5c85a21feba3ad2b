// Colours, fonts, pens, brushes, canvases and bitmaps of the class library. Pens and
// brushes make their GDI objects on demand (also on a streaming thread that draws with
// them), and make them anew after a change.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vcl/classes.h"
#include "platform/win/gdi.h"

namespace vcl {

// 0x00BBGGRR; values with the top bit set name system colours.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);

// Colour names as a form file writes them; other values are written as numbers.
bool ColorToIdent(TColor color, std::string* ident);
bool IdentToColor(const std::string& ident, TColor* color);
void AddColorProp(PropList& list, const std::string& name, std::function<TColor(TPersistent*)> get,
                  std::function<void(TPersistent*, TColor)> set, std::optional<TColor> defaultColor = {});

// The RGB value GDI gets for a colour: system colours through a fixed table.
win::COLORREF ColorToRGB(TColor color);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = uint32_t;  // bit mask of TFontStyle

class TFont : public TPersistent {
 public:
  TFont() = default;
  ~TFont() override;
  std::string ClassName() const override { return "TFont"; }
  void DefineProperties(PropList& list) override;
  void Assign(const TPersistent& source) override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; Changed(); }
  int Size() const { return size_; }
  void SetSize(int v) { size_ = v; height_ = -(v * 96 + 36) / 72; Changed(); }
  int Height() const { return height_; }
  void SetHeight(int v) { height_ = v; size_ = -(v * 72 - 48) / 96; Changed(); }
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; Changed(); }
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v) { style_ = v; Changed(); }
  int Charset() const { return charset_; }
  void SetCharset(int v) { charset_ = v; Changed(); }

  // The font as a GDI object, owned by this font and made again after a change.
  win::HFONT Handle();

  TNotifyEvent OnChange;

 private:
  void Changed() {
    FreeHandle();
    if (OnChange) OnChange(this);
  }
  void FreeHandle();
  win::HFONT handle_ = nullptr;
  std::string name_ = "MS Sans Serif";
  int size_ = 8;
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
  int charset_ = 1;  // DEFAULT_CHARSET
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

class TPen : public TPersistent {
 public:
  TPen() = default;
  ~TPen() override;
  std::string ClassName() const override { return "TPen"; }
  void DefineProperties(PropList& list) override;
  void Assign(const TPersistent& source) override;

  TColor Color() const { return color_; }
  void SetColor(TColor v);
  int Width() const { return width_; }
  void SetWidth(int v);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle v);
  // The pen as a GDI object, owned by this pen.
  win::HPEN Handle();

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::mutex handleLock_;
  win::HPEN handle_ = nullptr;
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = psSolid;
};

enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBrush : public TPersistent {
 public:
  TBrush() = default;
  ~TBrush() override;
  std::string ClassName() const override { return "TBrush"; }
  void DefineProperties(PropList& list) override;
  void Assign(const TPersistent& source) override;

  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle v);
  win::HBRUSH Handle();

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::mutex handleLock_;
  win::HBRUSH handle_ = nullptr;
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

class TBitmap;

// Drawing on a device context: a canvas either borrows a DC (SetHandle) or is a bitmap's.
class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;
  std::string ClassName() const override { return "TCanvas"; }

  win::HDC Handle() const { return dc_; }
  // Borrows dc (null detaches); the canvas never deletes it.
  void SetHandle(win::HDC dc);
  TPen* Pen() const { return pen_.get(); }
  TBrush* Brush() const { return brush_.get(); }
  TFont* Font() const { return font_.get(); }

  void Rectangle(int x1, int y1, int x2, int y2);
  void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
  void Ellipse(int x1, int y1, int x2, int y2);
  void FillRect(const win::RECT& rect);
  // The whole bitmap at (x, y); a transparent bitmap leaves its key colour's pixels out.
  void Draw(int x, int y, TBitmap& bitmap);
  // The bitmap scaled into rect (nearest neighbour).
  void StretchDraw(const win::RECT& rect, TBitmap& bitmap);
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

 private:
  void Select();
  win::HDC dc_ = nullptr;
  std::unique_ptr<TPen> pen_;
  std::unique_ptr<TBrush> brush_;
  std::unique_ptr<TFont> font_;
};

enum TPixelFormat { pfDevice, pf15bit, pf16bit, pf24bit, pf32bit };

// A DIB section with its canvas. The bitmap owns its handle.
class TBitmap : public TPersistent {
 public:
  TBitmap();
  ~TBitmap() override;
  std::string ClassName() const override { return "TBitmap"; }
  void Assign(const TPersistent& source) override;

  // Makes the bitmap for the size and format set, when there is none.
  win::HBITMAP Handle();
  // Takes ownership of bitmap (the previous one is freed).
  void SetHandle(win::HBITMAP bitmap);
  // Gives up ownership: the caller frees what is returned.
  win::HBITMAP ReleaseHandle();
  bool Empty() const { return !handle_ && (width_ == 0 || height_ == 0); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int v) { SetSize(v, height_); }
  void SetHeight(int v) { SetSize(width_, v); }
  // A new, cleared bitmap of that size in the current format.
  void SetSize(int width, int height);
  TPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat f);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor c) { transparentColor_ = c; }

  TCanvas* Canvas();
  // Raises EFCreateError when the file cannot be written.
  void SaveToFile(const std::string& path);

 private:
  void FreeHandle();
  void MakeHandle();
  win::HBITMAP handle_ = nullptr;
  win::HDC dc_ = nullptr;
  std::unique_ptr<TCanvas> canvas_;
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pfDevice;
  bool transparent_ = false;
  TColor transparentColor_ = clBlack;
};

}  // namespace vcl
