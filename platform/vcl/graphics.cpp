// Colours and fonts.
#include "platform/vcl/graphics.h"

#include <strings.h>

#include "platform/vcl/exceptions.h"

namespace vcl {
namespace {
struct ColorName {
  TColor color;
  const char* name;
};
constexpr ColorName kColorNames[] = {
    {clBlack, "clBlack"},   {clMaroon, "clMaroon"},   {clGreen, "clGreen"},     {clNavy, "clNavy"},
    {clRed, "clRed"},       {clLime, "clLime"},       {clBlue, "clBlue"},       {clYellow, "clYellow"},
    {clAqua, "clAqua"},     {clFuchsia, "clFuchsia"}, {clWhite, "clWhite"},     {clGray, "clGray"},
    {clSilver, "clSilver"}, {clNone, "clNone"},       {clDefault, "clDefault"}, {clBtnFace, "clBtnFace"},
    {clWindowText, "clWindowText"}, {clWindow, "clWindow"},
};
}  // namespace

bool ColorToIdent(TColor color, std::string* ident) {
  for (const auto& c : kColorNames)
    if (c.color == color) {
      *ident = c.name;
      return true;
    }
  return false;
}

bool IdentToColor(const std::string& ident, TColor* color) {
  for (const auto& c : kColorNames)
    if (strcasecmp(c.name, ident.c_str()) == 0) {
      *color = c.color;
      return true;
    }
  return false;
}

void AddColorProp(PropList& list, const std::string& name, std::function<TColor(TPersistent*)> get,
                  std::function<void(TPersistent*, TColor)> set, std::optional<TColor> defaultColor) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Integer;
  p.getInt = [get](TPersistent* o) { return static_cast<int64_t>(get(o)); };
  p.setInt = [set](TPersistent* o, int64_t v) { set(o, static_cast<TColor>(v)); };
  p.getStr = [get](TPersistent* o) {
    std::string ident;
    return ColorToIdent(get(o), &ident) ? ident : std::to_string(get(o));
  };
  p.setStr = [set](TPersistent* o, const std::string& v) {
    TColor c;
    if (!IdentToColor(v, &c)) throw EConvertError("'" + v + "' is not a valid colour");
    set(o, c);
  };
  if (defaultColor) p.defaultInt = *defaultColor;
  list.Add(std::move(p));
}

void TFont::DefineProperties(PropList& list) {
  TPersistent::DefineProperties(list);
  PropInfo charset;
  charset.name = "Charset";
  charset.kind = PropKind::Integer;
  charset.getInt = [](TPersistent* o) { return static_cast<TFont*>(o)->Charset(); };
  charset.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetCharset(static_cast<int>(v)); };
  list.Add(std::move(charset));
  AddColorProp(
      list, "Color", [](TPersistent* o) { return static_cast<TFont*>(o)->Color(); },
      [](TPersistent* o, TColor v) { static_cast<TFont*>(o)->SetColor(v); });
  PropInfo height;
  height.name = "Height";
  height.kind = PropKind::Integer;
  height.getInt = [](TPersistent* o) { return static_cast<TFont*>(o)->Height(); };
  height.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetHeight(static_cast<int>(v)); };
  list.Add(std::move(height));
  PropInfo name;
  name.name = "Name";
  name.kind = PropKind::String;
  name.getStr = [](TPersistent* o) { return static_cast<TFont*>(o)->Name(); };
  name.setStr = [](TPersistent* o, const std::string& v) { static_cast<TFont*>(o)->SetName(v); };
  list.Add(std::move(name));
  PropInfo style;
  style.name = "Style";
  style.kind = PropKind::Set;
  style.names = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  style.getInt = [](TPersistent* o) { return static_cast<int64_t>(static_cast<TFont*>(o)->Style()); };
  style.setInt = [](TPersistent* o, int64_t v) { static_cast<TFont*>(o)->SetStyle(static_cast<TFontStyles>(v)); };
  list.Add(std::move(style));
}

void TFont::Assign(const TPersistent& source) {
  const auto* f = dynamic_cast<const TFont*>(&source);
  if (!f) return TPersistent::Assign(source);
  name_ = f->name_;
  size_ = f->size_;
  height_ = f->height_;
  color_ = f->color_;
  style_ = f->style_;
  charset_ = f->charset_;
  Changed();
}

}  // namespace vcl
