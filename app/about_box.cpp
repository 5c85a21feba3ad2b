// The about box and its memory figures.
#include "app/about_box.h"

#include "app/form_resources.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/memory_status.h"

namespace capapp {

// Registers the box's controls and its FormCreate handler by name, then reads the form; FormCreate
// later fills in the two memory labels.
TAboutBox::TAboutBox(vcl::TComponent* owner) : vcl::TForm(owner) {
  auto bind = [this](const char* name, auto** field) {
    // Captures the member's address by value, as the parameter itself is gone when bind returns.
    BindField(name, [field](vcl::TComponent* c) { *field = dynamic_cast<std::remove_pointer_t<decltype(field)>>(c); });
  };
  bind("ProgramIcon", &ProgramIcon);
  bind("Label1", &Label1);
  bind("Label3", &Label3);
  bind("Label4", &Label4);
  bind("PhysMem", &PhysMem);
  bind("FreeRes", &FreeRes);
  bind("Memo1", &Memo1);
  bind("Bevel1", &Bevel1);
  bind("OKButton", &OKButton);
  PublishMethod("FormCreate", vcl::TNotifyEvent([this](vcl::TObject* s) { FormCreate(s); }));
  ReadResource(kAboutBoxForm, "about_box.dfm");
}

void TAboutBox::FormCreate(vcl::TObject*) {
  win::MEMORYSTATUS status;
  win::GlobalMemoryStatus(&status);
  // Converts bytes to KB with grouped thousands: 1048576 bytes show as "1,024 KB".
  if (PhysMem) PhysMem->SetCaption(vcl::FormatFloat("#,###\" KB\"", static_cast<double>(status.dwTotalPhys) / 1024.0));
  if (FreeRes) FreeRes->SetCaption(std::to_string(status.dwMemoryLoad) + " %");
}

}  // namespace capapp
