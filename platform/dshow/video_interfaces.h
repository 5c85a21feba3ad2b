// What a video renderer offers its application: IVideoWindow (its window: owner, caption,
// style, place, state, visibility, automatic showing, where its input messages go),
// IBasicVideo (the size of the video), and IOverlay with the overlay's colour key.
#pragma once
#include "platform/com/unknown.h"
#include <string>

#include "platform/dshow/types.h"

namespace dshow {

inline constexpr IID IID_IVideoWindow = MakeGuid("56A868B4-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBasicVideo = MakeGuid("56A868B5-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IOverlay = MakeGuid("56A868A1-0AD4-11CE-B03A-0020AF0BA770");

constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

class IVideoWindow : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IVideoWindow;
  virtual HRESULT put_Caption(LPCWSTR caption) = 0;
  virtual HRESULT get_Caption(std::wstring* caption) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  // SW_HIDE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED ...
  virtual HRESULT put_WindowState(LONG state) = 0;
  virtual HRESULT get_WindowState(LONG* state) = 0;
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  // The window becomes a child of the owner (0: a top-level window again).
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  // Keyboard and mouse messages on the video are posted to this window.
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
};

class IBasicVideo : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IBasicVideo;
  // VFW_E_NOT_CONNECTED before a connection.
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
};

constexpr DWORD CK_NOCOLORKEY = 0;
constexpr DWORD CK_INDEX = 1;
constexpr DWORD CK_RGB = 2;

struct COLORKEY {
  DWORD KeyType = CK_NOCOLORKEY;
  DWORD PaletteIndex = 0;
  DWORD LowColorValue = 0;   // COLORREF 0x00BBGGRR
  DWORD HighColorValue = 0;
};

class IOverlay : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IOverlay;
  virtual HRESULT GetColorKey(COLORKEY* key) = 0;
  virtual HRESULT GetDefaultColorKey(COLORKEY* key) = 0;
};

// The key every overlay answers with (a test may set another); starts as CK_RGB magenta.
void SetOverlayColorKey(const COLORKEY& key);
COLORKEY OverlayColorKey();

}  // namespace dshow
