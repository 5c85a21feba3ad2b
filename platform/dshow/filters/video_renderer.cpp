// Video renderers. Frames are drawn on the streaming thread under the window link's lock;
// the window's WM_DESTROY takes the same lock to detach, so no frame is drawn into a window
// being destroyed, and frames after that are counted only. Each frame is drawn at its time
// on the graph's clock; a paused renderer shows the first frame it gets.
#include "platform/dshow/filters/video_renderer.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/com/class_registry.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filter_registry.h"
#include "platform/dshow/filters/input_faults.h"
#include "platform/dshow/filters/picture_scaler.h"
#include "platform/dshow/pin_walk.h"
#include "platform/win/surface.h"
#include "platform/win/window.h"

namespace dshow::filters {
namespace {

// Shared by the filter and its window's procedure, so either may go first.
struct WindowLink {
  // Guards hwnd and surface, and also the renderer's input layout and scaler.
  std::mutex m;
  // Null once the window is destroyed; drawing and the window calls test it first.
  win::HWND hwnd = nullptr;
  std::shared_ptr<win::Surface> surface;
  // Atomic so that the window's procedure can read it without taking the lock.
  std::atomic<win::HWND> drain{nullptr};
};

bool IsInputMessage(win::UINT msg) {
  // Both ranges rely on the message numbers being consecutive. Key messages include the character
  // ones between them; the mouse range ends at the middle button, so wheel messages go to the
  // default procedure.
  return (msg >= win::WM_KEYDOWN && msg <= win::WM_SYSKEYUP) || (msg >= win::WM_MOUSEMOVE && msg <= win::WM_MBUTTONUP) ||
         msg == win::WM_CONTEXTMENU;
}

win::HWND MakeRendererWindow(const std::shared_ptr<WindowLink>& link) {
  win::WindowDesc d;
  d.className = kRendererWindowClass;
  d.caption = kRendererWindowCaption;
  d.style = win::WS_OVERLAPPEDWINDOW | win::WS_CLIPSIBLINGS;
  d.rect = win::RECT{0, 0, 320, 240};
  // Captures the shared pointer by value, which keeps the link alive for messages that arrive
  // after the filter has gone.
  d.proc = [link](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg == win::WM_DESTROY) {
      std::lock_guard lock(link->m);
      link->hwnd = nullptr;
      return 0;
    }
    if (IsInputMessage(msg)) {
      // Posted, not sent, so the window does not wait for the drain to handle it. Input ends here
      // even when no drain is set.
      if (win::HWND drain = link->drain.load()) win::PostMessageA(drain, msg, w, l);
      return 0;
    }
    return win::DefWindowProc(h, msg, w, l);
  };
  return win::CreateWindowDesc(d);
}

class VideoRenderer;

// The input; IOverlay is answered only where an overlay exists.
class VideoInputPin : public com::Extends<CRendererInputPin, IOverlay> {
 public:
  // overlayAlways offers the overlay unconditionally; overlayFromVideoPort offers it only while
  // the connected pin has the video port category. The plain renderer passes false for both.
  VideoInputPin(CBaseRenderer* r, bool overlayAlways, bool overlayFromVideoPort)
      : Extends(r, L"VMR Input0"), always_(overlayAlways), fromVideoPort_(overlayFromVideoPort) {}
  HRESULT GetColorKey(COLORKEY* key) override {
    if (!key) return E_POINTER;
    *key = OverlayColorKey();
    return S_OK;
  }
  HRESULT GetDefaultColorKey(COLORKEY* key) override { return GetColorKey(key); }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The class implements IOverlay, so the base would answer yes; the query is turned down here
    // first. The answer depends on the current connection and can change when the pin is
    // reconnected.
    if (riid == IID_IOverlay && !OverlayOffered()) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  bool OverlayOffered() {
    if (always_) return true;
    if (!fromVideoPort_) return false;
    GUID category;
    IPin* peer = GetConnected();
    // The order matters: category is filled in only when PinCategory succeeds, and there must be a
    // peer to ask.
    return peer && PinCategory(peer, &category) && category == PIN_CATEGORY_VIDEOPORT;
  }
  bool always_, fromVideoPort_;
};

class VideoRenderer : public com::Extends<CBaseRenderer, IVideoWindow, IBasicVideo, IVideoRendererStats> {
 public:
  // The one flag picks the name, the class id, the overlay rule of the input pin and, later,
  // whether YUY2 is accepted.
  explicit VideoRenderer(bool mixing)
      : Extends(mixing ? "VideoMixingRenderer" : "VideoRenderer", mixing ? CLSID_VideoMixingRenderer : CLSID_VideoRenderer,
                PinMaker([mixing](CBaseRenderer* r) { return std::make_unique<VideoInputPin>(r, false, mixing); })),
        mixing_(mixing),
        clsid_(mixing ? CLSID_VideoMixingRenderer : CLSID_VideoRenderer),
        link_(std::make_shared<WindowLink>()) {
    ScheduleSamples();
    // The window is made before the lock is taken, since its procedure can run during creation and
    // the mutex is not recursive.
    win::HWND hwnd = MakeRendererWindow(link_);
    std::lock_guard lock(link_->m);
    link_->hwnd = hwnd;
    link_->surface = win::GetWindowSurface(hwnd);
  }

  ~VideoRenderer() override {
    // WindowHandle releases the lock before DestroyWindow runs. Holding it here would deadlock,
    // because the WM_DESTROY handler takes the same mutex. A window already destroyed gives null
    // and is skipped.
    if (win::HWND hwnd = WindowHandle()) win::DestroyWindow(hwnd);
  }

  HRESULT CheckMediaType(const CMediaType& mt) override {
    if (!(mt.majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    bool rgb = mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32 ||
               mt.subtype == MEDIASUBTYPE_RGB565 || mt.subtype == MEDIASUBTYPE_RGB555;
    if (!rgb && !(mixing_ && mt.subtype == MEDIASUBTYPE_YUY2)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The refusal is looked up by class id, so one renderer can turn down a subtype that the other
    // still takes.
    if (InputSubtypeRefused(clsid_, mt.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    PictureLayout layout;
    // The layout is worked out only to prove that it can be; SetMediaType computes it again and
    // keeps it.
    return DescribePicture(mt.subtype, *bmi, 0, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(const CMediaType& mt) override {
    PictureLayout layout;
    const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
    // A type that cannot be described returns before input_ is touched, so the previous layout
    // stays in force.
    if (!bmi || !DescribePicture(mt.subtype, *bmi, 0, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    bool resized;
    {
      std::lock_guard lock(link_->m);
      // Compared before the overwrite, and under the lock because the streaming thread reads
      // input_ while drawing.
      resized = layout.width != input_.width || layout.height != input_.height;
      input_ = layout;
    }
    // Sent after the lock is released, so handling the event cannot block on it. Width goes in the
    // low word and height in the high word: 320x240 becomes 0x00F00140. A type change at the same
    // size sends nothing.
    if (resized)
      NotifyEvent(EC_VIDEO_SIZE_CHANGED, win::MAKELPARAM(static_cast<win::WORD>(layout.width),
                                                         static_cast<win::WORD>(layout.height)), 0);
    return S_OK;
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Counted before any check, so the gap between received and drawn is the number of frames
    // dropped.
    received_.fetch_add(1, std::memory_order_relaxed);
    BYTE* data = nullptr;
    // A frame that cannot be drawn still returns S_OK, here and below, so it is skipped without
    // stopping the stream.
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    win::HWND hwnd;
    {
      std::lock_guard lock(link_->m);
      hwnd = link_->hwnd;
      // A sample shorter than the layout needs would make the conversion read past its data.
      if (!hwnd || static_cast<size_t>(sample->GetActualDataLength()) < input_.size) return S_OK;
      auto px = link_->surface->Lock();
      if (px.Width() < 1 || px.Height() < 1) return S_OK;
      // The surface's size is read afresh for each frame, so the scaler follows a window that has
      // been resized.
      if (!scaler_.Prepare(input_, SurfaceLayout(px.Width(), px.Height(), px.Stride()))) return S_OK;
      scaler_.Convert(data, px.Bits());
    }
    // Reached only after a full conversion, with both the surface and the link unlocked, so
    // presenting does not hold up the window's procedure.
    drawn_.fetch_add(1, std::memory_order_relaxed);
    win::SurfacePresented(hwnd);
    return S_OK;
  }

  HRESULT Pause() override {
    // Must come before the base call, which moves the filter out of the stopped state that
    // ShowIfAuto tests for.
    ShowIfAuto();
    return CBaseRenderer::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    // Going from paused to running shows nothing, so a window hidden during the pause stays
    // hidden.
    ShowIfAuto();
    return CBaseRenderer::Run(start);
  }

  // IVideoWindow
  HRESULT put_Caption(LPCWSTR caption) override {
    if (!caption) return E_POINTER;
    std::string narrow;
    // The window text is narrow, so each character outside ASCII turns into a question mark: 0xE9
    // is stored as '?', while 'A' is kept.
    for (const wchar_t* p = caption; *p; ++p) narrow += static_cast<char>(*p < 0x80 ? *p : '?');
    return WithWindow([&](win::HWND h) { win::SetWindowTextA(h, narrow.c_str()); });
  }
  HRESULT get_Caption(std::wstring* caption) override {
    if (!caption) return E_POINTER;
    return WithWindow([&](win::HWND h) {
      std::string text = win::GetWindowText(h);
      // Widens byte by byte, which gives back exactly what put_Caption stored.
      caption->assign(text.begin(), text.end());
    });
  }
  HRESULT put_WindowStyle(LONG style) override {
    return WithWindow([&](win::HWND h) {
      // An owned window keeps WS_CHILD whatever style is passed in, and WS_VISIBLE is masked out
      // so that showing and hiding stay with put_Visible and put_WindowState.
      DWORD keep = win::GetParent(h) ? win::WS_CHILD : 0;
      win::SetWindowStyle(h, (static_cast<DWORD>(style) & ~win::WS_VISIBLE) | keep);
    });
  }
  HRESULT get_WindowStyle(LONG* style) override {
    if (!style) return E_POINTER;
    return WithWindow([&](win::HWND h) { *style = static_cast<LONG>(win::GetWindowStyle(h)); });
  }
  HRESULT put_WindowState(LONG state) override {
    return WithWindow([&](win::HWND h) { win::ShowWindow(h, state); });
  }
  HRESULT get_WindowState(LONG* state) override {
    if (!state) return E_POINTER;
    return WithWindow([&](win::HWND h) { *state = win::GetShowState(h); });
  }
  HRESULT put_AutoShow(LONG autoShow) override {
    // Any non-zero value counts as true, so setting 1 reads back as OATRUE, which is -1.
    autoShow_ = autoShow != OAFALSE;
    return S_OK;
  }
  HRESULT get_AutoShow(LONG* autoShow) override {
    if (!autoShow) return E_POINTER;
    *autoShow = autoShow_ ? OATRUE : OAFALSE;
    return S_OK;
  }
  HRESULT put_Visible(LONG visible) override {
    return WithWindow([&](win::HWND h) { win::ShowWindow(h, visible != OAFALSE ? win::SW_SHOW : win::SW_HIDE); });
  }
  HRESULT get_Visible(LONG* visible) override {
    if (!visible) return E_POINTER;
    return WithWindow([&](win::HWND h) {
      win::WindowInfo info;
      *visible = win::GetWindowInfo(h, &info) && info.visible ? OATRUE : OAFALSE;
    });
  }
  HRESULT put_Owner(OAHWND owner) override {
    win::HWND o = reinterpret_cast<win::HWND>(owner);
    // Null is allowed and means giving the window up; any other value has to be a live window.
    if (o && !win::IsWindow(o)) return E_INVALIDARG;
    return WithWindow([&](win::HWND h) {
      DWORD style = win::GetWindowStyle(h);
      // WS_CHILD follows ownership: added for an owner, removed for null, with the other style
      // bits kept.
      win::SetWindowStyle(h, o ? (style | win::WS_CHILD) : (style & ~win::WS_CHILD));
      win::SetParent(h, o);
    });
  }
  HRESULT get_Owner(OAHWND* owner) override {
    if (!owner) return E_POINTER;
    return WithWindow([&](win::HWND h) { *owner = reinterpret_cast<OAHWND>(win::GetParent(h)); });
  }
  HRESULT put_MessageDrain(OAHWND drain) override {
    // Takes effect at the next input message; null turns forwarding off.
    link_->drain = reinterpret_cast<win::HWND>(drain);
    return S_OK;
  }
  HRESULT get_MessageDrain(OAHWND* drain) override {
    if (!drain) return E_POINTER;
    *drain = reinterpret_cast<OAHWND>(link_->drain.load());
    return S_OK;
  }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    if (width < 0 || height < 0) return E_INVALIDARG;
    return WithWindow([&](win::HWND h) {
      // With SWP_NOZORDER the null insert-after handle is ignored, so moving the window changes
      // neither its stacking nor the activation.
      win::SetWindowPos(h, nullptr, left, top, width, height, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    });
  }
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
    if (!left || !top || !width || !height) return E_POINTER;
    return WithWindow([&](win::HWND h) {
      win::RECT r;
      win::GetWindowRect(h, &r);
      *left = r.left;
      *top = r.top;
      *width = r.right - r.left;
      *height = r.bottom - r.top;
    });
  }

  // IBasicVideo
  HRESULT GetVideoSize(LONG* width, LONG* height) override {
    if (!width || !height) return E_POINTER;
    // input_ keeps its last layout after a disconnect, so without this test an old size would be
    // reported.
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard lock(link_->m);
    *width = input_.width;
    *height = input_.height;
    return S_OK;
  }

  // IVideoRendererStats
  LONG FramesReceived() override { return received_.load(); }
  LONG FramesDrawn() override { return drawn_.load(); }
  win::HWND Window() override { return WindowHandle(); }

 private:
  win::HWND WindowHandle() {
    std::lock_guard lock(link_->m);
    return link_->hwnd;
  }
  template <class Call>
  HRESULT WithWindow(Call call) {
    // Copies the handle and runs the call unlocked, because window functions can enter the
    // window's procedure, which may need the lock. The result says only whether there was a
    // window, not whether the call worked.
    win::HWND h = WindowHandle();
    if (!h) return E_UNEXPECTED;
    call(h);
    return S_OK;
  }
  void ShowIfAuto() {
    // Limited to the stopped state so that only the start of a run brings the window up.
    if (autoShow_.load() && State() == State_Stopped)
      if (win::HWND h = WindowHandle()) win::ShowWindow(h, win::SW_SHOW);
  }

  const bool mixing_;
  const CLSID clsid_;
  std::shared_ptr<WindowLink> link_;
  PictureLayout input_;    // under link_->m
  PictureScaler scaler_;   // streaming thread, under link_->m
  std::atomic<bool> autoShow_{true};
  std::atomic<LONG> received_{0}, drawn_{0};
};

HRESULT CreateRenderer(bool mixing, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  // Asked before anything is built, so a forced failure creates no window; *ppv is already null by
  // then.
  if (CreationFails(mixing ? CLSID_VideoMixingRenderer : CLSID_VideoRenderer)) return E_FAIL;
  return com::CreateInstanceOf<VideoRenderer>(riid, ppv, mixing);
}

const com::BuiltInClass kVideoRendererClass(CLSID_VideoRenderer, "Video Renderer", [](REFIID riid, void** ppv) {
  return CreateRenderer(false, riid, ppv);
});
const com::BuiltInClass kMixingRendererClass(CLSID_VideoMixingRenderer, "Video Mixing Renderer",
                                             [](REFIID riid, void** ppv) { return CreateRenderer(true, riid, ppv); });
// Intelligent connect ends a video branch in the Video Renderer; the mixing renderer is
// only ever asked for by class.
const BuiltInFilter kVideoRendererEntry(RegisteredFilter{CLSID_VideoRenderer,
                                                         L"Video Renderer",
                                                         MERIT_UNLIKELY,
                                                         {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
                                                          {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                                          {MEDIATYPE_Video, MEDIASUBTYPE_RGB565},
                                                          {MEDIATYPE_Video, MEDIASUBTYPE_RGB555}}});

}  // namespace
}  // namespace dshow::filters
