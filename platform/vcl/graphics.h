// Colours and fonts of the class library.
#pragma once
#include <cstdint>
#include <string>

#include "platform/vcl/classes.h"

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

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = uint32_t;  // bit mask of TFontStyle

class TFont : public TPersistent {
 public:
  TFont() = default;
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

  TNotifyEvent OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange(this);
  }
  std::string name_ = "MS Sans Serif";
  int size_ = 8;
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
  int charset_ = 1;  // DEFAULT_CHARSET
};

}  // namespace vcl
