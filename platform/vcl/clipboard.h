// The class library's clipboard: Clear and Assign of a bitmap, on the platform clipboard
// (which keeps its own copy and, under X11, offers it to other programs).
#pragma once

namespace vcl {

class TBitmap;

class TClipboard {
 public:
  // Each tells whether it worked; neither raises, since frame delivery calls them.
  bool Clear();
  // The clipboard gets a 32-bit copy: the bitmap may be freed at once.
  bool Assign(TBitmap& bitmap);
};

TClipboard& Clipboard();

}  // namespace vcl
