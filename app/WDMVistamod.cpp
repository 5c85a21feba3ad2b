// The capture module's program: the application object, the main capture window, and the
// message loop until the window closes.
#include "app/MainCap.h"
#include "engine/unit_lifecycle.h"

int main(int argc, char** argv) {
  capapp::SetProgramArguments(argc, argv);
  {
    vcl::TApplication app;
    app.Initialize();
    app.SetTitle("Video Capture Window");
    capapp::TCapForm* CapForm = nullptr;
    app.CreateForm(CapForm);
    app.Run();
  }
  lumicor::FinalizeLumicorUnit();
  return 0;
}
