// Class-library graphics: a TShape read from a form with its pen and brush, drawn through
// its canvas pointed at a frame's DC; free notification clearing a reference to a freed
// shape (and a freed holder never called back); TBitmap taking a DIB section, scaled onto
// another with StretchDraw and saved as a file ImageMagick reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/shape.h"
#include "platform/win/gdi_objects.h"
#include "support/temp_dir.h"

namespace vcl {
namespace {

// Keeps a reference to a shape and forgets it when told the shape is freed.
class THolder : public TComponent {
 public:
  explicit THolder(TComponent* owner) : TComponent(owner) {}
  void Hold(TShape* s) {
    shape = s;
    if (s) s->FreeNotification(this);
  }
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == shape) shape = nullptr, ++cleared;
  }
  TShape* shape = nullptr;
  int cleared = 0;
};

class TShapeForm : public TForm {
 public:
  explicit TShapeForm(TComponent* owner) : TForm(owner) {}
  std::string ClassName() const override { return "TShapeForm"; }
};

const char* kForm = R"(object ShapeForm: TShapeForm
  Width = 320
  Height = 240
  object Marker: TShape
    Left = 10
    Top = 20
    Width = 100
    Height = 60
    Brush.Color = clBlue
    Brush.Style = bsCross
    Pen.Color = clRed
    Pen.Width = 3
    Shape = stCircle
  end
end
)";

TEST(Shape, ReadFromAFormAndDrawnIntoAFrameThroughItsCanvas) {
  TApplication app;
  auto* form = new TShapeForm(&app);
  form->ReadResource(kForm, "shape.dfm");
  auto* shape = dynamic_cast<TShape*>(form->FindComponent("Marker"));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->Shape(), stCircle);
  EXPECT_EQ(shape->Pen()->Width(), 3);
  EXPECT_EQ(shape->Pen()->Color(), clRed);
  EXPECT_EQ(shape->Brush()->Style(), bsCross);
  EXPECT_EQ(shape->Brush()->Color(), clBlue);
  EXPECT_EQ(shape->Left(), 10);
  EXPECT_EQ(shape->Height(), 60);

  // A frame's DIB with the shape's canvas pointed at it, as a frame callback does.
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = 160;
  info.bmiHeader.biHeight = 120;
  info.bmiHeader.biBitCount = 24;
  win::HBITMAP frame = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, nullptr, nullptr, 0);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HGDIOBJ old = win::SelectObject(dc, frame);
  shape->Canvas()->SetHandle(dc);
  win::HGDIOBJ oldBrush = win::SelectObject(shape->Canvas()->Handle(), shape->Brush()->Handle());
  win::HGDIOBJ oldPen = win::SelectObject(shape->Canvas()->Handle(), shape->Pen()->Handle());
  win::SetBkMode(dc, win::TRANSPARENT);
  win::Rectangle(shape->Canvas()->Handle(), 10, 20, 110, 80);
  win::SelectObject(dc, oldPen);
  win::SelectObject(dc, oldBrush);
  EXPECT_EQ(win::GetPixel(dc, 9, 50), win::RGB(255, 0, 0)) << "a 3-pixel pen is centred on the edge";
  EXPECT_EQ(win::GetPixel(dc, 11, 50), win::RGB(255, 0, 0));
  EXPECT_EQ(win::GetPixel(dc, 12, 50), win::RGB(0, 0, 0)) << "hatch gaps stay as they were";
  EXPECT_EQ(win::GetPixel(dc, 16, 50), win::RGB(0, 0, 255)) << "hatch line";
  shape->Canvas()->SetHandle(nullptr);
  win::SelectObject(dc, old);
  // A pen change after drawing makes a new pen; the old one is gone with nothing leaked.
  long pens = win::gdi::LiveObjectCount(win::gdi::Kind::Pen);
  shape->Pen()->SetColor(clLime);
  EXPECT_EQ(win::gdi::LiveObjectCount(win::gdi::Kind::Pen), pens - 1);
  win::DeleteDC(dc);
  win::DeleteObject(frame);
  delete form;
}

TEST(FreeNotification, AFreedShapeClearsTheReferenceAndAFreedHolderIsForgotten) {
  TApplication app;
  TComponent form(nullptr);
  auto* holder = new THolder(&form);
  auto* shape = new TShape(&form);
  holder->Hold(shape);
  delete shape;
  EXPECT_EQ(holder->shape, nullptr);
  EXPECT_EQ(holder->cleared, 1);

  // The holder goes first: the shape's later end must not call into it (ASan).
  auto* second = new TShape(&form);
  auto* gone = new THolder(&form);
  gone->Hold(second);
  delete gone;
  delete second;
  // A sibling on the same form hears of it through the owner, without asking.
  auto* third = new TShape(&form);
  holder->shape = third;
  delete third;
  EXPECT_EQ(holder->shape, nullptr);
  EXPECT_EQ(holder->cleared, 2);
}

TEST(Bitmap, TakesADibSectionStretchesItAndSavesAFile) {
  testsupport::TempDir dir;
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biBitCount = 16;
  info.bmiHeader.biCompression = win::BI_BITFIELDS;
  const win::DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  std::memcpy(info.bmiColors, masks, sizeof masks);
  win::HBITMAP dib = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, nullptr, nullptr, 0);
  TBitmap frame;
  frame.SetHandle(dib);
  EXPECT_EQ(frame.Width(), 4);
  EXPECT_EQ(frame.Height(), 2);
  EXPECT_EQ(frame.PixelFormat(), pf16bit);
  frame.Canvas()->SetPixel(0, 0, clRed);
  frame.Canvas()->SetPixel(3, 1, clWhite);

  TBitmap zoomed;
  zoomed.SetPixelFormat(pf24bit);
  zoomed.SetSize(8, 4);
  zoomed.Canvas()->StretchDraw(win::RECT{0, 0, 8, 4}, frame);
  EXPECT_EQ(zoomed.Canvas()->Pixel(1, 1), clRed);
  EXPECT_EQ(zoomed.Canvas()->Pixel(7, 3), clWhite);
  EXPECT_EQ(zoomed.Canvas()->Pixel(2, 0), clBlack);
  zoomed.SaveToFile(dir.File("zoom.bmp"));
  FILE* p = popen(("convert '" + dir.File("zoom.bmp") + "' -depth 8 rgb:- 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned char rgb[8 * 4 * 3] = {};
  size_t n = fread(rgb, 1, sizeof rgb, p);
  pclose(p);
  ASSERT_EQ(n, sizeof rgb);
  EXPECT_EQ(rgb[(1 * 8 + 1) * 3 + 0], 255);
  EXPECT_EQ(rgb[(1 * 8 + 1) * 3 + 1], 0);
  EXPECT_EQ(rgb[(3 * 8 + 7) * 3 + 2], 255);
  EXPECT_THROW(zoomed.SaveToFile(dir.File("missing/zoom.bmp")), EFCreateError);

  TBitmap copy;
  copy.Assign(zoomed);
  EXPECT_EQ(copy.Canvas()->Pixel(6, 2), clWhite);
  win::HBITMAP released = frame.ReleaseHandle();
  EXPECT_EQ(win::GetObjectType(released), win::OBJ_BITMAP);
  EXPECT_TRUE(win::DeleteObject(released)) << "no DC of the bitmap still holds it";
}

}  // namespace
}  // namespace vcl
