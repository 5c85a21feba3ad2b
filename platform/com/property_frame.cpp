// The modal property frame: a top-level window owned by the caller's window, a tab per page
// above the pages, OK, Cancel and Apply below; it runs in the one modal loop of the platform.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/com/property_pages.h"
#include "platform/com/task_memory.h"
#include "platform/com/wide_text.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/modal_loop.h"
#include "platform/win/window.h"

namespace com {
namespace {

// Runs a modal property dialog from a list of page class ids. OleCreatePropertyFrame opens the
// pages, builds the window around them, loops until the frame is marked closed and then tears
// everything down. A Frame on its stack is the shared state: the window procedure and each page
// site hold addresses into it, so it must stay in place until ClosePages has cut those links.
// Apply and OK both go through ApplyPages; closing by other means leaves the pages' edits
// unapplied.
constexpr int kMargin = 8, kTabHeight = 22, kButtonWidth = 75, kButtonHeight = 23;

// The site given to a page, through which the page reports changes. It writes through a pointer
// into the Frame, and as a counted object it can outlive that Frame if the page keeps a reference.
class PageSite : public Object<IPropertyPageSite> {
 public:
  PageSite(LCID locale, bool* dirty) : Object("PropertyPageSite"), locale_(locale), dirty_(dirty) {}
  HRESULT OnStatusChange(win::DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) *dirty_ = true;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    if (!locale) return E_POINTER;
    *locale = locale_;
    return S_OK;
  }
  // The frame is gone; a page that keeps its site reaches nothing.
  void Detach() { dirty_ = &spare_; }

 private:
  LCID locale_;
  bool* dirty_;
  bool spare_ = false;
};

struct Page {
  ComPtr<IPropertyPage> page;
  ComPtr<PageSite> site;
  std::string title;
  win::SIZE size{0, 0};
};

struct Frame {
  std::vector<Page> pages;
  win::HWND window = nullptr;
  win::HWND tabs = nullptr;
  bool closed = false;
  bool dirty = false;
  int shown = -1;

  void ApplyPages() {
    // The comparison is with S_OK because S_FALSE, meaning a clean page, would also pass a success
    // test.
    for (Page& p : pages)
      if (p.page->IsPageDirty() == S_OK) p.page->Apply();
    dirty = false;
  }
  void ShowPage(int index) {
    // A negative or too large index leaves the current page showing.
    if (index < 0 || index >= static_cast<int>(pages.size())) return;
    for (size_t i = 0; i < pages.size(); ++i) pages[i].page->Show(static_cast<int>(i) == index ? win::SW_SHOW : win::SW_HIDE);
    shown = index;
  }
  win::LRESULT Proc(win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) {
    // Only marks the frame closed and skips DefWindowProc, whose default is to destroy the window.
    // The pages still need their parent when ClosePages deactivates them.
    if (msg == win::WM_CLOSE) {
      closed = true;
      return 0;
    }
    if (msg == win::WM_DESTROY) {
      closed = true;
      // The handle is dead from here on; clearing it keeps ClosePages from destroying the window
      // twice.
      window = nullptr;
      return 0;
    }
    if (msg == win::WM_COMMAND) {
      // The low word names the control and the high word the notification, which matters only for
      // the tab strip.
      int id = win::LOWORD(w);
      if (id == IDOK_FRAME) {
        ApplyPages();
        closed = true;
      } else if (id == IDCANCEL_FRAME) {
        closed = true;
      } else if (id == IDAPPLY_FRAME) {
        ApplyPages();
      } else if (id == IDTABS_FRAME && win::HIWORD(w) == win::TCN_SELCHANGE) {
        ShowPage(static_cast<int>(win::SendMessageA(tabs, win::LB_GETCURSEL, 0, 0)));
      }
      return 0;
    }
    return win::DefWindowProc(h, msg, w, l);
  }
};

// The owner's client origin on the screen.
win::POINT ScreenOrigin(win::HWND h) {
  // Sums left and top over h and its parents: a child at (10, 20) in a window at (100, 50) gives
  // (110, 70). A null h gives (0, 0), so x and y then count from the screen's origin.
  win::POINT p{0, 0};
  for (; h; h = win::GetParent(h)) {
    win::RECT r;
    if (!win::GetWindowRect(h, &r)) break;
    p.x += r.left;
    p.y += r.top;
  }
  return p;
}

// Creates the pages and gives each its site before its objects. A page that fails one of these
// steps is skipped, so the frame opens with the rest, and false means that none is left. Positions
// in f.pages can therefore differ from those in ids.
bool OpenPages(Frame& f, ULONG objectCount, IUnknown** objects, ULONG pageCount, const GUID* ids, LCID locale) {
  for (ULONG i = 0; i < pageCount; ++i) {
    IPropertyPage* raw = nullptr;
    if (CoCreateInstance(ids[i], nullptr, 1, IID_IPropertyPage, reinterpret_cast<void**>(&raw)) < 0 || !raw) continue;
    Page p;
    p.page = ComPtr<IPropertyPage>::Adopt(raw);
    p.site = Make<PageSite>(locale, &f.dirty);
    if (!p.site || p.page->SetPageSite(p.site.Get()) < 0 || p.page->SetObjects(objectCount, objects) < 0) {
      // Takes the site back from a rejected page before its last reference here goes.
      p.page->SetPageSite(nullptr);
      continue;
    }
    PROPPAGEINFO info;
    if (p.page->GetPageInfo(&info) >= 0) {
      p.title = info.pszTitle ? Narrow(info.pszTitle) : "";
      p.size = info.size;
    }
    // The title was copied into p.title, so the page's task memory can go.
    CoTaskMemFree(info.pszTitle);
    f.pages.push_back(std::move(p));
  }
  return !f.pages.empty();
}

void BuildWindow(Frame& f, win::HWND owner, win::UINT x, win::UINT y, const wchar_t* caption) {
  // The starting width leaves room for three buttons and the gaps between them, even when the
  // pages are narrower.
  int pageW = 3 * kButtonWidth + 2 * kMargin, pageH = 60;
  for (Page& p : f.pages) {
    // Sizes come from the pages, so they are held to 0..2000 before they shape the window.
    pageW = std::max<int>(pageW, std::clamp<int>(p.size.cx, 0, 2000));
    pageH = std::max<int>(pageH, std::clamp<int>(p.size.cy, 0, 2000));
  }
  // With the minimum page area of 241 by 60, the window becomes 257 wide and 129 high (8 + 22 + 60
  // + 16 + 23).
  int width = pageW + 2 * kMargin, height = kMargin + kTabHeight + pageH + 2 * kMargin + kButtonHeight;
  win::POINT origin = ScreenOrigin(owner);
  win::WindowDesc desc;
  desc.className = kPropertyFrameClass;
  desc.caption = caption && *caption ? Narrow(caption) : "Properties";
  desc.style = win::WS_POPUP | win::WS_CAPTION;
  desc.rect = win::RECT{origin.x + static_cast<int>(x), origin.y + static_cast<int>(y),
                        origin.x + static_cast<int>(x) + width, origin.y + static_cast<int>(y) + height};
  desc.owner = owner;
  desc.proc = [&f](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) { return f.Proc(h, msg, w, l); };
  f.window = win::CreateWindowDesc(desc);
  if (!f.window) return;
  f.tabs = win::CreateDialogControl(f.window, win::ControlKind::TabStrip, IDTABS_FRAME, "",
                                    {kMargin, kMargin, kMargin + pageW, kMargin + kTabHeight});
  win::RECT pageRect{kMargin, kMargin + kTabHeight, kMargin + pageW, kMargin + kTabHeight + pageH};
  for (Page& p : f.pages) {
    // Tabs are added in the order of f.pages, because the selected tab's index is used directly as
    // the page index.
    win::SendMessageA(f.tabs, win::LB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(p.title.c_str()));
    p.page->Activate(f.window, &pageRect, win::TRUE);
  }
  // Buttons are laid from the right edge leftwards. At width 257, Apply spans 174 to 249, Cancel
  // 91 to 166 and OK 8 to 83, so the last one ends exactly at the left margin.
  int top = height - kMargin - kButtonHeight, right = width - kMargin;
  const std::pair<int, const char*> buttons[] = {{IDAPPLY_FRAME, "Apply"}, {IDCANCEL_FRAME, "Cancel"}, {IDOK_FRAME, "OK"}};
  for (const auto& [id, text] : buttons) {
    win::CreateDialogControl(f.window, win::ControlKind::Button, id, text, {right - kButtonWidth, top, right, top + kButtonHeight});
    right -= kButtonWidth + kMargin;
  }
  win::SendMessageA(f.tabs, win::LB_SETCURSEL, 0, 0);
  f.ShowPage(0);
  win::ShowWindow(f.window, win::SW_SHOW);
}

// Undoes OpenPages and BuildWindow. Pages are deactivated and let go of objects and site while
// their parent window still exists. It also serves when no window was created.
void ClosePages(Frame& f) {
  for (Page& p : f.pages) {
    p.page->Deactivate();
    p.page->SetObjects(0, nullptr);
    p.page->SetPageSite(nullptr);
    p.site->Detach();
  }
  f.pages.clear();
  if (f.window) {
    win::HWND h = f.window;
    f.window = nullptr;
    // Replaces the procedure that captured the Frame, so messages sent during destruction no
    // longer reach it.
    win::SetWindowProc(h, {});
    win::DestroyWindow(h);
  }
}

}  // namespace

HRESULT MakePageList(CAUUID* pages, const GUID* ids, ULONG count) {
  if (!pages) return E_POINTER;
  // The list is emptied first, so a failed allocation leaves the caller with a valid empty list.
  pages->cElems = 0;
  pages->pElems = nullptr;
  if (count == 0) return S_OK;
  // The block is task memory that passes to the caller, who frees it with CoTaskMemFree.
  auto* block = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
  if (!block) return E_OUTOFMEMORY;
  std::copy(ids, ids + count, block);
  pages->cElems = count;
  pages->pElems = block;
  return S_OK;
}

HRESULT OleCreatePropertyFrame(win::HWND owner, win::UINT x, win::UINT y, const wchar_t* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const GUID* pages, LCID locale, win::DWORD,
                               void*) {
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  if (owner && !win::IsWindow(owner)) return E_INVALIDARG;
  Frame f;
  if (!OpenPages(f, objectCount, objects, pageCount, pages, locale)) return E_FAIL;
  BuildWindow(f, owner, x, y, caption);
  // The pages are already open at this point, so they must be closed before returning.
  if (!f.window) {
    ClosePages(f);
    return E_FAIL;
  }
  // Nobody to answer: the frame closes as cancelled.
  if (!win::DriveDialog(f.window)) f.closed = true;
  // The loop tests closed through a reference, so a change made in Proc ends it. OK and Cancel
  // both lead to S_OK; the result does not tell which was chosen.
  win::RunModalLoop(owner, [&f] { return f.closed; });
  ClosePages(f);
  return S_OK;
}

}  // namespace com
