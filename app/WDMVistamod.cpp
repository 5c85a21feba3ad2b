// The capture module's program: the application object, the main capture window, and the
// message loop until the window closes.
#include "app/MainCap.h"
#include "app/about_box.h"
#include "engine/unit_lifecycle.h"
#include "platform/win/window_station.h"

#include <cstdio>

int main(int argc, char** argv) {
  capapp::SetProgramArguments(argc, argv);
  {
    vcl::TApplication app;
    app.Initialize();
    // A module no parent can reach is of no use: say so and do not start.
    if (!win::StartWindowStation()) {
      std::fprintf(stderr, "vcap: no parent could reach the module (see above); it does not start\n");
      return 1;
    }
    app.SetTitle("Video Capture Window");
    capapp::TCapForm* CapForm = nullptr;
    app.CreateForm(CapForm);
    capapp::TAboutBox* AboutBox = nullptr;
    app.CreateForm(AboutBox);
    app.Run();
  }
  lumicor::FinalizeLumicorUnit();
  return 0;
}
