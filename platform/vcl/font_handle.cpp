// A TFont's GDI object: its logical font resolved through the layer's font faces.
#include <cstring>

#include "platform/vcl/graphics.h"
#include "platform/win/text_draw.h"

namespace vcl {

TFont::~TFont() { FreeHandle(); }

// Clearing handle_ prevents a second delete by a later call or the destructor, and makes the next
// Handle() build a new font object.
void TFont::FreeHandle() {
  if (handle_) win::DeleteObject(handle_);
  handle_ = nullptr;
}

// Created on the first call and then reused. The TFont owns the handle, so callers must not delete
// it.
win::HFONT TFont::Handle() {
  if (handle_) return handle_;
  win::LOGFONTA f;
  f.lfHeight = height_;
  f.lfWeight = (style_ & (1u << fsBold)) ? win::FW_BOLD : win::FW_NORMAL;
  f.lfItalic = (style_ & (1u << fsItalic)) ? 1 : 0;
  f.lfUnderline = (style_ & (1u << fsUnderline)) ? 1 : 0;
  f.lfStrikeOut = (style_ & (1u << fsStrikeOut)) ? 1 : 0;
  f.lfCharSet = static_cast<win::BYTE>(charset_);
  strncpy(f.lfFaceName, name_.c_str(), win::LF_FACESIZE - 1);
  handle_ = win::CreateFontIndirectA(&f);
  return handle_;
}

}  // namespace vcl
