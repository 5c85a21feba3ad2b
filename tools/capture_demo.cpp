// Starts a capture component on a window and runs the message loop until the window is
// closed (SIGINT or SIGTERM close it too). With log.txt in the current folder the process
// log shows the component's life from start to the closing line.
//   capture_demo                      preview only
//   capture_demo SECONDS FILE.avi     records SECONDS into FILE.avi (with sound), then ends
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/unit_lifecycle.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timer.h"

namespace {

const char* kForm = R"(object DemoForm: TDemoForm
  Width = 660
  Height = 520
  Caption = 'Video Capture Window'
  object DxGrabber: TLumicor
    Align = alClient
  end
end
)";

class TDemoForm : public vcl::TForm {
 public:
  explicit TDemoForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    BindField("DxGrabber", [this](vcl::TComponent* c) { DxGrabber = dynamic_cast<lumicor::TLumicor*>(c); });
    OnClose = [this](vcl::TObject*, vcl::TCloseAction&) {
      if (DxGrabber) DxGrabber->StopAll();
    };
    ReadResource(kForm, "demo.dfm");
  }
  std::string ClassName() const override { return "TDemoForm"; }
  lumicor::TLumicor* DxGrabber = nullptr;
};

}  // namespace

// Records into File once the component is loaded, and stops after Seconds.
void RecordFor(vcl::TApplication& app, TDemoForm& form, int Seconds, const std::string& File) {
  lumicor::TLumicor& c = *form.DxGrabber;
  auto* timer = new vcl::TTimer(&form);
  timer->SetInterval(100);
  c.OnCaptureCompleted = [](vcl::TObject*, const std::string& Name, bool) {
    std::printf("recorded %s\n", Name.c_str());
  };
  c.SetCaptureFileName(File);
  c.SetCaptureAudio(true);
  auto ticks = std::make_shared<int>(-1);  // tenths of a second since the capture started
  timer->OnTimer = [&c, &app, ticks, Seconds](vcl::TObject*) {
    if (*ticks < 0) {
      if (!c.IsComponentLoaded()) return;
      c.StartCapture();
      *ticks = 0;
      return;
    }
    if (c.State().Mode != lumicor::md_Capturing) {
      std::printf("the capture did not run\n");
      app.Terminate();
    } else if (++*ticks >= Seconds * 10) {
      c.StopCapture();
      app.Terminate();
    }
  };
}

int main(int argc, char** argv) {
  if (argc != 1 && (argc != 3 || std::atoi(argv[1]) <= 0)) {
    std::fprintf(stderr, "usage: capture_demo [SECONDS FILE.avi]\n");
    return 2;
  }
  {
    vcl::TApplication app;
    app.Initialize();
    app.SetTitle("Video Capture Window");
    TDemoForm* form = nullptr;
    app.CreateForm(form);
    if (argc == 3 && form->DxGrabber) RecordFor(app, *form, std::atoi(argv[1]), argv[2]);
    std::printf("capture component running; Ctrl+C closes it\n");
    std::fflush(stdout);
    app.Run();
  }
  lumicor::FinalizeLumicorUnit();
  return 0;
}
