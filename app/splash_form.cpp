// The splash window, its title lines and its transition.
#include "app/splash_form.h"

#include <cstring>
#include <vector>

#include "app/form_resources.h"
#include "app/splash_picture.h"
#include "platform/vcl/jpeg_image.h"
#include "platform/vcl/small_controls.h"
#include "platform/vcl/pictures.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/clock.h"
#include "platform/win/display_backend.h"
#include "platform/win/text_draw.h"

namespace capapp {
namespace {

// The splash is prepared off screen and then shown in one blocking call. ShowSplash builds the
// form and hands it to PrepareSplash, which splits the application's title into two lines, sizes
// and centres the form around the picture, has DrawSplashText write the lines into the picture and
// copies the screen behind the window as the transition's background. The lines and the picture
// size live in one shared record that PrepareSplash must fill before DrawSplashText reads it.
constexpr win::DWORD kSplashPauseMs = 3000;

SplashLines& Lines() {
  static SplashLines lines;
  return lines;
}

// The built-in picture into a 32-bit bitmap.
void LoadSplashPicture(vcl::TBitmap& bitmap) {
  vcl::DecodedPicture pic = vcl::DecodeJPEG(kSplashPicture, kSplashPictureSize);
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(pic.width, pic.height);
  vcl::TCanvas* canvas = bitmap.Canvas();
  for (int y = 0; y < pic.height; ++y) {
    // Rows are found by stride, not by width * 3, so any padding at a row's end is skipped.
    const uint8_t* row = pic.bits.data() + static_cast<size_t>(y) * pic.stride;
    // Three bytes a pixel, blue first: for x = 2 the red value is byte 8, the green byte 7 and the
    // blue byte 6.
    for (int x = 0; x < pic.width; ++x)
      canvas->SetPixel(x, y, static_cast<vcl::TColor>(win::RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3])));
  }
}

// A w x h bitmap with the text written at (0, 0) in `color` over black, black being see-through.
std::unique_ptr<vcl::TBitmap> TextBitmap(vcl::TFont& font, const std::string& text, int w, int h, vcl::TColor color) {
  auto b = std::make_unique<vcl::TBitmap>();
  b->SetPixelFormat(vcl::pf32bit);
  b->SetSize(w, h);
  win::HDC dc = b->Canvas()->Handle();
  win::RECT all{0, 0, w, h};
  win::HBRUSH black = win::CreateSolidBrush(0);
  win::FillRect(dc, &all, black);
  win::DeleteObject(black);
  win::SelectObject(dc, font.Handle());
  win::SetTextColor(dc, vcl::ColorToRGB(color));
  win::SetBkMode(dc, win::TRANSPARENT);
  // DT_NOPREFIX draws an ampersand in the title as itself instead of underlining the next letter.
  win::DrawTextA(dc, text.c_str(), -1, &all, win::DT_LEFT | win::DT_NOPREFIX | win::DT_SINGLELINE | win::DT_NOCLIP);
  b->SetTransparent(true);
  // Black marks the see-through pixels, so a black text colour would vanish with the background.
  b->SetTransparentColor(vcl::clBlack);
  return b;
}

}  // namespace

const SplashLines& CurrentSplashLines() { return Lines(); }

TSplashForm::TSplashForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  // A component of another type leaves PicShow null; the code below then goes on with a 0 x 0
  // picture and no transition.
  BindField("PicShow", [this](vcl::TComponent* c) { PicShow = dynamic_cast<vcl::TPicShow*>(c); });
  ReadResource(kSplashForm, "splash_form.dfm");
  if (PicShow) LoadSplashPicture(*PicShow->Picture());
}

std::unique_ptr<TSplashForm> TSplashForm::ShowSplash() {
  auto form = std::make_unique<TSplashForm>(nullptr);
  // Must come before Show: the screen is copied from the place the window will cover.
  PrepareSplash(*form);
  vcl::AllocateHandles(*form);
  form->SetFormStyle(fsStayOnTop);
  form->Show();
  // Paints at once, because the pause below lets no paint message through.
  form->Update();
  if (form->PicShow) form->PicShow->Execute();
  // The thread blocks: no message is processed during the pause.
  win::Sleep(kSplashPauseMs);
  return form;
}

void PrepareSplash(TSplashForm& Form) {
  SplashLines& s = Lines();
  std::string title = vcl::Application ? vcl::Application->Title() : std::string();
  size_t cr = title.find('\r');
  // "Video\rCapture" gives "Video" and "Capture"; a title without a carriage return goes whole
  // into Line2 and leaves Line1 empty.
  s.Line1 = cr == std::string::npos ? std::string() : title.substr(0, cr);
  s.Line2 = cr == std::string::npos ? title : title.substr(cr + 1);
  // DrawSplashText tells the lines apart by their text, so two equal lines would land on the same
  // spot; the second is dropped.
  if (s.Line2 == s.Line1) s.Line2.clear();
  vcl::TPicShow* show = Form.PicShow;
  s.PictureWidth = show ? show->Picture()->Width() : 0;
  s.PictureHeight = show ? show->Picture()->Height() : 0;
  if (show) show->SetBounds(0, 0, s.PictureWidth, s.PictureHeight);
  Form.SetBounds(Form.Left(), Form.Top(), s.PictureWidth, s.PictureHeight);
  win::SIZE desktop = win::GetScreenSize();
  // A 475 x 356 form on a 1920 x 1080 screen goes to (722, 362).
  Form.SetBounds((desktop.cx - Form.Width()) / 2, (desktop.cy - Form.Height()) / 2, Form.Width(), Form.Height());
  DrawSplashText(Form, s.Line1);
  DrawSplashText(Form, s.Line2);
  if (!show) return;
  // What the screen shows where the window will be; where it cannot be read, the button face.
  vcl::TBitmap* bg = show->BgPicture();
  bg->SetPixelFormat(vcl::pf32bit);
  bg->SetSize(s.PictureWidth, s.PictureHeight);
  win::PixelView view = vcl::ViewOf(*bg);
  bool copied = false;
  if (view.Valid() && view.bpp == 32 && !view.bottomUp) {
    copied = win::CurrentDisplayBackend()->ReadScreen(
        win::RECT{Form.Left(), Form.Top(), Form.Left() + s.PictureWidth, Form.Top() + s.PictureHeight}, view.bits,
        static_cast<size_t>(view.stride));
  } else if (view.Valid()) {
    // Rows the other way up: read into a buffer and turn them over.
    std::vector<uint8_t> rows(static_cast<size_t>(view.stride) * view.height);
    copied = win::CurrentDisplayBackend()->ReadScreen(
        win::RECT{Form.Left(), Form.Top(), Form.Left() + s.PictureWidth, Form.Top() + s.PictureHeight}, rows.data(),
        static_cast<size_t>(view.stride));
    for (int y = 0; copied && y < view.height; ++y)
      std::memcpy(view.Row(y), rows.data() + static_cast<size_t>(y) * view.stride, static_cast<size_t>(view.stride));
  }
  if (!copied) {
    bg->Canvas()->Brush()->SetColor(vcl::clBtnFace);
    bg->Canvas()->FillRect(win::RECT{0, 0, s.PictureWidth, s.PictureHeight});
  }
  // The form takes the colour of the background's top left pixel.
  if (!bg->Empty()) Form.SetColor(bg->Canvas()->Pixel(0, 0));
  vcl::Randomize();
  show->SetStyle(52);
}

void DrawSplashText(TSplashForm& Form, const std::string& Text) {
  SplashLines& s = Lines();
  if (!Form.PicShow) return;
  // Measured as a label would be, in the face the splash asks for.
  vcl::TLabel label(&Form);
  label.SetVisible(false);
  vcl::TFont& font = *label.Font();
  font.SetName("Comic Sans MS");
  font.SetName("Arial");
  font.SetName("Verdana");
  font.SetStyle(1u << vcl::fsBold);
  font.SetSize(12);
  font.SetColor(vcl::clSilver);
  label.SetCaption(Text);
  int w = label.Width(), h = label.Height();
  // An empty line measures 0 x 0: nothing to draw.
  if (w <= 0 || h <= 0) return;
  int x = (s.PictureWidth - w) / 2, y;
  // With a picture 356 high and text 20 high the centred top is 168: Line1 goes to 148 and Line2
  // to 188, one text height apart.
  if (Text == s.Line1)
    y = (s.PictureHeight - h) / 2 - h;
  else
    y = (s.PictureHeight - h) / 2 + h;
  auto silver = TextBitmap(font, Text, w, h, vcl::clSilver);
  auto white = TextBitmap(font, Text, w, h, vcl::clWhite);
  // Drawn on a copy that then replaces the picture, so the second call adds its line to the first
  // one's result.
  vcl::TBitmap work;
  work.Assign(*Form.PicShow->Picture());
  work.Canvas()->Draw(x, y, *silver);
  work.Canvas()->Draw(x - 1, y - 1, *white);
  Form.PicShow->Picture()->Assign(work);
}

}  // namespace capapp
