// What an application uses to drive a graph: IMediaControl (run, pause, stop, state),
// IMediaEvent(Ex) (the event queue and its notify window), IBasicAudio, and the event codes.
#pragma once
#include "platform/com/unknown.h"
#include "platform/dshow/types.h"

namespace dshow {

inline constexpr IID IID_IMediaControl = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEvent = MakeGuid("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEventEx = MakeGuid("56A868C0-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBasicAudio = MakeGuid("56A868B3-0AD4-11CE-B03A-0020AF0BA770");

// Event codes.
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_PALETTE_CHANGED = 0x09;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_DEVICE_LOST = 0x1F;

// SetNotifyFlags.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class IMediaControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IMediaControl;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Returns once no streaming thread is inside any filter of the graph.
  virtual HRESULT Stop() = 0;
  // S_OK when settled, VFW_S_STATE_INTERMEDIATE while changing (after waiting up to
  // timeoutMs of platform time), VFW_S_CANT_CUE for a paused live graph.
  virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;
};

class IMediaEvent : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IMediaEvent;
  // The oldest queued event; E_ABORT when none arrived within timeoutMs.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
  // Waits (platform time) for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT since the last
  // run; E_ABORT on time-out, VFW_E_WRONG_STATE when the graph is not running.
  virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

class IMediaEventEx : public IMediaEvent {
 public:
  using BaseInterface = IMediaEvent;
  static constexpr const IID& kIid = IID_IMediaEventEx;
  // Each queued event posts msg (wParam 0, lParam instanceData) to the window; 0 stops it.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) = 0;
  // AM_MEDIAEVENT_NONOTIFY: events are neither queued nor posted.
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// Volume in hundredths of a decibel (-10000..0), balance -10000 (left) .. 10000 (right).
class IBasicAudio : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IBasicAudio;
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;
};

}  // namespace dshow
