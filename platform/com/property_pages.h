// Property pages: an object names its pages (ISpecifyPropertyPages), each page is a class
// (IPropertyPage) that shows the object's settings in a window of its own inside a frame
// (IPropertyPageSite); OleCreatePropertyFrame shows the pages modally, one tab each, with
// OK, Cancel and Apply.
#pragma once
#include <string>

#include "platform/com/unknown.h"
#include "platform/win/types.h"

namespace com {

inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid("2A4A7B72-765E-4B27-B3F6-063754608AD8");
inline constexpr IID IID_IPropertyPage = MakeGuid("6FD6C819-DA78-4D90-ACEE-5700B568B41D");
inline constexpr IID IID_IPropertyPageSite = MakeGuid("CA16A3B1-52BE-42A3-983C-1A4B0D0775A6");

using LCID = uint32_t;

// A counted array of class ids in task memory; the receiver frees pElems (CoTaskMemFree).
struct CAUUID {
  ULONG cElems = 0;
  GUID* pElems = nullptr;
};

// Fills `pages` with `count` ids in task memory; E_OUTOFMEMORY leaves it empty.
HRESULT MakePageList(CAUUID* pages, const GUID* ids, ULONG count);

class ISpecifyPropertyPages : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_ISpecifyPropertyPages;
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// The page's title (task memory, freed by the frame) and the size it wants.
struct PROPPAGEINFO {
  ULONG cb = sizeof(PROPPAGEINFO);
  wchar_t* pszTitle = nullptr;
  win::SIZE size{0, 0};
};

// Status flags a page reports to its site.
constexpr win::DWORD PROPPAGESTATUS_DIRTY = 0x01;
constexpr win::DWORD PROPPAGESTATUS_VALIDATE = 0x02;

class IPropertyPageSite : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IPropertyPageSite;
  virtual HRESULT OnStatusChange(win::DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* locale) = 0;
};

class IPropertyPage : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IPropertyPage;
  // Null releases the site.
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  // Creates the page's window as a child of `parent` in `rect`, hidden.
  virtual HRESULT Activate(win::HWND parent, const win::RECT* rect, win::BOOL modal) = 0;
  // Destroys the page's window.
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  // The objects the page edits; 0 objects releases them.
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(win::UINT cmdShow) = 0;
  virtual HRESULT Move(const win::RECT* rect) = 0;
  // S_OK when the page holds changes not applied yet.
  virtual HRESULT IsPageDirty() = 0;
  // Writes the page's changes to its objects.
  virtual HRESULT Apply() = 0;
};

// Shows the pages of the objects in a modal frame owned by `owner`, at (x, y) of the
// owner's client area; returns when the frame closes (OK applies the changed pages, Cancel
// and closing the frame do not). Without anyone to play the user the frame closes as
// cancelled. A frame whose owner goes away, or a quit request, ends it as cancelled too.
HRESULT OleCreatePropertyFrame(win::HWND owner, win::UINT x, win::UINT y, const wchar_t* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const GUID* pages, LCID locale,
                               win::DWORD reserved, void* reserved2);

// The window class of the frame, and the ids of its buttons and its tab strip.
inline constexpr const char* kPropertyFrameClass = "PropertyFrame";
constexpr int IDOK_FRAME = 1;
constexpr int IDCANCEL_FRAME = 2;
constexpr int IDAPPLY_FRAME = 0x3021;
constexpr int IDTABS_FRAME = 0x3020;

}  // namespace com
