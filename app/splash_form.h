// The splash window: the first lines of the application's title drawn onto the splash
// picture, revealed over a copy of the desktop with a transition, then a pause.
#pragma once
#include <memory>
#include <string>

#include "platform/vcl/forms.h"
#include "platform/vcl/pic_show.h"

namespace capapp {

class TSplashForm : public vcl::TForm {
 public:
  explicit TSplashForm(vcl::TComponent* owner);
  std::string ClassName() const override { return "TSplashForm"; }

  // Shows the splash window with its transition and a three-second pause; the caller frees it.
  static std::unique_ptr<TSplashForm> ShowSplash();

  vcl::TPicShow* PicShow = nullptr;
};

void PrepareSplash(TSplashForm& Form);
void DrawSplashText(TSplashForm& Form, const std::string& Text);

// The splash unit's state as PrepareSplash left it (tests).
struct SplashLines {
  std::string Line1, Line2;
  int PictureWidth = 0, PictureHeight = 0;
};
const SplashLines& CurrentSplashLines();

}  // namespace capapp
