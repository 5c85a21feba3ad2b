// Field pages: rows of labelled controls in the page's own window.
#include "platform/com/field_page.h"

#include <algorithm>

#include "platform/com/task_memory.h"
#include "platform/com/wide_text.h"
#include "platform/win/window.h"

namespace com {
namespace {

// Shows an object's fields as rows of controls and writes back those the user changed. SetObjects
// reads the fields, Activate builds a window with one control per field, and Apply compares each
// control with its stored value and passes the differences to WriteField. The fields and controls
// share their index, so both lists must keep the same order. Objects should be set before
// Activate, because the controls are built only there.
constexpr int kLabelWidth = 130, kControlWidth = 220, kGap = 6, kRow = 16;

// A list shows one to eight rows: 3 items give 3 * 16 + 2 = 50, an empty list 18 and 20 items 130.
int ControlHeight(const PageField& f) {
  if (f.kind == win::ControlKind::ListBox) return kRow * std::clamp<int>(static_cast<int>(f.items.size()), 1, 8) + 2;
  return f.kind == win::ControlKind::TrackBar ? 24 : 18;
}

}  // namespace

// The window's procedure captures this, so the window must not outlive the page.
FieldPage::~FieldPage() { Deactivate(); }

HRESULT FieldPage::SetPageSite(IPropertyPageSite* site) {
  site_ = site;
  return S_OK;
}

HRESULT FieldPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 0) {
    object_ = nullptr;
    fields_.clear();
    return S_OK;
  }
  // Only the first object is edited, even when count is larger.
  if (!objects || !objects[0]) return E_POINTER;
  // Read into a local list, so an object the page cannot edit leaves the present object and fields
  // untouched.
  std::vector<PageField> fields;
  if (!ReadFields(objects[0], fields)) return E_NOINTERFACE;
  object_ = objects[0];
  fields_ = std::move(fields);
  dirty_ = false;
  return S_OK;
}

HRESULT FieldPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  std::wstring wide = Widen(title_);
  // Allocated with the COM task allocator because the caller frees the title; the extra character
  // is the terminator.
  auto* title = static_cast<wchar_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (!title) return E_OUTOFMEMORY;
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, title);
  info->pszTitle = title;
  // Two track bars give 6 + 2 * (24 + 6) = 66, the same spacing BuildControls uses.
  int height = kGap;
  for (const PageField& f : fields_) height += ControlHeight(f) + kGap;
  info->size = win::SIZE{kLabelWidth + kControlWidth + 3 * kGap, height};
  return S_OK;
}

HRESULT FieldPage::Activate(win::HWND parent, const win::RECT* rect, win::BOOL) {
  if (!rect) return E_POINTER;
  // A second activation replaces the earlier window instead of leaving it behind.
  Deactivate();
  win::WindowDesc desc;
  desc.className = "PropertyPage";
  desc.caption = title_;
  desc.style = win::WS_CHILD;
  desc.rect = *rect;
  desc.parent = parent;
  desc.proc = [this](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg == win::WM_COMMAND || msg == win::WM_HSCROLL) {
      ControlChanged();
      return 0;
    }
    // This is reached when the window is destroyed from outside, for example with its parent. The
    // handles are dropped so that no later call uses them.
    if (msg == win::WM_DESTROY) {
      window_ = nullptr;
      controls_.clear();
      return 0;
    }
    return win::DefWindowProc(h, msg, w, l);
  };
  window_ = win::CreateWindowDesc(desc);
  if (!window_) return E_FAIL;
  BuildControls();
  return S_OK;
}

void FieldPage::BuildControls() {
  int top = kGap, id = 100;
  for (const PageField& f : fields_) {
    int h = ControlHeight(f);
    win::CreateDialogControl(window_, win::ControlKind::Label, 0, f.label, {kGap, top, kGap + kLabelWidth, top + kRow});
    win::RECT r{2 * kGap + kLabelWidth, top, 2 * kGap + kLabelWidth + kControlWidth, top + h};
    // Every control carries its label, so a driver finds it as a user reads it.
    win::HWND c = win::CreateDialogControl(window_, f.kind, id++, f.label, r);
    if (f.kind == win::ControlKind::TrackBar) {
      // The range goes in before the position, which a track bar limits to its current range.
      win::SendMessageA(c, win::TBM_SETRANGEMIN, 0, f.min);
      win::SendMessageA(c, win::TBM_SETRANGEMAX, 0, f.max);
      win::SendMessageA(c, win::TBM_SETPOS, 0, f.value);
    } else if (f.kind == win::ControlKind::ListBox) {
      // The items must exist before one can be selected; a value of -1 selects none.
      for (const std::string& item : f.items)
        win::SendMessageA(c, win::LB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(item.c_str()));
      win::SendMessageA(c, win::LB_SETCURSEL, static_cast<win::WPARAM>(f.value), 0);
    } else {
      win::SendMessageA(c, win::BM_SETCHECK, f.value ? 1 : 0, 0);
    }
    controls_.push_back(c);
    top += h + kGap;
  }
}

HRESULT FieldPage::Deactivate() {
  if (window_) {
    win::HWND h = window_;
    // The member is cleared and the page's procedure taken off before the window is destroyed, so
    // WM_DESTROY does not come back into the page.
    window_ = nullptr;
    win::SetWindowProc(h, {});
    win::DestroyWindow(h);
  }
  controls_.clear();
  return S_OK;
}

HRESULT FieldPage::Show(win::UINT cmdShow) {
  if (!window_) return E_UNEXPECTED;
  win::ShowWindow(window_, static_cast<int>(cmdShow));
  return S_OK;
}

HRESULT FieldPage::Move(const win::RECT* rect) {
  if (!rect) return E_POINTER;
  if (window_) win::MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, win::TRUE);
  return S_OK;
}

LONG FieldPage::ControlValue(size_t index) const {
  const PageField& f = fields_[index];
  // Without a live control the stored value is returned, so the field counts as unchanged.
  if (index >= controls_.size() || !win::IsWindow(controls_[index])) return f.value;
  win::HWND c = controls_[index];
  if (f.kind == win::ControlKind::TrackBar) return static_cast<LONG>(win::SendMessageA(c, win::TBM_GETPOS, 0, 0));
  if (f.kind == win::ControlKind::ListBox) return static_cast<LONG>(win::SendMessageA(c, win::LB_GETCURSEL, 0, 0));
  return win::SendMessageA(c, win::BM_GETCHECK, 0, 0) ? 1 : 0;
}

void FieldPage::ControlChanged() {
  bool changed = false;
  for (size_t i = 0; i < fields_.size(); ++i) changed |= ControlValue(i) != fields_[i].value;
  // The site hears only of the step from clean to dirty. Setting a control back to its stored
  // value clears the flag without a notice.
  if (changed && !dirty_ && site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
  dirty_ = changed;
}

HRESULT FieldPage::IsPageDirty() {
  ControlChanged();
  return dirty_ ? S_OK : S_FALSE;
}

HRESULT FieldPage::Apply() {
  if (!object_) return E_UNEXPECTED;
  // This extra reference keeps the object alive through the loop, even if WriteField leads to
  // object_ being released.
  ComPtr<IUnknown> object = object_;
  for (size_t i = 0; i < fields_.size(); ++i) {
    LONG value = ControlValue(i);
    if (value == fields_[i].value) continue;
    // Stored before the write, so WriteField receives the new value and later comparisons start
    // from it.
    fields_[i].value = value;
    WriteField(object.Get(), i, fields_[i]);
  }
  dirty_ = false;
  return S_OK;
}

}  // namespace com
