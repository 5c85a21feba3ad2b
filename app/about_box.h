// The about box: the program's name and description, the machine's physical memory and how
// much of it is in use.
#pragma once
#include "platform/vcl/forms.h"
#include "platform/vcl/small_controls.h"

namespace capapp {

class TAboutBox : public vcl::TForm {
 public:
  explicit TAboutBox(vcl::TComponent* owner);
  std::string ClassName() const override { return "TAboutBox"; }

  void FormCreate(vcl::TObject* Sender);

  vcl::TImage* ProgramIcon = nullptr;
  vcl::TLabel* Label1 = nullptr;
  vcl::TLabel* Label3 = nullptr;
  vcl::TLabel* Label4 = nullptr;
  vcl::TLabel* PhysMem = nullptr;
  vcl::TLabel* FreeRes = nullptr;
  vcl::TMemo* Memo1 = nullptr;
  vcl::TBevel* Bevel1 = nullptr;
  vcl::TButton* OKButton = nullptr;
};

}  // namespace capapp
