// A property page made of fields, one row each: a label and a track bar, a list or a check
// box. A page class says how its fields are read from the object it edits and written back;
// the page keeps track of what the user changed and writes only that on Apply.
#pragma once
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/property_pages.h"
#include "platform/win/dialog_controls.h"

namespace com {

struct PageField {
  std::string label;
  win::ControlKind kind = win::ControlKind::TrackBar;  // TrackBar, ListBox or CheckBox
  LONG min = 0, max = 0;            // track bar
  std::vector<std::string> items;   // list
  LONG value = 0;                   // position, item index (-1: none) or 0/1
};

class FieldPage : public Object<IPropertyPage> {
 public:
  FieldPage(const char* className, std::string title) : Object(className), title_(std::move(title)) {}
  ~FieldPage() override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(win::HWND parent, const win::RECT* rect, win::BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(win::UINT cmdShow) override;
  HRESULT Move(const win::RECT* rect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;

 protected:
  // The fields of the object as it stands; false when the object is not one this page edits.
  virtual bool ReadFields(IUnknown* object, std::vector<PageField>& fields) = 0;
  // Writes one changed field.
  virtual void WriteField(IUnknown* object, size_t index, const PageField& field) = 0;

 private:
  void BuildControls();
  LONG ControlValue(size_t index) const;
  void ControlChanged();

  std::string title_;
  ComPtr<IUnknown> object_;
  ComPtr<IPropertyPageSite> site_;
  std::vector<PageField> fields_;
  std::vector<win::HWND> controls_;
  win::HWND window_ = nullptr;
  bool dirty_ = false;
};

}  // namespace com
