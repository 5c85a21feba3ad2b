// The objects behind GDI handles, for the drawing code of the layer (raster, text, BMP
// files): bitmaps with their pixel memory, pens, brushes, and the per-DC state. Another
// area adds its own kind of object (fonts) by deriving from Object and calling Insert.
#pragma once
#include <memory>
#include <mutex>

#include "platform/win/gdi.h"

namespace win::gdi {

enum class Kind : uint8_t { Bitmap = 1, Pen = 2, Brush = 3, Font = 4, Mapping = 5 };

class Object {
 public:
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Kind kind() const { return kind_; }
  HGDIOBJ handle() const { return handle_; }
  bool stock() const { return stock_; }
  // Set by the handle table when the object enters it.
  void Bind(HGDIOBJ handle, bool stock) {
    handle_ = handle;
    stock_ = stock;
  }

 private:
  Kind kind_;
  HGDIOBJ handle_ = nullptr;
  bool stock_ = false;
};

// Where a bitmap's pixels are: rows of `stride` bytes, row 0 at the top of the picture
// at Row(0) whichever order memory holds them in.
struct PixelView {
  BYTE* bits = nullptr;  // first byte in memory
  LONG width = 0;
  LONG height = 0;
  LONG stride = 0;
  WORD bpp = 0;  // 16, 24 or 32
  bool bottomUp = false;
  DWORD masks[3] = {};  // red, green, blue

  BYTE* Row(LONG y) const { return bits + static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride; }
};

class Bitmap : public Object {
 public:
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;

  PixelView view;
  BITMAPINFOHEADER header;  // as created (biSizeImage filled in)
  DWORD compression = BI_RGB;
  HANDLE section = nullptr;
  DWORD offset = 0;
  bool mapped = false;       // memory is a view of a mapping
  void* region = nullptr;    // what to free or unmap
  size_t regionBytes = 0;
  const void* selectedIn = nullptr;  // the DC holding it; under the table lock
};

class Pen : public Object {
 public:
  Pen(int style, int width, COLORREF color) : Object(Kind::Pen), style(style), width(width), color(color) {}
  int style;
  int width;
  COLORREF color;
};

class Brush : public Object {
 public:
  Brush(UINT style, COLORREF color, int hatch) : Object(Kind::Brush), style(style), color(color), hatch(hatch) {}
  UINT style;
  COLORREF color;
  int hatch;
};

// Adds an object to the handle table; its handle. stock objects survive DeleteObject.
HGDIOBJ Insert(std::shared_ptr<Object> object, bool stock = false);
// The live object of a handle, null for anything else.
std::shared_ptr<Object> Lookup(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle, Kind kind) {
  auto o = Lookup(handle);
  return o && o->kind() == kind ? std::static_pointer_cast<T>(o) : nullptr;
}
// Lets another area provide a stock object (the system font).
void RegisterStockObject(int index, std::shared_ptr<Object> object);
// Live objects by kind, and device contexts (for leak checks).
long LiveObjectCount(Kind kind);
long LiveDcCount();

// What a DC holds while it is used.
struct DcState {
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Object> font;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  POINT brushOrigin;
  bool screen = false;
};

// Holds a DC for one call: valid() is false for an unknown or deleted handle. While held,
// no other thread uses that DC.
class DcLock {
 public:
  explicit DcLock(HDC dc);
  ~DcLock();
  DcLock(const DcLock&) = delete;
  DcLock& operator=(const DcLock&) = delete;
  bool valid() const { return state_ != nullptr; }
  DcState& state() { return *state_; }
  const void* id() const { return id_; }

 private:
  std::unique_lock<std::mutex> lock_;
  DcState* state_ = nullptr;
  const void* id_ = nullptr;
};

// The pixels of the bitmap selected in a DC (false when none is usable).
bool DcPixelView(HDC dc, PixelView* view);

}  // namespace win::gdi
