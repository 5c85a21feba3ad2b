// Starts a capture component on a window and runs the message loop until the window is
// closed (SIGINT or SIGTERM close it too). With log.txt in the current folder the process
// log shows the component's life from start to the closing line.
#include <cstdio>

#include "engine/lumicor.h"
#include "engine/unit_lifecycle.h"
#include "platform/vcl/forms.h"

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

int main() {
  {
    vcl::TApplication app;
    app.Initialize();
    app.SetTitle("Video Capture Window");
    TDemoForm* form = nullptr;
    app.CreateForm(form);
    std::printf("capture component running; Ctrl+C closes it\n");
    std::fflush(stdout);
    app.Run();
  }
  lumicor::FinalizeLumicorUnit();
  return 0;
}
